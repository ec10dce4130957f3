// zorv88-tool calc: the calculation on an exam's two record files.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/byte_record.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "tool_capture.h"
#include "tool_commands.h"
#include "unpacked.h"

using zorv::test::Unpacked;

namespace zorv::tool {
namespace {

// Runs the calc command through Capture with the given arguments and returns its exit code, its
// standard output and its standard error, so each test can check all three.
Result Calc(const std::vector<std::string>& args) { return Capture(RunCalc, args); }

// A Bruce exam of an active woman of 52 (group 4), 10:00, with three stage points.
void WriteBruceExam(const QString& ros, const QString& res, bool spanish = false) {
    // The header and results start zero-initialised, so every field not set below reads as empty.
    // The Spanish variant changes only the sex, the activity and the pre-exercise label texts, so
    // the --lang es test can reach the same numbers.
    ExamHeader h{};
    SetFieldText(h.Sexo, spanish ? QStringLiteral("Femenino") : QStringLiteral("Feminino"));
    SetFieldText(h.Individuo, spanish ? QStringLiteral("Activo") : QStringLiteral("Ativo"));
    SetFieldBytes(h.Idade, "52");
    SetFieldBytes(h.Peso, "64");
    SetFieldBytes(h.Protocolo, "Bruce");
    SetFieldBytes(h.FCMaxima, "168");
    ExamResults r{};
    // Ergometer type 2 is what yields a treadmill distance here; the cycle test switches it to 1
    // and the distance key disappears.
    r.TipoErgometro = 2;
    r.GrupoVO2 = 4;
    r.GrupoDC = 3;
    // The 10:00 exercise time feeds the Bruce regression for women: 3.36 × 10 + 1.06 = 34.66.
    SetFieldBytes(r.Durmin, "10");
    SetFieldBytes(r.Durseg, "00");
    SetFieldBytes(r.FreqMax, "161");
    SetFieldBytes(r.PSPre, "130");
    SetFieldBytes(r.PSmaxEsf, "175");
    SetFieldBytes(r.STEsf, " -1.0");
    r.Angina = 1;
    r.HICCDig = 0;
    r.HistDor = 1;
    r.Diabetes = 0;
    r.Hipercol = 1;
    r.Fumo = 0;
    r.Estrogeno = 1;
    // Four points are written: the pre-exercise label at 0:00 and three Bruce stages stamped 3:00,
    // 6:00 and 9:00. The minute text comes from seconds / 60, so 540 / 60 gives "9".
    const char* labels[] = {spanish ? "PRE ESFUERZO" : "PRÉ ESFORÇO", "1.7MPH-10.0%", "2.5MPH-12.0%", "3.4MPH-14.0%"};
    const int seconds[] = {0, 180, 360, 540};
    for (int k = 0; k < 4; ++k) {
        SetFieldText(r.GrafFase[k], QString::fromUtf8(labels[k]));
        SetFieldBytes(r.GrafMin[k], std::to_string(seconds[k] / 60));
        SetFieldBytes(r.GrafSeg[k], "00");
    }
    // The point count is set to the four entries filled in the loop.
    r.NumGraf = 4;
    // Both records go to disk here because calc reads them back from these paths.
    ASSERT_TRUE(WriteExamHeader(ros, h));
    ASSERT_TRUE(WriteExamResults(res, r));
}

// Returns the whole file, or an empty array when it cannot be opened, so a before/after comparison
// also fails if the file vanished.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ToolCalc, PrintsTheWrittenFieldsAndTheDistance) {
    QTemporaryDir dir;
    const QString ros = dir.filePath("ROS.001"), res = dir.filePath("RES.001");
    WriteBruceExam(ros, res);
    // The results record is copied before calc runs, so the last check can show calc left it byte
    // for byte unchanged.
    const QByteArray before = FileBytes(res);
    const Result r = Calc({ros.toStdString(), res.toStdString(), "--lang", "pt"});
    ASSERT_EQ(r.code, 0) << r.err;
    QJsonParseError error;
    // The output must be one JSON object; the next assertion prints the raw text if parsing
    // failed.
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out;
    const QStringList keys = {"FreqMaxNum",
                              "PSmaxEsfNum",
                              "PSPreNum",
                              "GrupoFuncional",
                              "Aptidao",
                              "VO2max",
                              "METs",
                              "MVO2",
                              "DuploProduto",
                              "DebitoCardiaco",
                              "VariacaoPA",
                              "DeficitCronotropico",
                              "DeficitFuncionalVE",
                              "FAI",
                              "MAI",
                              "ScoreDuke",
                              "ScoreVA",
                              "ScoreRaxwal",
                              "distance_m"};
    // QJsonObject::keys() returns its keys sorted, so the expected list is sorted before
    // comparing. The comparison fails on any missing or extra key.
    QStringList sortedKeys = keys;
    sortedKeys.sort();
    EXPECT_EQ(o.keys(), sortedKeys);
    EXPECT_EQ(o["FreqMaxNum"].toInt(), 161);
    EXPECT_EQ(o["PSPreNum"].toInt(), 130);
    // 3.36 x 10 + 1.06 (healthy women, Bruce 1973).
    EXPECT_EQ(o["VO2max"].toString(), "34.66");
    // 34.66 / 3.5 = 9.903, printed with two decimals.
    EXPECT_EQ(o["METs"].toString(), "9.90");
    EXPECT_EQ(o["GrupoFuncional"].toString(), "I   ");  // blanks kept
    EXPECT_EQ(o["Aptidao"].toString(), "Boa");          // women 50-59: at or above 28
    // 161 bpm × 175 mmHg = 28175.
    EXPECT_EQ(o["DuploProduto"].toString(), "28175");
    EXPECT_EQ(o["ScoreDuke"].toString(), "1");  // 10 - 5 x 1 - 4 x 1
    EXPECT_EQ(o["ScoreVA"].toString(), "-8");   // 5 x 0 + 1 + p(rise 45 -> 0) - 9.90
    // 135 + 200 + 275 m at 2.7, 4.0 and 5.5 km/h for 3 minutes each.
    EXPECT_EQ(o["distance_m"].toInt(), 610);
    EXPECT_EQ(FileBytes(res), before);  // not written without --write
}

TEST(ToolCalc, WriteReplacesTheResultsRecord) {
    QTemporaryDir dir;
    const QString ros = dir.filePath("ROS.001"), res = dir.filePath("RES.001");
    WriteBruceExam(ros, res, true);
    // With --write the computed fields are stored into the results file, which is then decoded
    // again with ReadExamResults.
    const Result r = Calc({ros.toStdString(), res.toStdString(), "--write", "--lang", "es"});
    ASSERT_EQ(r.code, 0) << r.err;
    ExamResults back{};
    ASSERT_TRUE(ReadExamResults(res, back));
    EXPECT_EQ(FieldBytes(back.VO2max), "34.66");
    EXPECT_EQ(FieldBytes(back.Aptidao), "Buena");
    EXPECT_EQ(Unpacked(back.FreqMaxNum), 161);
    // Only ROS.001 and RES.001 may remain, hidden files included, so writing leaves nothing else
    // beside them.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no temporary file left
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    EXPECT_EQ(o["Aptidao"].toString(), "Buena");
    // This is the same 610 m as with the Portuguese labels, so the Spanish pre-exercise label is
    // recognised too.
    EXPECT_EQ(o["distance_m"].toInt(), 610);  // Spanish phase labels
}

TEST(ToolCalc, CycleExamHasNoDistance) {
    QTemporaryDir dir;
    const QString ros = dir.filePath("ROS.001"), res = dir.filePath("RES.001");
    WriteBruceExam(ros, res);
    ExamResults r{};
    ASSERT_TRUE(ReadExamResults(res, r));
    // Type 1 with a maximal load of 150 switches calc from the treadmill time to a load-based
    // estimate over the 64 kg weight: 2100 / 64 = 32.8125, shown as 32.81.
    r.TipoErgometro = 1;
    SetFieldBytes(r.CargaMax, "150");
    ASSERT_TRUE(WriteExamResults(res, r));
    const Result out = Calc({ros.toStdString(), res.toStdString(), "--lang", "pt"});
    ASSERT_EQ(out.code, 0);
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(out.out)).object();
    EXPECT_FALSE(o.contains("distance_m"));
    EXPECT_EQ(o["VO2max"].toString(), "32.81");  // (12 x 150 + 300) / 64
}

