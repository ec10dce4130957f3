// The ramp planners' windows: opening values, the grid, "Atualizar" with its
// refusals, the formula refusals, "Restaurar Previsto", the question on a
// changed plan and "Iniciar Teste".

#include "protocols/ui/ramp_planners.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include "common/error_display.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

// Screenshots for a look by eye, when ZORV_SCREENSHOT_DIR names a folder.
void MaybeSave(QWidget& w, const QString& name) {
    const QString dir = qEnvironmentVariable("ZORV_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    // The window is sized and shown so that grab renders its laid-out contents, then hidden again
    // so the test goes on with the window as it was.
    w.adjustSize();
    w.show();
    w.grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
    w.hide();
}

QString Cell(const QTableWidget* g, int row, int col) {
    // A cell with no item reads as an empty string instead of dereferencing null.
    return g->item(row, col) ? g->item(row, col)->text() : QString();
}

// Clears the box and then inserts the text one character at a time, as typing would. Emitting
// textEdited afterwards runs the planner's handlers for user edits, such as the km/h box following
// the MPH one.
void Type(QLineEdit* e, const QString& text) {
    e->selectAll();
    e->setFocus();
    e->clear();
    for (const QChar c : text) e->insert(QString(c));
    Q_EMIT e->textEdited(e->text());
}

class RampPlannerTest : public ::testing::Test {
  protected:
    RampPlannerContext Ctx(PatientBody body, int model = 0, bool kmh = false) {
        // The last member is the earlier plan, left empty here; EarlierPlanOpensFromTheHeader sets
        // it.
        return {PortugueseTexts(), errors, model, kmh, body, std::nullopt};
    }
    RecordingErrorDisplay errors;
};

TEST_F(RampPlannerTest, FixedRampOpensWalkingForAModestPrediction) {
    // Traditional, man of 60: (60 - 33) × 1.11 = 29.97.
    TfrmRampa2 w(Ctx({false, 60, 170, 80}));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("ZORV - Protocolo de Rampa 2"));
    EXPECT_EQ(w.stVO2Prev->text(), QStringLiteral("29.97"));
    // METs are the prediction divided by 3.5: 29.97 / 3.5 = 8.56, padded to five places.
    EXPECT_EQ(w.stMetPrev->text(), QStringLiteral(" 8.56"));
    EXPECT_TRUE(w.rbCaminhada->isChecked());
    EXPECT_EQ(w.medVi->text().trimmed(), QStringLiteral("1.7"));
    // 1.7 MPH × 1.609 ≈ 2.7 km/h, and 3.7 MPH ≈ 5.95 km/h, shown as 6.0.
    EXPECT_EQ(w.medVikm->text().trimmed(), QStringLiteral("2.7"));
    EXPECT_EQ(w.medVf->text().trimmed(), QStringLiteral("3.7"));
    EXPECT_EQ(w.medVkm->text().trimmed(), QStringLiteral("6.0"));
    EXPECT_EQ(w.stInclIni->text(), QStringLiteral("00.0"));
    EXPECT_TRUE(w.MedIf->isEnabled());
    EXPECT_EQ(w.cbTempoDesejado->currentText(), QStringLiteral("10 min."));
    EXPECT_EQ(w.stgProgresso->rowCount(), 15);
    EXPECT_EQ(Cell(w.stgProgresso, 0, 0), QStringLiteral("01"));
    EXPECT_EQ(Cell(w.stgProgresso, 14, 0), QStringLiteral("15"));
    // The tenth row already holds the final speed of 3.7.
    EXPECT_EQ(Cell(w.stgProgresso, 9, 1), QStringLiteral(" 3.7"));
    // Values set on opening do not count as a change.
    EXPECT_FALSE(w.Changed());
    MaybeSave(w, QStringLiteral("rampa2-walking"));
}

TEST_F(RampPlannerTest, FixedRampOpensRunningAboveTarget47) {
    // Traditional, man of 20: (60 - 11) × 1.11 = 54.39: running from 5.0 MPH.
    TfrmRampa2 w(Ctx({false, 20, 180, 70}));
    EXPECT_TRUE(w.rbCorrida->isChecked());
    // Running leaves the final-grade box disabled.
    EXPECT_FALSE(w.MedIf->isEnabled());
    EXPECT_EQ(w.medVi->text().trimmed(), QStringLiteral("5.0"));
    EXPECT_EQ(w.medVikm->text().trimmed(), QStringLiteral("8.0"));
    EXPECT_EQ(w.Inputs().exercise, RampExercise::Running);
    // The final speed comes from the target minus 3.5, times the factor: 50.89 × 0.18643 ≈ 9.49
    // MPH.
    EXPECT_NEAR(w.Inputs().vf, (54.39 - 3.5) * 0.18642803877703207, 1e-9);
    MaybeSave(w, QStringLiteral("rampa2-running"));
}

