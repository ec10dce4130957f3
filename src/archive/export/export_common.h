#pragma once
// What the three exports share: staged targets renamed into place at the
// end, the annotation list (marks and gaps in time order), the anonymized
// header, the exam's start time, and progress over the two passes (the gap
// scan, then the writing).

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "archive/export/exam_export.h"
#include "archive/export/exam_source.h"

namespace zorv::exam_export {

// Temporary files beside their targets (".<name>.partial-XXXXXX", which the
// archive's clean-ups know as leftovers). Commit flushes them to the disk
// and renames them over their targets; anything not committed is removed
// when the object goes.
class StagedFiles {
  public:
    StagedFiles() = default;
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    // The temporary path for `target` (created empty), or empty when the
    // folder cannot be written.
    QString Add(const QString& target);
    // False (and nothing of this set left in place) when a file could not
    // be flushed or renamed; *failed names it.
    bool Commit(QString* failed);
    QStringList Targets() const;

  private:
    struct Entry {
        QString temp, target;
    };
    std::vector<Entry> entries_;
    bool committed_ = false;
};

struct Annotation {
    std::int64_t sample = 0;
    std::int64_t frames = 0;  // length of a gap; 0 for a mark
    QString text;
};
// Marks and gaps, in time order (a mark before a gap at the same sample).
std::vector<Annotation> Annotations(const ExamSource& source, const std::vector<ExportGap>& gaps);

// The header as exported: with the patient's identity blanked when asked.
ExamHeader ExportedHeader(const ExamHeader& h, bool anonymize);

// The exam's start from Data ("ddmmyy") and Hora ("HH:MM"); invalid when
// either does not read.
QDateTime ExamStart(const ExamHeader& h);

// Progress of the two passes as one: the gap scan is the first half unless
// the source had scanned already.
class TwoPassProgress {
  public:
    TwoPassProgress(const ExportOptions& options, bool scanNeeded) : options_(options), scanNeeded_(scanNeeded) {}
    ExportOptions ScanOptions() const;
    bool Write(std::int64_t done, std::int64_t total) const;

  private:
    const ExportOptions& options_;
    bool scanNeeded_;
};

// Runs the gap scan with the first half of the progress.
std::optional<std::vector<ExportGap>> ScanGaps(ExamSource& source, const TwoPassProgress& progress, ExportResult& r);

}  // namespace zorv::exam_export