TEST(ToolCalc, RefusesBadArgumentsAndRecords) {
    QTemporaryDir dir;
    const QString ros = dir.filePath("ROS.001"), res = dir.filePath("RES.001");
    WriteBruceExam(ros, res);
    // Exit code 2 marks argument errors: no files, a single file, an unknown language or an
    // unknown option.
    EXPECT_EQ(Calc({}).code, 2);
    EXPECT_EQ(Calc({ros.toStdString()}).code, 2);
    EXPECT_EQ(Calc({ros.toStdString(), res.toStdString(), "--lang", "fr"}).code, 2);
    EXPECT_EQ(Calc({ros.toStdString(), res.toStdString(), "--force"}).code, 2);
    // Swapped files get past argument parsing but fail on the records with code 1. The message
    // names 1767, the ROS byte size asserted in the exam run test.
    const Result swapped = Calc({res.toStdString(), ros.toStdString()});
    EXPECT_EQ(swapped.code, 1);
    EXPECT_NE(swapped.err.find("1767"), std::string::npos) << swapped.err;
    // A missing header file also fails with code 1 and prints nothing on standard output, so no
    // partial JSON appears.
    const Result missing = Calc({dir.filePath("none").toStdString(), res.toStdString()});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.out, "");
}

}  // namespace
}  // namespace zorv::tool
