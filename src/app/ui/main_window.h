#pragma once
// TfrmMainZORV88, the main window: menus and toolbar from which every
// function is reached, the clinic logo, the patient search boxes and the
// patient grid, the once-a-second refresh, F1 emergency stop, and the ways
// the program ends.

#include <QMainWindow>
#include <functional>
#include <map>

#include "app/patient_search.h"

class QAction;
class QLabel;
class QLineEdit;
class QStandardItemModel;
class QTableView;
class QTimer;
class QToolButton;

namespace zorv {

class AmplifierConnection;
class ConfigStore;
class LogoView;
class Workstation;

class TfrmMainZORV88 final : public QMainWindow {
  public:
    TfrmMainZORV88(Workstation& ws, const ConfigStore& store, QWidget* parent = nullptr);

    void SetLastExamNumber(const QString& number) { lastExamNumber_ = number; }
    // Captions of menus, toolbar, search label and grid titles from the
    // current text table (after activation and after a language change).
    void Recaption();
    // Grid columns 3 and 4 from the optional identification fields.
    void SetOptionalColumns();
    void ReloadLogo();
    // One tick of the 1 s refresh timer; true when the tables were refreshed.
    bool RefreshTick(bool windowActive);
    int RefreshCount() const { return refreshCount_; }
    QString CurrentFilter() const { return filter_; }
    int OrderColumn() const { return orderColumn_; }
    QAction* Action(const char* name) const;

    // Runs a command as its menu item does.
    void Trigger(const char* name);

    static constexpr int kRefreshTicks = 60;

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void BuildMenus();
    void BuildCentre();
    void SearchChanged(SearchBox box);
    void UpdateIdPlaceholders();
    void NotYetAvailable();
    void DatabaseCommand();
    void ExamStart();
    void OpenGeneralConfiguration();
    void OpenAdvancedConfiguration();
    void About();
    void Quit();
    void WriteLastExamNumber();

    Workstation& ws_;
    const ConfigStore& store_;
    QString lastExamNumber_;
    std::map<std::string, QAction*> actions_;
    std::map<std::string, QToolButton*> buttons_;
    QLabel* label1_ = nullptr;
    LogoView* logo_ = nullptr;
    QLineEdit* edBusca_[4] = {};
    QTableView* grid_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QTimer* refresh_ = nullptr;
    int refreshCount_ = kRefreshTicks;
    QString filter_;
    bool firstActivation_ = true;
    bool updatingBoxes_ = false;
    bool quitting_ = false;
    int orderColumn_ = -1;  // -1: by IdPaciente
};

}  // namespace zorv
