#pragma once
// TfrmMainZORV88, the main window: menus and toolbar from which every
// function is reached, the clinic logo, the patient search boxes and the
// patient grid, the once-a-second refresh, F1 emergency stop, and the ways
// the program ends.

#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "acquisition/recording.h"
#include "analysis/trend_table.h"
#include "app/exam_setup.h"
#include "exam/exam_session.h"
#include "app/ui/exam_data_windows.h"
#include "app/patient_search.h"
#include "app/ui/patient_dialog.h"
#include "protocols/ui/protocol_editors.h"
#include "lists/reference_lists.h"

class QAction;
class QLabel;
class QLineEdit;
class QTableView;
class QTimer;
class QToolButton;

namespace zorv {

namespace report {
class ReportDocument;
}  // namespace report
class AmplifierConnection;
class ConfigStore;
class LogoView;
class TfrmCamposId;
class PatientListModel;
class TfrmAbrirExame;
class ListEditorDialog;
class RecordingFiles;
class SetupDataWindow;
class TfrmDadosPaciente;
class TfrmDadosEx1;
class TfrmDadosEx2;
class TfrmOutros;
class TfrmDadEx2Dur;
class TfrmExame;
class Workstation;
struct ExamListsContext;

class TfrmMainZORV88 final : public QMainWindow {
  public:
    TfrmMainZORV88(Workstation& ws, const ConfigStore& store, QWidget* parent = nullptr);

    void SetLastExamNumber(const QString& number);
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
    PatientListModel* Model() const { return model_; }
    QTableView* Grid() const { return grid_; }
    // The patient row the operator selected in the grid (0 when none: no row
    // is ever taken for the operator, not even the first).
    std::uint32_t CurrentPatientRow() const;
    int SelectedPatientId() const;  // 0 when none
    // Selects and shows the patient; clears the selection when the patient
    // is not in the list.
    bool SelectPatientId(int idPaciente);
    // Closes, repoints at DirACCESS and reopens the tables when they exist;
    // the grid follows. Keeps the selected patient.
    void ReopenTables();
    // "Criar BD" with the folders typed in the advanced configuration.
    void CreateDatabase(const QString& dirAccess, const QString& dirTrechos);
    // Test seam: the patient dialog; returns its result.
    std::function<int(TfrmPaciente&)> runPatientDialog;
    // Test seam: the advanced configuration dialog (modal by default).
    std::function<void(TfrmCamposId&)> runAdvancedDialog;
    // Test seam: a reference-list editor, set up and ready to show; returns
    // its result (modal by default).
    std::function<int(ListEditorDialog&)> runListEditor;
    // Test seam: the open-exam dialog; returns its result (QDialog::Accepted to open).
    std::function<int(TfrmAbrirExame&)> runOpenExamDialog;
    // Called by btMonit / btECGRep of the patient dialog (exam start).
    std::function<void(int kind)> startExamForPatient;
    // The three exam-start commands: checks, start steps, the loop of
    // windows, the end of the exam or its abandonment.
    void StartExam(ExamKind kind);
    // The maintenance counter the start-up read (exercise test warning).
    void SetMaintenance(const MaintenanceLevels& levels) { maintenance_ = levels; }
    // Test seam: free units of the working disk (default: the system's).
    std::function<std::int64_t()> freeDiskUnits;
    // Test seam: shows a data window (already activated); its QDialog result.
    std::function<int(SetupDataWindow&)> runSetupWindow;
    // Test seam: shows a later window of the exam loop (calculations …);
    // its QDialog result (Accepted = OK).
    std::function<int(QDialog&)> runLoopWindow;
    // The document the resting-ECG results print on (unset: the default printer).
    std::function<std::unique_ptr<report::ReportDocument>()> openResultsReport;
    // Test seam: shows a window of the exam lists (previous, incomplete, the
    // register page); its QDialog result. Unset: modal.
    std::function<int(QDialog&)> runListWindow;
    // The review sequence of the exam in memory in the current set-up mode;
    // true when its last window closed with OK.
    bool RunExamReview();
    // The windows of later issues (recording analysis, measurements,
    // register viewer, results) connect here.
    ExamLoopSteps examSteps;
    // The amplifier link the exam window streams from (main() gives it).
    // Without one the exam window is not available and the exam loop goes
    // straight past it.
    void SetConnection(AmplifierConnection* connection) { connection_ = connection; }
    // Test seam: called once the exam window is shown full-screen, before
    // its loop runs.
    std::function<void(TfrmExame&)> examWindowShown;
    // Test seam: the document a register printed during the exam goes to
    // (default: the system's default printer; nullptr: none).
    std::function<std::unique_ptr<report::ReportDocument>()> openRegisterPrint;
    // Test seam: whether a register printed during the exam finds a printer
    // (default: the system has a default printer).
    std::function<bool()> registerPrinterAvailable;
    // Test seam: the "Salvar como PDF…" chooser for the registers that found
    // no printer (default: the file dialog); empty: cancelled.
    std::function<QString(const QString& fileName)> choosePdfPath;
    const ExamSetupState& Setup() const { return setup_; }
    const ExamRunResult& LastExam() const { return lastExam_; }
    RecordingFiles& Recording() { return *recording_; }
    // The set-up context of the data windows (also for the exam window's "Dados").
    SetupWindowContext& SetupContextForWindows() { return *setupContext_; }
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
    // Runs a change of the grid's rows (reread, filter, order, columns) and
    // puts back what the operator set: the selected patient (by IdPaciente),
    // the scroll position and the column widths.
    void KeepView(const std::function<void()>& change);
    void BuildMenus();
    void BuildCentre();
    void SearchChanged(SearchBox box);
    void UpdateIdPlaceholders();
    void NotYetAvailable();
    // The editor of a reference list (Configurar menu).
    void EditList(ReferenceList list);
    bool TablesReady();
    // Shows the patient dialog (modal, or through the test seam); its result.
    TfrmPaciente::Result RunPatientDialog(TfrmPaciente& dialog);
    // btMonit / btECGRep start the exam for the patient.
    void StartExamAfterPatientDialog(TfrmPaciente::Result how);
    void ShowDatabaseError(const std::exception& e);
    void NewPatient();
    void PatientData();
    void RemovePatientCommand();
    void FirstActivation();
    QString DatabaseFolder() const;
    QString ExamRoot() const;
    // Shows a data window of the set-up; OK or Cancel.
    StepResult RunSetupWindow(SetupDataWindow& window);
    // The four set-up data windows (created on first use) as steps of an
    // exam loop or a review.
    void AddSetupWindowSteps(ExamLoopSteps& steps);
    // The exam window (TfrmExame) on the exam the set-up prepared, full
    // screen and modal until it closes; OK after the last "Fim", Cancel
    // after " volta " from its first phase.
    StepResult RunExamWindow();
    // Saves the exam in the working set (the unsaved-exam question); true when saved.
    bool SaveUnsavedExam();
    void OpenGeneralConfiguration();
    // The protocol editors of the Configurar menu.
    ProtocolEditorContext ProtocolEditors();
    void OpenAdvancedConfiguration(bool firstRun = false);
    void About();
    void Quit();
    // miAnteriores, miSemLaudo and what their windows run.
    void PreviousExams();
    void IncompleteExams();
    std::unique_ptr<ExamListsContext> ListsContext();
    void AfterListCompletion(std::uint32_t recno);
    void ShowRegisterPage(int snapshot);
    // miImprimir: the print dialog on the exam in memory, "Relatório" checked.
    void PrintExamInMemory();
    // miAbrir, miSalvar, miRecuperar.
    void OpenExam();
    void SaveExam();
    void RecoverExam();

