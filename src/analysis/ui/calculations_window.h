#pragma once
// TfrmCalculos: the exercise-test calculations form. On opening it runs the
// calculation and shows every result in an editable field beside its
// formula; closing with the advance button stores the (possibly edited)
// fields into ExamResults and asks whether the exam is concluded. The print
// and report buttons call the actions the caller supplies; an action not
// supplied is reported as not available yet.

#include <QDialog>
#include <functional>

#include "analysis/calculations_form.h"
#include "analysis/exercise_parameters.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace zorv {

class ErrorDisplay;
class Sound;
class UiTextTable;

// The conclusion question (678, Yes/No/Cancel) asked when a results form
// advances: through `hook` when the caller supplies one, else in a box over
// `parent` with the buttons in the table's language.
ConclusionAnswer AskConclusionQuestion(
    QWidget* parent, const UiTextTable& texts,
    const std::function<ConclusionAnswer(const QString& caption, const QString& text)>& hook);

// What the form's buttons start. Each runs on the window thread with the
// records already stored where the button says so.
struct CalculosActions {
    std::function<void()> printGraphs;                 // "IMPRIME GRÁFICOS"
    std::function<void()> printResults;                // "IMPRIME RESULTADOS", after TMP\RES.001 is written
    std::function<bool(int page)> standardReportPage;  // standard report page 1-3; true = OK
    std::function<void()> textReport;
    std::function<void()> freeReport;
    // The conclusion question; by default a Yes/No/Cancel message box.
    std::function<ConclusionAnswer(const QString& caption, const QString& text)> askConclusion;
};

struct CalculosContext {
    ExamHeader& header;
    ExamResults& results;
    ExerciseParameters& parameters;  // lives for the whole run
    const UiTextTable& texts;
    ErrorDisplay& errors;
    Sound& sound;
    QString resultsFile;      // host path of TMP\RES.001
    bool reviewMode = false;  // an archived exam opened for viewing
    CalculosActions actions;
};

class TfrmCalculos final : public QDialog {
  public:
    enum class Outcome { Ok, Volta };

    explicit TfrmCalculos(CalculosContext ctx, QWidget* parent = nullptr);

    // "OK" after the advance button, "VOLTA" after the back button (or the
    // window's close box).
    Outcome Result() const { return outcome_; }
    // Reads the fields back into the parameters and the record; false (with
    // a message, nothing stored) when a text cannot be stored.
    bool StoreFormValues();
    CalculationFormValues Values() const;

    QLineEdit* medVO2max;
    QLineEdit* medMETs;
    QLineEdit* medMVO2;
    QLineEdit* edDuploProduto;
    QLineEdit* medDebitoCardiaco;
    QLineEdit* medVariacaoPA;
    QLineEdit* medDeficitCronotropico;
    QLineEdit* medDeficitFuncionalVE;
    QLineEdit* medFAI;
    QLineEdit* medMAI;
    QLineEdit* edGrupoFuncional;
    QLineEdit* edAptidao;
    QLineEdit* edScoreDuke;
    QLineEdit* edScoreVA;
    QLineEdit* edScoreRaxwal;
    QLabel* lbFormVO2max;
    QLabel* lbFormDebitoCardiaco;
    QLabel* lbFormMVO2;
    QLabel* lbFormRaxwal1;
    QLabel* lbFormRaxwal2;
    QPushButton* btImpGraf;
    QPushButton* btImpResult;
    QPushButton* btVolta;
    QPushButton* btAvanca;
    QToolButton* sbtRelatPadrao;
    QToolButton* sbtRelatTexto;
    QToolButton* sbtRelatLivre;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

  private:
    void btAvancaClick();
    void btVoltaClick();
    void btImpGrafClick();
    void btImpResultClick();
    void sbtRelatPadraoClick();
    void sbtRelatTextoClick();
    void sbtRelatLivreClick();
    void NotYetAvailable();
    ConclusionAnswer AskConclusion();
    void Fill(const CalculationFormValues& v);

    CalculosContext ctx_;
    Outcome outcome_ = Outcome::Volta;
};

}  // namespace zorv
