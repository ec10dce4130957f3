#include "link/beat_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace zorv {

void BeatIntervalLog::SetWorkingSet(const QString& workingSetHostPath) {
    const QByteArray path = workingSetHostPath.toUtf8();
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) + 2 > sizeof dir_) {
        dir_[0] = 0;
        return;
    }
    std::memcpy(dir_, path.constData(), path.size());
    std::size_t n = path.size();
    if (dir_[n - 1] != '/') dir_[n++] = '/';
    dir_[n] = 0;
}

bool BeatIntervalLog::FileNameFor(int examKind, int phase, int stageIndex, char* out, std::size_t size) {
    const char* name = nullptr;
    if (examKind == 2) {
        if (phase == 1)
            name = "RRPRE.TXT";
        else if (phase == 2)
            name = "RRESF.TXT";
        else if (phase == 3)
            name = "RRREC.TXT";
    } else if (examKind == 5) {
        return std::snprintf(out, size, "RROUT%02d.TXT", stageIndex) < static_cast<int>(size);
    }
    if (!name) return false;
    return std::snprintf(out, size, "%s", name) < static_cast<int>(size);
}

int BeatIntervalLog::FormatMs(std::uint16_t interval, char* out, std::size_t size) {
    // interval * 10 / 3 rounded to nearest; the fraction is never exactly .5.
    return std::snprintf(out, size, "%u\n", IntervalMs(interval));
}

void BeatIntervalLog::Append(std::uint16_t interval, const LiveExamStatus& exam) const {
    Append(interval, exam.examKind.load(std::memory_order_acquire), exam.phase.load(std::memory_order_acquire),
           exam.stageIndex.load(std::memory_order_acquire));
}

void BeatIntervalLog::Append(std::uint16_t interval, int examKind, int phase, int stageIndex) const {
    if (!dir_[0]) return;
    char name[32];
    if (!FileNameFor(examKind, phase, stageIndex, name, sizeof name)) return;
    char path[sizeof dir_ + sizeof name];
    std::snprintf(path, sizeof path, "%s%s", dir_, name);
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[16];
    const int n = FormatMs(interval, line, sizeof line);
    [[maybe_unused]] const ssize_t written = ::write(fd, line, static_cast<std::size_t>(n));
    ::close(fd);
}

}  // namespace zorv