    Workstation& ws_;
    const ConfigStore& store_;
    AmplifierConnection* connection_ = nullptr;
    TfrmAbrirExame* abrirExame_ = nullptr;
    std::map<std::string, QAction*> actions_;
    std::map<std::string, QToolButton*> buttons_;
    QLabel* label1_ = nullptr;
    LogoView* logo_ = nullptr;
    QLineEdit* edBusca_[4] = {};
    QTableView* grid_ = nullptr;
    PatientListModel* model_ = nullptr;
    QLabel* pnCount_ = nullptr;
    QTimer* refresh_ = nullptr;
    int refreshCount_ = kRefreshTicks;
    QString filter_;
    bool firstActivation_ = true;
    bool updatingBoxes_ = false;
    bool quitting_ = false;
    int orderColumn_ = -1;  // -1: by IdPaciente
    QString lastFolder_;    // the advanced configuration's last folder chosen
    // The exam set-up: its state, the recording files, the data windows
    // (created once, on first use).
    ExamSetupState setup_;
    ExerciseEnd exerciseEnd_;  // of the exam window this exam showed last
    // The trend table of the run: rebuilt after the exam, on opening an
    // exam, by the register viewer's "Histogramas" and before printing.
    TrendTable trends_;
    ExamRunResult lastExam_;
    // The registers of the exam that found no printer (by number), offered
    // as a PDF at its end; the no-printer message is said once an exam.
    std::vector<int> unprintedRegisters_;
    bool noPrinterSaid_ = false;
    void OfferUnprintedRegisters();
    MaintenanceLevels maintenance_;
    std::unique_ptr<RecordingFiles> recording_;
    std::unique_ptr<SetupWindowContext> setupContext_;
    TfrmDadosPaciente* dadosPaciente_ = nullptr;
    TfrmDadosEx1* dadosEx1_ = nullptr;
    TfrmDadosEx2* dadosEx2_ = nullptr;
    TfrmOutros* outros_ = nullptr;
};

}  // namespace zorv
