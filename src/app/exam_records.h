#pragma once
// The exam records of the Workstation and the archive commands on them, as
// the menu commands and zorv88-tool run them: one place that builds the
// archive context from the configuration, saves, recovers, opens, starts a
// new exam's records, and keeps the parser's LiveExamStatus in step with the
// header and the configuration.

#include <QString>

#include "archive/exam_archive.h"
#include "archive/exam_lists.h"

namespace zorv {

class Workstation;

// The network host name of this computer, as the start-up stores it in
// NomeHost (empty when the system gives none).
QString StationHostName();
// The host name exam keys (IdExame) carry: NomeHost, or this computer's
// name when NomeHost is empty (a headless command that did not run the
// start-up), so that every path that saves builds the same key.
QString ExamKeyHostName(const Workstation& ws);

// The archive context of the workstation: TMP of the start folder, the
// configured exam root (DirDefaultTrechos) and host name, the Salvar choice.
ArchiveContext ArchiveContextFor(Workstation& ws);

// Writes TMP\ROS.001 and TMP\RES.001 (UiText 38 / 39 on failure).
bool SaveExamRecords(Workstation& ws);

// miSalvar.
SaveOutcome SaveExamCommand(Workstation& ws);
// miRecuperar.
SaveOutcome RecoverExamCommand(Workstation& ws);
// miAbrir after the folder dialog's OK: review flag, folder, load.
LoadOutcome OpenExamCommand(Workstation& ws, const QString& folderHostPath);
// Loads an exam folder into the working set without the review flag (the
// loaders of the previous and incomplete exams).
LoadOutcome LoadExamCommand(Workstation& ws, const QString& folderHostPath, LoadFiles files = LoadFiles::All);

// A new exam of a kind: the working set cleared, both records reset (the
// header keeps the set-up defaults), the next exam number handed out, the
// exam state "new exam in working set". Returns false when no number could
// be handed out (the records are reset all the same).
bool StartExamRecords(Workstation& ws, ExamKind kind);
// With the patient database in use: the proposed exam number moves past
// every number the shared exam table already holds (checked under the
// table's lock), so workstations sharing one table never hand out one
// number twice.
void ProposeFreeExamNumber(Workstation& ws);
// Puts back the previous exam number (an exam start cancelled).
void CancelExamNumber(Workstation& ws);

// The parser's exam status from the records: exam kind, predicted heart
// rates (FCSubmaxima, FCMaxima) and the QRS beep (Bip). Called whenever the
// header or the configuration changes.
void SyncLiveExamStatus(Workstation& ws);
// The exam window's phase and stage as the parser needs them.
void SetLiveExamPhase(Workstation& ws, int phase, int stageIndex);

}  // namespace zorv
