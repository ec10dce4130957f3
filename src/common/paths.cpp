#include "common/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace zorv {

PathMap::PathMap(QString driveRoot, QString startDir)
    : driveRoot_(QDir::cleanPath(std::move(driveRoot))), startDir_(QDir::cleanPath(std::move(startDir))) {}

QString PathMap::DefaultDriveRoot() {
    const QString root = qEnvironmentVariable("ZORV88_ROOT");
    if (!root.isEmpty()) return root;
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/zorv88");
}

QString PathMap::ToHost(const QString& windowsPath) const {
    QString p = windowsPath;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString host;
    if (p.startsWith(QLatin1Char('/'))) {
        host = p;
    } else if (p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].isLetter() && p[0].unicode() < 128) {
        QString rest = p.mid(2);
        while (rest.startsWith(QLatin1Char('/'))) rest.remove(0, 1);
        host = driveRoot_ + QLatin1Char('/') + p[0].toUpper() + (rest.isEmpty() ? QString() : QLatin1Char('/') + rest);
    } else {
        host = startDir_ + QLatin1Char('/') + p;
    }
    return ResolveCaseInsensitive(QDir::cleanPath(host));
}

QString PathMap::ToWindows(const QString& hostPath) const {
    auto canonical = [](const QString& p) {
        const QString c = QFileInfo(p).canonicalFilePath();
        return c.isEmpty() ? QDir::cleanPath(p) : c;
    };
    const QString root = canonical(driveRoot_);
    const QString path = canonical(hostPath);
    if (!path.startsWith(root + QLatin1Char('/'))) return {};
    const QString rest = path.mid(root.size() + 1);  // "C/ZORVDAT/EXAMES"
    const QString drive = rest.section(QLatin1Char('/'), 0, 0);
    if (drive.size() != 1 || !drive[0].isLetter() || drive[0].unicode() >= 128 || !drive[0].isUpper()) return {};
    QString tail = rest.section(QLatin1Char('/'), 1);
    tail.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return drive + QStringLiteral(":\\") + tail;
}

QString ResolveCaseInsensitive(const QString& hostPath) {
    if (QFileInfo::exists(hostPath)) return hostPath;
    const QStringList parts = hostPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = hostPath.startsWith(QLatin1Char('/')) ? QStringLiteral("") : QStringLiteral(".");
    bool searching = true;  // stop looking once a folder is missing
    for (const QString& part : parts) {
        QString next = current + QLatin1Char('/') + part;
        if (searching && !QFileInfo::exists(next)) {
            QDir dir(current.isEmpty() ? QStringLiteral("/") : current);
            const QStringList entries =
                dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            QString found;
            for (const QString& e : entries) {
                if (e.compare(part, Qt::CaseInsensitive) == 0) {
                    found = e;
                    break;
                }
            }
            if (found.isEmpty()) {
                searching = false;
            } else {
                next = current + QLatin1Char('/') + found;
            }
        }
        current = next;
    }
    return current;
}

bool IsReservedDeviceName(const QString& name) {
    const QString u = name.toUpper();
    if (u == QLatin1String("CON") || u == QLatin1String("PRN") || u == QLatin1String("AUX") ||
        u == QLatin1String("CLOCK$") || u == QLatin1String("NUL"))
        return true;
    if (u.size() == 4 && (u.startsWith(QLatin1String("COM")) || u.startsWith(QLatin1String("LPT"))) &&
        u[3] >= QLatin1Char('1') && u[3] <= QLatin1Char('9'))
        return true;
    return false;
}

bool IsAcceptableFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0))) return false;
    return !IsReservedDeviceName(name);
}

}  // namespace zorv
