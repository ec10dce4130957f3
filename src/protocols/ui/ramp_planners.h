#pragma once
// The ramp planners of the exam set-up: TfrmRampa2 ("RAMPA", planned from a
// target VO2) and TfrmRampaLiv ("RAMPA LIVRE", planned from initial and
// final speed and grade). Both show the predicted VO2 by the chosen
// formula, the speeds in MPH and km/h, the duration and the 15-minute plan;
// "Atualizar" plans, "Restaurar Previsto" goes back to the opening values,
// "Iniciar Teste" closes with OK. A changed plan not planned again is asked
// about (UiText 572) before the window closes.

#include <QDialog>
#include <optional>

#include "common/error_display.h"
#include "common/ui_text.h"
#include "protocols/ramp_planner.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace zorv {

struct RampPlannerContext {
    const UiTextTable& texts;
    ErrorDisplay& errors;
    int model = 0;     // SystemConfig.TipoEsteira
    bool kmh = false;  // the grid's speeds in km/h
    PatientBody body;  // sex, age, height and weight of the header
    // An earlier plan of this exam (the header holds a target VO2): the
    // window opens with it instead of the predicted defaults.
    std::optional<RampInputs> earlier;
};

// What the two windows share: the predicted VO2 and its formula, the speed
// boxes, the duration, the grid and the three buttons.
class RampPlannerBase : public QDialog {
    Q_OBJECT
  public:
    // The inputs of the last plan ("Iniciar Teste" returns them).
    const RampInputs& Inputs() const { return in_; }
    const RampPlan& Plan() const { return plan_; }
    bool Changed() const { return changed_; }
    const PredictedVo2& Predicted() const { return predicted_; }

    QComboBox* cbFormulaVO2Prev = nullptr;
    QLabel* stVO2Prev = nullptr;
    QLabel* stMetPrev = nullptr;
    QLineEdit* medVi = nullptr;
    QLineEdit* medVikm = nullptr;
    QLineEdit* medVf = nullptr;
    QLineEdit* medVkm = nullptr;
    QLineEdit* MedIf = nullptr;
    QComboBox* cbTempoDesejado = nullptr;
    QTableWidget* stgProgresso = nullptr;
    QPushButton* btRestaurar = nullptr;
    QPushButton* btAtualizar = nullptr;
    QPushButton* btIniciar = nullptr;

    // "Atualizar": true when the inputs planned (a refusal is shown).
    bool Update();
    // "Restaurar Previsto".
    void Restore();
    // "Iniciar Teste": with a changed plan asks UiText 572 (Yes plans and
    // keeps the window open); otherwise closes with OK.
    void StartTest();
    // Esc or the close box: with a changed plan asks UiText 572 (Yes plans
    // and keeps the window open); otherwise closes without a plan.
    void reject() override;

  protected:
    RampPlannerBase(const RampPlannerContext& ctx, RampKind kind, QWidget* parent);
    void closeEvent(QCloseEvent* event) override;

    // The groups the subclass places.
    QGroupBox* SpeedGroup();
    QGroupBox* ProgressGroup();
    QWidget* DurationRow();
    QWidget* ButtonRow();
    void LayOut(QWidget* first, QWidget* second, QWidget* initialGrade);
    QWidget* FormulaRow();
    QWidget* PredictedRow();
    // Reads the boxes into `in`; shows the inputs in the boxes.
    virtual void ReadBoxes(RampInputs& in) const;
    virtual void ShowBoxes();
    // Plans `in` (its refusal shown); true when it planned.
    virtual bool PlanInputs(RampInputs& in) = 0;
    virtual void ShowResults() {}
    void ShowPlan();
    void MarkChanged();
    void FormulaChosen();
    RampInputs Opening() const;
    QString Fmt(const char* format, double v) const;
    double Box(const QLineEdit* box) const;
    void SpeedTyped(QLineEdit* mph, QLineEdit* kmh, bool fromKmh);
    void ShowError(const QString& text, QWidget* focus);

    RampPlannerContext ctx_;
    RampKind kind_;
    RampInputs in_;
    RampPlan plan_;
    PredictedVo2 predicted_;
    bool changed_ = false;
    bool filling_ = false;
    bool closingOk_ = false;
};

class TfrmRampa2 final : public RampPlannerBase {
    Q_OBJECT
  public:
    TfrmRampa2(const RampPlannerContext& ctx, QWidget* parent = nullptr);

    QLineEdit* medVO2des = nullptr;
    QLineEdit* medMET = nullptr;
    QRadioButton* rbCaminhada = nullptr;
    QRadioButton* rbCorrida = nullptr;
    QLabel* stInclIni = nullptr;

  private:
    void ReadBoxes(RampInputs& in) const override;
    void ShowBoxes() override;
    bool PlanInputs(RampInputs& in) override;
    void ExerciseChosen();
    void WalkingFinalTyped();
    QGroupBox* rgTipoExercicio_ = nullptr;
    QButtonGroup* exercise_ = nullptr;
};

class TfrmRampaLiv final : public RampPlannerBase {
    Q_OBJECT
  public:
    TfrmRampaLiv(const RampPlannerContext& ctx, QWidget* parent = nullptr);

    QLineEdit* medIi = nullptr;
    QLabel* stVO2Final = nullptr;
    QLabel* stMetFinal = nullptr;

  private:
    void ReadBoxes(RampInputs& in) const override;
    void ShowBoxes() override;
    bool PlanInputs(RampInputs& in) override;
    void ShowResults() override;
};

// Opens the planner of `protocol` ("RAMPA LIVRE": the free one); the
// inputs of the plan when it closed with "Iniciar Teste".
std::optional<RampInputs> RunRampPlanner(const RampPlannerContext& ctx, bool free, QWidget* parent);

}  // namespace zorv
