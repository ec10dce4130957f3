// The working set and the exam folders: exam numbers, folder names, save,
// load, open, recover, clearing, and the round trip through a folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <map>

#include "archive/archive_fixture.h"
#include "archive/exam_archive_fixture.h"
#include "archive/exam_archive.h"
#include "archive/patient_db.h"
#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

using test::FileBytes;
using test::WriteBytes;

TEST(ExamNumber, IncrementsWithDigitsLettersAndCarries) {
    struct Case {
        const char* last;
        const char* fallback;
        const char* next;  // nullptr: none handed out
    } cases[] = {
        {"0000000099", "", "0000000100"},
        {"00000000AZ", "", "00000000BA"},
        {"ZZZZZZZZZZ", "", "AAAAAAAAAA"},
        {"0000-00009", "", "0000-00010"},
        {"123", "", "0000000124"},
        {"00000000zz", "", "00000001aa"},
        {"9999999999", "", "0000000000"},  // the carry out of the first character is dropped
        {"12345678901", "", "1234567891"}, // longer values are cut to their first 10
        {"1 2", "", "0000000103"},         // every blank becomes "0"
        {"", "0000000007", "0000000008"},  // an empty last number takes the header's
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        const auto next = IncrementExamNumber(QString::fromLatin1(c.last), QString::fromLatin1(c.fallback));
        if (!c.next) {
            EXPECT_FALSE(next) << c.last;
        } else {
            ASSERT_TRUE(next) << c.last;
            EXPECT_EQ(*next, QString::fromLatin1(c.next)) << c.last;
        }
    }
}

TEST(ExamNumber, HandOutKeepsThePreviousAndWritesTheHeader) {
    ExamArchiveState state;
    ExamHeader h{};
    SetFieldBytes(h.ExameN, "41");
    ASSERT_TRUE(NextExamNumber(state, h));
    EXPECT_EQ(state.previousExamNumber, QStringLiteral("41"));
    EXPECT_EQ(state.lastExamNumber, QStringLiteral("0000000042"));
    EXPECT_EQ(FieldText(h.ExameN), QStringLiteral("0000000042"));
    ASSERT_TRUE(NextExamNumber(state, h));
    EXPECT_EQ(FieldText(h.ExameN), QStringLiteral("0000000043"));
}

