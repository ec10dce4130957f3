// The dBase engine against its file format: header and descriptors of both
// levels, typed fields, record count/date/end marker, damaged files refused
// without a write, the production index read back by Free Pascal's TDbf and
// Perl's DBD::XBase, and TDbf's own files read and updated by us.

#include <gtest/gtest.h>

#include <QDate>
#include <set>

#include "archive/dbf/dbf_table.h"
#include "archive/dbf/mdx_index.h"
#include "archive_fixture.h"

using namespace zorv;
using namespace zorv::dbf;
using namespace zorv::test;

namespace {

// The three fields take 4, 40 and 8 bytes, so with the one-byte deletion flag a row is 53 bytes
// long.
std::vector<FieldDef> SmallFields() {
    return {{"IdPaciente", 'I', 4, 0, 0, true}, {"Nome", 'C', 40, 0, 0, true}, {"Nascimento", 'D', 8, 0, 0, false}};
}

std::string S(const QString& s) { return s.toStdString(); }

// Each test gets a fresh temporary folder, and Path names a file inside it.
class DbfTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

TEST_F(DbfTest, Level7HeaderFieldsAndRowsAreWrittenAsDbaseLaysThemOut) {
    auto t = DbfTable::Create(S(Path("T.dbf")), 7, SmallFields(), true, 0x58, "DBWINWE0");
    DbfTable::Record r(t);
    r.SetInteger("IdPaciente", 1);
    r.SetText("Nome", QStringLiteral("JOÃO"));
    r.SetDate("Nascimento", Date{1960, 2, 29});
    // Append returns the new row's record number, counted from 1.
    EXPECT_EQ(t.Append(r), 1u);
    DbfTable::Record r2(t);
    r2.SetInteger("IdPaciente", -5);
    t.Append(r2);

    const QByteArray b = FileBytes(Path("T.dbf"));
    // 68 header bytes + 3 descriptors of 48 + 1 terminator + 2 rows of 53 + 1 end marker = 320.
    ASSERT_EQ(b.size(), 68 + 3 * 48 + 1 + 2 * (1 + 4 + 40 + 8) + 1);
    EXPECT_EQ(static_cast<unsigned char>(b[0]), 0x04);  // level 7
    // The header stores the year of the last update minus 1900.
    EXPECT_EQ(static_cast<unsigned char>(b[1]), QDate::currentDate().year() - 1900);
    EXPECT_EQ(b[4], 2);                                  // record count
    EXPECT_EQ(static_cast<unsigned char>(b[28]), 1);     // production index
    EXPECT_EQ(static_cast<unsigned char>(b[29]), 0x58);  // Windows ANSI, western (DBWINWE0)
    EXPECT_EQ(b.mid(32, 8), QByteArray("DBWINWE0"));
    EXPECT_EQ(b.mid(68, 10), QByteArray("IdPaciente"));
    EXPECT_EQ(b[68 + 32], 'I');
    EXPECT_EQ(b[68 + 33], 4);
    EXPECT_EQ(b[68 + 3 * 48], 0x0D);
    const int row = 68 + 3 * 48 + 1;
    // A blank deletion flag (0x20) is followed by 1 stored as 0x80000001, because flipping the
    // sign bit makes the big-endian bytes sort in numeric order.
    EXPECT_EQ(b.mid(row, 5), QByteArray::fromHex("2080000001"));  // flag, big-endian, sign bit flipped
    EXPECT_EQ(b.mid(row + 5, 5), QByteArray("JO\xC3O "));         // cp1252, blank-padded
    EXPECT_EQ(b.mid(row + 45, 8), QByteArray("19600229"));
    // The second row starts at row + 53, and +1 skips its flag; -5 is 0xFFFFFFFB, and with the
    // sign bit flipped that becomes 0x7FFFFFFB.
    EXPECT_EQ(b.mid(row + 53 + 1, 4), QByteArray::fromHex("7ffffffb"));
    EXPECT_EQ(b.back(), '\x1A');

    auto back = DbfTable::Open(S(Path("T.dbf")));
    EXPECT_EQ(back.Level(), 7);
    EXPECT_EQ(back.RecordCount(), 2u);
    // Records are numbered from 1 and fields from 0.
    EXPECT_EQ(back.Text(1, 1), QStringLiteral("JOÃO"));
    EXPECT_EQ(back.Integer(2, 0), -5);
    EXPECT_EQ(back.DateValue(1, 2), (Date{1960, 2, 29}));
    // A date that was never set reads back as an empty optional.
    EXPECT_FALSE(back.DateValue(2, 2).has_value());
}

TEST_F(DbfTest, OlderLevelStoresIntegersAsNumericText) {
    auto t = DbfTable::Create(S(Path("T.dbf")), 3, SmallFields(), false);
    EXPECT_EQ(t.Field("IdPaciente").type, 'N');
    DbfTable::Record r(t);
    r.SetInteger("IdPaciente", 42);
    t.Append(r);
    const QByteArray b = FileBytes(Path("T.dbf"));
    EXPECT_EQ(b[0], 0x03);
    // A level-3 header is 32 bytes with 32-byte descriptors; +1 skips the row's deletion flag.
    const int row = 32 + 3 * 32 + 1;
    // The 'N' field is written 11 characters wide here, with the number right-aligned and padded
    // with blanks.
    EXPECT_EQ(b.mid(row + 1, 11), QByteArray("         42"));
    EXPECT_EQ(DbfTable::Open(S(Path("T.dbf"))).Integer(1, 0), 42);
}

TEST_F(DbfTest, UpdateAndDeleteKeepCountAndNeighbours) {
    auto t = DbfTable::Create(S(Path("T.dbf")), 7, SmallFields(), false);
    for (int i = 1; i <= 3; ++i) {
        DbfTable::Record r(t);
        r.SetInteger("IdPaciente", i);
        r.SetText("Nome", QStringLiteral("P%1").arg(i));
        t.Append(r);
    }
    // This Record starts from row 2's stored values, so only the name changes.
    DbfTable::Record r(t, 2);
    r.SetText("Nome", QStringLiteral("SEGUNDO"));
    t.Update(2, r);
    // Deleting only sets the row's flag, so the record count stays at 3.
    t.MarkDeleted(3);
    auto back = DbfTable::Open(S(Path("T.dbf")));
    EXPECT_EQ(back.RecordCount(), 3u);
    EXPECT_EQ(back.Text(2, 1), QStringLiteral("SEGUNDO"));
    EXPECT_EQ(back.Text(1, 1), QStringLiteral("P1"));
    EXPECT_TRUE(back.IsDeleted(3));
    EXPECT_FALSE(back.IsDeleted(2));
}

TEST_F(DbfTest, DamagedFilesAreRefusedAndLeftUntouched) {
    auto t = DbfTable::Create(S(Path("T.dbf")), 7, SmallFields(), false);
    for (int i = 0; i < 3; ++i) t.Append(DbfTable::Record(t));
    const QByteArray good = FileBytes(Path("T.dbf"));
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    QByteArray wrongVersion = good;
    // Each copy below changes one header byte of a sound file: byte 4 is the low byte of the
    // record count, byte 10 the low byte of the record size, byte 9 the high byte of the header
    // size, and the last byte is the field list's terminator.
    wrongVersion[0] = 0x30;  // a FoxPro table
    QByteArray hugeCount = good;
    hugeCount[4] = 0x7f;
    QByteArray badRecordSize = good;
    badRecordSize[10] = 9;
    QByteArray noTerminator = good;
    noTerminator[68 + 3 * 48] = 'X';
    QByteArray headerTooBig = good;
    headerTooBig[9] = 0x7f;
    const Case cases[] = {
        {"empty", QByteArray()},
        {"garbage", QByteArray(300, '\x5A')},
        {"truncated in the rows", good.left(good.size() - 30)},
        {"truncated in the header", good.left(40)},
        {"other format", wrongVersion},
        {"count beyond the file", hugeCount},
        {"record size not matching fields", badRecordSize},
        {"field list not terminated", noTerminator},
        {"header larger than file", headerTooBig},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(Path("B.dbf"), c.bytes);
        EXPECT_THROW(DbfTable::Open(S(Path("B.dbf"))), DbfError);
        // A refused file must still hold exactly the bytes written, so opening it never repairs or
        // rewrites it.
        EXPECT_EQ(FileBytes(Path("B.dbf")), c.bytes);
    }
}

TEST_F(DbfTest, TwoProcessesAppendingAtOnceLoseNothing) {
    auto t = DbfTable::Create(S(Path("T.dbf")), 7, SmallFields(), false);
    constexpr int kEach = 60;
    auto appendKeyed = [&](const char* who) {
        auto mine = DbfTable::Open(S(Path("T.dbf")));
        for (int i = 0; i < kEach; ++i) {
            DbfTable::Record r(mine);
            r.SetText("Nome", QString::fromLatin1(who));
            // The callback gets the table as it stands when the row is added and picks a key one
            // above the highest it sees there.
            mine.Append(r, [](const DbfTable& fresh, DbfTable::Record& rec) {
                std::int64_t highest = 0;
                for (std::uint32_t k = 1; k <= fresh.RecordCount(); ++k)
                    highest = std::max(highest, fresh.Integer(k, 0).value_or(0));
                rec.SetInteger("IdPaciente", highest + 1);
            });
        }
    };
    // The child is a forked process appending through its own table, alongside the parent.
    ASSERT_TRUE(RunBesideAnotherProcess([&] { appendKeyed("CHILD"); }, [&] { appendKeyed("PARENT"); }));
    auto back = DbfTable::Open(S(Path("T.dbf")));
    ASSERT_EQ(back.RecordCount(), 2u * kEach);
    std::set<std::int64_t> keys;
    int child_rows = 0;
    for (std::uint32_t k = 1; k <= back.RecordCount(); ++k) {
        keys.insert(back.Integer(k, 0).value_or(0));
        child_rows += back.Text(k, 1) == QLatin1String("CHILD");
    }
    // The 120 keys can be distinct and run from 1 to 120 only if each callback saw every row added
    // before it by either process.
    EXPECT_EQ(keys.size(), 2u * kEach);
    EXPECT_EQ(*keys.begin(), 1);
    EXPECT_EQ(*keys.rbegin(), 2 * kEach);
    EXPECT_EQ(child_rows, kEach);
    // The end-of-file marker must still be the last byte after both processes have appended.
    EXPECT_EQ(FileBytes(Path("T.dbf")).back(), '\x1A');
}

// ---- production index -------------------------------------------------------

TEST_F(DbfTest, IndexTreesOfManyLevelsWalkInKeyOrder) {
    auto t = DbfTable::Create(S(Path("T.dbf")), 7, SmallFields(), true);
    const std::vector<TagDef> tags = {{"TID", "IdPaciente"}, {"TNOME", "Nome"}};
    // Enough rows for a root over inner nodes over leaves (23 name keys a leaf).
    for (int i = 0; i < 1500; ++i) {
        DbfTable::Record r(t);
        // 7919 shares no factor with 1500, so i*7919 % 1500 visits 0..1499 once each, and the ids
        // run from -20 to 1479 without repeats; the names use the same scheme with 104729.
        r.SetInteger("IdPaciente", (i * 7919) % 1500 - 20);
        r.SetText("Nome", QStringLiteral("N%1").arg((i * 104729) % 1500, 5, 10, QLatin1Char('0')));
        t.Append(r);
    }
    WriteProductionIndex(t, S(Path("T.MDX")), tags);
    EXPECT_TRUE(CheckProductionIndex(t, S(Path("T.MDX")), tags).empty());
    const auto info = ReadProductionIndex(S(Path("T.MDX")));
    ASSERT_EQ(info.tags.size(), 2u);
    EXPECT_EQ(info.version, 3);
    // WalkTag returns record numbers in key order, so the first and last must hold the smallest
    // and largest ids.
    const auto ids = WalkTag(S(Path("T.MDX")), info.tags[0]);
    ASSERT_EQ(ids.size(), 1500u);
    EXPECT_EQ(t.Integer(ids.front(), 0), -20);
    EXPECT_EQ(t.Integer(ids.back(), 0), 1479);

    // A stale index (a row changed behind its back) is reported.
    DbfTable::Record r(t, 5);
    r.SetText("Nome", QStringLiteral("AAAA"));
    t.Update(5, r);
    EXPECT_FALSE(CheckProductionIndex(t, S(Path("T.MDX")), tags).empty());
}

TEST_F(DbfTest, DamagedIndexIsReportedNotFollowed) {
    auto t = DbfTable::Create(S(Path("T.dbf")), 7, SmallFields(), true);
    for (int i = 0; i < 50; ++i) t.Append(DbfTable::Record(t));
    const std::vector<TagDef> tags = {{"TNOME", "Nome"}};
    WriteProductionIndex(t, S(Path("T.MDX")), tags);
    QByteArray b = FileBytes(Path("T.MDX"));
    const auto info = ReadProductionIndex(S(Path("T.MDX")));
    // Point the root at itself through its header: a loop.
    const int root = static_cast<int>(info.tags[0].rootPage) * 512;
    b[root] = 1;                                                  // one key
    b[root + 8 + 44] = static_cast<char>(info.tags[0].rootPage);  // closing pointer -> itself
    WriteBytes(Path("T.MDX"), b);
    EXPECT_FALSE(CheckProductionIndex(t, S(Path("T.MDX")), tags).empty());
    // Cut to 1000 bytes, the file ends before its second 512-byte page, so reading it has to
    // throw.
    WriteBytes(Path("T.MDX"), b.left(1000));
    EXPECT_THROW(ReadProductionIndex(S(Path("T.MDX"))), DbfError);
}

// ---- independent readers ------------------------------------------------------

QStringList TagRows(const QString& dump, const QString& tag) {
    // A tag's rows are the trimmed lines after its "TAG <name>" line, up to the next line that
    // starts with "END ".
    QStringList rows;
    bool in = false;
    for (const QString& line : dump.split(QLatin1Char('\n'))) {
        if (line == QLatin1String("TAG ") + tag)
            in = true;
        else if (line.startsWith(QLatin1String("END ")))
            in = false;
        else if (in)
            rows << line.trimmed();
    }
    return rows;
}

TEST_F(DbfTest, TdbfReadsOurTablesThroughEveryTag) {
    const QString check = DbfCheck();
    // The checker path is empty when Free Pascal was missing at build time, so the test is
    // skipped.
    if (check.isEmpty()) GTEST_SKIP() << "fpc (Free Pascal TDbf) not installed";
    for (int level : {7, 4}) {
        SCOPED_TRACE(level);
        QTemporaryDir d;
        auto t =
            DbfTable::Create(S(d.filePath("T.dbf")), level, SmallFields(), true, 0x58, level == 7 ? "DBWINWE0" : "");
        const char* names[] = {"MARIA", "ANA", "JOSE", "BEATRIZ"};
        const int ids[] = {7, 1, 2, 8};
        for (int i = 0; i < 4; ++i) {
            DbfTable::Record r(t);
            r.SetInteger("IdPaciente", ids[i]);
            r.SetText("Nome", QString::fromUtf8(names[i]));
            r.SetDate("Nascimento", Date{1970 + i, 1 + i, 10 + i});
            t.Append(r);
        }
        const std::vector<TagDef> tags = {{level == 7 ? "TBLONGINDEXID" : "TID", "IdPaciente"},
                                          {level == 7 ? "TBLONGINDEXNOME" : "TNOME", "Nome"}};
        WriteProductionIndex(t, S(d.filePath("T.MDX")), tags);
        const auto r = RunTool(check, {QStringLiteral("dump"), d.path(), QStringLiteral("T.dbf")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString tagId = QString::fromStdString(tags[0].name), tagNome = QString::fromStdString(tags[1].name);
        // In id order: ANA (1, record 2), JOSE (2, record 3), MARIA (7, record 1), BEATRIZ (8,
        // record 4); for i = 1 the date is 1971-02-11.
        EXPECT_EQ(TagRows(r.out, tagId),
                  (QStringList{"2:1|ANA|19710211", "3:2|JOSE|19720312", "1:7|MARIA|19700110", "4:8|BEATRIZ|19730413"}))
            << r.out.toStdString();
        EXPECT_EQ(TagRows(r.out, tagNome).size(), 4);
        // In name order, ANA is first and MARIA is last.
        EXPECT_TRUE(TagRows(r.out, tagNome).first().startsWith(QLatin1String("2:1|ANA")));
        EXPECT_TRUE(TagRows(r.out, tagNome).last().startsWith(QLatin1String("1:7|MARIA")));
        // TDbf finds keys through our B-tree, then adds a row and keeps the index.
        auto seek = RunTool(
            check, {QStringLiteral("seek"), d.path(), QStringLiteral("T.dbf"), tagNome, QStringLiteral("BEATRIZ")});
        EXPECT_TRUE(seek.out.startsWith(QLatin1String("4:8|BEATRIZ")))
            << seek.out.toStdString() << seek.err.toStdString();
        auto add = RunTool(check, {QStringLiteral("append"), d.path(), QStringLiteral("T.dbf"),
                                   QStringLiteral("IdPaciente=3"), QStringLiteral("Nome=CARLA")});
        ASSERT_EQ(add.exitCode, 0) << add.err.toStdString();
        // Refresh rereads the file after TDbf's append from another process, so the count moves
        // from 4 to 5.
        t.Refresh();
        EXPECT_EQ(t.RecordCount(), 5u);
        EXPECT_EQ(t.Text(5, 1), QStringLiteral("CARLA"));
        // Our checker must find the index TDbf updated still matching every row.
        EXPECT_TRUE(CheckProductionIndex(t, S(d.filePath("T.MDX")), tags).empty());
    }
}

TEST_F(DbfTest, WeReadAndUpdateTablesTdbfCreated) {
    const QString check = DbfCheck();
    if (check.isEmpty()) GTEST_SKIP() << "fpc (Free Pascal TDbf) not installed";
    for (int level : {7, 4}) {
        SCOPED_TRACE(level);
        QTemporaryDir d;
        ASSERT_EQ(RunTool(check, {QStringLiteral("create"), d.path(), QString::number(level)}).exitCode, 0);
        const QString path = d.filePath(QStringLiteral("REFPAC.DBF"));
        auto t = DbfTable::Open(S(path));
        // A level-4 table made by TDbf opens here as level 3.
        EXPECT_EQ(t.Level(), level == 7 ? 7 : 3);
        ASSERT_EQ(t.RecordCount(), 3u);
        EXPECT_EQ(t.Integer(3, t.FieldIndex("IdPaciente")), 7);
        EXPECT_EQ(t.Text(1, t.FieldIndex("Nome")), QStringLiteral("MARIA SOUZA"));
        EXPECT_EQ(t.DateValue(1, 3), (Date{1960, 2, 29}));
        const auto info = ReadProductionIndex(S(d.filePath(QStringLiteral("REFPAC.mdx"))));
        std::vector<TagDef> tags;
        // The tag names and expressions come from TDbf's own index, so we check and rewrite
        // exactly those tags.
        for (const auto& tag : info.tags) tags.push_back({tag.name, tag.expression});
        ASSERT_EQ(tags.size(), 2u);
        EXPECT_TRUE(CheckProductionIndex(t, S(d.filePath(QStringLiteral("REFPAC.mdx"))), tags).empty());
        // Our append keeps their index usable for them.
        DbfTable::Record r(t);
        r.SetInteger("IdPaciente", 8);
        r.SetText("Nome", QStringLiteral("ABEL NOVO"));
        t.Append(r);
        WriteProductionIndex(t, S(d.filePath(QStringLiteral("REFPAC.mdx"))), tags);
        const auto dump = RunTool(check, {QStringLiteral("dump"), d.path(), QStringLiteral("REFPAC.DBF")});
        ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
        const QString nomeTag = QString::fromStdString(tags[1].name);
        ASSERT_EQ(TagRows(dump.out, nomeTag).size(), 4) << dump.out.toStdString();
        // "ABEL NOVO" sorts before the three existing names, so the new record 4 leads the name
        // tag.
        EXPECT_TRUE(TagRows(dump.out, nomeTag).first().startsWith(QLatin1String("4:8|ABEL NOVO")));
    }
}

TEST_F(DbfTest, PerlXBaseReadsOlderLevelTables) {
    if (!HavePerlXBase()) GTEST_SKIP() << "Perl DBD::XBase not installed";
    auto t = DbfTable::Create(S(Path("OLD.dbf")), 3, SmallFields(), false);
    DbfTable::Record r(t);
    r.SetInteger("IdPaciente", 12);
    r.SetText("Nome", QStringLiteral("ANA COSTA"));
    r.SetDate("Nascimento", Date{1999, 12, 31});
    t.Append(r);
    t.Append(DbfTable::Record(t));
    t.MarkDeleted(2);
    // The script prints the row count (last_record + 1) and then one line per record; XBase puts
    // the deletion flag first in each record.
    const QString script = QStringLiteral(
        "use XBase; my $t = XBase->new(shift) or die XBase->errstr; print $t->last_record + 1, \"\\n\";"
        "for my $i (0..$t->last_record) { my @r = $t->get_record($i); print join('|', map { defined $_ ? $_ : '' } "
        "@r), \"\\n\"; }");
    const auto res = RunTool(QStringLiteral("perl"), {QStringLiteral("-e"), script, Path("OLD.dbf")});
    ASSERT_EQ(res.exitCode, 0) << res.err.toStdString();
    const QStringList lines = res.out.trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << res.out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("2"));
    // Flag 0 marks a live row; the undated fields follow in field order.
    EXPECT_EQ(lines[1], QStringLiteral("0|12|ANA COSTA|19991231"));
    EXPECT_TRUE(lines[2].startsWith(QLatin1String("1|"))) << lines[2].toStdString();  // deleted flag
}

}  // namespace
