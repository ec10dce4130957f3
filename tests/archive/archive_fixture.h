#pragma once
// Shared helpers of the database tests: a temporary folder, file bytes, and
// the independent dBase readers (Free Pascal TDbf checker, Perl DBD::XBase).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <functional>

namespace zorv::test {

inline QByteArray FileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

struct ToolResult {
    int exitCode = -1;
    QString out;
    QString err;
};

inline ToolResult RunTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()), QString::fromLocal8Bit(p.readAllStandardError())};
}

// Path of the TDbf checker, or "" when Free Pascal was not there at build time.
inline QString DbfCheck() {
    const QString path = QStringLiteral(ZORV_DBFCHECK);
    return !path.isEmpty() && QFile::exists(path) ? path : QString();
}

// Runs `child` in a forked process while `parent` runs here, as two
// workstations would; true when the child finished without an exception.
inline bool RunBesideAnotherProcess(const std::function<void()>& child, const std::function<void()>& parent) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        try {
            child();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
            _exit(1);
        }
        _exit(0);
    }
    parent();
    int status = 0;
    // Signals of earlier tests' helper processes may interrupt the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool HavePerlXBase() {
    return !QStandardPaths::findExecutable(QStringLiteral("perl")).isEmpty() &&
           RunTool(QStringLiteral("perl"), {QStringLiteral("-MXBase"), QStringLiteral("-e1")}).exitCode == 0;
}

}  // namespace zorv::test
