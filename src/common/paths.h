#pragma once
// Windows-form paths as the records store them ("C:\ZORVDAT\EXAMES",
// "TMP\RRESF.TXT") mapped onto host folders:
//   - a drive letter maps to <drive root>/<LETTER> (C: -> <root>/C);
//   - a path that starts with '/' is a host path and is used as it is;
//   - any other path is relative to the start folder;
//   - backslashes become slashes, and a component that does not exist with
//     its exact spelling is matched case-insensitively against what is there.

#include <QString>

namespace zorv {

class PathMap {
  public:
    // driveRoot: host folder holding one folder per drive letter.
    // startDir: host folder the program started in (holds TMP).
    PathMap(QString driveRoot, QString startDir);

    // $ZORV88_ROOT, else $XDG_DATA_HOME/zorv88, else ~/.local/share/zorv88.
    static QString DefaultDriveRoot();

    const QString& DriveRoot() const { return driveRoot_; }
    const QString& StartDir() const { return startDir_; }

    // Host path of a Windows-form path (text already decoded from cp1252).
    QString ToHost(const QString& windowsPath) const;

    // The Windows-form path of a host folder under a drive folder of the
    // root (<root>/C/ZORVDAT/EXAMES -> "C:\ZORVDAT\EXAMES"); "" for a
    // folder outside every drive folder, which no record path can name.
    QString ToWindows(const QString& hostPath) const;

    // Host path of the working set folder "TMP" in the start folder.
    QString WorkingSet() const { return ToHost(QStringLiteral("TMP")); }

  private:
    QString driveRoot_;
    QString startDir_;
};

// Resolves each component of an absolute host path case-insensitively where
// the exact spelling is missing. Components that exist in no spelling are
// kept as given.
QString ResolveCaseInsensitive(const QString& hostPath);

// True when operator-typed text may become a file or folder name: not empty,
// no '/', '\' or NUL, not "." or "..", and not a reserved device name (CON,
// PRN, AUX, CLOCK$, NUL, COM1..COM9, LPT1..LPT9, compared upper-cased).
bool IsAcceptableFileName(const QString& name);
bool IsReservedDeviceName(const QString& name);

}  // namespace zorv