TEST(ExamFolderName, NumberPaddingAndSuffixes) {
    EXPECT_EQ(ExamFolderBaseName(QStringLiteral("12"), QStringLiteral("MARIA SOUZA")),
              QStringLiteral("0000000012_MARIA SOUZA"));
    EXPECT_EQ(ExamFolderBaseName(QStringLiteral("0000000012"), QStringLiteral("MARIA SOUZA")),
              QStringLiteral("0000000012_MARIA SOUZA"));
    QTemporaryDir root;
    const QString base = QStringLiteral("0000000012_MARIA SOUZA");
    const QStringList expected = {base, base + "_1", base + "_2", base + "_3"};
    for (const QString& name : expected) {
        const auto made = CreateExamFolder(root.path(), base);
        ASSERT_TRUE(made);
        EXPECT_EQ(QFileInfo(*made).fileName(), name);
        EXPECT_TRUE(QFileInfo(*made).isDir());
    }
    // A plain file of the next name is taken as well.
    QFile file(root.filePath(base + "_4"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(QFileInfo(*CreateExamFolder(root.path(), base)).fileName(), base + "_5");
    // Names that would leave the root are refused.
    for (const char* bad : {"0000000001_../../x", "0000000001_A/B", "..", "0000000001_A\\B"})
        EXPECT_FALSE(CreateExamFolder(root.path(), QString::fromLatin1(bad))) << bad;
    // When all 1000 names are taken there is none.
    QTemporaryDir full;
    for (int i = 0; i <= 999; ++i) CreateExamFolder(full.path(), "X");
    EXPECT_FALSE(CreateExamFolder(full.path(), "X"));
}

TEST_F(ExamArchiveTest, SaveNewExamCopiesTheWorkingSetAndRegistersIt) {
    FillWorkingSet();
    auto ctx = Context(/*salvar=*/false);
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
    EXPECT_TRUE(errors.Entries().empty()) << errors.Errors().join("|").toStdString();
    const QString folder = QDir(root).filePath("0000000012_MARIA SOUZA");
    EXPECT_EQ(state.examFolder, folder);
    // The files inside keep the number as typed; with Salvar 0 only the 13th recording.
    EXPECT_EQ(FolderFiles(folder),
              (QStringList{"12.MCA", "12.RES", "12.ROS", "12.RTF", "12_000.ZRV", "12_001.ZRV", "12_002.ZRV",
                           "12_13.GCA", "12_RRESF.TXT", "12_RROUT03.TXT", "TRECHO1.RGA"}));
    EXPECT_EQ(FileBytes(folder + "/12_13.GCA"), FileBytes(tmp + "/GRAVA.D13"));
    EXPECT_EQ(FileBytes(folder + "/12.RTF"), FileBytes(tmp + "/Relivre.rtf"));

    // Patient appended, exam row pointing at the folder, key in both header copies.
    ASSERT_TRUE(db.IsOpen());
    EXPECT_EQ(currentPatient, 1);
    EXPECT_EQ(FieldText(header.IdExame), QStringLiteral("1203250941HOSTNAME-L"));
    const auto row = db.FindExamById(QStringLiteral("1203250941HOSTNAME-L"));
    ASSERT_TRUE(row);
    EXPECT_EQ(db.ExamFolderName(*row), QStringLiteral("0000000012_MARIA SOUZA"));
    ExamHeader inFolder{};
    ASSERT_TRUE(ReadExamHeader(folder + "/12.ROS", inFolder));
    EXPECT_EQ(FieldText(inFolder.IdExame), QStringLiteral("1203250941HOSTNAME-L"));
    EXPECT_EQ(FileBytes(folder + "/12.ROS"), FileBytes(tmp + "/ROS.001"));

    // A second exam with the same number: the table already lists 12, so it
    // takes the next free number (said), its own folder and its own row.
    ExamArchiveState second;
    header.IdExame[0] = 0;
    SetFieldBytes(header.Hora, "10:00");
    errors.Clear();
    ASSERT_EQ(SaveExam(ctx, second), SaveOutcome::Saved);
    EXPECT_EQ(errors.Errors(), QStringList{ExamNumberTakenText(PortugueseTexts(), "12", "0000000013")});
    EXPECT_EQ(QFileInfo(second.examFolder).fileName(), QStringLiteral("0000000013_MARIA SOUZA"));
    EXPECT_TRUE(QFile::exists(second.examFolder + "/0000000013.ROS"));
    EXPECT_EQ(second.lastExamNumber, QStringLiteral("0000000013"));
    EXPECT_EQ(currentPatient, 1);  // the known patient, not a second row
    EXPECT_EQ(db.ExamsOf(1).size(), 2u);
}

TEST_F(ExamArchiveTest, SavingASavedExamReplacesItsFilesAndUpdatesTheRow) {
    FillWorkingSet();
    auto ctx = Context();
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
    const QString folder = state.examFolder;
    // The exam goes on: a snapshot less, the RR files gone, the age edited.
    QFile::remove(tmp + "/EXM.002");
    results.NumRegistros = 2;
    QFile::remove(tmp + "/RRESF.TXT");
    QFile::remove(tmp + "/RROUT03.TXT");
    SetFieldBytes(header.Idade, "55");
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
    EXPECT_EQ(state.examFolder, folder);
    const QStringList files = FolderFiles(folder);
    EXPECT_FALSE(files.contains("12_002.ZRV"));
    EXPECT_TRUE(files.contains("12_RRESF.TXT"));  // RR files of the folder are left as they are
    EXPECT_EQ(files.filter(".GCA").size(), 13);
    const auto row = db.FindExamById(FieldText(header.IdExame));
    ASSERT_TRUE(row);
    EXPECT_EQ(db.Exams().Text(*row, db.Exams().FieldIndex("IDADE_ANOS")), QStringLiteral("55"));
    EXPECT_EQ(db.ExamsOf(currentPatient).size(), 1u);

    // Without TMP\ROS.001 a saved exam is not saved again.
    errors.Clear();
    ASSERT_TRUE(QFile::remove(tmp + "/ROS.001"));
    // The save writes ROS.001 first: make that fail by putting a folder in its place.
    ASSERT_TRUE(QDir().mkpath(tmp + "/ROS.001/x"));
    EXPECT_EQ(SaveExam(ctx, state), SaveOutcome::NothingToSave);
    EXPECT_EQ(errors.Errors(), (QStringList{PortugueseTexts().Text(38), PortugueseTexts().Text(48)}));
}

TEST_F(ExamArchiveTest, RoundTripThroughAFolderIsByteIdentical) {
    FillWorkingSet();
    auto ctx = Context(/*salvar=*/true);
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
    std::map<QString, QByteArray> before = Tree(tmp);
    // RR files are not brought back by loading.
    before.erase("RRESF.TXT");
    before.erase("RROUT03.TXT");
    // Files we create are spelt in capitals.
    before["RELIVRE.RTF"] = before["Relivre.rtf"];
    before.erase("Relivre.rtf");
    const ExamHeader savedHeader = header;
    const ExamResults savedResults = results;

    EXPECT_EQ(ClearWorkingSet(tmp, errors, PortugueseTexts()), 0);
    EXPECT_TRUE(Tree(tmp).empty());
    header = ExamHeader{};
    results = ExamResults{};

    const LoadOutcome loaded = LoadExamFolder(ctx, state.examFolder);
    ASSERT_TRUE(loaded.loaded);
    EXPECT_EQ(loaded.snapshots, 3);
    EXPECT_TRUE(errors.Entries().empty()) << errors.Errors().join("|").toStdString();
    const auto after = Tree(tmp);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : before) {
        ASSERT_TRUE(after.count(name)) << name.toStdString();
        EXPECT_TRUE(after.at(name) == bytes) << name.toStdString();
    }
    EXPECT_EQ(std::memcmp(&header, &savedHeader, sizeof header), 0);
    EXPECT_EQ(std::memcmp(&results, &savedResults, sizeof results), 0);
}

TEST_F(ExamArchiveTest, LoadRenumbersFromNamesAndClearsReadOnly) {
    const QString folder = QDir(root).filePath("0000000012_ANA");
    QDir().mkpath(folder);
    ASSERT_TRUE(WriteExamHeader(folder + "/12.ROS", header));
    ASSERT_TRUE(WriteExamResults(folder + "/12.RES", results));
    WriteBytes(folder + "/12_003.ZRV", QByteArray(47084, 'z'));
    WriteBytes(folder + "/12_07.GCA", QByteArray(10, 'g'));
    WriteBytes(folder + "/12_RRESF.TXT", "800\n");
    for (const QString& f : QDir(folder).entryList(QDir::Files))
        QFile::setPermissions(folder + "/" + f, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    // Whatever the previous exam left in TMP is cleared first.
    WriteBytes(tmp + "/EXM.000", "old");
    auto ctx = Context();
    ASSERT_TRUE(LoadExamFolder(ctx, folder).loaded);
    EXPECT_EQ(QDir(tmp).entryList(QDir::Files, QDir::Name),
              (QStringList{"EXM.003", "GRAVA.D07", "RES.001", "ROS.001"}));
    for (const QString& f : QDir(tmp).entryList(QDir::Files))
        EXPECT_TRUE(QFileInfo(tmp + "/" + f).permissions() & QFileDevice::WriteOwner) << f.toStdString();
    // No RES: UiText 51, the header still loaded.
    QFile::remove(folder + "/12.RES");
    errors.Clear();
    ASSERT_TRUE(LoadExamFolder(ctx, folder).loaded);
    EXPECT_EQ(errors.Errors(), QStringList{PortugueseTexts().Text(51)});
    // No ROS: UiText 50 and nothing else happens.
    errors.Clear();
    const QString empty = QDir(root).filePath("empty");
    QDir().mkpath(empty);
    EXPECT_FALSE(LoadExamFolder(ctx, empty).loaded);
    EXPECT_EQ(errors.Errors(), QStringList{PortugueseTexts().Text(50)});
    EXPECT_TRUE(QFile::exists(tmp + "/EXM.003"));
}

TEST_F(ExamArchiveTest, AnOpenedExamSavesNothing) {
    FillWorkingSet();
    auto ctx = Context();
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
    ExamArchiveState review;
    ASSERT_TRUE(OpenExamFolder(ctx, review, state.examFolder).loaded);
    EXPECT_TRUE(review.fromArchive);
    const auto beforeFolders = Tree(root);
    const auto beforeTmp = Tree(tmp);
    const QByteArray beforeDb = FileBytes(TableFilePath(db.Folder(), "Exames.dbf"));
    SetFieldBytes(header.Idade, "99");
    EXPECT_EQ(SaveExam(ctx, review), SaveOutcome::ReviewOnly);
    EXPECT_TRUE(Tree(root) == beforeFolders);
    EXPECT_TRUE(Tree(tmp) == beforeTmp);
    EXPECT_EQ(FileBytes(TableFilePath(db.Folder(), "Exames.dbf")), beforeDb);
}

// A file that cannot be copied ends the save: nothing is listed, no folder
// (not even the temporary one) stays under the root, the working set keeps
// the exam, and the next save gives one folder and one row.
TEST_F(ExamArchiveTest, ACopyFailureListsNothingAndTheNextSaveGivesOneExam) {
    for (const char* failing : {"EXM.001", "RRESF.TXT", "Relivre.rtf", "GRAVA.D13"}) {
        SCOPED_TRACE(failing);
        SetUpFresh();
        FillWorkingSet();
        copy = [failing](const QString& from, const QString& to) {
            if (QFileInfo(from).fileName() == QLatin1String(failing)) return false;
            return QFile::copy(from, to);
        };
        auto ctx = Context();
        ExamArchiveState s;
        ASSERT_EQ(SaveExam(ctx, s), SaveOutcome::CopyFailed);
        EXPECT_EQ(errors.Errors(), QStringList{PortugueseTexts().Text(671)});
        EXPECT_TRUE(s.examFolder.isEmpty());
        EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        EXPECT_EQ(LiveExamRows(), 0);
        EXPECT_TRUE(QFile::exists(tmp + "/EXM.001"));
        copy = {};
        errors.Clear();
        auto again = Context();
        ASSERT_EQ(SaveExam(again, s), SaveOutcome::Saved);
        EXPECT_TRUE(errors.Errors().isEmpty()) << errors.Errors().join("|").toStdString();
        EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"0000000012_MARIA SOUZA"});
        EXPECT_EQ(LiveExamRows(), 1);
    }
}

