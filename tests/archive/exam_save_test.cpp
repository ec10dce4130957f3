// The save as a clinic meets it: a save killed half-way, a recovered exam
// saved again, two workstations handing out numbers on one exam table, and
// a disk that fills for a moment while snapshots are taken. The hard cases
// run in child processes that really die or really hit a file-size limit.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <set>

#include "archive/archive_fixture.h"
#include "archive/exam_archive.h"
#include "archive/exam_archive_fixture.h"
#include "archive/patient_db.h"
#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "exam/in_exam_records.h"
#include "unpacked.h"

namespace zorv {
namespace {

using test::FileBytes;
using test::WriteBytes;

// Runs `body` in a child process and waits for it; the child's exit status.
int InChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

QStringList Visible(const QString& root) { return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
QStringList All(const QString& root) {
    return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

// ---- a save killed half-way ------------------------------------------------------

TEST_F(ExamArchiveTest, ASaveKilledHalfWayListsNothingAndTheNextSaveGivesOneExam) {
    FillWorkingSet();
    // The child dies by SIGKILL after the fifth file of its save.
    const int status = InChild([&] {
        int copies = 0;
        copy = [&copies](const QString& from, const QString& to) {
            if (++copies == 5) ::raise(SIGKILL);
            return QFile::copy(from, to);
        };
        auto ctx = Context();
        SaveExam(ctx, state);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(Visible(root).isEmpty()) << "no exam folder is shown";
    EXPECT_EQ(All(root).size(), 1) << "only the hidden, unfinished one";
    EXPECT_EQ(LiveExamRows(), 0) << "nothing listed";

    auto ctx = Context();
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
    EXPECT_EQ(All(root), QStringList{"0000000012_MARIA SOUZA"}) << "the leftover is gone";
    EXPECT_EQ(LiveExamRows(), 1);
    EXPECT_EQ(FolderFiles(state.examFolder).size(), 23);  // 4 records, 3 snapshots, 13 leads, RGA, 2 RR
}

// Killed while a saved exam is saved again: the folder keeps its previous
// content whole and its row is untouched; the next save replaces both.
TEST_F(ExamArchiveTest, AResaveKilledHalfWayKeepsThePreviousExamWhole) {
    FillWorkingSet();
    auto ctx = Context();
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
    const auto before = Tree(state.examFolder);
    SetFieldBytes(header.Idade, "61");
    WriteBytes(tmp + "/EXM.000", QByteArray(47084, 'n'));
    const int status = InChild([&] {
        int copies = 0;
        copy = [&copies](const QString& from, const QString& to) {
            if (++copies == 4) ::raise(SIGKILL);
            return QFile::copy(from, to);
        };
        auto child = Context();
        SaveExam(child, state);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(Tree(state.examFolder) == before);
    db.Refresh();
    const auto row = db.FindExamById(FieldText(header.IdExame));
    ASSERT_TRUE(row);
    EXPECT_EQ(db.Exams().Text(*row, db.Exams().FieldIndex("IDADE_ANOS")), QStringLiteral("54"));

    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
    EXPECT_EQ(All(root), QStringList{"0000000012_MARIA SOUZA"});
    EXPECT_EQ(FileBytes(state.examFolder + "/12_000.ZRV"), QByteArray(47084, 'n'));
    EXPECT_EQ(db.Exams().Text(*db.FindExamById(FieldText(header.IdExame)), db.Exams().FieldIndex("IDADE_ANOS")),
              QStringLiteral("61"));
    EXPECT_EQ(LiveExamRows(), 1);
}

// Recuperar in a new process after a save: the exam's key has a row, so the
// save goes into that row's folder and updates it; no _1 folder, no second row.
TEST_F(ExamArchiveTest, AnExamWhoseKeyIsListedIsSavedIntoItsRow) {
    FillWorkingSet();
    auto ctx = Context();
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
    ExamArchiveState freshProcess;
    SetFieldBytes(header.Idade, "70");
    ASSERT_EQ(RecoverExam(ctx, freshProcess), SaveOutcome::Saved);  // reads TMP: the key is in ROS.001
    EXPECT_EQ(freshProcess.examFolder, state.examFolder);
    EXPECT_EQ(All(root), QStringList{"0000000012_MARIA SOUZA"});
    EXPECT_EQ(LiveExamRows(), 1);
}

// ---- exam numbers on a shared exam table -------------------------------------------

TEST_F(ExamArchiveTest, AProposedNumberMovesPastTheNumbersOfTheTable) {
    db.Open();
    for (const char* n : {"0000000005", "6", "0000000008"}) {
        ExamHeader other{};
        SetFieldBytes(other.ExameN, n);
        SetFieldBytes(other.IdExame, (std::string("K") + n).c_str());
        db.AppendExam(other, "X", 1);
    }
    struct Case {
        const char* proposed;
        const char* expected;
        bool changed;
    } cases[] = {{"0000000004", "0000000004", false},
                 {"0000000005", "0000000007", true},  // 5 and 6 ("6" is 0000000006) are taken
                 {"0000000008", "0000000009", true}};
    for (const Case& c : cases) {
        ExamArchiveState s;
        SetFieldBytes(header.ExameN, c.proposed);
        EXPECT_EQ(MakeExamNumberFree(db, s, header), c.changed) << c.proposed;
        EXPECT_EQ(FieldText(header.ExameN), QString::fromLatin1(c.expected));
        if (c.changed) {
            EXPECT_EQ(s.lastExamNumber, QString::fromLatin1(c.expected));
        }
    }
}

// Two workstations with the same last number save at the same time into one
// exam root and one exam table: each exam gets its own number, folder and row.
TEST(SharedExamTable, TwoProcessesSavingOneNumberGetTwoNumbers) {
    QTemporaryDir dir;
    const QString root = dir.filePath("EXAMES"), dbFolder = dir.filePath("db");
    QDir().mkpath(root);
    {
        PatientDatabase db(dbFolder);
        QDir().mkpath(dbFolder);
        db.CreateEmpty();
    }
    constexpr int kEach = 6;
    auto station = [&](const char* host, const char* patient) {
        PatientDatabase db(dbFolder);
        RecordingErrorDisplay errors;
        for (int i = 0; i < kEach; ++i) {
            const QString tmp = dir.filePath(QString::fromLatin1(host) + "/TMP");
            QDir().mkpath(tmp);
            ExamHeader h{};
            ExamResults r{};
            SetFieldBytes(h.ExameN, "0000000005");  // both propose the same number every time
            SetFieldText(h.Paciente, QString::fromLatin1(patient));
            SetFieldText(h.Data, QStringLiteral("010326"));
            SetFieldText(h.Hora, QStringLiteral("10:%1").arg(i, 2, 10, QLatin1Char('0')));
            int patientId = 0;
            ExamArchiveState s;
            ArchiveContext ctx{tmp, root, QString::fromLatin1(host), true, h, r, db, patientId, errors,
                               PortugueseTexts(), {}};
            if (SaveExam(ctx, s) != SaveOutcome::Saved) throw std::runtime_error("not saved");
            const QString n = FieldText(h.ExameN);
            if (!QFile::exists(s.examFolder + "/" + n + ".ROS")) throw std::runtime_error("files not renamed");
        }
    };
    ASSERT_TRUE(test::RunBesideAnotherProcess([&] { station("ESTACAO-A", "ANA"); }, [&] { station("ESTACAO-B", "BIA"); }));
    PatientDatabase db(dbFolder);
    db.Open(false);
    std::set<QString> numbers;
    const int num = db.Exams().FieldIndex("EXAME_N"), arq = db.Exams().FieldIndex("ARQUIVO");
    for (std::uint32_t r = 1; r <= db.Exams().RecordCount(); ++r) {
        const QString n = db.Exams().Text(r, num);
        numbers.insert(n);
        // The folder is named after the number the row carries.
        EXPECT_TRUE(db.Exams().Text(r, arq).startsWith(n + "_")) << db.Exams().Text(r, arq).toStdString();
    }
    EXPECT_EQ(numbers.size(), 2u * kEach);
    EXPECT_EQ(Visible(root).size(), 2 * kEach);
    EXPECT_EQ(All(root).size(), 2 * kEach);
}

// ---- a disk that fills for a moment while snapshots are taken ----------------------

class DiskHost final : public InExamHost {
  public:
    DiskHost(const QString& tmp, ExamHeader& h, ExamResults& r, ErrorDisplay& e) : tmp_(tmp), h_(h), r_(r), e_(e) {}
    ExamMoment Moment() const override { return moment; }
    SnapshotDisplayState DisplayState() const override { return {}; }
    bool ThreeLeadMode() const override { return false; }
    bool CaptureLeadRecords(LeadRecordBlock& block) override {
        block = LeadRecordBlock{};
        return true;
    }
    std::uint64_t RecordingBytePosition() const override { return 9000; }
    bool Frozen() const override { return false; }
    void SetFrozen(bool) override {}
    // As the workstation writes them: failures through the common display.
    void SaveExamRecords() override { WriteExamRecords(tmp_, h_, r_, &e_, &PortugueseTexts()); }
    ExamMoment moment;

  private:
    QString tmp_;
    ExamHeader& h_;
    ExamResults& r_;
    ErrorDisplay& e_;
};

void SetFileSizeLimit(rlim_t bytes) {
    rlimit l{};
    getrlimit(RLIMIT_FSIZE, &l);
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
}

// Snapshots 3 to 5 hit a file-size limit smaller than every record (a full
// disk), 6 to 11 are written again: each failed snapshot is said once, the
// save takes all nine snapshot files, says 003-005 once, and the data points
// of the missing three lose their link. The marks are on disk at each mark.
TEST_F(ExamArchiveTest, ADiskFullForAMomentLosesOnlyTheSnapshotsItFailed) {
    header.Tipo = kExerciseTest;
    results.NumRegistros = 0;
    const QString messages = dirHolder->filePath("messages.txt");
    const int status = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        RecordingErrorDisplay shown;
        SilentSound sound;
        DiskHost host(tmp, header, results, shown);
        host.moment.phase = kPhaseExercise;
        host.moment.heartRate = 120;
        InExamRecords records(header, results, host, shown, sound, PortugueseTexts(), tmp);
        records.StartExam();
        for (int i = 0; i < 12; ++i) {
            if (i == 3) SetFileSizeLimit(1000);
            if (i == 6) SetFileSizeLimit(RLIM_INFINITY);
            host.moment.seconds = i;
            records.TakeSnapshot(false);
        }
        QFile out(messages);
        if (!out.open(QIODevice::WriteOnly)) return 2;
        out.write(shown.Errors().join(QLatin1Char('\n')).toUtf8());
        return WriteExamRecords(tmp, header, results) ? 0 : 3;
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const QStringList said = QString::fromUtf8(FileBytes(messages)).split(QLatin1Char('\n'));
    const QString t291 = PortugueseTexts().Text(291);
    EXPECT_EQ(said, (QStringList{t291 + "TMP\\EXM.003", t291 + "TMP\\EXM.004", t291 + "TMP\\EXM.005"}))
        << "one message per failed snapshot";

    // The marks of all twelve snapshots are on disk without the window closing.
    MarkList marks;
    ASSERT_TRUE(marks.Read(tmp));
    EXPECT_EQ(marks.Count(), 12);

    ASSERT_TRUE(ReadExamHeader(tmp + "/ROS.001", header));
    ASSERT_TRUE(ReadExamResults(tmp + "/RES.001", results));
    ASSERT_EQ(test::Unpacked(results.NumRegistros), 12);
    auto ctx = Context();
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
    EXPECT_EQ(errors.Errors(), QStringList{MissingSnapshotsText(PortugueseTexts(), {"003", "004", "005"})});
    EXPECT_EQ(FolderFiles(state.examFolder).filter(".ZRV").size(), 9);
    ExamResults saved{};
    ASSERT_TRUE(ReadExamResults(state.examFolder + "/12.RES", saved));
    for (int k = 0; k < saved.NumGraf; ++k) {
        const int ecg = DataPoint(saved, k).Ecg();
        EXPECT_TRUE(ecg == -1 || QFile::exists(state.examFolder + QStringLiteral("/12_%1.ZRV").arg(ecg, 3, 10, QChar('0'))))
            << "point " << k << " links snapshot " << ecg;
        EXPECT_FALSE(ecg >= 3 && ecg <= 5);
    }
    EXPECT_EQ(saved.NumGraf, 12);
}

// A full exam disk during the save itself (a file-size limit in the saving
// process): nothing is listed and the folder root keeps nothing.
TEST_F(ExamArchiveTest, AFullDiskDuringTheSaveListsNothing) {
    FillWorkingSet();
    const int status = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        SetFileSizeLimit(6000);  // the records and the mark table fit, the snapshots do not
        auto ctx = Context();
        return SaveExam(ctx, state) == SaveOutcome::CopyFailed && errors.Errors() == QStringList{PortugueseTexts().Text(671)}
                   ? 0
                   : 1;
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(All(root).isEmpty());
    EXPECT_EQ(LiveExamRows(), 0);
}

// A results file of the right size holding garbage loads with its counts
// brought into range, and the load says what it left out, once.
TEST_F(ExamArchiveTest, ALoadedResultsFileWithCountsOutOfRangeIsSaidOnce) {
    const QString folder = QDir(root).filePath("0000000012_ANA");
    QDir().mkpath(folder);
    ASSERT_TRUE(WriteExamHeader(folder + "/12.ROS", header));
    ExamResults junk{};
    junk.NumRegistros = -15990;
    junk.NumGraf = 300;
    ASSERT_TRUE(WriteExamResults(folder + "/12.RES", junk));
    auto ctx = Context();
    const LoadOutcome out = LoadExamFolder(ctx, folder);
    ASSERT_TRUE(out.loaded);
    EXPECT_EQ(out.snapshots, 0);
    EXPECT_EQ(test::Unpacked(results.NumGraf), 40);
    EXPECT_EQ(errors.Errors(),
              QStringList{LeftOutText(PortugueseTexts(), {SnapshotCountOutOfRangeText(PortugueseTexts(), -15990, 0),
                                                          PointCountOutOfRangeText(PortugueseTexts(), 300, 40)})});
}

}  // namespace
}  // namespace zorv
