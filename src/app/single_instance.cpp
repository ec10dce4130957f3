#include "app/single_instance.h"

#include <QDir>
#include <QFileInfo>

namespace zorv {

SingleInstance::Result SingleInstance::Acquire(const QString& dataRoot) {
    // A root that cannot be created or written is not "another copy": the
    // operator must hear that the folder is the problem.
    if (!QDir().mkpath(dataRoot) || !QFileInfo(dataRoot).isDir()) return Result::NotWritable;
    lock_ = std::make_unique<QLockFile>(LockPath(dataRoot));
    lock_->setStaleLockTime(0);  // a lock is stale only when its process is gone
    if (lock_->tryLock(100)) return Result::Acquired;
    const QLockFile::LockError error = lock_->error();
    lock_.reset();
    return error == QLockFile::LockFailedError ? Result::AnotherCopy : Result::NotWritable;
}

}  // namespace zorv