// A full exam disk fails every copy: the operator is told once, not once
// per file, and the save says how many files stayed behind in TMP.
TEST_F(ExamArchiveTest, AFolderThatTakesNoFileIsSaidOnceAndCounted) {
    FillWorkingSet();
    copy = [](const QString&, const QString&) { return false; };
    auto ctx = Context();
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::CopyFailed);
    EXPECT_EQ(errors.Errors(), QStringList{PortugueseTexts().Text(671)});
    EXPECT_GT(state.lastSaveCopyFailures, 3);
    EXPECT_TRUE(QFile::exists(tmp + "/EXM.001")) << "the working set keeps what was not copied";
    copy = [](const QString& from, const QString& to) { return QFile::copy(from, to); };
    errors.Clear();
    auto again = Context();
    ASSERT_EQ(SaveExam(again, state), SaveOutcome::Saved);
    EXPECT_EQ(state.lastSaveCopyFailures, 0);
    EXPECT_TRUE(errors.Errors().isEmpty());
}

// A working set that cannot take the records (here TMP\ROS.001 is a folder
// the write cannot replace) must not put a stale or missing header into the
// exam folder: the folder gets the records as they are in memory.
TEST_F(ExamArchiveTest, RecordsTmpCannotTakeAreSavedFromMemory) {
    FillWorkingSet();
    ASSERT_TRUE(QDir().mkpath(tmp + "/ROS.001/old"));
    auto ctx = Context();
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
    EXPECT_EQ(errors.Errors(), QStringList{PortugueseTexts().Text(38)}) << "the working set's failure is said";
    EXPECT_EQ(state.lastSaveCopyFailures, 0);
    ExamHeader inFolder{};
    ASSERT_TRUE(ReadExamHeader(state.examFolder + "/12.ROS", inFolder));
    EXPECT_EQ(FieldText(inFolder.Paciente), QStringLiteral("MARIA SOUZA"));
    EXPECT_EQ(FieldText(inFolder.IdExame), FieldText(header.IdExame));
    EXPECT_TRUE(QFileInfo(state.examFolder + "/12.RES").isFile());
}

