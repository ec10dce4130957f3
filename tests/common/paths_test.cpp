#include "common/paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace zorv {
namespace {

TEST(PathMap, MapsWindowsFormPaths) {
    const PathMap map(QStringLiteral("/data/zorv88"), QStringLiteral("/data/zorv88/C/ZORV88"));
    struct Case {
        const char* windows;
        const char* host;
    };
    const Case cases[] = {
        {"C:\\ZORVDAT\\EXAMES", "/data/zorv88/C/ZORVDAT/EXAMES"},
        {"c:\\ZORVDAT", "/data/zorv88/C/ZORVDAT"},
        {"D:\\", "/data/zorv88/D"},
        {"TMP\\RRESF.TXT", "/data/zorv88/C/ZORV88/TMP/RRESF.TXT"},
        {"/srv/exams/x.ros", "/srv/exams/x.ros"},
        {"TMP\\..\\..\\x", "/data/zorv88/C/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows);
        EXPECT_EQ(map.ToHost(QString::fromUtf8(c.windows)), QString::fromUtf8(c.host));
    }
}

TEST(PathMap, FindsExistingNamesWhateverTheirCase) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("Start/tmp")));
    QFile f(tmp.path() + QStringLiteral("/Start/tmp/Relivre.rtf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const PathMap map(tmp.path(), tmp.path() + QStringLiteral("/Start"));
    EXPECT_EQ(map.ToHost(QStringLiteral("TMP\\RELIVRE.RTF")), tmp.path() + QStringLiteral("/Start/tmp/Relivre.rtf"));
    // A name that does not exist keeps its spelling below the last folder found.
    EXPECT_EQ(map.ToHost(QStringLiteral("TMP\\NEW\\RES.001")), tmp.path() + QStringLiteral("/Start/tmp/NEW/RES.001"));
    EXPECT_EQ(map.WorkingSet(), tmp.path() + QStringLiteral("/Start/tmp"));
}

TEST(PathMap, OperatorFileNames) {
    struct Case {
        const char* name;
        bool ok;
    };
    const Case cases[] = {
        {"BRUCE", true}, {"Protocolo 1", true}, {"", false},    {".", false},      {"..", false},   {"a/b", false},
        {"a\\b", false}, {"CON", false},        {"con", false}, {"Clock$", false}, {"COM1", false}, {"LPT9", false},
        {"COM0", true},  {"COM10", true},       {"NUL", false}, {"AUX", false},    {"PRN", false},  {"CONSOLE", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsAcceptableFileName(QString::fromUtf8(c.name)), c.ok);
    }
    EXPECT_FALSE(IsAcceptableFileName(QString(QChar(0)) + QStringLiteral("x")));
}

TEST(PathMap, DefaultRootFollowsEnvironment) {
    qputenv("ZORV88_ROOT", "/opt/zr");
    EXPECT_EQ(PathMap::DefaultDriveRoot(), QStringLiteral("/opt/zr"));
    qunsetenv("ZORV88_ROOT");
    qputenv("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(PathMap::DefaultDriveRoot(), QStringLiteral("/xdg/zorv88"));
    qunsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace zorv
