#pragma once
// TfrmResultR: the resting-ECG results form: intervals, axes, rhythm,
// pressure, rate, conclusions (with phrases) and the responsible physician.
// "OK" ("AVANÇA" in review) stores, checks the physician (UiText 679) and
// asks whether the exam is concluded (UiText 678); "VOLTA" closes without
// storing; "IMPRIME" stores, writes the records and prints the report;
// "Rel. Livre" stores and opens the free-format report.

#include <QDialog>
#include <QPlainTextEdit>
#include <QStringList>
#include <functional>
#include <optional>

#include "analysis/calculations_form.h"
#include "analysis/resting_results.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QAbstractItemModel;

namespace zorv {

class ErrorDisplay;
class Sound;
class UiTextTable;

struct ResultRActions {
    // The phrase of an identifier (already upper-cased); nullopt when the
    // name is reserved or its file cannot be read.
    std::function<std::optional<QString>(const QString& id)> readPhrase;
    // "Buscar": the phrase finder; the chosen identifier, nullopt when cancelled.
    std::function<std::optional<QString>()> findPhrase;
    // "IMPRIME", after the records were written.
    std::function<void()> printReport;
    // "Rel. Livre", after TipoRelatorio was set to the free format.
    std::function<void()> freeReport;
    // The conclusion question; by default a Yes/No/Cancel message box.
    std::function<ConclusionAnswer(const QString& caption, const QString& text)> askConclusion;
};

struct ResultRContext {
    ExamHeader& header;
    ExamResults& results;
    const UiTextTable& texts;
    ErrorDisplay& errors;
    Sound& sound;
    int modoFrase = 0;                      // SystemConfig.ModoFrase
    bool reviewMode = false;
    QAbstractItemModel* responsibles = nullptr;  // RESPONS.TXT
    QAbstractItemModel* rhythms = nullptr;       // the built-in rhythms and RITMOS.TXT
    QStringList phraseFavourites;                // C:\ZORVDAT\CONCLCOM.LST
    QString headerFile;                          // host path of TMP\ROS.001
    QString resultsFile;                         // host path of TMP\RES.001
    ResultRActions actions;
};

// The conclusions memo: Enter refused with a short beep once it holds 6
// lines; UiText 532 on a key pressed while it holds more.
class ConclusionsMemo final : public QPlainTextEdit {
  public:
    ConclusionsMemo(ResultRContext& ctx, QWidget* parent);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Limit();
    ResultRContext& ctx_;
    bool limiting_ = false;
};

class TfrmResultR final : public QDialog {
  public:
    enum class Outcome { Ok, Volta };

    explicit TfrmResultR(ResultRContext ctx, QWidget* parent = nullptr);

    Outcome Result() const { return outcome_; }
    RestingResultsEntries Entries() const;
    void Show(const RestingResultsEntries& e);
    // "OK"/"AVANÇA": true when the form closes.
    bool Advance();
    // "Ler" on the identifier typed or chosen.
    void ReadPhrase(const QString& id);

    QLineEdit* edSegmentoP;
    QLineEdit* edSegmentoPR;
    QLineEdit* edSegmentoQRS;
    QLineEdit* edSegmentoQT;
    QLineEdit* edSAP;
    QLineEdit* edSAQRS;
    QComboBox* cbRitmo;
    QLineEdit* edPS;
    QLineEdit* edPD;
    QLineEdit* edFrequencia;
    ConclusionsMemo* mmConCom;
    QComboBox* cbFrase;
    QPushButton* btLeFrase;
    QPushButton* btBusca;
    QComboBox* cbResponsavel;
    QPushButton* btImprime;
    QPushButton* btRelLivre;
    QPushButton* btCancel;
    QPushButton* btOK;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

  private:
    bool Store();
    void Print();
    void FreeReport();
    ConclusionAnswer AskConclusion();

    ResultRContext ctx_;
    Outcome outcome_ = Outcome::Volta;
    QList<QGroupBox*> groups_;
};

}  // namespace zorv