TEST_F(ExamArchiveTest, MissingDatabaseSavesTheFolderOnly) {
    FillWorkingSet();
    PatientDatabase none(dirHolder->filePath("nodb"));
    ArchiveContext ctx{tmp, root, "H", true, header, results, none, currentPatient, errors, PortugueseTexts(), {}};
    EXPECT_EQ(SaveExam(ctx, state), SaveOutcome::SavedNotInDatabase);
    ASSERT_EQ(errors.Entries().size(), 1u);
    EXPECT_EQ(errors.Entries()[0].kind, RecordingErrorDisplay::Entry::Message);
    EXPECT_EQ(errors.Entries()[0].caption, PortugueseTexts().Text(47));
    EXPECT_EQ(errors.Entries()[0].text, PortugueseTexts().Text(686));
    EXPECT_TRUE(QFile::exists(state.examFolder + "/12.ROS"));
}

TEST_F(ExamArchiveTest, NamesThatWouldLeaveTheRootAreRefused) {
    for (const char* patient : {"../../ESCAPE", "A/B"}) {
        errors.Clear();
        ExamArchiveState s;
        SetFieldBytes(header.Paciente, patient);
        auto ctx = Context();
        EXPECT_EQ(SaveExam(ctx, s), SaveOutcome::FolderFailed) << patient;
        EXPECT_EQ(errors.Errors(), QStringList{PortugueseTexts().Text(45)});
    }
    SetFieldBytes(header.Paciente, "ANA");
    SetFieldBytes(header.ExameN, "../1");
    ExamArchiveState s;
    auto ctx = Context();
    EXPECT_EQ(SaveExam(ctx, s), SaveOutcome::FolderFailed);
    EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dirHolder->filePath("C/ZORVDAT/ESCAPE")));
}

