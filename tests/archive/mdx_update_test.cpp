// The production index updated in place: random appends, updates and
// deletes (fixed seed) checked after every batch by our own index check and
// at the end by two independent readers walking every tag (Free Pascal's
// TDbf and Perl's DBD::XBase); an update cut short is repaired at open; a
// file TDbf created is updated in place too.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "archive/dbf/mdx_index.h"
#include "archive/patient_db.h"
#include "archive_fixture.h"

using namespace zorv;
using namespace zorv::dbf;
using namespace zorv::test;

namespace {

std::string S(const QString& s) { return s.toStdString(); }

ino_t Inode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Record numbers of one tag as an independent reader walked it.
using Walks = std::map<QString, std::vector<std::uint32_t>>;

Walks TdbfWalks(const QString& check, const QString& dir, const QString& table) {
    Walks walks;
    const auto r = RunTool(check, {QStringLiteral("dump"), dir, table});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QString tag;
    for (const QString& line : r.out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("TAG ")))
            tag = line.mid(4).trimmed().toUpper();
        else if (line.startsWith(QLatin1String("END ")))
            tag.clear();
        else if (!tag.isEmpty())
            walks[tag].push_back(line.trimmed().section(QLatin1Char(':'), 0, 0).toUInt());
    }
    return walks;
}

Walks PerlWalks(const QString& mdx, const std::vector<TagDef>& tags) {
    Walks walks;
    for (const auto& tag : tags) {
        const QString script = QStringLiteral(
            "use XBase::Index; my $i = XBase::Index->new(shift, 'tag' => shift) or die XBase::Index->errstr;"
            "$i->prepare_select; while (my ($k, $n) = $i->fetch) { print \"$n\\n\"; }");
        const auto r = RunTool(QStringLiteral("perl"),
                               {QStringLiteral("-e"), script, mdx, QString::fromStdString(tag.name)});
        EXPECT_EQ(r.exitCode, 0) << tag.name << ": " << r.err.toStdString();
        auto& w = walks[QString::fromStdString(tag.name).toUpper()];
        for (const QString& line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) w.push_back(line.toUInt());
    }
    return walks;
}

// A walk is right when it visits exactly `rows` once each, in key order.
void ExpectWalkInKeyOrder(const DbfTable& t, const TagDef& tag, std::vector<std::uint32_t> walked,
                          const std::vector<std::uint32_t>& rows, const char* reader) {
    SCOPED_TRACE(std::string(reader) + " " + tag.name);
    const int field = t.FieldIndex(tag.field);
    ASSERT_GE(field, 0);
    const bool numeric = t.Fields()[static_cast<std::size_t>(field)].type != 'C';
    for (std::size_t i = 1; i < walked.size(); ++i) {
        const auto a = walked[i - 1], b = walked[i];
        ASSERT_TRUE(a >= 1 && a <= t.RecordCount() && b >= 1 && b <= t.RecordCount());
        if (numeric)
            ASSERT_LE(t.Integer(a, field).value_or(0), t.Integer(b, field).value_or(0)) << "at " << i;
        else
            ASSERT_LE(t.RawField(a, field), t.RawField(b, field)) << "at " << i;
    }
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(walked, rows);
}

QString RandomText(std::mt19937& rng, const QStringList& pool) {
    return pool[std::uniform_int_distribution<qsizetype>(0, pool.size() - 1)(rng)];
}

class MdxUpdateTest : public ::testing::TestWithParam<int> {
  protected:
    QTemporaryDir dir;
};

