// zorv88-tool results exercise|resting: the results forms headless on an
// exam's two record files, their JSON, the refusals' exit code and --write.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "common/byte_record.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "tool_capture.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

// dir must live as long as the test, because ros, res and start are paths inside it; its
// destructor removes the folder.
struct Exam {
    QTemporaryDir dir;
    QString ros, res, start;
};

// An Ellestad exam of a woman with two exercise points and a recovery point.
void WriteExam(Exam& e, const char* protocol = "Ellestad") {
    // ASSERT_* in a void helper returns only from the helper, so each test wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(e.dir.isValid());
    e.start = e.dir.filePath(QStringLiteral("start"));
    ASSERT_TRUE(QDir().mkpath(e.start + QStringLiteral("/TMP")));
    // The variable is process-wide and stays set after the test; it names a root folder inside the
    // temporary directory that is not created here.
    qputenv("ZORV88_ROOT", e.dir.filePath(QStringLiteral("root")).toUtf8());
    ExamHeader h{};
    SetFieldText(h.Sexo, QStringLiteral("Feminino"));
    SetFieldText(h.Ergometro, QStringLiteral("Esteira"));
    SetFieldBytes(h.Protocolo, protocol);
    SetFieldBytes(h.Ritmo, "Sinusal");
    ExamResults r{};
    r.TipoErgometro = 2;
    r.GrupoVO2 = 2;
    r.Angina = r.HICCDig = r.HistDor = r.Diabetes = r.Hipercol = r.Fumo = r.Estrogeno = -1;
    SetFieldText(r.Preavaliacao, QStringLiteral("Sadio"));
    struct P {
        const char *fase, *min, *seg, *fc, *ps;
    };
    // The second point holds the largest heart rate (158) and pressure (172), and its label
    // matches the --stage-label the exercise test passes; the third is a recovery point.
    const P points[] = {{"1.7MPH-10.0%", "03", "00", "130", "150"},
                        {"3.0MPH-10.0%", "04", "30", "158", "172"},
                        {"RECUPERAÇÃO", "01", "00", "120", "160"}};
    for (int k = 0; k < 3; ++k) {
        SetFieldText(r.GrafFase[k], QString::fromUtf8(points[k].fase));
        SetFieldBytes(r.GrafMin[k], points[k].min);
        SetFieldBytes(r.GrafSeg[k], points[k].seg);
        SetFieldBytes(r.GrafFC[k], points[k].fc);
        SetFieldBytes(r.GrafPS[k], points[k].ps);
        r.GrafECG[k] = -1;
    }
    // NumGraf counts the three points filled above.
    r.NumGraf = 3;
    e.ros = e.dir.filePath(QStringLiteral("E.ROS"));
    e.res = e.dir.filePath(QStringLiteral("E.RES"));
    // A failed write stops the calling test through its ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(WriteExamHeader(e.ros, h));
    ASSERT_TRUE(WriteExamResults(e.res, r));
}

// No parse check here: output that is not JSON gives an empty object, and the value checks then
// fail on it.
QJsonObject Json(const Result& r) { return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object(); }

// --set overrides a proposed value before it is stored: FreqMax is proposed as 158 from the points
// but stored as 160. --write saves the .RES, which RunRes then reads back. proposed and stored
// each list 27 fields.
TEST(ToolResults, ExerciseProposesStoresAndWrites) {
    Exam e;
    ASSERT_NO_FATAL_FAILURE(WriteExam(e));
    const Result r = Capture(RunResults, {"exercise", e.ros.toStdString(), e.res.toStdString(), "--start-dir",
                                          e.start.toStdString(), "--stage-label", "3.0MPH-10.0%", "--clock", "04:40",
                                          "--set", "Fumo=1", "--set", "FreqMax=160", "--write"});
    ASSERT_EQ(r.code, 0) << r.err;
    const QJsonObject j = Json(r);
    EXPECT_TRUE(j.value(QStringLiteral("refused")).isNull());
    const QJsonObject proposed = j.value(QStringLiteral("proposed")).toObject();
    EXPECT_EQ(proposed.value(QStringLiteral("FreqMax")).toString(), QStringLiteral("158"));
    EXPECT_EQ(proposed.value(QStringLiteral("PSmaxEsf")).toString(), QStringLiteral("172"));
    EXPECT_EQ(proposed.value(QStringLiteral("VelMax")).toString(), QStringLiteral("3.0"));
    EXPECT_EQ(proposed.value(QStringLiteral("STApos")).toString(), QString()) << "0.0 is no larger than nothing";
    EXPECT_EQ(proposed.size(), 27);
    const QJsonObject stored = j.value(QStringLiteral("stored")).toObject();
    EXPECT_EQ(stored.value(QStringLiteral("FreqMax")).toString(), QStringLiteral("160"));
    EXPECT_EQ(stored.value(QStringLiteral("Fumo")).toInt(), 1);
    EXPECT_EQ(stored.value(QStringLiteral("GrupoVO2")).toInt(), 4) << "a healthy woman";
    EXPECT_EQ(stored.value(QStringLiteral("GrupoDC")).toInt(), 3);
    EXPECT_DOUBLE_EQ(stored.value(QStringLiteral("VelMaxNum")).toDouble(), 3.0);
    EXPECT_EQ(stored.size(), 27);
    // Reading the file back confirms that --write saved the override and IncMax 10.0, the grade of
    // the chosen stage.
    const QJsonObject written = Json(Capture(RunRes, {e.res.toStdString()}));
    EXPECT_EQ(written.value(QStringLiteral("FreqMax")).toString(), QStringLiteral("160"));
    EXPECT_EQ(written.value(QStringLiteral("IncMax")).toString(), QStringLiteral("10.0"));
}