TEST_F(ExamArchiveTest, AccentedNamesBecomeUtf8FolderNamesAndComeBackAsRecordText) {
    SetFieldText(header.Paciente, QString::fromUtf8("JOÃO CONCEIÇÃO"));
    auto ctx = Context();
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
    const QByteArray onDisk = QFile::encodeName(QFileInfo(state.examFolder).fileName());
    EXPECT_EQ(onDisk, QByteArray("0000000012_JO\xC3\x83O CONCEI\xC3\x87\xC3\x83O"));
    const auto row = db.FindExamById(FieldText(header.IdExame));
    ASSERT_TRUE(row);
    EXPECT_EQ(db.ExamFolderName(*row), QString::fromUtf8("0000000012_JOÃO CONCEIÇÃO"));
}

TEST_F(ExamArchiveTest, RecoverSavesWhatTheWorkingSetHolds) {
    auto ctx = Context();
    EXPECT_EQ(RecoverExam(ctx, state), SaveOutcome::NothingToSave);
    EXPECT_EQ(errors.Errors(), QStringList{PortugueseTexts().Text(48)});
    errors.Clear();
    ASSERT_TRUE(WriteExamRecords(tmp, header, results));
    header = ExamHeader{};
    EXPECT_EQ(RecoverExam(ctx, state), SaveOutcome::Saved);
    EXPECT_EQ(FieldText(header.Paciente), QStringLiteral("MARIA SOUZA"));
    EXPECT_TRUE(QFile::exists(state.examFolder + "/12.RES"));
    // A record of the wrong size is refused, never half read.
    WriteBytes(tmp + "/ROS.001", QByteArray(1700, 'x'));
    ExamArchiveState fresh;
    EXPECT_EQ(RecoverExam(ctx, fresh), SaveOutcome::NothingToSave);
    EXPECT_EQ(FieldText(header.Paciente), QStringLiteral("MARIA SOUZA"));
}

