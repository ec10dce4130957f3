#pragma once
// TfrmCamposId, the advanced configuration dialog (Configurar / Avançado...):
// the captions of the three optional patient fields, the exam and database
// folders, remote monitoring and the logo. Folders are checked before the
// dialog may close with OK.

#include <QDialog>
#include <functional>

#include "config/system_config.h"
#include "common/ui/logo_view.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zorv {

class CurrentUiTexts;
class ErrorDisplay;
class UiTextTable;
class PathMap;

struct CamposIdHooks {
    std::function<void()> beforeOpen;               // clear the exam table's master link
    std::function<void(bool accepted)> afterClose;  // relink; with OK: reload logo, retitle, reopen tables
    // "Criar BD", after the operator confirmed and both folder texts passed
    // the check: the database folder and exam folder root as typed.
    std::function<void(const QString& dirAccess, const QString& dirTrechos)> createDatabase;
    // Folder and picture choosers; the defaults open Qt's dialogs. Tests
    // replace them. The folder chooser starts at a host folder and returns
    // the host folder chosen ("" when cancelled).
    std::function<QString(const QString& title, const QString& startHost)> chooseFolder;
    std::function<QString(const QString& title, const QString& current, const QString& filter)> chooseLogo;
    // Where the last folder chosen is kept between openings of the dialog
    // (Windows form; the program's copy lives as long as the main window).
    // Without it the dialog keeps its own.
    QString* lastFolder = nullptr;
    // The allowed stations of remote monitoring ("Estações..." and choosing
    // "Sim" while none is listed); the default opens TfrmEstacoes.
    std::function<void()> editStations;
};

// A folder text the dialog accepts: not empty, none of * ? " < > |.
bool IsAcceptableFolderText(const QString& folder);
// What the logo preview says in place of a logo it cannot show.
QString LogoNoticeText(const UiTextTable& texts, LogoProblem problem, const QString& path, const QString& detail);

class TfrmCamposId final : public QDialog {
  public:
    TfrmCamposId(SystemConfig& config, const ConfigStore& store, const PathMap& paths, CurrentUiTexts& texts,
                 ErrorDisplay& errors, CamposIdHooks hooks, QWidget* parent = nullptr);

    void Activate();
    // First run without a database: "Criar BD" gets the focus and a one-line
    // hint is shown above the buttons.
    void ShowFirstRunHint();
    // Validates the folders; on success copies, saves and accepts.
    bool btOKClick();
    // "Criar BD": asks, validates the folders, runs the hook.
    void btCriarBDClick();
    void ChooseFolder(QLineEdit* box);
    void ChooseLogo();
    void ShowLogo(const QString& windowsPath);
    void EditStations();

    // The classic three entries first, then every picture kind the logo view draws.
    static constexpr const char* kLogoFilter =
        "All (*.bmp;*.wmf)|*.bmp;*.wmf|Bitmaps (*.bmp)|*.bmp|Metafiles (*.wmf)|*.wmf|"
        "All pictures (*.bmp;*.wmf;*.emf;*.png;*.jpg;*.jpeg)|*.bmp;*.wmf;*.emf;*.png;*.jpg;*.jpeg|"
        "Enhanced metafiles (*.emf)|*.emf|PNG (*.png)|*.png|JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg";

  private:
    bool FoldersValid();

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    SystemConfig& config_;
    const ConfigStore& store_;
    const PathMap& paths_;
    CurrentUiTexts& texts_;
    ErrorDisplay& errors_;
    CamposIdHooks hooks_;
    QLineEdit* edCampo_[3];
    QLineEdit* edDirDefaultTrechos_;
    QLineEdit* edDirACCESS_;
    QComboBox* cbServTCP_;
    QPushButton* btEstacoes_ = nullptr;
    LogoView* logo_;
    QPushButton* btOK_;
    QPushButton* btCancel_;
    QPushButton* btCriarBD_;
    QLabel* lbDica_ = nullptr;
    QLabel* lbMensagem_ = nullptr;  // the last refusal, beside the form
    void Say(const QString& message);
    // The last folder chosen, in Windows form (the chooser starts there).
    QString lastFolder_ = QStringLiteral("C:\\");
    bool opened_ = false;
};

}  // namespace zorv
