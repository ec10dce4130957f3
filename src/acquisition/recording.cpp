#include "acquisition/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

namespace zorv {

RecordingFiles::RecordingFiles() : buffer_(2 * kFramesPerBlock) { fds_.fill(-1); }

RecordingFiles::~RecordingFiles() { Close(); }

QString RecordingFiles::FileName(int fileIndex) {
    return QStringLiteral("GRAVA.D%1").arg(fileIndex + 1, 2, 10, QLatin1Char('0'));
}

bool RecordingFiles::OpenFile(const QString& dir, int i) {
    if (fds_[i] >= 0) ::close(fds_[i]);
    const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + FileName(i));
    fds_[i] = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fds_[i] >= 0;
}

bool RecordingFiles::Open(const QString& dir) {
    bool ok = true;
    for (int i = 0; i < 13; ++i) ok = OpenFile(dir, i) && ok;
    sinceFlush_ = 0;
    return ok;
}

void RecordingFiles::Close() {
    for (int& fd : fds_) {
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::close(fd);
        fd = -1;
    }
}

void RecordingFiles::Append(const FrameBlock& block) {
    if (!Recording() || block.count == 0) return;
    const std::uint32_t n = block.count;
    for (int c = 0; c <= 12; ++c) {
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
            const ssize_t w = ::write(fds_[file], buffer_.data() + done, total - done);
            if (w > 0) {
                done += static_cast<std::size_t>(w);
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else {
                writeErrors_.fetch_add(1, std::memory_order_relaxed);  // not shown; counted
                break;
            }
        }
    }
    sinceFlush_ += static_cast<int>(n);
    if (sinceFlush_ >= kFlushFrames) {
        // Commit to the disk so a crash loses at most about 3.4 s.
        for (int fd : fds_)
            if (fd >= 0 && ::fdatasync(fd) != 0) writeErrors_.fetch_add(1, std::memory_order_relaxed);
        commits_.fetch_add(1, std::memory_order_relaxed);
        sinceFlush_ = 0;
    }
}

}  // namespace zorv
