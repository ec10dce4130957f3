#include "common/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zorv {
namespace {

constexpr char kPartialTag[] = ".partial-";

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void SyncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Creates the temporary file beside `path`; returns its descriptor or -1.
int CreateTemp(const QString& path, QString& tempPath) {
    const QFileInfo info(path);
    for (int attempt = 0; attempt < 16; ++attempt) {
        tempPath = info.absolutePath() + QLatin1Char('/') + QLatin1Char('.') + info.fileName() +
                   QLatin1String(kPartialTag) +
                   QString::number(QRandomGenerator::global()->generate() & 0xFFFFFF, 16).rightJustified(6, '0');
        const int fd = ::open(QFile::encodeName(tempPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes through `fill`, flushes, renames over `path`.
bool Replace(const QString& path, const std::function<bool(int fd)>& fill, const AtomicWriteHooks* hooks) {
    QString tempPath;
    const int fd = CreateTemp(path, tempPath);
    if (fd < 0) return false;
    const QByteArray tempName = QFile::encodeName(tempPath);
    // The new file keeps the permissions of the one it replaces.
    struct stat old {};
    if (::stat(QFile::encodeName(path).constData(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    bool ok = fill(fd) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(tempName.constData());
        return false;
    }
    if (hooks && hooks->beforeRename && !hooks->beforeRename(tempPath)) return false;
    if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(tempName.constData());
        return false;
    }
    SyncFolder(QFileInfo(path).absolutePath());
    return true;
}

}  // namespace

bool WriteFileAtomically(const QString& path, const char* data, std::size_t size, const AtomicWriteHooks* hooks) {
    return Replace(path, [&](int fd) { return WriteAll(fd, data, size); }, hooks);
}

bool CopyFileAtomically(const QString& from, const QString& to, const AtomicWriteHooks* hooks) {
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const bool ok = Replace(
        to,
        [in](int fd) {
            std::vector<char> buffer(1 << 16);
            for (;;) {
                const ssize_t n = ::read(in, buffer.data(), buffer.size());
                if (n == 0) return true;
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return false;
                }
                if (!WriteAll(fd, buffer.data(), static_cast<std::size_t>(n))) return false;
            }
        },
        hooks);
    ::close(in);
    return ok;
}

bool IsPartialWriteName(const QString& fileName) {
    return fileName.startsWith(QLatin1Char('.')) && fileName.contains(QLatin1String(kPartialTag));
}

RecordReadStatus ReadRecordFile(const QString& path, void* out, std::size_t size) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return RecordReadStatus::CannotOpen;
    if (f.size() != static_cast<qint64>(size)) return RecordReadStatus::WrongSize;
    const QByteArray bytes = f.read(static_cast<qint64>(size) + 1);
    if (bytes.size() != static_cast<qsizetype>(size)) return RecordReadStatus::WrongSize;
    std::memcpy(out, bytes.constData(), size);
    return RecordReadStatus::Ok;
}

}  // namespace zorv