TEST_P(MdxUpdateTest, RandomAppendsUpdatesAndDeletesKeepEveryTagInOrder) {
    const int level = GetParam();
    const QString folder = dir.filePath(QStringLiteral("db"));
    QDir().mkpath(folder);
    IndexedTable::Create(folder, PatientSchema(), level);
    IndexedTable it = IndexedTable::Open(folder, PatientSchema());
    DbfTable& t = it.table();
    const QString mdx = it.IndexPath();

    // Few distinct names, so that equal keys straddle leaves; long and
    // short ones, so that leaves split at the front, middle and end.
    QStringList names, surnames, ids;
    for (int i = 0; i < 40; ++i) names << QStringLiteral("PACIENTE %1 %2").arg(QChar('A' + i % 26)).arg(i * 37 % 101);
    for (const char* s : {"SILVA", "SOUZA", "COSTA", "LIMA", "ALVES", "", "PEREIRA", "MARTINS"})
        surnames << QString::fromLatin1(s);
    for (int i = 0; i < 60; ++i) ids << QString::number(100000 + i * 7919 % 997);
    ids << QString();

    std::mt19937 rng(20261213);
    auto fill = [&](DbfTable::Record& r) {
        r.SetText("Nome", RandomText(rng, names));
        r.SetText("Sobrenome", RandomText(rng, surnames));
        r.SetText("RG", RandomText(rng, ids));
        r.SetText("CPF", RandomText(rng, ids));
    };
    int nextId = 1;
    auto append = [&] {
        DbfTable::Record r(t);
        fill(r);
        // Mostly rising keys as the program gives them; now and then a low
        // or repeated one, as an older program or a typing may leave.
        const int id = std::uniform_int_distribution<int>(0, 9)(rng) == 0
                           ? std::uniform_int_distribution<int>(-5, nextId)(rng)
                           : nextId++;
        r.SetInteger("IdPaciente", id);
        t.Append(r);
    };
    for (int i = 0; i < 600; ++i) append();
    ASSERT_TRUE(it.CheckIndex().empty());

    int rewrites = 0;
    for (int op = 0; op < 1000; ++op) {
        const ino_t before = Inode(mdx);
        const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
        const auto row = std::uniform_int_distribution<std::uint32_t>(1, t.RecordCount())(rng);
        if (kind < 4) {
            append();
        } else if (kind < 8) {
            DbfTable::Record r(t, row);
            const int what = std::uniform_int_distribution<int>(0, 3)(rng);
            if (what == 0) fill(r);
            if (what == 1) r.SetText("Nome", RandomText(rng, names));
            if (what == 2) r.SetInteger("IdPaciente", std::uniform_int_distribution<int>(-5, nextId)(rng));
            if (what == 3) r.SetText("Cidade", QStringLiteral("CIDADE %1").arg(op));  // no key changes
            const QByteArray index = what == 3 ? FileBytes(mdx) : QByteArray();
            t.Update(row, r);
            if (what == 3) {
                ASSERT_EQ(FileBytes(mdx), index) << "no key moved, nothing written";
            }
        } else {
            t.MarkDeleted(row);
        }
        if (Inode(mdx) != before) ++rewrites;
        if (op % 100 == 99) {
            const auto problems = it.CheckIndex();
            ASSERT_TRUE(problems.empty()) << "after change " << op << ": " << problems.front();
        }
    }
    EXPECT_LT(rewrites, 50) << "the index is updated in place, rewritten only in rare cases";
    RecordProperty("rewrites", rewrites);
    EXPECT_TRUE(dbf::QuickCheckProductionIndex(t, S(mdx), it.Tags()).empty());
    // The header counts every block of the file.
    EXPECT_EQ(dbf::ReadProductionIndex(S(mdx)).pages * 512, static_cast<std::uint32_t>(QFileInfo(mdx).size()));

    std::vector<std::uint32_t> all, live;
    for (std::uint32_t r = 1; r <= t.RecordCount(); ++r) {
        all.push_back(r);
        if (!t.IsDeleted(r)) live.push_back(r);
    }
    const QString check = DbfCheck();
    if (!check.isEmpty()) {
        // TDbf hides deleted rows while walking a tag.
        const Walks walks = TdbfWalks(check, folder, QFileInfo(QString::fromStdString(t.Path())).fileName());
        for (const auto& tag : it.Tags()) {
            const auto w = walks.find(QString::fromStdString(tag.name).toUpper());
            ASSERT_NE(w, walks.end()) << tag.name;
            ExpectWalkInKeyOrder(t, tag, w->second, live, "TDbf");
        }
    }
    // DBD::XBase reads the dBase IV index layout (11-character tag names) only.
    if (HavePerlXBase() && level != 7) {
        const Walks walks = PerlWalks(mdx, it.Tags());
        for (const auto& tag : it.Tags())
            ExpectWalkInKeyOrder(t, tag, walks.at(QString::fromStdString(tag.name).toUpper()), all, "DBD::XBase");
    }
    if (check.isEmpty() || !HavePerlXBase()) GTEST_SKIP() << "an independent reader is missing (fpc or DBD::XBase)";
}

INSTANTIATE_TEST_SUITE_P(Levels, MdxUpdateTest, ::testing::Values(7, 4));

