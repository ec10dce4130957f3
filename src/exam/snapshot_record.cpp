#include "exam/snapshot_record.h"

#include <QFile>

namespace zorv {

bool ReadSnapshotHeader(const QString& path, SnapshotRecord& header) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() < kSnapshotFileSize) return false;
    SnapshotRecord tmp;
    if (f.read(reinterpret_cast<char*>(&tmp), sizeof tmp) != static_cast<qint64>(sizeof tmp)) return false;
    header = tmp;
    return true;
}

}  // namespace zorv