TEST(ToolResults, ModesRefusalAndBadArguments) {
    Exam e;
    ASSERT_NO_FATAL_FAILURE(WriteExam(e));
    const std::string ros = e.ros.toStdString(), res = e.res.toStdString(), start = e.start.toStdString();
    // Mode 1 keeps the stored speed: the live values belong to another exam.
    Result r = Capture(RunResults, {"exercise", ros, res, "--start-dir", start, "--mode", "1", "--stage-label",
                                    "1.7MPH-10.0%", "--clock", "01:00"});
    // A refusal exits 3 and still prints JSON with its code, unlike the bad arguments below, which
    // exit 2.
    EXPECT_EQ(r.code, 3) << "no speed stored: 538";
    EXPECT_EQ(Json(r).value(QStringLiteral("refused")).toInt(), 538);
    r = Capture(RunResults, {"exercise", ros, res, "--start-dir", start, "--mode", "2", "--set", "VelMax=4.0",
                             "--set", "IncMax=12.0", "--write"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Json(r).value(QStringLiteral("proposed")).toObject().value(QStringLiteral("FreqMax")).toString(),
              QString()) << "review proposes nothing";
    r = Capture(RunResults, {"exercise", ros, res, "--start-dir", start, "--mode", "1", "--stage-label",
                             "1.7MPH-10.0%", "--clock", "01:00"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Json(r).value(QStringLiteral("stored")).toObject().value(QStringLiteral("VelMax")).toString(),
              QStringLiteral("4.0"));
    // Each must exit 2: exercise without --start-dir, Angina=5, Ritmo=x, --clock without
    // --stage-label, FreqMax given to the resting form, and an unknown form; bad.back() identifies
    // the failing case.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"exercise", ros, res},
                                               {"exercise", ros, res, "--start-dir", start, "--set", "Angina=5"},
                                               {"exercise", ros, res, "--start-dir", start, "--set", "Ritmo=x"},
                                               {"exercise", ros, res, "--start-dir", start, "--clock", "01:00"},
                                               {"resting", ros, res, "--set", "FreqMax=1"},
                                               {"other", ros, res}})
        EXPECT_EQ(Capture(RunResults, bad).code, 2) << bad.back();
}

TEST(ToolResults, RestingNeedsItsPhysician) {
    Exam e;
    ASSERT_NO_FATAL_FAILURE(WriteExam(e));
    const std::string ros = e.ros.toStdString(), res = e.res.toStdString();
    Result r = Capture(RunResults, {"resting", ros, res, "--set", "SegmentoQT=400", "--write"});
    EXPECT_EQ(r.code, 3);
    QJsonObject j = Json(r);
    EXPECT_EQ(j.value(QStringLiteral("refused")).toInt(), 679);
    EXPECT_EQ(Json(Capture(RunRes, {res})).value(QStringLiteral("SegmentoQT")).toString(), QString())
        << "a refused OK writes nothing";
    r = Capture(RunResults, {"resting", ros, res, "--set", "SegmentoQT=400", "--set", "Responsavel=Dra. Ana",
                             "--set", "ConCom=Ritmo sinusal.\nEixo normal.", "--write"});
    ASSERT_EQ(r.code, 0) << r.err;
    j = Json(r).value(QStringLiteral("stored")).toObject();
    EXPECT_EQ(j.size(), 12);
    // Ritmo is read from the .ROS header that WriteExam wrote, and ConCom keeps its line break.
    EXPECT_EQ(j.value(QStringLiteral("Ritmo")).toString(), QStringLiteral("Sinusal"));
    EXPECT_EQ(j.value(QStringLiteral("ConCom")).toString(), QStringLiteral("Ritmo sinusal.\nEixo normal."));
    // SegmentoQT lands in the .RES and Responsavel in the .ROS, so one --write updates both files.
    EXPECT_EQ(Json(Capture(RunRes, {res})).value(QStringLiteral("SegmentoQT")).toString(), QStringLiteral("400"));
    EXPECT_EQ(Json(Capture(RunRos, {ros})).value(QStringLiteral("Responsavel")).toString(), QStringLiteral("Dra. Ana"));
}

}  // namespace
}  // namespace zorv::tool
