#pragma once
// The exam's two homes: the working set TMP under the start folder (the
// files of the exam in memory) and the exam folders under the exam root.
// Clearing the working set, the next exam number, exam folder names, and the
// commands that move an exam between the two: save, load, open, recover.
//
// Record text is cp1252; it becomes a host (UTF-8) file or folder name
// through QString, and folder names read from disk go back into the exam
// table the same way. Names built from record text never leave their folder:
// a name holding a path separator or naming a parent is refused.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "exam/exam_header.h"
#include "exam/exam_results.h"

namespace zorv {

class ErrorDisplay;
class PatientDatabase;
class UiTextTable;

// State kept with the exam in memory.
struct ExamArchiveState {
    QString examFolder;         // host path of the current exam folder; empty until the first save
    bool fromArchive = false;   // opened for review: saves do nothing
    QString lastExamNumber;     // last number handed out (SANEXAME.TXT)
    QString previousExamNumber; // the value before the last hand-out (put back on cancel)
    int lastSaveCopyFailures = 0; // files the last save could not copy into the folder (kept in TMP)
};

// What the archive commands work on.
struct ArchiveContext {
    QString workingSet;         // host path of TMP
    QString examRoot;           // host path of the exam root (DirDefaultTrechos)
    QString hostName;           // NomeHost, for IdExame
    bool saveAllRecordings;     // Salvar 1: all 13 recording files; 0: only the 13th
    ExamHeader& header;
    ExamResults& results;
    PatientDatabase& db;
    int& currentPatient;        // IdPaciente of the current patient row, 0 when unknown
    ErrorDisplay& errors;
    const UiTextTable& texts;
    // Test seam: lets a test fail a chosen copy (returns false to fail it).
    std::function<bool(const QString& from, const QString& to)> copy;
};

// ---- the working set -------------------------------------------------------

// The files of the working set that exist, in the order the save copies them,
// each with the name it takes in the exam folder for exam number `n`.
struct WorkingSetFile {
    enum Kind { Header, Results, Marks, Report, Snapshot, Recording, Segment, BeatIntervals };
    Kind kind;
    QString path;        // host path in TMP
    QString folderName;  // name inside the exam folder
};
std::vector<WorkingSetFile> ListWorkingSet(const QString& workingSet, const QString& examNumber, bool saveAllRecordings);

// Deletes the files of the previous exam from TMP (and leftovers of an
// interrupted write). A file that exists but cannot be deleted shows UiText
// 34 and the clearing goes on. Returns the number that could not be deleted.
int ClearWorkingSet(const QString& workingSet, ErrorDisplay& errors, const UiTextTable& texts);

// Writes ExamHeader to TMP\ROS.001 and ExamResults to TMP\RES.001, each in
// one step; with `errors`, a failure shows UiText 38 / 39 (both are tried).
bool WriteExamRecords(const QString& workingSet, const ExamHeader& h, const ExamResults& r,
                      ErrorDisplay* errors = nullptr, const UiTextTable* texts = nullptr);

// ---- numbers and names -----------------------------------------------------

// The number after `last` ("%10.10s", blanks to '0', then +1 with carries over
// digits and letters). An empty `last` takes `fallback` (the header's number);
// nullopt when both are empty.
std::optional<QString> IncrementExamNumber(const QString& last, const QString& fallback = {});
// Hands out the next number: keeps the previous one, stores the new one as
// the last number and as the header's ExameN. False when none is handed out.
bool NextExamNumber(ExamArchiveState& state, ExamHeader& h);

// "%10.10s_%s" of the exam number and patient, leading blanks of the number
// part as '0'.
QString ExamFolderBaseName(const QString& examNumber, const QString& patient);
// Creates the first free folder among base, base_1, base_2 … base_999 under
// root and returns its path; nullopt when none is free, the folder cannot be
// created, or the name would not stay inside root. Each name is taken by
// creating it, so two workstations saving into one root never share a folder.
std::optional<QString> CreateExamFolder(const QString& root, const QString& baseName);

// ---- commands --------------------------------------------------------------

enum class SaveOutcome { Saved, SavedNotInDatabase, NothingToSave, FolderFailed, ReviewOnly };
SaveOutcome SaveExam(ArchiveContext& ctx, ExamArchiveState& state);

struct LoadOutcome {
    bool loaded = false;        // false: no *.ROS in the folder (UiText 50)
    int snapshots = 0;          // NumRegistros of the loaded results
};
LoadOutcome LoadExamFolder(ArchiveContext& ctx, const QString& folder);

// Open for review: the flag set, the folder current, the folder loaded.
LoadOutcome OpenExamFolder(ArchiveContext& ctx, ExamArchiveState& state, const QString& folder);

// Reads TMP\ROS.001 and TMP\RES.001 and saves them as a new exam (the exam
// an interruption left in the working set); UiText 48 when either is missing.
SaveOutcome RecoverExam(ArchiveContext& ctx, ExamArchiveState& state);

}  // namespace zorv
