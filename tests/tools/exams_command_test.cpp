// zorv88-tool exams incomplete|previous, exam complete and exam edit on two
// saved exercise tests: the JSON the lists print, an exam completed through
// the text report leaving the incomplete list, an impossible date refused,
// and a concluded exam changed with its recording byte for byte where it
// was. The exam table is read back by Free Pascal's TDbf when its checker is
// built.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <map>

#include "archive/patient_db.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "tool_capture.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

// Splits the output on newlines and parses each non-blank line as its own JSON object, so a
// listing printed one row per line becomes a list of rows. A line that is not a JSON object
// becomes an empty object rather than being dropped, so the row count still equals the count of
// non-blank lines.
QList<QJsonObject> JsonLines(const std::string& out) {
    QList<QJsonObject> rows;
    for (const QByteArray& line : QByteArray::fromStdString(out).split('\n'))
        if (!line.trimmed().isEmpty()) rows << QJsonDocument::fromJson(line).object();
    return rows;
}

// A throwaway installation inside a temporary directory. It sets ZORV88_ROOT to that directory,
// creates the start folder with its TMP working set and the exam root, and creates an empty
// patient database in the root before any exam is saved there. The destructor clears the variable.
struct Clinic {
    Clinic() {
        // Every path computed below lies under the same temporary directory that ZORV88_ROOT now
        // names.
        qputenv("ZORV88_ROOT", dir.path().toUtf8());
        start = dir.filePath("C/ZORV88");
        tmp = start + "/TMP";
        root = dir.filePath("C/ZORVDAT/EXAMES");
        QDir().mkpath(tmp);
        QDir().mkpath(root);
        PatientDatabase db(root);
        db.CreateEmpty();
    }
    ~Clinic() { qunsetenv("ZORV88_ROOT"); }

    // An exercise test in the working set, saved by `exam save`.
    QString Save(const char* number, const char* date, int conclusoes, const char* indicacao) {
        // Value-initialised, so every header field not set below stays zero.
        ExamHeader h{};
        SetFieldBytes(h.ExameN, number);
        SetFieldBytes(h.Paciente, "ANA COSTA");
        SetFieldBytes(h.Data, date);
        SetFieldBytes(h.Hora, "08:30");
        SetFieldBytes(h.Idade, "54");
        SetFieldBytes(h.Peso, "70");
        SetFieldBytes(h.Responsavel, "PAULO MENDES");
        SetFieldBytes(h.Protocolo, "Bruce");
        SetFieldBytes(h.Ergometro, "Esteira");
        // Indicacao goes through SetFieldText with a QString, which is how the accented, quoted
        // text of the first exam reaches the field.
        SetFieldText(h.Indicacao, QString::fromUtf8(indicacao));
        // Tipo 2 is what the incomplete list later reports as TIPO 2 with tipo "T.E. ". Conclusoes
        // 0 keeps the exam in that list, while 1 marks it concluded.
        h.Tipo = 2;
        h.Conclusoes = conclusoes;
        ExamResults r{};
        EXPECT_TRUE(WriteExamHeader(tmp + "/ROS.001", h));
        EXPECT_TRUE(WriteExamResults(tmp + "/RES.001", r));
        // Thirteen files, GRAVA.D01 to GRAVA.D13, each with its own length (5001 to 5013 bytes)
        // and its own fill byte (lead × 3). Any file that is swapped, truncated or rewritten
        // therefore changes what Recording returns.
        for (int lead = 1; lead <= 13; ++lead) {
            QFile f(tmp + QStringLiteral("/GRAVA.D%1").arg(lead, 2, 10, QLatin1Char('0')));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(5000 + lead, static_cast<char>(lead * 3)));
        }
        // Returns the "folder" value from the JSON that `exam save` prints. It is an empty string
        // if the output is not such an object.
        const Result saved = Capture(RunExam, {"save", "--start-dir", start.toStdString()});
        EXPECT_EQ(saved.code, 0) << saved.err;
        return QJsonDocument::fromJson(QByteArray::fromStdString(saved.out)).object()["folder"].toString();
    }
    // Maps each *.GCA file in the folder to its full contents. Two maps compare equal only when
    // the same names hold the same bytes. The test expects 13 entries after a save.
    std::map<QString, QByteArray> Recording(const QString& folder) const {
        std::map<QString, QByteArray> out;
        for (const QString& f : QDir(folder).entryList({"*.GCA"}, QDir::Files)) {
            QFile file(QDir(folder).filePath(f));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            out[f] = file.readAll();
        }
        return out;
    }
    // Runs `exams incomplete ROOT` followed by any extra filter options.
    Result Incomplete(std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {"incomplete", root.toStdString()};
        args.insert(args.end(), more.begin(), more.end());
        return Capture(RunExams, args);
    }

    QTemporaryDir dir;
    QString start, tmp, root;
};

