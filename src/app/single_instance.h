#pragma once
// The running-copy guard: a lock file in the data root that the system
// releases when the process ends, however it ends.

#include <QLockFile>
#include <QString>
#include <memory>

namespace zorv {

class SingleInstance {
  public:
    // Tries to become the one running copy; false when another copy holds it.
    bool Acquire(const QString& dataRoot);
    static QString LockPath(const QString& dataRoot) { return dataRoot + QStringLiteral("/zorv88.lock"); }

  private:
    std::unique_ptr<QLockFile> lock_;
};

}  // namespace zorv
