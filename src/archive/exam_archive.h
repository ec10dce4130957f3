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
    bool unsavedExam = false;   // a finished exam in the working set that no save has taken yet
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
// each with the name it takes in the exam folder for exam number `n`. The
// snapshots are every EXM.nnn that exists below the snapshot counter (at most
// 50), gaps included: a snapshot whose write failed does not drop the later
// ones.
struct WorkingSetFile {
    enum Kind { Header, Results, Marks, Report, Snapshot, Recording, Segment, BeatIntervals };
    Kind kind;
    QString path;        // host path in TMP
    QString folderName;  // name inside the exam folder
};
std::vector<WorkingSetFile> ListWorkingSet(const QString& workingSet, const QString& examNumber, bool saveAllRecordings,
                                           int snapshotCounter = 50);
// The snapshot numbers below the counter (at most 50) that have no file in
// the working set.
std::vector<int> MissingSnapshots(const QString& workingSet, int snapshotCounter);
// Data points linked to a snapshot in `missing`, or to none below the
// counter, lose their link (no ECG). Returns how many changed.
int UnlinkMissingSnapshots(ExamResults& r, const std::vector<int>& missing);

// Deletes the files of the previous exam from TMP (and leftovers of an
// interrupted write); every EXM.000 to EXM.049 that exists, past any gap. A file that exists but cannot be deleted shows UiText
// 34 and the clearing goes on. Returns the number that could not be deleted.
int ClearWorkingSet(const QString& workingSet, ErrorDisplay& errors, const UiTextTable& texts);

// Writes ExamHeader to TMP\ROS.001 and ExamResults to TMP\RES.001, each in
// one step; with `errors`, a failure shows UiText 38 / 39 (both are tried;
// inside a FailureScope only the first failure of the scope is shown).
bool WriteExamRecords(const QString& workingSet, const ExamHeader& h, const ExamResults& r,
                      ErrorDisplay* errors = nullptr, const UiTextTable* texts = nullptr);

// ---- numbers and names -----------------------------------------------------

// The number after `last` ("%10.10s", blanks to '0', then +1 with carries over
// digits and letters). An empty `last` takes `fallback` (the header's number);
// nullopt when both are empty.
std::optional<QString> IncrementExamNumber(const QString& last, const QString& fallback = {});
// Hands out the next number: keeps the previous one, stores the new one as
// the last number and as the header's ExameN. With no last number and none
// in the header (a fresh installation) the number is "0000000001".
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

// A save builds the exam folder under a hidden temporary name beside its
// place and renames it into place only when every file is in; the exam table
// row is added (new exam) or updated (saved exam) only then. Any file that
// cannot be written ends the save with UiText 671 said once, the archive as
// it was and the working set kept (CopyFailed). Snapshot files missing below
// the counter are said once and their data points unlinked. A new exam
// whose IdExame already has a row saves into that row's folder and updates
// it. With the database, a new exam's number is made unique in the shared
// exam table (under the table's lock, before the copy and again when the
// row is appended); a changed number is said.
enum class SaveOutcome { Saved, SavedNotInDatabase, NothingToSave, FolderFailed, ReviewOnly, CopyFailed };
SaveOutcome SaveExam(ArchiveContext& ctx, ExamArchiveState& state);

// The temporary name of a folder being saved (hidden; never an exam).
bool IsSavingFolderName(const QString& name);

// Under the exam table's lock: when another exam row uses the header's
// exam number, the first number after it that no row uses becomes the
// header's ExameN and the last number handed out. True when it changed.
// Throws dbf::DbfError when the table cannot be read.
bool MakeExamNumberFree(PatientDatabase& db, ExamArchiveState& state, ExamHeader& h);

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
