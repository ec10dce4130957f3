#pragma once
// An exam as the export reads it, from an exam folder (<n>.ROS, <n>.RES,
// <n>.MCA, <n>_nnn.ZRV, <n>_01.GCA .. <n>_13.GCA) or from a working set
// (ROS.001, RES.001, MARCA.001, EXM.nnn, GRAVA.D01 .. GRAVA.D13). Names are
// matched without regard to case.
//
// The recording's length is that of its longest file; a shorter or missing
// file reads as the zero line where it has no samples, and is noted. A file
// of an odd size loses its last byte.

#include <QFile>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "archive/export/exam_export.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "exam/snapshot_record.h"

namespace zorv::exam_export {

struct ExportMark {
    QString label;  // stage label, trimmed
    QString minutes, seconds, heartRate, systolic, diastolic;
    std::int64_t sample = 0;  // in the recording
    // "label mm:ss FC PS/PD", the empty parts left out.
    QString Text() const;
};

struct ExportGap {
    std::int64_t start = 0;   // first frame of the zero line
    std::int64_t frames = 0;  // its length
};

struct SnapshotSummary {
    int number = 0;
    QString file;  // its file name in the folder
    QString label, minutes, seconds, heartRate, systolic, diastolic;
    int phase = 0;
    int kind = 0;
    QStringList leadNames;  // display order, trimmed
};

class ExamSource {
  public:
    ExamSource();
    ~ExamSource();
    ExamSource(const ExamSource&) = delete;
    ExamSource& operator=(const ExamSource&) = delete;

    // Finds and reads the exam's records and opens its recording files.
    ExportResult Open(const QString& folder);

    const QString& Folder() const { return folder_; }
    const ExamHeader& Header() const { return header_; }
    bool HasResults() const { return hasResults_; }
    const ExamResults& Results() const { return results_; }
    const std::vector<ExportMark>& Marks() const { return marks_; }
    const std::vector<SnapshotSummary>& Snapshots() const { return snapshots_; }
    // What was found damaged or missing and worked around, one line each.
    const QStringList& Notes() const { return notes_; }

    std::int64_t Samples() const { return samples_; }
    // Lead names of the files D01..D13 as the exam window names them.
    std::array<QString, kSignals> LeadNames(int deriv13) const;
    // The 13th-lead setting the snapshots show, or `fallback`.
    int Deriv13(int fallback) const;
    bool ThreeLeadExam() const;

    // Reads `count` frames from `first` into out[count * 13], frame after
    // frame, files D01..D13 in each frame; the zero line past a file's end.
    bool ReadFrames(std::int64_t first, int count, std::int16_t* out, QString* failedFile);

    // The stretches held as the zero line in every recorded lead (read
    // once and kept). `progress` as in ExportOptions, over this pass.
    std::optional<std::vector<ExportGap>> Gaps(const ExportOptions& options, ExportResult& failure);
    bool GapsKnown() const { return gaps_.has_value(); }

  private:
    QString folder_;
    ExamHeader header_{};
    ExamResults results_{};
    bool hasResults_ = false;
    std::vector<ExportMark> marks_;
    std::vector<SnapshotSummary> snapshots_;
    QStringList notes_;
    std::array<std::unique_ptr<QFile>, kSignals> files_;
    std::array<std::int64_t, kSignals> fileSamples_{};
    std::int64_t samples_ = 0;
    std::optional<std::vector<ExportGap>> gaps_;
    std::vector<std::int16_t> channelBuffer_;
};

}  // namespace zorv::exam_export
