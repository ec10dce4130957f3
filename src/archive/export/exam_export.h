#pragma once
// Open export of an archived exam: the continuous recording with its marks
// as a WFDB record (header, format-16 signal file, MIT annotation file) and
// as EDF+ (through EDFlib, when built with it), and the exam's records as
// JSON. No widgets: the workstation's export window and zorv88-tool both
// call these functions.
//
// Every export writes into temporary files beside its targets and renames
// them into place only when all is written, so a failure (a full disk, a
// folder that cannot be written, a cancel) leaves nothing half-written.
//
// Samples are the recording's raw units: 0.0014129638 mV each (the scale of
// the printed pages), 300 per second, 13 leads in file order D01..D13.
// Recording time is byte offset / 600 in every file, so stretches the
// recording holds as the zero line stay where they are, and the export
// lists them as gaps.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace zorv {
class UiTextTable;
}

namespace zorv::exam_export {

class ExamSource;

constexpr int kSignals = 13;
constexpr int kSamplesPerSecond = 300;
constexpr double kMillivoltsPerUnit = 0.0014129638;
// Runs of at least this many frames in which every recorded lead holds the
// zero line are reported as gaps (a tenth of a second).
constexpr int kMinGapFrames = 30;

enum class ExportError {
    None,
    NoExam,         // the folder holds no exam header
    DamagedHeader,  // the header file is not a header record
    NoRecording,    // no recording file, or only empty ones
    ReadFailed,     // a recording file could not be read
    CannotWrite,    // a target could not be created or written
    BadName,        // a file or folder name that would leave its folder
    EdfMissing,     // built without EDFlib
    Cancelled,
};

struct ExportOptions {
    // Blanks the patient's name, identity numbers, birth date, address and
    // contacts; keeps age and sex.
    bool anonymize = false;
    // The 13th lead's setting when no snapshot of the exam names it
    // (Deriv13 of the configuration, 0..6).
    int deriv13 = 0;
    // The language whose sex, activity and aptitude texts the computed
    // parameters compare with (Portuguese when null).
    const UiTextTable* texts = nullptr;
    // Called now and then with the frames done of the total; returning
    // false cancels the export (nothing is left behind).
    std::function<bool(std::int64_t done, std::int64_t total)> progress;
};

struct ExportSummary {
    QString format;       // "wfdb", "edf", "json"
    int signals = kSignals;
    std::int64_t samples = 0;  // per signal
    int annotations = 0;  // marks and gaps
    int gaps = 0;
    QStringList files;    // what was written
};

struct ExportResult {
    ExportError error = ExportError::None;
    QString detail;  // the file or name concerned
    ExportSummary summary;
    bool Ok() const { return error == ExportError::None; }
};

// WFDB: `folder`/`base`.hea, .dat and .atr.
ExportResult ExportWfdb(ExamSource& source, const QString& folder, const QString& base, const ExportOptions& options);
// EDF+: 13 signals and the annotation signal in `file`.
ExportResult ExportEdf(ExamSource& source, const QString& file, const ExportOptions& options);
// JSON: header, results, data points, computed parameters, snapshots, marks,
// gaps and the recording's description.
ExportResult ExportJson(ExamSource& source, const QString& file, const ExportOptions& options);

// Whether this build writes EDF+.
bool EdfAvailable();

// A file or folder name typed by the operator is usable only when it stays
// inside its folder: not empty, no path separator, not "." or "..", no
// control character, no character a folder name cannot hold on the
// clinic's file servers (\ / : * ? " < > |), at most 120 characters.
bool IsSafeName(const QString& name);
// A WFDB record name from a text: accents dropped, every character other
// than an ASCII letter, digit or underscore made "_", at most 60.
QString RecordNameFor(const QString& text);
// A name for the export built from the exam number and, unless anonymized,
// the patient's name, with every character a name cannot hold replaced.
QString SuggestedName(const ExamSource& source, bool anonymize);

// English one-line description of a failure (the command-line tool's).
QString ErrorText(const ExportResult& result);
// The operator's text of a failure or success, in the table's language.
QString OperatorText(const UiTextTable& texts, const ExportResult& result);

}  // namespace zorv::exam_export