// CONCLUSOES of the row naming `folderName`, as TDbf reads the table; -1
// without the checker.
int IndependentConclusoes(const QString& dbDir, const QString& folderName) {
    // ZORV_DBFCHECK is fixed at build time. It is empty when the checker was not built, and then
    // -1 tells the caller to skip the cross-check.
    const QString check = QStringLiteral(ZORV_DBFCHECK);
    if (check.isEmpty()) return -1;
    QProcess p;
    p.start(check, {QStringLiteral("dump"), dbDir, QStringLiteral("Exames.dbf")});
    EXPECT_TRUE(p.waitForFinished(30000));
    // Only lines between "ROWS" and a line starting "END ROWS" are records. Each is cut after its
    // first colon and split on '|'. The tenth field is compared with the folder name, and the
    // thirteenth is read as CONCLUSOES.
    bool inRows = false;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line == QLatin1String("ROWS")) inRows = true;
        else if (line.startsWith(QLatin1String("END ROWS"))) inRows = false;
        else if (inRows) {
            const QStringList f = line.mid(line.indexOf(QLatin1Char(':')) + 1).split(QLatin1Char('|'));
            if (f.size() >= 13 && f[9].trimmed() == folderName) return f[12].trimmed().toInt();
        }
    }
    // -2 when no row matches or the dump printed nothing usable. The caller's expectation of 1
    // then fails.
    return -2;
}