TEST_F(RampPlannerTest, AtualizarRefusesAndPlans) {
    TfrmRampa2 w(Ctx({false, 20, 180, 70}));
    // Typing marks the plan as changed until an Update succeeds.
    Type(w.medVO2des, QStringLiteral("30"));
    EXPECT_TRUE(w.Changed());
    // A running target of 30 is refused with text 570; switching to walking then resets the
    // initial speed to 1.7.
    EXPECT_FALSE(w.Update());
    EXPECT_EQ(errors.Errors().last(), PortugueseTexts().Text(570));
    w.rbCaminhada->click();
    EXPECT_EQ(w.medVi->text().trimmed(), QStringLiteral("1.7"));
    Type(w.medVO2des, QStringLiteral("60"));
    // A walking target of 60 is refused with text 571.
    EXPECT_FALSE(w.Update());
    EXPECT_EQ(errors.Errors().last(), PortugueseTexts().Text(571));
    // An initial speed under 1.0 MPH is said, not silently left unplanned.
    Type(w.medVO2des, QStringLiteral("30"));
    Type(w.medVi, QStringLiteral("0.8"));
    EXPECT_EQ(w.medVikm->text().trimmed(), QStringLiteral("1.3")) << "the km/h box follows";
    EXPECT_FALSE(w.Update());
    EXPECT_EQ(errors.Errors().last(), QStringLiteral("Use Vel. Inicial >= 1.0 MPH"));
    Type(w.medVi, QStringLiteral("1.7"));
    ASSERT_TRUE(w.Update());
    EXPECT_FALSE(w.Changed());
    // (30 − 3.5 − 9.93) / 1.786 ≈ 9.28 %, which the grade box shows as 9.3.
    EXPECT_NEAR(w.Inputs().gradeFinal, (30 - 3.5 - 2.68278645 * 3.7) / (0.482805 * 3.7), 1e-9);
    EXPECT_EQ(w.MedIf->text().trimmed(), QStringLiteral("9.3"));
    EXPECT_EQ(Cell(w.stgProgresso, 0, 1), QStringLiteral(" 1.9"));
    EXPECT_EQ(Cell(w.stgProgresso, 0, 2), QStringLiteral(" 1.0"));
}

TEST_F(RampPlannerTest, WalkingFinalSpeedGivesTheTarget) {
    TfrmRampa2 w(Ctx({false, 60, 170, 80}));
    Type(w.MedIf, QStringLiteral("5.0"));
    EXPECT_EQ(w.medVO2des->text().trimmed(), QStringLiteral("22.36"));  // 3.5 + 2.6828·3.7 + 0.4828·3.7·5
    Type(w.medVkm, QStringLiteral("8.0"));                              // km/h typed: 4.97 MPH
    EXPECT_EQ(w.medVf->text().trimmed(), QStringLiteral("5.0"));
}

TEST_F(RampPlannerTest, FormulaRefusalsFallBackToTraditional) {
    // For age 16 the traditional rule gives (60 − 0.55 × 16) × 1.11 = 56.83, the same rule that
    // turns age 60 into (60 − 33) × 1.11.
    TfrmRampa2 w(Ctx({false, 16, 170, 60}));
    w.cbFormulaVO2Prev->setCurrentIndex(static_cast<int>(Vo2Formula::Wasserman));
    // A refused formula clears the selection and keeps the traditional prediction.
    EXPECT_EQ(errors.Errors().last(), QStringLiteral("Esta fórmula não se aplica para menores"));
    EXPECT_EQ(w.cbFormulaVO2Prev->currentIndex(), -1);
    EXPECT_EQ(w.stVO2Prev->text(), QStringLiteral("56.83"));
    w.cbFormulaVO2Prev->setCurrentIndex(static_cast<int>(Vo2Formula::Cooper));
    EXPECT_EQ(w.stVO2Prev->text(), QStringLiteral("47.74"));
    // With the other body flag and age 40, Cooper is refused for adults, just as Wasserman was
    // refused for the minor.
    TfrmRampa2 adult(Ctx({true, 40, 162, 60}));
    adult.cbFormulaVO2Prev->setCurrentIndex(static_cast<int>(Vo2Formula::Cooper));
    EXPECT_EQ(errors.Errors().last(), QStringLiteral("Esta fórmula não se aplica para adultos"));
    adult.cbFormulaVO2Prev->setCurrentIndex(static_cast<int>(Vo2Formula::Jones2));
    EXPECT_EQ(adult.stVO2Prev->text(), QStringLiteral("34.00"));
    // Restaurar Previsto: the target of the formula chosen, 10 minutes.
    adult.cbTempoDesejado->setCurrentIndex(0);
    adult.Restore();
    EXPECT_EQ(adult.medVO2des->text().trimmed(), QStringLiteral("34.00"));
    EXPECT_EQ(adult.cbTempoDesejado->currentText(), QStringLiteral("10 min."));
}

