#include "lists/reference_lists.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "common/error_display.h"
#include "common/paths.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// One rule: each line is one entry, cut to the entry length, in file order.
TEST(ListFileReader, EachLineIsOneEntryCutToTheEntryLength) {
    struct Case {
        const char* what;
        QByteArray bytes;
        int length;
        QStringList entries;
    };
    const QString forty = QStringLiteral("UNIMED COOPERATIVA DE TRABALHO MEDICO SP");
    ASSERT_EQ(forty.size(), 40);
    const Case cases[] = {
        {"empty file", "", 15, {}},
        {"blank line is an empty entry", "ANA\r\n\r\nBIA\r\n", 35, {"ANA", "", "BIA"}},
        {"blank line with LF only", "ANA\n\nBIA\n", 35, {"ANA", "", "BIA"}},
        {"last line without a line end", "ANA\r\nBIA", 35, {"ANA", "BIA"}},
        {"one-character last line without a line end", "ANA\r\nB", 35, {"ANA", "B"}},
        {"final CR without LF", "ANA\r\nBIA\r", 35, {"ANA", "BIA"}},
        {"no extra entry after the last line end", "ANA\r\n", 35, {"ANA"}},
        {"a 40-character health plan is one entry cut to 15",
         forty.toLatin1() + "\r\nSUS\r\n",
         15,
         {forty.left(15), "SUS"}},
        {"a 60-character line is one entry", QByteArray(60, 'X') + "\r\n", 40, {QString(40, QLatin1Char('X'))}},
        {"trailing blanks are kept", "Taquicardia Sinusal \r\n", 20, {"Taquicardia Sinusal "}},
        {"cp1252 bytes decode, 0x80-0x9F included",
         "Jos\xe9 Concei\xe7\xe3o\r\n\x80 \x93x\x94\r\n",
         20,
         {QStringLiteral("José Conceição"), QStringLiteral("€ “x”")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseListFile(c.bytes, c.length), c.entries);
    }
}

TEST(ListEditorText, LinesOfTheMemo) {
    struct Case {
        QString text;
        QStringList lines;
    };
    const Case cases[] = {
        {"", {}},
        {"A", {"A"}},
        {"A\n", {"A"}},
        {"A\n\nB", {"A", "", "B"}},
        {"A\n\n", {"A", ""}},
        {"\n", {""}},
        {QStringLiteral("A\u2029B"), {"A", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(EditorLines(c.text), c.lines);
    }
    EXPECT_EQ(MemoLength(QStringLiteral("AB\nC")), 5);  // the line break is CR LF in the file
    EXPECT_EQ(TooLongLines({"123", "1234", "", "12345"}, 3), (QList<int>{1, 3}));
}

TEST(ListFiles, PlacesLengthsAndLimits) {
    struct Case {
        ReferenceList list;
        const char* json;
        const char* path;
        int length, memo;
    };
    const Case cases[] = {
        {ReferenceList::Convenio, "convenio", "C:\\ZORVDAT\\CONVENIO.TXT", 15, 900},
        {ReferenceList::Medicamentos, "medicamentos", "C:\\ZORVDAT\\MEDICAM.TXT", 20, 1000},
        {ReferenceList::Indicantes, "indicantes", "C:\\ZORVDAT\\INDICA.TXT", 40, 1600},
        {ReferenceList::Responsaveis, "responsaveis", "RESPONS.TXT", 35, 1400},
        {ReferenceList::Ritmos, "ritmos", "RITMOS.TXT", 20, 400},
    };
    QTemporaryDir dir;
    const PathMap paths(dir.path(), dir.path() + QStringLiteral("/start"));
    ReferenceLists lists(paths, PortugueseTexts());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const ReferenceListInfo& info = InfoOf(c.list);
        EXPECT_STREQ(info.jsonName, c.json);
        EXPECT_STREQ(info.windowsPath, c.path);
        EXPECT_EQ(info.entryLength, c.length);
        EXPECT_EQ(info.memoLimit, c.memo);
    }
    EXPECT_EQ(lists.HostPath(ReferenceList::Convenio), dir.path() + QStringLiteral("/C/ZORVDAT/CONVENIO.TXT"));
    EXPECT_EQ(lists.HostPath(ReferenceList::Ritmos), dir.path() + QStringLiteral("/start/RITMOS.TXT"));
}

class ReferenceListsTest : public ::testing::Test {
  protected:
    ReferenceListsTest() {
        start = dir.path() + QStringLiteral("/C/ZORV88");
        zorvdat = dir.path() + QStringLiteral("/C/ZORVDAT");
        QDir().mkpath(start);
        QDir().mkpath(zorvdat);
    }
    QTemporaryDir dir;
    QString start, zorvdat;
    RecordingErrorDisplay errors;
    CurrentUiTexts texts;
    std::unique_ptr<PathMap> paths;
    std::unique_ptr<ReferenceLists> lists;
    void Make() {
        paths = std::make_unique<PathMap>(dir.path(), start);
        lists = std::make_unique<ReferenceLists>(*paths, texts);
    }
    QStringList Entries(ReferenceList l) const { return lists->Model(l).Entries(); }
};

TEST_F(ReferenceListsTest, WithoutFilesTheListsHoldTheirFirstContent) {
    Make();
    lists->LoadAll();
    EXPECT_TRUE(Entries(ReferenceList::Convenio).isEmpty());
    EXPECT_EQ(Entries(ReferenceList::Medicamentos), QStringList{"AAS"});
    EXPECT_EQ(Entries(ReferenceList::Ritmos), (QStringList{"Sinusal", "Taquicardia Sinusal", "Juncional"}));
    EXPECT_TRUE(errors.Entries().empty());
}

TEST_F(ReferenceListsTest, RhythmListOffersTheBuiltInsFirstInTheCurrentLanguage) {
    WriteAll(start + QStringLiteral("/RITMOS.TXT"),
             "Fibrila\xe7\xe3o Atrial\r\nFlutter Atrial com Condu\xe7\xe3o Vari\xe1vel\r\n\r\nBloqueio AV");
    Make();
    lists->LoadAll();
    const QStringList file = {QStringLiteral("Fibrilação Atrial"), QStringLiteral("Flutter Atrial com C"), QString(),
                              QStringLiteral("Bloqueio AV")};
    EXPECT_EQ(Entries(ReferenceList::Ritmos), QStringList({"Sinusal", "Taquicardia Sinusal", "Juncional"}) + file);
    texts.Select(SpanishTexts());
    lists->RetranslateBuiltIns();
    EXPECT_EQ(Entries(ReferenceList::Ritmos), QStringList({"Sinusal", "Taquicardia Sinusal", "Nodal"}) + file);
}

TEST_F(ReferenceListsTest, AccentedNamesRoundTripThroughTheFile) {
    Make();
    const QStringList names = {QStringLiteral("João Conceição"), QStringLiteral("Müller Ñandú"),
                               QStringLiteral("Ação – “Sé” €")};
    int resets = 0;
    QObject::connect(&lists->Model(ReferenceList::Responsaveis), &QAbstractItemModel::modelReset, [&] { ++resets; });
    ASSERT_TRUE(lists->Save(ReferenceList::Responsaveis, names, errors));
    EXPECT_EQ(resets, 1);
    const QString path = start + QStringLiteral("/RESPONS.TXT");
    // The bytes, written out by hand in Windows-1252.
    EXPECT_EQ(
        ReadAll(path),
        QByteArray("Jo\xe3o Concei\xe7\xe3o\r\nM\xfcller \xd1\x61nd\xfa\r\nA\xe7\xe3o \x96 \x93S\xe9\x94 \x80\r\n"));
    // An independent decoder reads the same names back.
    const QString iconv = QStandardPaths::findExecutable(QStringLiteral("iconv"));
    if (!iconv.isEmpty()) {
        QProcess p;
        p.start(iconv,
                {QStringLiteral("-f"), QStringLiteral("CP1252"), QStringLiteral("-t"), QStringLiteral("UTF-8"), path});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()),
                  names.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    }
    EXPECT_EQ(Entries(ReferenceList::Responsaveis), names);
    // A fresh start reads the same entries, and the editor the same lines.
    Make();
    lists->LoadAll();
    EXPECT_EQ(Entries(ReferenceList::Responsaveis), names);
    EXPECT_EQ(lists->EditorStart(ReferenceList::Responsaveis, errors), std::optional<QStringList>(names));
}

TEST_F(ReferenceListsTest, TheEditorSeesLinesUncutAndKeepsItsTextWithoutAFile) {
    WriteAll(zorvdat + QStringLiteral("/CONVENIO.TXT"), "UNIMED COOPERATIVA DE TRABALHO\r\nSUS\r\n");
    Make();
    lists->LoadAll();
    EXPECT_EQ(Entries(ReferenceList::Convenio), (QStringList{"UNIMED COOPERAT", "SUS"}));
    EXPECT_EQ(lists->EditorStart(ReferenceList::Convenio, errors),
              std::optional<QStringList>({"UNIMED COOPERATIVA DE TRABALHO", "SUS"}));
    // No file: the memo starts with what it last held in this run.
    EXPECT_EQ(lists->EditorStart(ReferenceList::Indicantes, errors), std::optional<QStringList>(QStringList{}));
    ASSERT_TRUE(lists->Save(ReferenceList::Indicantes, {"Carlos"}, errors));
    QFile::remove(zorvdat + QStringLiteral("/INDICA.TXT"));
    EXPECT_EQ(lists->EditorStart(ReferenceList::Indicantes, errors), std::optional<QStringList>(QStringList{"Carlos"}));
    // A list file that is there but cannot be read keeps the editor shut.
    QDir().mkpath(start + QStringLiteral("/RESPONS.TXT"));
    EXPECT_EQ(lists->EditorStart(ReferenceList::Responsaveis, errors), std::nullopt);
    ASSERT_EQ(errors.Errors().size(), 1);
    EXPECT_TRUE(errors.Errors()[0].startsWith(QStringLiteral("Não foi possível ler o arquivo")))
        << errors.Errors()[0].toStdString();
}

TEST_F(ReferenceListsTest, AFolderThatCannotBeWrittenKeepsFileAndListsAsTheyWere) {
    WriteAll(zorvdat + QStringLiteral("/CONVENIO.TXT"), "SUS\r\nIPE\r\n");
    Make();
    lists->LoadAll();
    // The data folder is replaced by a regular file: nothing can be created
    // in it (a permission bit would not stop a test run as root).
    ASSERT_TRUE(QDir().rename(zorvdat, zorvdat + QStringLiteral(".old")));
    WriteAll(zorvdat, "not a folder");
    for (ReferenceList list : {ReferenceList::Convenio, ReferenceList::Medicamentos}) {
        const QStringList before = Entries(list);
        EXPECT_FALSE(lists->Save(list, {"NOVO"}, errors));
        EXPECT_EQ(Entries(list), before);
    }
    ASSERT_EQ(errors.Errors().size(), 2);
    EXPECT_EQ(errors.Errors()[0],
              QStringLiteral("Não foi possível criar o arquivo \"%1/CONVENIO.TXT\". Not a directory").arg(zorvdat));
    EXPECT_EQ(ReadAll(zorvdat + QStringLiteral(".old/CONVENIO.TXT")), QByteArray("SUS\r\nIPE\r\n"));
    // The start folder: a folder where the rhythm file should be.
    QDir().mkpath(start + QStringLiteral("/RITMOS.TXT"));
    const QStringList rhythms = Entries(ReferenceList::Ritmos);
    EXPECT_FALSE(lists->Save(ReferenceList::Ritmos, {"Flutter"}, errors));
    EXPECT_EQ(Entries(ReferenceList::Ritmos), rhythms);
    EXPECT_EQ(errors.Errors().size(), 3);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(start).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"RITMOS.TXT"});
}

}  // namespace
}  // namespace zorv
