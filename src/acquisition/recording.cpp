/*
 * Writes the exam's continuous recording as 13 raw sample files through POSIX descriptors, one per
 * channel. Open truncates them and Continue keeps them, resuming at the 13th file's length. Append
 * writes each block at the byte offset of its first frame and syncs every kFlushFrames frames,
 * while Commit and Close pad short files to the common length and sync. Each failed write,
 * truncate or sync goes through Failed, whose atomic counters other threads read.
 */
#include "acquisition/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

namespace zorv {

// buffer_ holds two bytes per sample for one channel of a full block, so Append converts without
// allocating; all descriptors start at -1, so Recording() is false until file 13 opens.
RecordingFiles::RecordingFiles() : buffer_(2 * kFramesPerBlock) { fds_.fill(-1); }

RecordingFiles::~RecordingFiles() { Close(); }

QString RecordingFiles::FileName(int fileIndex) {
    return QStringLiteral("GRAVA.D%1").arg(fileIndex + 1, 2, 10, QLatin1Char('0'));
}

bool RecordingFiles::OpenFileFlags(const QString& dir, int i, int flags) {
    // Reopening an index closes its earlier descriptor first; a failed open leaves it at -1.
    if (fds_[i] >= 0) ::close(fds_[i]);
    const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + FileName(i));
    fds_[i] = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | flags, 0644);
    return fds_[i] >= 0;
}

bool RecordingFiles::OpenFile(const QString& dir, int i) { return OpenFileFlags(dir, i, O_TRUNC); }

std::vector<RecordingFiles::OpenFailure> RecordingFiles::OpenAll(const QString& dir, int flags) {
    std::vector<OpenFailure> failures;
    for (int i = 0; i < 13; ++i)
        if (!OpenFileFlags(dir, i, flags)) failures.push_back({i, errno});
    sinceFlush_ = 0;
    frames_.store(0, std::memory_order_release);
    gapFrames_.store(0, std::memory_order_relaxed);
    writeErrors_.store(0, std::memory_order_release);
    firstFailedFrame_.store(0, std::memory_order_release);
    return failures;
}

std::vector<RecordingFiles::OpenFailure> RecordingFiles::Open(const QString& dir) { return OpenAll(dir, O_TRUNC); }

std::vector<RecordingFiles::OpenFailure> RecordingFiles::Continue(const QString& dir) {
    std::vector<OpenFailure> failures = OpenAll(dir, 0);
    // The recording's length is that of the 13th lead's file; an odd last
    // byte (a torn write) is overwritten by the next frame.
    struct stat st {};
    if (fds_[12] >= 0 && ::fstat(fds_[12], &st) == 0 && st.st_size > 0)
        frames_.store(static_cast<std::uint64_t>(st.st_size) / 2, std::memory_order_release);
    return failures;
}

void RecordingFiles::Commit() {
    // Each file is brought up to 2 bytes per recorded frame: with 1000 frames the length is 2000,
    // so a file whose failed writes stopped at 1800 is extended with zeros, and longer files are
    // left as they are.
    const off_t length = static_cast<off_t>(2 * frames_.load(std::memory_order_acquire));
    for (int fd : fds_) {
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size < length && ::ftruncate(fd, length) != 0) Failed(Frames(), errno);
        if (::fdatasync(fd) != 0) Failed(Frames(), errno);
    }
    sinceFlush_ = 0;
}

void RecordingFiles::Close() {
    Commit();
    for (int& fd : fds_) {
        if (fd < 0) continue;
        ::close(fd);
        fd = -1;
    }
}

void RecordingFiles::Failed(std::uint64_t frame, int error) {
    lastErrno_.store(error, std::memory_order_relaxed);
    if (writeErrors_.load(std::memory_order_relaxed) == 0) firstFailedFrame_.store(frame, std::memory_order_release);
    writeErrors_.fetch_add(1, std::memory_order_acq_rel);
}

void RecordingFiles::Append(const FrameBlock& block) {
    if (!Recording()) return;
    std::uint64_t first = frames_.load(std::memory_order_relaxed);
    if (block.gapBefore > 0) {
        // The missing frames stay unwritten: the hole reads as the zero line.
        first += block.gapBefore;
        gapFrames_.fetch_add(block.gapBefore, std::memory_order_relaxed);
    }
    const std::uint32_t n = block.count;
    const off_t offset = static_cast<off_t>(2 * first);
    for (int c = 0; c <= 12 && n > 0; ++c) {
        // Channel c from 1 to 12 goes to file c - 1 and channel 0 to file 12, each at the same
        // offset: with first = 600 every write starts at byte 1200.
        const int file = c == 0 ? 12 : c - 1;
        if (fds_[file] < 0) continue;
        for (std::uint32_t f = 0; f < n; ++f) {
            const auto v = static_cast<std::uint16_t>(block.frames[f][c]);
            buffer_[2 * f] = static_cast<std::uint8_t>(v);
            buffer_[2 * f + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        std::size_t done = 0;
        const std::size_t total = 2 * static_cast<std::size_t>(n);
        while (done < total) {
            const ssize_t w =
                ::pwrite(fds_[file], buffer_.data() + done, total - done, offset + static_cast<off_t>(done));
            if (w > 0) {
                done += static_cast<std::size_t>(w);
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else {
                // A write of zero bytes counts as ENOSPC; the rest of this channel's block is
                // dropped, yet frames_ still advances below, so later blocks keep their time
                // offsets.
                Failed(first, w < 0 ? errno : ENOSPC);
                break;
            }
        }
    }
    frames_.store(first + n, std::memory_order_release);
    sinceFlush_ += static_cast<int>(n);
    if (sinceFlush_ >= kFlushFrames) {
        // Commit to the disk so a crash loses at most about 3.4 s.
        for (int fd : fds_)
            if (fd >= 0 && ::fdatasync(fd) != 0) Failed(first + n, errno);
        commits_.fetch_add(1, std::memory_order_relaxed);
        sinceFlush_ = 0;
    }
}

}  // namespace zorv
