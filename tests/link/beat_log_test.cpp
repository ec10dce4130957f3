#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "link_fixture.h"

namespace zorv {
namespace {

using namespace zorv::test;

class BeatLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        s.beatLog.SetWorkingSet(dir.path());
    }
    QString Read(const char* name) const {
        QFile f(dir.path() + QLatin1Char('/') + QLatin1String(name));
        if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
        return QString::fromLatin1(f.readAll());
    }
    QTemporaryDir dir;
    LinkStack s;
};

TEST_F(BeatLogTest, FileFollowsExamKindAndPhase) {
    struct Case {
        int kind, phase, stage;
        const char* file;  // nullptr: no file
    };
    const Case cases[] = {
        {2, 0, 0, nullptr},        {2, 1, 0, "RRPRE.TXT"}, {2, 2, 0, "RRESF.TXT"},
        {2, 3, 0, "RRREC.TXT"},    {2, 4, 0, nullptr},     {5, 5, 3, "RROUT03.TXT"},
        {5, 0, 12, "RROUT12.TXT"}, {0, 0, 0, nullptr},     {1, 2, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << "/" << c.phase);
        char name[32];
        const bool has = BeatIntervalLog::FileNameFor(c.kind, c.phase, c.stage, name, sizeof name);
        EXPECT_EQ(has, c.file != nullptr);
        if (has && c.file) {
            EXPECT_STREQ(name, c.file);
        }
    }
}

TEST_F(BeatLogTest, ExerciseBeatAppendsMilliseconds) {
    s.exam.examKind = 2;
    s.exam.phase = 2;
    s.Feed(Beat(240));
    s.Feed(Beat(301));  // 1003.3 ms
    s.Feed(Beat(302));  // 1006.7 ms
    EXPECT_EQ(Read("RRESF.TXT"), QStringLiteral("800\n1003\n1007\n"));
    s.exam.phase = 3;
    s.Feed(Beat(180));
    EXPECT_EQ(Read("RRREC.TXT"), QStringLiteral("600\n"));
}

TEST_F(BeatLogTest, RestingEcgTouchesNoFile) {
    s.exam.examKind = 1;
    s.exam.phase = 0;
    s.Feed(Beat(240));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(BeatLogTest, UnwritableFolderSkipsTheBeatSilently) {
    s.beatLog.SetWorkingSet(dir.path() + QStringLiteral("/missing"));
    s.exam.examKind = 2;
    s.exam.phase = 2;
    s.Feed(Beat(240));
    EXPECT_EQ(s.stores.lastBeatInterval.load(), 240);  // the beat itself still counts
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/missing")));
}

}  // namespace
}  // namespace zorv