TEST(ToolExamLists, ListCompleteAndEditAsTheWindowsDo) {
    Clinic c;
    // The first exam is unconcluded and its indicacao carries an apostrophe and an accent. The
    // second is concluded and carries plain text.
    const QString open = c.Save("0000000011", "100524", 0, "D'ÁVILA");
    const QString done = c.Save("0000000012", "110524", 1, "SILVA");
    // Taken straight after saving, so both later commands can be checked against the bytes as
    // first stored.
    const auto openRecording = c.Recording(open), doneRecording = c.Recording(done);
    ASSERT_EQ(openRecording.size(), 13u);

    // The incomplete list: one exam, every key the windows show.
    Result listed = c.Incomplete();
    ASSERT_EQ(listed.code, 0) << listed.err;
    auto rows = JsonLines(listed.out);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]["EXAME_N"].toString(), QStringLiteral("0000000011"));
    // The six digits of the saved date come back as three pairs separated by slashes.
    EXPECT_EQ(rows[0]["DATA"].toString(), QStringLiteral("10/05/24"));
    EXPECT_EQ(rows[0]["HORA"].toString(), QStringLiteral("08:30"));
    EXPECT_EQ(rows[0]["TIPO"].toInt(), 2);
    EXPECT_EQ(rows[0]["tipo"].toString(), QStringLiteral("T.E. "));
    EXPECT_EQ(rows[0]["Nome"].toString(), QStringLiteral("ANA COSTA"));
    // ARQUIVO is the exam number and patient name joined by an underscore, the same name
    // IndependentConclusoes looks up later.
    EXPECT_EQ(rows[0]["ARQUIVO"].toString(), QStringLiteral("0000000011_ANA COSTA"));
    EXPECT_EQ(rows[0]["CONCLUSOES"].toInt(), 0);
    EXPECT_FALSE(rows[0]["IdExame"].toString().isEmpty());
    // The apostrophe is matched as an ordinary character, so the exact text finds the exam.
    EXPECT_EQ(JsonLines(c.Incomplete({"--indicacao", "D'ÁVILA"}).out).size(), 1) << "a quote is a character";
    // "SILVA" belongs only to the concluded exam, so the incomplete list finds nothing.
    EXPECT_EQ(JsonLines(c.Incomplete({"--indicacao", "SILVA"}).out).size(), 0);
    // With a leading '*' the one incomplete exam is listed even though its indicacao does not
    // contain SILVA, so the value does not act as a text filter.
    EXPECT_EQ(JsonLines(c.Incomplete({"--indicacao", "*SILVA"}).out).size(), 1) << "'*' leaves the box out";
    // The exam's own date is excluded, so --after is strict.
    EXPECT_EQ(JsonLines(c.Incomplete({"--after", "10/05/2024"}).out).size(), 0);
    // An impossible day of the month is refused with exit code 2 instead of producing an empty
    // list.
    EXPECT_EQ(c.Incomplete({"--after", "31/02/2020"}).code, 2);
    // `previous` counts both saved exams under patient 1, concluded or not.
    EXPECT_EQ(JsonLines(Capture(RunExams, {"previous", c.root.toStdString(), "--patient", "1"}).out).size(), 2);

    // Completed through the text report, concluded: it leaves the list.
    const Result completed = Capture(RunExam, {"complete", open.toStdString(), "--db", c.root.toStdString(),
                                               "--start-dir", c.start.toStdString(), "--via", "text", "--conclude",
                                               "yes"});
    // `exam complete` goes through the text report with --conclude yes.
    ASSERT_EQ(completed.code, 0) << completed.err;
    const QJsonObject j = QJsonDocument::fromJson(QByteArray::fromStdString(completed.out)).object();
    EXPECT_EQ(j["conclusoes"].toInt(), 1);
    EXPECT_TRUE(j["saved"].toBool());
    // Equal before and after counts, for recordings and for all files, show that completing
    // neither adds nor drops files.
    EXPECT_EQ(j["recordings_before"].toInt(), 13);
    EXPECT_EQ(j["recordings_after"].toInt(), 13);
    EXPECT_EQ(j["files_before"].toInt(), j["files_after"].toInt());
    EXPECT_EQ(c.Recording(open), openRecording);
    EXPECT_TRUE(JsonLines(c.Incomplete().out).isEmpty());
    // Cross-checks the stored CONCLUSOES with an independent DBF reader rather than only the
    // tool's own JSON.
    const int independent = IndependentConclusoes(c.root, QStringLiteral("0000000011_ANA COSTA"));
    // -1 means the checker is absent, and only then is the check skipped.
    if (independent != -1) {
        EXPECT_EQ(independent, 1);
    }

    // "Permitir Alteração" on the concluded one: reopened, saved, recording intact.
    const Result edited = Capture(RunExam, {"edit", done.toStdString(), "--db", c.root.toStdString(), "--start-dir",
                                            c.start.toStdString()});
    // `exam edit` on the concluded exam sets conclusoes back to 0. It leaves the recording
    // untouched and returns the exam to the incomplete list as its only row.
    ASSERT_EQ(edited.code, 0) << edited.err;
    const QJsonObject e = QJsonDocument::fromJson(QByteArray::fromStdString(edited.out)).object();
    EXPECT_EQ(e["conclusoes"].toInt(), 0);
    EXPECT_EQ(e["recordings_after"].toInt(), 13);
    EXPECT_EQ(c.Recording(done), doneRecording);
    rows = JsonLines(c.Incomplete().out);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]["EXAME_N"].toString(), QStringLiteral("0000000012"));
}

TEST(ToolExamLists, AFolderOutsideTheTableIsRefused) {
    Clinic c;
    c.Save("0000000021", "100524", 0, "SILVA");
    // A path that climbs out of the exam root with ".." is refused with exit code 1, even though
    // the folder name is otherwise well formed.
    const Result r = Capture(RunExam, {"complete", (c.root + "/../x").toStdString(), "--db", c.root.toStdString(),
                                       "--start-dir", c.start.toStdString(), "--via", "details", "--conclude", "no"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("not an exam folder"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zorv::tool
