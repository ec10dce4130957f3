// TfrmCalculos on the offscreen platform: captions and formula labels,
// review mode, the digits-only double product, the store rules and what
// each button does.

#include "analysis/ui/calculations_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <string>
#include <vector>

#include "common/byte_record.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "unpacked.h"

using zorv::test::Unpacked;

namespace zorv {
namespace {

// One Bruce exam on a treadmill (TipoErgometro 2) with 9:30 of exercise, heart rate 170 of a 175
// maximum, and pressure 120 rising to 180. The first test derives its values from these.
class CalculosTest : public ::testing::Test {
  protected:
    CalculosTest() {
        // Bruce, active man of 45, 80 kg, group 3, 9:30, one data point.
        SetFieldText(header.Sexo, QStringLiteral("Masculino"));
        SetFieldText(header.Individuo, QStringLiteral("Ativo"));
        SetFieldBytes(header.Idade, "45");
        SetFieldBytes(header.Peso, "80");
        SetFieldBytes(header.Protocolo, "Bruce");
        SetFieldBytes(header.FCMaxima, "175");
        results.TipoErgometro = 2;
        results.GrupoVO2 = 3;
        results.GrupoDC = 1;
        SetFieldBytes(results.Durmin, "09");
        SetFieldBytes(results.Durseg, "30");
        SetFieldBytes(results.FreqMax, "170");
        SetFieldBytes(results.PSPre, "120");
        SetFieldBytes(results.PSmaxEsf, "180");
        SetFieldBytes(results.STEsf, "  0.0");
        results.NumGraf = 1;
    }
    CalculosContext Ctx(const UiTextTable& t = PortugueseTexts()) {
        // review and actions are read when Ctx is called, so a test must set them before building
        // a form.
        return {header, results, parameters, t, errors, sound, dir.filePath("RES.001"), review, actions};
    }
    // Sends real key presses one character at a time so the edit's key filter sees each one, which
    // setText would bypass.
    static void Type(QLineEdit* e, const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(e, &press);
        }
    }
    QTemporaryDir dir;
    ExamHeader header{};
    ExamResults results{};
    ExerciseParameters parameters;
    RecordingErrorDisplay errors;
    RecordingSound sound;
    bool review = false;
    CalculosActions actions;
};

// Worked values. Double product: 170 x 180 = 30600. MVO2: 30600 x 0.0014 - 6.3 = 36.54. VO2max:
// 3.78 x 9.5 + 0.19 = 36.10. METs: 36.10 / 3.5 = 10.31. Chronotropic deficit: (175 - 170) / 175 =
// 2.9 %.
TEST_F(CalculosTest, OpensWithTheComputedValuesAndTheirFormulas) {
    TfrmCalculos f(Ctx());
    EXPECT_EQ(f.windowTitle(), QStringLiteral("ZORV88 - Teste Ergométrico - Cálculos"));
    EXPECT_EQ(f.medVO2max->text(), QStringLiteral("36.10"));
    EXPECT_EQ(f.medMETs->text(), QStringLiteral("10.31"));
    EXPECT_EQ(f.medMVO2->text(), QStringLiteral("36.54"));
    EXPECT_EQ(f.edDuploProduto->text(), QStringLiteral("30600"));
    EXPECT_EQ(f.medDeficitCronotropico->text(), QStringLiteral(" 2.9"));
    EXPECT_EQ(f.edGrupoFuncional->text(), QStringLiteral("I   "));
    EXPECT_EQ(f.edAptidao->text(), QStringLiteral("Boa"));
    EXPECT_EQ(f.edScoreDuke->text(), QStringLiteral("9"));
    EXPECT_EQ(f.lbFormVO2max->text(), QStringLiteral("3.78 x Tempo + 0.19"));
    EXPECT_EQ(f.lbFormDebitoCardiaco->text(), QStringLiteral("VO2max x Peso x 4.6 + 5.31"));
    EXPECT_EQ(f.lbFormMVO2->text(), QStringLiteral("DP x 0.0014 - 6.3"));
    EXPECT_TRUE(f.lbFormRaxwal1->text().startsWith(QStringLiteral("6 x cód. FCmáx")));
    EXPECT_EQ(f.btAvanca->text(), QStringLiteral("OK"));
    EXPECT_EQ(f.btVolta->text(), QStringLiteral("VOLTA"));
    EXPECT_EQ(f.btImpGraf->text(), QStringLiteral("IMPRIME GRÁFICOS"));
    EXPECT_TRUE(f.btImpGraf->isEnabled());
    EXPECT_TRUE(f.sbtRelatPadrao->isEnabled() && f.sbtRelatTexto->isEnabled() && f.sbtRelatLivre->isEnabled());
    // Outside review the computed fields stay editable.
    EXPECT_FALSE(f.medVO2max->isReadOnly());
    // The record already holds the computed texts.
    EXPECT_EQ(FieldBytes(results.VO2max), "36.10");
}

// Review with Spanish texts and the cycle ergometer: (12 x 150 + 300) / 75 = 28.00. Report type 1
// leaves only the standard report enabled, and NumGraf 0 disables the graph print.
TEST_F(CalculosTest, ReviewModeAndSpanishCycleExam) {
    review = true;
    results.TipoRelatorio = 1;
    results.NumGraf = 0;
    results.TipoErgometro = 1;
    SetFieldBytes(results.CargaMax, "150");
    SetFieldBytes(header.Peso, "75");
    SetFieldText(header.Sexo, QStringLiteral("Femenino"));
    TfrmCalculos f(Ctx(SpanishTexts()));
    EXPECT_EQ(f.windowTitle(), QStringLiteral("ZORV88 - Prueba Ergométrica - Cálculos"));
    EXPECT_EQ(f.btAvanca->text(), QStringLiteral("CERRAR"));
    EXPECT_TRUE(f.medVO2max->isReadOnly());
    EXPECT_TRUE(f.edScoreRaxwal->isReadOnly());
    EXPECT_TRUE(f.sbtRelatPadrao->isEnabled());
    EXPECT_FALSE(f.sbtRelatTexto->isEnabled());
    EXPECT_FALSE(f.sbtRelatLivre->isEnabled());
    EXPECT_FALSE(f.btImpGraf->isEnabled());
    EXPECT_EQ(f.medVO2max->text(), QStringLiteral("28.00"));
    EXPECT_EQ(f.lbFormVO2max->text(), QStringLiteral("( 12 x Carga + 300 ) / Peso"));
    EXPECT_TRUE(f.lbFormRaxwal2->text().startsWith(QStringLiteral("2 x cód. Tabaquismo")));
    // Closing in review asks nothing.
    bool asked = false;
    actions.askConclusion = [&](const QString&, const QString&) {
        asked = true;
        return ConclusionAnswer::Yes;
    };
    // g is built after askConclusion is set, so the check that it is never called applies to g.
    TfrmCalculos g(Ctx(SpanishTexts()));
    g.btAvanca->click();
    EXPECT_FALSE(asked);
    EXPECT_EQ(g.Result(), TfrmCalculos::Outcome::Ok);
    EXPECT_EQ(Unpacked(header.Conclusoes), 0);
}

// Of "2a9.1 -0", the digits 2, 9, 1 and 0 are kept. The letter, the point, the space and the minus
// are each refused with one Question sound, four in all.
TEST_F(CalculosTest, DoubleProductTakesDigitsOnly) {
    TfrmCalculos f(Ctx());
    f.edDuploProduto->clear();
    Type(f.edDuploProduto, QStringLiteral("2a9.1 -0"));
    EXPECT_EQ(f.edDuploProduto->text(), QStringLiteral("2910"));
    EXPECT_EQ(sound.Played(), std::vector<SystemSound>(4, SystemSound::Question));
}

TEST_F(CalculosTest, AdvanceStoresAndAsksForTheConclusion) {
    // Answers are consumed in order: Cancel on the first click, Yes on the second.
    std::vector<ConclusionAnswer> answers = {ConclusionAnswer::Cancel, ConclusionAnswer::Yes};
    QString question;
    actions.askConclusion = [&](const QString& caption, const QString& text) {
        question = caption + "|" + text;
        const ConclusionAnswer a = answers.front();
        answers.erase(answers.begin());
        return a;
    };
    TfrmCalculos f(Ctx());
    f.medVO2max->setText(QStringLiteral("41.25"));
    f.medDebitoCardiaco->setText(QStringLiteral("123.4"));  // stored as "123": fewer decimals, never cut
    f.edScoreDuke->setText(QStringLiteral("7"));
    // Cancel still stores the edits and copies VO2max into parameters; only the conclusion flag
    // and the outcome wait for Yes.
    f.btAvanca->click();  // Cancel: stored, form stays
    EXPECT_TRUE(question.startsWith(QStringLiteral("AVISO|Confirma a conclusão deste Exame e Relatório?")));
    EXPECT_EQ(f.Result(), TfrmCalculos::Outcome::Volta);
    EXPECT_EQ(FieldBytes(results.VO2max), "41.25");
    EXPECT_EQ(FieldBytes(results.DebitoCardiaco), "123");
    EXPECT_EQ(FieldBytes(results.ScoreDuke), "7");
    EXPECT_FLOAT_EQ(parameters.VO2max, 41.25f);
    EXPECT_EQ(Unpacked(header.Conclusoes), 0);
    f.btAvanca->click();  // Yes
    EXPECT_EQ(f.Result(), TfrmCalculos::Outcome::Ok);
    EXPECT_EQ(Unpacked(header.Conclusoes), 1);
}

// The record keeps the 36.10 written on opening.
TEST_F(CalculosTest, BackStoresNothing) {
    TfrmCalculos f(Ctx());
    f.medVO2max->setText(QStringLiteral("50.00"));
    f.btVolta->click();
    EXPECT_EQ(f.Result(), TfrmCalculos::Outcome::Volta);
    EXPECT_EQ(FieldBytes(results.VO2max), "36.10");
}

// One character that cannot be stored makes the whole store fail. Even the valid VO2max is not
// written, the form stays open and an error is reported.
TEST_F(CalculosTest, UnstorableTextIsRefused) {
    TfrmCalculos f(Ctx());
    f.edAptidao->setText(QStringLiteral("Ωmega"));
    f.medVO2max->setText(QStringLiteral("50.00"));
    f.btAvanca->click();
    EXPECT_EQ(f.Result(), TfrmCalculos::Outcome::Volta);
    EXPECT_EQ(FieldBytes(results.VO2max), "36.10");
    EXPECT_FALSE(errors.Entries().empty());
}

// With no actions set, each button gives exactly one AVISO saying it is unavailable, and the
// report-type buttons leave TipoRelatorio at 2. The error list is cleared before each click so the
// count is per button.
TEST_F(CalculosTest, ButtonsWithoutTheirWindowsSaySoAndChangeNothing) {
    results.TipoRelatorio = 2;
    TfrmCalculos f(Ctx());
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{f.btImpGraf, f.sbtRelatPadrao, f.sbtRelatTexto, f.sbtRelatLivre}) {
        errors.Clear();
        b->click();
        ASSERT_EQ(errors.Entries().size(), 1u) << b->objectName().toStdString();
        EXPECT_EQ(errors.Entries()[0].caption, QStringLiteral("AVISO"));
        EXPECT_TRUE(errors.Entries()[0].text.contains(QStringLiteral("não está disponível")));
    }
    EXPECT_EQ(results.TipoRelatorio, 2);
    // The results print still stores and writes TMP\RES.001 first.
    f.medVO2max->setText(QStringLiteral("39.00"));
    // printResults is unset, yet the edits are stored and written to RES.001, which is read back
    // here.
    f.btImpResult->click();
    ExamResults back{};
    ASSERT_TRUE(ReadExamResults(dir.filePath("RES.001"), back));
    EXPECT_EQ(FieldBytes(back.VO2max), "39.00");
}

// Each button runs its action in click order. The standard report is asked for pages 1, 2 and 3.
// The report buttons set TipoRelatorio to 1 (standard), 2 (free) and 0 (text).
TEST_F(CalculosTest, ButtonsRunTheirActions) {
    std::vector<std::string> calls;
    actions.printGraphs = [&] { calls.push_back("graphs"); };
    actions.printResults = [&] { calls.push_back("results"); };
    actions.standardReportPage = [&](int page) {
        calls.push_back("page" + std::to_string(page));
        return true;
    };
    actions.textReport = [&] { calls.push_back("text"); };
    actions.freeReport = [&] { calls.push_back("free"); };
    TfrmCalculos f(Ctx());
    f.btImpGraf->click();
    f.btImpResult->click();
    f.sbtRelatPadrao->click();
    EXPECT_EQ(results.TipoRelatorio, 1);
    f.sbtRelatLivre->click();
    EXPECT_EQ(results.TipoRelatorio, 2);
    f.sbtRelatTexto->click();
    EXPECT_EQ(results.TipoRelatorio, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"graphs", "results", "page1", "page2", "page3", "free", "text"}));
    EXPECT_TRUE(errors.Entries().empty());
}

}  // namespace
}  // namespace zorv
