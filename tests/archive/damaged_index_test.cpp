// Production index files damaged in their structure, as a broken or hostile
// file in the shared database folder may be: the engine refuses each with
// its "damaged index file" error and never reads outside the file; opening
// the tables says so and rebuilds the index from the rows; the in-place
// update leaves a file it does not understand to a whole rewrite.
//
// The fixture is the input with which the fuzzer crashed the index reader:
// an exam table and its index, the first tag's header page set to
// 0xFFFFFFFF (see tests/data/dbf/README.md).

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <cstring>

#include "archive/dbf/mdx_index.h"
#include "archive/patient_db.h"
#include "archive_fixture.h"
#include "common/byte_record.h"

using namespace zorv;
using namespace zorv::dbf;
using namespace zorv::test;

namespace {

std::string S(const QString& s) { return s.toStdString(); }

const QString kFixture = QStringLiteral(ZORV_TEST_DATA_DIR "/dbf/tag_header_page_wraps.fuzz");

// Puts the fixture's halves in `folder` as the exam table and its index.
void PlaceFixture(const QString& folder) {
    const QByteArray input = FileBytes(kFixture);
    ASSERT_EQ(input.size(), 12288);
    WriteBytes(QDir(folder).filePath(QStringLiteral("Exames.dbf")), input.left(input.size() / 2));
    WriteBytes(QDir(folder).filePath(QStringLiteral("EXAMES.MDX")), input.mid(input.size() / 2));
}

// Offset of tag entry `t` in the tag table, read from the file header.
int TagEntry(const QByteArray& mdx, int t) {
    const int tagSize = static_cast<std::uint8_t>(mdx[26]);
    return 544 + tagSize - 32 + t * tagSize;
}

class DamagedIndex : public ::testing::Test {
  protected:
    DamagedIndex() {
        folder = dir.filePath(QStringLiteral("db"));
        QDir().mkpath(folder);
    }
    QString Mdx() const { return QDir(folder).filePath(QStringLiteral("EXAMES.MDX")); }
    QTemporaryDir dir;
    QString folder;
};

TEST_F(DamagedIndex, TheFuzzerInputIsRefusedAsADamagedIndexFile) {
    PlaceFixture(folder);
    const QByteArray mdx = FileBytes(Mdx());
    ASSERT_EQ(ReadLE32(reinterpret_cast<const std::uint8_t*>(mdx.constData()) + TagEntry(mdx, 0)), 0xFFFFFFFFu)
        << "the fixture's first tag points at page 0xFFFFFFFF";
    try {
        ReadProductionIndex(S(Mdx()));
        FAIL() << "read a tag header outside the file";
    } catch (const DbfError& e) {
        EXPECT_NE(std::string(e.what()).find("damaged index file (tag "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("header outside the file"), std::string::npos) << e.what();
    }
    // Both checks say so; the quick one hands the error over as damage.
    const DbfTable table = DbfTable::Open(S(QDir(folder).filePath(QStringLiteral("Exames.dbf"))));
    std::string unreadable;
    const auto& tags = table.Level() == 7 ? ExamSchema().tags : ExamSchema().shortTags;
    const auto quick = QuickCheckProductionIndex(table, S(Mdx()), tags, &unreadable);
    ASSERT_EQ(quick.size(), 1u);
    EXPECT_EQ(unreadable, quick.front());
    const auto full = CheckProductionIndex(table, S(Mdx()), tags);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_NE(full.front().find("damaged index file"), std::string::npos);
}

// Every tag header page that does not leave a whole page inside the file,
// whatever its arithmetic wraps to; the pages around the last one too.
TEST_F(DamagedIndex, TagHeaderPagesOutsideTheFileAreRefused) {
    IndexedTable::Create(folder, ExamSchema(), 7);
    const QByteArray sound = FileBytes(Mdx());
    const std::uint32_t pages = static_cast<std::uint32_t>(sound.size() / 512);
    struct Case {
        std::uint32_t page;
        bool refused;
    };
    const Case cases[] = {{0, true},          {3, true},           {pages - 1, true},  {pages, true},
                          {0x7FFFFFFF, true}, {0xFFFFFFFE, true},  {0xFFFFFFFF, true}, {pages - 2, false}};
    for (const Case& c : cases) {
        QByteArray bytes = sound;
        WriteLE32(reinterpret_cast<std::uint8_t*>(bytes.data()) + TagEntry(bytes, 0), c.page);
        WriteBytes(Mdx(), bytes);
        bool refused = false;
        try {
            ReadProductionIndex(S(Mdx()));
        } catch (const DbfError& e) {
            refused = std::string(e.what()).find("damaged index file") != std::string::npos;
        }
        EXPECT_EQ(refused, c.refused) << "header page " << c.page << " of " << pages;
    }
}

TEST_F(DamagedIndex, OpeningTheTablesSaysSoAndRebuildsTheIndex) {
    PatientDatabase db(folder);
    db.CreateEmpty();
    db.Close();
    PlaceFixture(folder);
    ASSERT_NO_THROW(db.Open());
    const auto damage = db.IndexDamage();
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_NE(damage.front().find("damaged index file"), std::string::npos) << damage.front();
    EXPECT_NE(damage.front().find("rebuilt from the table's rows"), std::string::npos) << damage.front();
    EXPECT_TRUE(db.ExamIndex().CheckIndex().empty());
    // The next open finds nothing to say.
    db.Close();
    db.Open();
    EXPECT_TRUE(db.IndexDamage().empty());
    // A missing index is rebuilt without being called damage.
    db.Close();
    QFile::remove(Mdx());
    db.Open();
    EXPECT_TRUE(db.IndexDamage().empty());
    EXPECT_TRUE(QFileInfo::exists(Mdx()));
}

// The in-place update follows page numbers of the file: one that wraps or a
// page count far beyond the file make it leave the file to a rewrite,
// without writing a byte of it.
TEST_F(DamagedIndex, TheInPlaceUpdateLeavesAFileItCannotFollowUntouched) {
    IndexedTable::Create(folder, ExamSchema(), 7);
    IndexedTable it = IndexedTable::Open(folder, ExamSchema());
    DbfTable::Record r(it.table());
    r.SetInteger("IdPaciente", 1);
    r.SetText("IdExame", QStringLiteral("1"));
    it.table().Append(r);
    const QByteArray sound = FileBytes(Mdx());
    struct Case {
        const char* what;
        int at;  // -1: the first tag's entry
        std::uint32_t value;
    };
    const Case cases[] = {{"tag header page wrapping past 2^32", -1, 0xFFFFFFFE},
                          {"page count past the file", 32, 0x7FFFFFFE},
                          {"page count wrapping when rounded to a block", 32, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        QByteArray bytes = sound;
        WriteLE32(reinterpret_cast<std::uint8_t*>(bytes.data()) + (c.at < 0 ? TagEntry(bytes, 0) : c.at), c.value);
        WriteBytes(Mdx(), bytes);
        const RowChange change{RowChange::Appended, 1, {}, {}};
        EXPECT_FALSE(UpdateProductionIndex(it.table(), S(Mdx()), it.Tags(), change)) << c.what;
        EXPECT_EQ(FileBytes(Mdx()), bytes) << c.what;
    }
}

}  // namespace
