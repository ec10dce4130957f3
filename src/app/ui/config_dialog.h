#pragma once
// TfrmConfig, the general configuration dialog (Configurar / Geral): clinic
// identification, exam, acquisition, printing and language options. Its
// captions come from the current text table each time it is shown; OK
// copies the fields in their fixed order with their side effects and saves.

#include <QDialog>
#include <functional>

#include "config/system_config.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QGroupBox;
class QPushButton;

namespace zorv {

class ConfigStore;
class CurrentUiTexts;
class ErrorDisplay;

// What a confirmed change sets off elsewhere in the program.
struct ConfigDialogHooks {
    std::function<void(int tipoEsteira)> ergometerModelChanged;            // with remote control on
    std::function<void(int criterioY, int jToYOffset)> yCriterionChanged;  // offset -1: unchanged
    std::function<void(int deriv13)> lead13Changed;
    std::function<void()> recaptionMainWindow;
};

class TfrmConfig final : public QDialog {
  public:
    TfrmConfig(SystemConfig& config, const ConfigStore& store, CurrentUiTexts& texts, ErrorDisplay& errors,
               ConfigDialogHooks hooks, QWidget* parent = nullptr);

    // Captions, lists and the current values (what activation does).
    void Activate();
    // The OK handler: copies, side effects, save, re-captioning.
    void btOKClick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QComboBox* Combo(const char* name);
    QLabel* Label(const char* name);

    SystemConfig& config_;
    const ConfigStore& store_;
    CurrentUiTexts& texts_;
    ErrorDisplay& errors_;
    ConfigDialogHooks hooks_;
    QLineEdit* edUsuario_;
    QLineEdit* edIdentificacao_;
    QLineEdit* edEndereco_;
    QGroupBox* gbEsteira_;
    QGroupBox* gbRegAuto_;
    QGroupBox* gbImpressao_;
    QLabel* lbMensagem_;  // the last refusal, beside the form
    QPushButton* btOK_;
    QPushButton* btCancel_;
};

}  // namespace zorv
