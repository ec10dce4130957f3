#pragma once
// Rules and operations around the patient and exam tables that do not need a
// window: the patient dialog's checks, removing a patient with its exam
// folders, carrying patient changes into earlier exam headers, and rebuilding
// the tables from the exam folders.

#include <QString>
#include <functional>

#include "archive/patient_db.h"

namespace zorv {

class ErrorDisplay;
class UiTextTable;

// Date text of a mask "dd/mm/yyyy" (fourDigitYear) or "dd/mm/yy": day and
// month may have a blank first digit; February has 29 days when the year's
// last two digits are divisible by 4.
bool IsValidMaskDate(const QString& text, bool fourDigitYear);
// A mask left untouched (only blanks and slashes).
bool IsEmptyMaskDate(const QString& text);

// Leaving the name box: the name's last word when the name has at least 4
// characters and a blank between its second and second-last character; else "".
QString SurnameFromName(const QString& name);

// A patient name must not be empty nor hold \ / : * ? < > | or a double quote
// (it becomes part of exam folder names).
bool IsValidPatientName(const QString& name);

// Removes an exam folder: the first *.ROS, *.RES, *.MCA and *.RTF, every
// *.ZRV, *.GCA, *.RGA and *.TXT, then the folder. Every failure shows
// UiText 34 and the removal goes on. A folder name that would leave the exam
// root is refused the same way.
void RemoveExamFolder(const QString& examRoot, const QString& folderName, ErrorDisplay& errors,
                      const UiTextTable& texts);

// Removes a patient row with all its exam rows and their folders.
void RemovePatient(PatientDatabase& db, std::uint32_t patientRecno, const QString& examRoot, ErrorDisplay& errors,
                   const UiTextTable& texts);

// Rewrites the patient block of the first *.ROS of every exam of the patient
// with `apply`. Returns the number of headers rewritten.
int PropagateToExams(PatientDatabase& db, int idPaciente, const QString& examRoot,
                     const std::function<void(ExamHeader&)>& apply);

struct RebuildReport {
    int folders = 0;   // exam folders counted
    int exams = 0;     // exam rows appended
    int patients = 0;  // patient rows appended
    int failures = 0;  // exam folders refused (logged and reported)
    int skipped = 0;   // folders without a header file (logged)
};

// An exam root the rebuild may start from: it exists and holds at least
// one folder. A rebuild from anything else would only empty the tables.
bool IsUsableExamRoot(const QString& examRoot);

// Held for the whole of a rebuild of the tables of one database folder: an
// fcntl write lock on a lock file in the folder, so that a second rebuild
// (another workstation, or the tool) refuses instead of writing the same
// tables at once. The system releases it when the process ends.
class RebuildLock {
  public:
    explicit RebuildLock(const QString& databaseFolder);
    ~RebuildLock();
    RebuildLock(const RebuildLock&) = delete;
    RebuildLock& operator=(const RebuildLock&) = delete;
    bool Held() const { return fd_ >= 0; }
    static constexpr const char* kFileName = ".zorv88-rebuild.lock";

  private:
    int fd_ = -1;
};

struct RebuildHooks {
    std::function<void(int count)> progress;  // after each exam folder
    // A database error on one exam: folder name, header file name, error text.
    std::function<void(const QString& folder, const QString& header, const QString& error)> failure;
};

// Fills the (freshly created) tables from the exam folders under examRoot.
// Every folder not taken is appended to failLogPath in the two-line form of
// the log with its reason: a name that is not UTF-8, holds characters
// outside cp1252 or is longer than ARQUIVO (which must name exactly its
// folder), no header file, a short header file, no patient name, an IdExame
// already in the table, or a table error.
RebuildReport RebuildFromExamFolders(PatientDatabase& db, const QString& examRoot, const QString& hostName,
                                     const QString& failLogPath, const RebuildHooks& hooks);

// First *.<ext> file of a folder (extension matched ignoring case, names in
// order); "" when none.
QString FirstFileWithExtension(const QString& folder, const QString& ext);

}  // namespace zorv
