// zorv88-tool exam save end to end: the exam key carries the host name as
// Recuperar's does, a save killed half-way leaves no listed exam and the
// next save gives exactly one row and one folder, and db check finds one
// exam listed twice. The exam table is read back by Free Pascal's TDbf when
// its checker is built.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "app/exam_records.h"
#include "archive/exam_archive.h"
#include "archive/patient_db.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "tool_capture.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

QString ToolProgram() { return QStringLiteral(ZORV_BINARY_DIR "/tools/zorv88-tool/zorv88-tool"); }

// A start folder whose TMP holds one finished exam, with empty tables in the
// default database folder, under a drive root of its own.
struct Station {
    explicit Station(qint64 recordingBytes = 4000) {
        qputenv("ZORV88_ROOT", dir.path().toUtf8());
        start = dir.filePath("C/ZORV88");
        tmp = start + "/TMP";
        root = dir.filePath("C/ZORVDAT/EXAMES");
        QDir().mkpath(tmp);
        PatientDatabase db(root);
        QDir().mkpath(root);
        db.CreateEmpty();
        ExamHeader h{};
        SetFieldBytes(h.ExameN, "0000000007");
        SetFieldBytes(h.Paciente, "ANA COSTA");
        SetFieldBytes(h.Data, "141226");
        SetFieldBytes(h.Hora, "00:25");
        ExamResults r{};
        r.NumRegistros = 2;
        WriteExamHeader(tmp + "/ROS.001", h);
        WriteExamResults(tmp + "/RES.001", r);
        for (const char* snap : {"EXM.000", "EXM.001"}) Put(snap, QByteArray(47084, 's'));
        for (int lead = 1; lead <= 13; ++lead)
            Put(QStringLiteral("GRAVA.D%1").arg(lead, 2, 10, QLatin1Char('0')), QByteArray(recordingBytes, char(lead)));
    }
    ~Station() { qunsetenv("ZORV88_ROOT"); }
    void Put(const QString& name, const QByteArray& bytes) {
        QFile f(tmp + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Live exam rows: (IdExame, ARQUIVO).
    std::vector<std::pair<QString, QString>> Rows() const {
        PatientDatabase db(root);
        db.Open(false);
        std::vector<std::pair<QString, QString>> out;
        auto& t = db.Exams();
        for (std::uint32_t r = 1; r <= t.RecordCount(); ++r)
            if (!t.IsDeleted(r)) out.emplace_back(t.Text(r, t.FieldIndex("IdExame")), t.Text(r, t.FieldIndex("ARQUIVO")));
        return out;
    }
    QStringList Folders(bool hidden) const {
        return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | (hidden ? QDir::Hidden : QDir::Filters()));
    }
    Result Save() const { return Capture(RunExam, {"save", "--start-dir", start.toStdString()}); }

    QTemporaryDir dir;
    QString start, tmp, root;
};

// Live rows of DIR/Exames.dbf as an independent reader (Free Pascal's TDbf,
// which skips rows marked deleted) lists them; -1 when the checker was not
// built (no fpc).
int IndependentLiveRows(const QString& dir) {
    const QString check = QStringLiteral(ZORV_DBFCHECK);
    if (check.isEmpty()) return -1;
    QProcess p;
    p.start(check, {QStringLiteral("dump"), dir, QStringLiteral("Exames.dbf")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "the table reader failed: " << p.readAllStandardError().toStdString();
        return -2;
    }
    int rows = 0;
    bool inRows = false;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line == QLatin1String("ROWS")) inRows = true;
        else if (line.startsWith(QLatin1String("END ROWS"))) inRows = false;
        else if (inRows && line.startsWith(QLatin1String("  "))) ++rows;
    }
    return rows;
}

TEST(ToolExamSave, TheKeyCarriesTheHostNameAndASecondSaveUpdatesItsRow) {
    Station s;
    const Result first = s.Save();
    ASSERT_EQ(first.code, 0) << first.err;
    const auto rows = s.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, QStringLiteral("2612140025") + StationHostName().left(10));
    // A second run (a new process, as Recuperar after a restart) finds the key listed.
    const Result second = s.Save();
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(s.Rows().size(), 1u);
    EXPECT_EQ(s.Folders(true), QStringList{"0000000007_ANA COSTA"});
    const Result check = Capture(RunDb, {"check", s.root.toStdString()});
    EXPECT_EQ(check.code, 0) << check.out;
}

TEST(ToolExamSave, ASaveKilledHalfWayLeavesNoListedExamAndTheNextSaveGivesOne) {
    Station s(8 << 20);  // 13 recordings of 8 MB: the save takes long enough to be caught
    QProcess p;
    p.start(ToolProgram(), {"exam", "save", "--start-dir", s.start});
    ASSERT_TRUE(p.waitForStarted());
    // Killed once the unfinished folder holds a few files.
    QElapsedTimer t;
    t.start();
    bool caught = false;
    while (!caught && t.elapsed() < 60000 && p.state() == QProcess::Running) {
        for (const QString& f : s.Folders(true))
            if (f.startsWith('.') && QDir(s.root + "/" + f).entryList(QDir::Files).size() >= 6) caught = true;
        if (!caught) QThread::usleep(500);
    }
    if (!caught) GTEST_SKIP() << "the save finished before it could be killed";
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    p.waitForFinished();
    EXPECT_TRUE(s.Folders(false).isEmpty()) << s.Folders(false).join(",").toStdString();
    EXPECT_TRUE(s.Rows().empty());
    const int independent = IndependentLiveRows(s.root);
    if (independent != -1) {
        EXPECT_EQ(independent, 0);
    }

    const Result again = s.Save();
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(s.Folders(true), QStringList{"0000000007_ANA COSTA"}) << "one folder, the leftover removed";
    ASSERT_EQ(s.Rows().size(), 1u);
    EXPECT_EQ(s.Rows()[0].second, QStringLiteral("0000000007_ANA COSTA"));
    if (independent != -1) {
        EXPECT_EQ(IndependentLiveRows(s.root), 1);
    }
    EXPECT_EQ(QDir(s.root + "/0000000007_ANA COSTA").entryList({"*.GCA"}, QDir::Files).size(), 13);
}

TEST(ToolDb, CheckReportsAnExamListedTwice) {
    QTemporaryDir dir;
    PatientDatabase db(dir.path());
    db.CreateEmpty();
    ExamHeader h{};
    SetFieldBytes(h.IdExame, "2612140025vm");
    db.AppendExam(h, "0000000007_ANA", 1);
    Result r = Capture(RunDb, {"check", dir.path().toStdString()});
    EXPECT_EQ(r.code, 0) << r.out;
    db.AppendExam(h, "0000000007_ANA_1", 1);
    r = Capture(RunDb, {"check", dir.path().toStdString()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("duplicate key: IdExame '2612140025vm' on 2 rows (1, 2)"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zorv::tool
