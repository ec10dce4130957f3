#pragma once
// The running-copy guard: a lock file in the data root that the system
// releases when the process ends, however it ends.

#include <QLockFile>
#include <QString>
#include <memory>

namespace zorv {

class SingleInstance {
  public:
    enum class Result {
        Acquired,     // this is the one running copy
        AnotherCopy,  // another copy holds the lock
        NotWritable,  // the data root or its lock file cannot be created or written
    };
    Result Acquire(const QString& dataRoot);
    static QString LockPath(const QString& dataRoot) { return dataRoot + QStringLiteral("/zorv88.lock"); }

  private:
    std::unique_ptr<QLockFile> lock_;
};

}  // namespace zorv