TEST(MdxUpdate, UpdateCutShortIsRepairedAtOpen) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("db"));
    QDir().mkpath(folder);
    IndexedTable::Create(folder, PatientSchema(), 7);
    QString mdx;
    QByteArray before;
    {
        IndexedTable it = IndexedTable::Open(folder, PatientSchema());
        mdx = it.IndexPath();
        for (int i = 0; i < 200; ++i) {
            DbfTable::Record r(it.table());
            r.SetInteger("IdPaciente", i + 1);
            r.SetText("Nome", QStringLiteral("NOME %1").arg(i * 7 % 200, 3, 10, QLatin1Char('0')));
            it.table().Append(r);
        }
        before = FileBytes(mdx);
        // The row is written, then the process dies part way through the
        // index: the mark is set and only some blocks reached the file.
        DbfTable::Record r(it.table(), 5);
        r.SetText("Nome", QStringLiteral("AAAA PRIMEIRO"));
        it.table().Update(5, r);
    }
    const QByteArray after = FileBytes(mdx);
    ASSERT_EQ(after.size(), before.size()) << "an update without a split adds no block";
    QByteArray torn = before;
    torn.replace(48, 4, "ZUPD");
    // The first changed block only.
    for (int at = 2048; at < after.size(); at += 1024) {
        if (after.mid(at, 1024) != before.mid(at, 1024)) {
            torn.replace(at, 1024, after.mid(at, 1024));
            break;
        }
    }
    WriteBytes(mdx, torn);
    {
        IndexedTable it = IndexedTable::Open(folder, PatientSchema(), /*repairIndex=*/false);
        const auto problems = dbf::QuickCheckProductionIndex(it.table(), S(mdx), it.Tags());
        ASSERT_FALSE(problems.empty());
        EXPECT_EQ(problems.front(), "an update of the index was cut short");
    }
    IndexedTable repaired = IndexedTable::Open(folder, PatientSchema());
    EXPECT_TRUE(repaired.CheckIndex().empty());
    EXPECT_FALSE(dbf::ReadProductionIndex(S(mdx)).updateInterrupted);
}

TEST(MdxUpdate, TdbfCreatedIndexIsUpdatedInPlace) {
    const QString check = DbfCheck();
    if (check.isEmpty()) GTEST_SKIP() << "fpc (Free Pascal TDbf) not installed";
    for (int level : {7, 4}) {
        SCOPED_TRACE(level);
        QTemporaryDir d;
        ASSERT_EQ(RunTool(check, {QStringLiteral("create"), d.path(), QString::number(level)}).exitCode, 0);
        auto t = DbfTable::Open(S(d.filePath(QStringLiteral("REFPAC.DBF"))));
        const std::string mdx = S(d.filePath(QStringLiteral("REFPAC.mdx")));
        const auto info = ReadProductionIndex(mdx);
        std::vector<TagDef> tags;
        for (const auto& tag : info.tags) tags.push_back({tag.name, tag.expression});
        // Enough rows for the leaves to split and a root to grow above them.
        for (int i = 0; i < 150; ++i) {
            DbfTable::Record r(t);
            r.SetInteger("IdPaciente", 1000 - i * 3);
            r.SetText("Nome", QStringLiteral("ABEL %1").arg(i * 53 % 150, 3, 10, QLatin1Char('0')));
            const std::uint32_t recno = t.Append(r);
            const RowChange added{RowChange::Appended, recno, {}, {t.Row(recno), t.Row(recno) + t.RecordSize()}};
            ASSERT_TRUE(UpdateProductionIndex(t, mdx, tags, added)) << i;
        }
        RowChange change{RowChange::Updated, 2, std::vector<std::uint8_t>(t.Row(2), t.Row(2) + t.RecordSize()), {}};
        DbfTable::Record r(t, 2);
        r.SetText("Nome", QStringLiteral("ZULEICA"));
        t.Update(2, r);
        change.newRow.assign(t.Row(2), t.Row(2) + t.RecordSize());
        ASSERT_TRUE(UpdateProductionIndex(t, mdx, tags, change));
        EXPECT_TRUE(CheckProductionIndex(t, mdx, tags).empty());
        const Walks walks = TdbfWalks(check, d.path(), QStringLiteral("REFPAC.DBF"));
        std::vector<std::uint32_t> rows(t.RecordCount());
        std::iota(rows.begin(), rows.end(), 1u);
        for (const auto& tag : tags) {
            const auto w = walks.find(QString::fromStdString(tag.name).toUpper());
            ASSERT_NE(w, walks.end()) << tag.name;
            ExpectWalkInKeyOrder(t, tag, w->second, rows, "TDbf");
        }
        EXPECT_EQ(t.Text(walks.at(QString::fromStdString(tags[1].name).toUpper()).back(), t.FieldIndex("Nome")),
                  QStringLiteral("ZULEICA"));
    }
}

}  // namespace