TEST_F(RampPlannerTest, IniciarTesteAsksAboutAChangedPlan) {
    TfrmRampa2 w(Ctx({false, 60, 170, 80}));
    w.show();
    Type(w.medVO2des, QStringLiteral("25"));
    // The recording display answers each question from this queue.
    errors.answers = {Answer::Yes};
    // The changed plan makes Iniciar ask with text 572; answering Yes plans it and keeps the
    // window open.
    w.btIniciar->click();
    EXPECT_TRUE(w.isVisible()) << "Yes plans and keeps the window open";
    EXPECT_FALSE(w.Changed());
    EXPECT_DOUBLE_EQ(w.Inputs().targetVo2, 25);
    ASSERT_FALSE(errors.Entries().empty());
    EXPECT_EQ(errors.Entries().back().text, PortugueseTexts().Text(572));
    // With nothing changed any more, the second click accepts the dialog.
    w.btIniciar->click();
    EXPECT_EQ(w.result(), int(QDialog::Accepted));
    // Closed with a change not planned, No: the plan shown is kept.
    TfrmRampa2 other(Ctx({false, 60, 170, 80}));
    other.show();
    Type(other.medVO2des, QStringLiteral("40"));
    errors.answers = {Answer::No};
    // Closing with a changed plan also asks; answering No keeps the plan shown and rejects the
    // dialog.
    other.close();
    EXPECT_EQ(other.result(), int(QDialog::Rejected));
}

TEST_F(RampPlannerTest, EarlierPlanOpensFromTheHeader) {
    RampPlannerContext ctx = Ctx({false, 60, 170, 80});
    RampInputs earlier;
    earlier.kind = RampKind::Fixed;
    earlier.exercise = RampExercise::Running;
    earlier.vi = 4.0;
    earlier.vf = 8.0;
    earlier.minutes = 12;
    earlier.targetVo2 = 46.5;
    ctx.earlier = earlier;
    // The earlier plan overrides the predicted target, the 10-minute time and the choice of
    // walking.
    TfrmRampa2 w(ctx);
    EXPECT_EQ(w.medVO2des->text().trimmed(), QStringLiteral("46.50"));
    EXPECT_EQ(w.cbTempoDesejado->currentText(), QStringLiteral("12 min."));
    EXPECT_TRUE(w.rbCorrida->isChecked());
    EXPECT_EQ(w.medVi->text().trimmed(), QStringLiteral("4.0"));
}

TEST_F(RampPlannerTest, FreeRampPlansFromSpeedsAndGrades) {
    // With kmh set, speeds in the grid and boxes appear in km/h.
    TfrmRampaLiv w(Ctx({false, 60, 170, 80}, 0, true));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Protocolo de Rampa Livre"));
    EXPECT_EQ(w.medIi->text().trimmed(), QStringLiteral("0.0"));
    // (29.97 - 13.4) × 0.5599… = 9.28 %.
    EXPECT_EQ(w.MedIf->text().trimmed(), QStringLiteral("9.3"));
    EXPECT_EQ(w.stgProgresso->horizontalHeaderItem(1)->text(), QStringLiteral("Vel(km/h)"));
    EXPECT_EQ(Cell(w.stgProgresso, 9, 1), QStringLiteral(" 6.0"));  // 3.7 MPH in km/h
    // The final VO2 box shows FreeRampVo2 of the final speed, 3.7 MPH, and the final grade, five
    // places wide with two decimals.
    EXPECT_EQ(w.stVO2Final->text(), QStringLiteral("%1").arg(FreeRampVo2(3.7, w.Inputs().gradeFinal), 5, 'f', 2));
    MaybeSave(w, QStringLiteral("rampaliv-kmh"));
    Type(w.medVi, QStringLiteral("0.5"));
    // The free ramp refuses the same initial speeds below 1.0 MPH.
    EXPECT_FALSE(w.Update());
    EXPECT_EQ(errors.Errors().last(), QStringLiteral("Use Vel. Inicial >= 1.0 MPH"));
    Type(w.medVi, QStringLiteral("2.0"));
    Type(w.medIi, QStringLiteral("2.0"));
    Type(w.MedIf, QStringLiteral("12.0"));
    ASSERT_TRUE(w.Update());
    // Going from 2.0 % toward 12.0 %, the first row's grade is 3.0.
    EXPECT_EQ(Cell(w.stgProgresso, 0, 2), QStringLiteral(" 3.0"));
    EXPECT_EQ(w.stVO2Final->text(), QStringLiteral("%1").arg(FreeRampVo2(3.7, 12), 5, 'f', 2));
}

}  // namespace
}  // namespace zorv
