#pragma once
// The continuous recording of an exam: 13 files TMP\GRAVA.D01 .. D13 of raw
// 16-bit little-endian samples, file k (1..12) for channel k and file 13 for
// channel 0, the 13th lead. File 13 being open means recording is on.
//
// Thread contract: Open and Close on the window thread while the
// acquisition thread is not running; Append on the acquisition thread only.
// Append allocates nothing: each file has a buffer sized for one block.

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "link/frame_block.h"

namespace zorv {

class RecordingFiles {
  public:
    RecordingFiles();
    ~RecordingFiles();
    RecordingFiles(const RecordingFiles&) = delete;
    RecordingFiles& operator=(const RecordingFiles&) = delete;

    // Creates (truncates) the 13 files in the working-set folder.
    bool Open(const QString& workingSetHostPath);
    // Opens only some files (tests of the "file 13 closed" rule).
    bool OpenFile(const QString& workingSetHostPath, int fileIndex);
    void Close();
    bool Recording() const { return fds_[12] >= 0; }

    // Appends the raw samples of channels 0..12 of every frame; flushes and
    // commits to disk once 1024 or more frames were written since the last
    // commit. Does nothing unless file 13 is open.
    void Append(const FrameBlock& block);

    int RecordedSinceFlush() const { return sinceFlush_; }
    void SetRecordedSinceFlush(int n) { sinceFlush_ = n; }
    std::uint64_t Commits() const { return commits_.load(std::memory_order_relaxed); }
    std::uint64_t WriteErrors() const { return writeErrors_.load(std::memory_order_relaxed); }

    static QString FileName(int fileIndex);  // "GRAVA.D01" .. "GRAVA.D13"
    static constexpr int kFlushFrames = 1024;

  private:
    std::array<int, 13> fds_;
    std::vector<std::uint8_t> buffer_;  // one block of one channel
    int sinceFlush_ = 0;
    std::atomic<std::uint64_t> commits_{0};
    std::atomic<std::uint64_t> writeErrors_{0};
};

}  // namespace zorv
