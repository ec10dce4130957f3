#pragma once
// TfrmPaciente: the patient dialog for a new patient and for editing the
// current one. Every closing button but Cancel validates first, copying the
// boxes into the exam header as it goes; a failed check keeps it open.

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zorv {

class CurrentUiTexts;
class ErrorDisplay;
struct ExamHeader;
struct SystemConfig;

// A date typed as d/m/yyyy (blanks or mask place-holders where digits are
// missing) with day and month padded to two digits: "1_/2_/1980" gives
// "01/02/1980". Other text comes back unchanged.
QString PadMaskDate(const QString& text);

class TfrmPaciente final : public QDialog {
  public:
    enum class Result { Cancel, Ok, Monit, EcgRep, Altera };

    // nameTaken: for a new patient, whether a row with a valid key already
    // has this name (ignoring case); the table's filter plays no part.
    TfrmPaciente(ExamHeader& header, const SystemConfig& config, CurrentUiTexts& texts, ErrorDisplay& errors,
                 bool editing, std::function<bool(const QString&)> nameTaken, QWidget* parent = nullptr);
    ~TfrmPaciente() override;

    Result result() const { return result_; }
    // The closing buttons, as their clicks run them (tests call these).
    bool Close(Result how);
    // Leaving the name box: fills an empty surname from the name and, for a
    // new patient, says at once beside the form when the name is taken.
    void NameLeft();
    // Shows the patient fields of the header in the boxes (a new patient's
    // dialog opened again with what was typed before).
    void ShowHeaderFields();
    // The message shown beside the form ("" when none).
    QString InlineMessage() const;
    QLineEdit* Box(const char* objectName) const;
    QComboBox* SexList() const { return cbSexo_; }

  private:
    bool Validate();
    void Load(bool fromHeader);
    void Fail(const QString& message, QWidget* focus, bool box = false);

    ExamHeader& header_;
    const SystemConfig& config_;
    CurrentUiTexts& texts_;
    ErrorDisplay& errors_;
    bool editing_;
    std::function<bool(const QString&)> nameTaken_;
    Result result_ = Result::Cancel;
    QLineEdit* edPaciente_ = nullptr;
    QLineEdit* edSobrenome_ = nullptr;
    QComboBox* cbSexo_ = nullptr;
    QLineEdit* medDataNasc_ = nullptr;
    QLineEdit* medDataCadastro_ = nullptr;
    QLabel* lbMensagem_ = nullptr;
};

}  // namespace zorv
