#pragma once
// The continuous recording of an exam: 13 files TMP\GRAVA.D01 .. D13 of raw
// 16-bit little-endian samples, file k (1..12) for channel k and file 13 for
// channel 0, the 13th lead. File 13 being open means recording is on.
//
// Recording time is byte offset / 600 in every file, always: each block is
// written at the offset its first frame belongs to, frames the link lost
// (FrameBlock::gapBefore) are left as the zero line, and a write that fails
// (a full disk) loses only its own block, which also reads back as the zero
// line once the files are closed. Nothing is retried into the wrong place.
//
// Thread contract: Open, Continue, Commit and Close on the window thread while the
// acquisition threads are not running; Append on the recording-writer thread
// only (RecordingWriter), never on the link-reading thread, which only reads
// Recording(). The counters and the byte position are atomics any thread may
// read. Append allocates nothing: each file has a buffer sized for one block.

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

    // Creates (truncates) the 13 files in the working-set folder, opened for
    // reading and writing. Returns the indices (0..12) of the files that
    // could not be opened, with the system's reason.
    struct OpenFailure {
        int fileIndex;
        int error;  // errno
    };
    std::vector<OpenFailure> Open(const QString& workingSetHostPath);
    // Opens the 13 files in the working-set folder without truncating them
    // (created when missing) and goes on at the end of the recording they
    // hold: the next frame is written at the size of GRAVA.D13, so what was
    // recorded before is kept and recording time stays byte offset / 600.
    std::vector<OpenFailure> Continue(const QString& workingSetHostPath);
    // Opens only some files (tests of the "file 13 closed" rule).
    bool OpenFile(const QString& workingSetHostPath, int fileIndex);
    // Commits and closes; a file whose last blocks could not be written is
    // extended with the zero line to the recording's length.
    void Close();
    // Commits to the disk and extends short files as Close does, keeping the
    // files open (the recording goes on later, e.g. the exam window reopens).
    // Only while the acquisition threads are not running.
    void Commit();
    bool Recording() const { return fds_[12] >= 0; }

    // Appends the raw samples of channels 0..12 of every frame, after the
    // block's gap; commits to disk once 1024 or more frames were written
    // since the last commit. Does nothing unless file 13 is open.
    void Append(const FrameBlock& block);

    int RecordedSinceFlush() const { return sinceFlush_; }
    void SetRecordedSinceFlush(int n) { sinceFlush_ = n; }
    std::uint64_t Commits() const { return commits_.load(std::memory_order_relaxed); }

    // Frames recorded so far, gaps included; the current byte position of
    // GRAVA.D01 is twice this.
    std::uint64_t Frames() const { return frames_.load(std::memory_order_acquire); }
    std::uint64_t BytePosition() const { return 2 * Frames(); }
    std::uint64_t GapFrames() const { return gapFrames_.load(std::memory_order_relaxed); }

    // Failed writes or commits so far, the frame the first failure was at,
    // and its errno.
    std::uint64_t WriteErrors() const { return writeErrors_.load(std::memory_order_acquire); }
    std::uint64_t FirstFailedFrame() const { return firstFailedFrame_.load(std::memory_order_acquire); }
    int LastWriteErrno() const { return lastErrno_.load(std::memory_order_relaxed); }

    static QString FileName(int fileIndex);  // "GRAVA.D01" .. "GRAVA.D13"
    static constexpr int kFlushFrames = 1024;

  private:
    void Failed(std::uint64_t frame, int error);
    bool OpenFileFlags(const QString& workingSetHostPath, int fileIndex, int flags);
    std::vector<OpenFailure> OpenAll(const QString& workingSetHostPath, int flags);

    std::array<int, 13> fds_;
    std::vector<std::uint8_t> buffer_;  // one block of one channel
    int sinceFlush_ = 0;
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> gapFrames_{0};
    std::atomic<std::uint64_t> commits_{0};
    std::atomic<std::uint64_t> writeErrors_{0};
    std::atomic<std::uint64_t> firstFailedFrame_{0};
    std::atomic<int> lastErrno_{0};
};

}  // namespace zorv
