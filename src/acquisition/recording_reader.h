#pragma once
// Reading an exam's continuous recording without holding it in memory: the
// 13 files GRAVA.D01 .. D13 (raw signed 16-bit little-endian samples, 300
// per second, D13 holding the 13th lead) are opened for reading on their
// own descriptors and read with positioned reads, so a page of a 60-minute
// recording costs only the samples drawn on it, and a recording the exam
// still holds open for writing can be read between two stretches of the
// exam. Time is byte offset / 600 in every file.
//
// Also here: the mark table the exam wrote beside the recording (which
// entries the analysis lists), and the stand-alone record of one 7.5-s
// window (TMP\mm_ss.RGA).

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "exam/snapshot_record.h"

namespace zorv {

namespace report {
struct SegmentData;
}

constexpr int kRecordingFileCount = 13;
constexpr int kWindowSamples = 2250;  // the 7.5-s window of a selection
constexpr int kWindowBytes = 2 * kWindowSamples;
constexpr int kSamplesPerSecond = 300;

// Where one exam's recording lies: the 13 files (D01..D13) and its marks.
struct RecordingSource {
    std::array<QString, kRecordingFileCount> files;
    QString marks;  // MARCA.001, or <n>.MCA in an exam folder; may not exist
};
// The working set's TMP\GRAVA.D01 .. D13 and TMP\MARCA.001.
RecordingSource WorkingSetRecording(const QString& workingSetHost);
// A working set folder, a start folder holding TMP, or a saved exam folder
// (<n>_01.GCA .. <n>_13.GCA, <n>.MCA); nullopt when none of them holds a
// recording file.
std::optional<RecordingSource> FindRecording(const QString& folder);

class RecordingReader {
  public:
    RecordingReader();
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    // Closes what is open and opens each file for reading; a file that
    // cannot be opened stays closed. The recording's length is fixed here:
    // the size of D13 / 2, or 0 without D13.
    void Open(const RecordingSource& source);
    void Close();
    bool IsOpen(int file) const { return file >= 0 && file < kRecordingFileCount && fds_[file] >= 0; }
    bool AnyOpenOf12() const;
    std::int64_t TotalSamples() const { return total_; }
    // Whole samples a file holds now (0 when closed).
    std::int64_t FileSamples(int file) const;

    // Reads up to `count` samples of `file` (0..12) from sample `first`;
    // returns how many were read (fewer at the end of the file, 0 for a
    // closed file or a position outside it).
    std::int64_t Read(int file, std::int64_t first, std::int16_t* out, std::int64_t count) const;
    // Exactly `count` samples: what the file holds, the zero line where it
    // holds nothing (before its start, after its end, a closed file).
    void ReadPadded(int file, std::int64_t first, std::int16_t* out, std::int64_t count) const;

  private:
    std::array<int, kRecordingFileCount> fds_;
    std::int64_t total_ = 0;
};

// One used entry of the mark table, as the analysis lists it.
struct RecordingMark {
    int index = 0;        // entry 0..49 of the table
    MarkEntry entry{};    // the stored bytes
    QString label;        // stage label as shown (km/h when so configured)
    QString time;         // "%s:%s" of the minute and second texts
    QString fc, ps, pd;
    // Byte offset of the window the mark selects: the stored position
    // aligned down to a sample, 0 for a position of 0 or less.
    std::int64_t position = 0;
};
// Every entry whose label is not empty, in table order; nothing when the
// file is missing or unreadable. `stageToKmh` converts a stage label for
// display (unset: shown as stored).
std::vector<RecordingMark> ReadRecordingMarks(const QString& path,
                                              const std::function<QString(const QString&)>& stageToKmh = {});

// "%02d:%02d" of a byte offset (minutes and seconds of offset / 600).
QString RecordingTimeText(std::int64_t byteOffset);
// "mm_ss.RGA" of the window starting at a byte offset.
QString StandAloneRecordName(std::int64_t byteOffset);

// The stand-alone record of the 7.5-s window starting at byte `selection`:
// lead names of positions 0..12, the analysis gains per file, the start's
// minute and second, the chosen mark's fields (none: first label byte 0),
// and 2250 samples of each file (the zero line for a closed file and
// outside the recording).
struct StandAloneRecordInput {
    std::int64_t selection = 0;
    std::array<QString, kRecordingFileCount> leadNames;  // 4 characters each
    std::array<int, kRecordingFileCount> gains{};        // 1, 2 or 4
    const MarkEntry* mark = nullptr;
};
void FillStandAloneRecord(const RecordingReader& reader, const StandAloneRecordInput& in, report::SegmentData& out);

}  // namespace zorv
