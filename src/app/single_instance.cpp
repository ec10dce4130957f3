#include "app/single_instance.h"

#include <QDir>

namespace zorv {

bool SingleInstance::Acquire(const QString& dataRoot) {
    QDir().mkpath(dataRoot);
    lock_ = std::make_unique<QLockFile>(LockPath(dataRoot));
    lock_->setStaleLockTime(0);  // a lock is stale only when its process is gone
    if (lock_->tryLock(100)) return true;
    lock_.reset();
    return false;
}

}  // namespace zorv