TEST_F(ExamArchiveTest, ClearingReportsEachUndeletableFileAndGoesOn) {
    FillWorkingSet();
    WriteBytes(tmp + "/ESPIROM.001", "x");
    WriteBytes(tmp + "/.ROS.001.partial-abc123", "x");
    // Entries that cannot be removed as files: folders with the files' names.
    QDir().mkpath(tmp + "/RES.001/x");
    QDir().mkpath(tmp + "/SEG.RGA/x");
    WriteBytes(tmp + "/OTHER.DAT", "kept");  // not a working-set file
    EXPECT_EQ(ClearWorkingSet(tmp, errors, PortugueseTexts()), 2);
    EXPECT_EQ(errors.Errors(), (QStringList{PortugueseTexts().Text(34), PortugueseTexts().Text(34)}));
    EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
              (QStringList{"OTHER.DAT", "RES.001", "SEG.RGA"}));
}

// A snapshot whose write failed leaves a gap: the save takes every snapshot
// below the counter that exists, says the missing numbers once, and the
// data point of the missing one loses its link; clearing passes the gap.
TEST_F(ExamArchiveTest, SnapshotsAfterAGapAreSavedAndTheGapIsSaid) {
    FillWorkingSet();
    results.NumRegistros = 4;  // EXM.000 … EXM.003, of which 001 and 003 are missing
    QFile::remove(tmp + "/EXM.001");
    results.NumGraf = 3;
    for (int k = 0; k < 3; ++k) DataPoint(results, k).SetEcg(k);  // point k shows snapshot k
    auto ctx = Context();
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
    const QStringList files = FolderFiles(state.examFolder);
    EXPECT_TRUE(files.contains("12_000.ZRV"));
    EXPECT_FALSE(files.contains("12_001.ZRV"));
    EXPECT_TRUE(files.contains("12_002.ZRV"));
    EXPECT_EQ(errors.Errors(), QStringList{MissingSnapshotsText(PortugueseTexts(), {"001", "003"})});
    ExamResults saved{};
    ASSERT_TRUE(ReadExamResults(state.examFolder + "/12.RES", saved));
    EXPECT_EQ(saved.NumRegistros, 4);
    EXPECT_EQ(DataPoint(saved, 0).Ecg(), 0);
    EXPECT_EQ(DataPoint(saved, 1).Ecg(), -1);
    EXPECT_EQ(DataPoint(saved, 2).Ecg(), 2);
    // Clearing passes the gap: nothing of this exam stays for the next one.
    ClearWorkingSet(tmp, errors, PortugueseTexts());
    EXPECT_FALSE(QFile::exists(tmp + "/EXM.002"));
}

TEST_F(ExamArchiveTest, SavedRowsReadByAnIndependentReader) {
    const QString check = test::DbfCheck();
    if (check.isEmpty()) GTEST_SKIP() << "fpc (Free Pascal TDbf) not installed";
    FillWorkingSet();
    auto ctx = Context();
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
    SetFieldBytes(header.Idade, "55");
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);  // the update of the saved exam
    const auto exams = test::RunTool(check, {"dump", db.Folder(), "Exames.dbf"});
    ASSERT_EQ(exams.exitCode, 0) << exams.err.toStdString();
    EXPECT_TRUE(exams.out.contains("END EXAMESINDEXPRIM 1")) << exams.out.toStdString();
    EXPECT_TRUE(exams.out.contains("1203250941HOSTNAME-L|12||55|")) << exams.out.toStdString();
    EXPECT_TRUE(exams.out.contains("|0000000012_MARIA SOUZA|")) << exams.out.toStdString();
    const auto patients = test::RunTool(check, {"dump", db.Folder(), "Pacientes.dbf"});
    ASSERT_EQ(patients.exitCode, 0) << patients.err.toStdString();
    EXPECT_TRUE(patients.out.contains("MARIA SOUZA")) << patients.out.toStdString();
}

}  // namespace
}  // namespace zorv
