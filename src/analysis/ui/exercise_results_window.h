#pragma once
// TfrmResultT: the exercise-test results form. On opening it lays itself
// out for the ergometer and protocol, proposes the test values (see
// analysis/exercise_results.h) and shows them; "OK" ("AVANÇA" in review)
// stores the entries into ExamResults and closes unless the speed is zero;
// "VOLTA" closes without storing.

#include <QDialog>

#include "analysis/exercise_results.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zorv {

class ErrorDisplay;
class Sound;

struct ResultTContext {
    ExamHeader& header;
    ExamResults& results;
    const UiTextTable& texts;
    ErrorDisplay& errors;
    Sound& sound;
    ExerciseResultsOpening opening;
};

class TfrmResultT final : public QDialog {
  public:
    enum class Outcome { Ok, Volta };

    explicit TfrmResultT(ResultTContext ctx, QWidget* parent = nullptr);

    Outcome Result() const { return outcome_; }
    const ExerciseResultsLayout& Layout() const { return layout_; }
    // The entries as the controls hold them.
    ExerciseResultsEntries Entries() const;
    // "OK"/"AVANÇA": stores; false (UiText 538 shown, the speed focused,
    // nothing stored) when the speed is zero.
    bool Advance();

    QLabel* lbVelMax;  // "Carga Máxima:" on a cycle, "Velocidade Máxima:" on a treadmill
    QLabel* lbUnVel;   // "WATTS", "MPH" or "km/h"
    QLineEdit* edCargaMax;
    QLineEdit* medVelMax;
    QLabel* lbIncMax;
    QLineEdit* medIncMax;
    QLabel* lbDuracao;
    QLineEdit* edDurmin;
    QLineEdit* edDurseg;
    QComboBox* cbPreavaliacao;
    QLabel* lbPreavaliacao;  // the fixed pre-evaluation of "Astrand"/"_Balke"
    QLineEdit* edFreqMax;
    QLineEdit* edPSPre;
    QLineEdit* edPSmaxEsf;
    QLineEdit* edSTEsf;
    QGroupBox* gbScores;
    QComboBox* cbAngina;
    QComboBox* cbHICCDig;
    QComboBox* cbHistDor;
    QComboBox* cbDiabetes;
    QComboBox* cbHipercol;
    QComboBox* cbFumo;
    QLabel* lbEstrogeno;
    QComboBox* cbEstrogeno;
    QPushButton* btVolta;
    QPushButton* btAvanca;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

  private:
    void Show(const ExerciseResultsEntries& e);
    QLineEdit* FieldFor(const QString& name) const;

    ResultTContext ctx_;
    ExerciseResultsLayout layout_;
    Outcome outcome_ = Outcome::Volta;
    QWidget* speedRow_ = nullptr;
    QWidget* gradeRow_ = nullptr;
    QWidget* durationRow_ = nullptr;
};

}  // namespace zorv
