// The main window's exam commands: the exam start with its set-up windows,
// the exam window on the live link, the results steps, the print and save
// at the end, and the registers that found no printer.
#include "app/ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QPrinter>
#include <QPrinterInfo>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <span>

#include "acquisition/leads.h"
#include "exam/ui/exam_window_run.h"
#include "exam/ui/exam_window.h"
#include "app/exam_window_start.h"
#include "app/remote_status.h"
#include "exam/exam_records_port.h"
#include "report/exam_prints.h"
#include "app/emergency_stop.h"
#include "app/exam_records.h"
#include "app/unsaved_exam.h"
#include "acquisition/recording.h"
#include "app/ui/recording_step.h"
#include "app/ui/results_steps.h"
#include "app/ui/trend_steps.h"
#include "app/startup.h"
#include "app/ui/exam_data_windows.h"
#include "app/ui/open_exam_dialog.h"
#include "archive/review_sequence.h"
#include "config/system_config.h"
#include "app/ui/campos_id_dialog.h"
#include "app/ui/config_dialog.h"
#include "common/ui/dialog_texts.h"
#include "common/ui/logo_view.h"
#include "app/ui/patient_dialog.h"
#include "app/workstation.h"
#include "archive/patient_list_model.h"
#include "archive/patient_records.h"
#include "common/error_display.h"
#include "common/record_file.h"
#include "lists/ui/list_editors.h"
#include "report/ui/print_dialog.h"

Q_LOGGING_CATEGORY(zorvExamWindow, "zorv.exam")

namespace zorv {
namespace {

// Ends a modal loop when the window it watches is hidden (closed), however
// it was closed.
class HiddenWatcher final : public QObject {
  public:
    HiddenWatcher(QWidget& watched, QEventLoop& loop) : loop_(loop) { watched.installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide) loop_.quit();
        return QObject::eventFilter(watched, event);
    }

  private:
    QEventLoop& loop_;
};

}  // namespace

void TfrmMainZORV88::StartExamAfterPatientDialog(TfrmPaciente::Result how) {
    if (!startExamForPatient) return;
    if (how == TfrmPaciente::Result::Monit) startExamForPatient(kExerciseTest);
    if (how == TfrmPaciente::Result::EcgRep) startExamForPatient(kRestingEcg);
}

void TfrmMainZORV88::AddSetupWindowSteps(ExamLoopSteps& steps) {
    if (!dadosPaciente_) {
        SetupWindowContext& ctx = *setupContext_;
        dadosPaciente_ = new TfrmDadosPaciente(ctx, this);
        dadosEx1_ = new TfrmDadosEx1(ctx, this);
        dadosEx2_ = new TfrmDadosEx2(ctx, this);
        outros_ = new TfrmOutros(ctx, this);
    }
    steps.windows[ReviewStep::DadosPaciente] = [this] {
        dadosPaciente_->Activate();
        return RunSetupWindow(*dadosPaciente_);
    };
    steps.windows[ReviewStep::DadosEx1] = [this] {
        dadosEx1_->Activate();
        return RunSetupWindow(*dadosEx1_);
    };
    steps.windows[ReviewStep::DadosEx2] = [this] {
        dadosEx2_->Activate();
        return RunSetupWindow(*dadosEx2_);
    };
    steps.windows[ReviewStep::Outros] = [this] {
        outros_->Activate();
        return RunSetupWindow(*outros_);
    };
}

StepResult TfrmMainZORV88::RunSetupWindow(SetupDataWindow& window) {
    const int result = runSetupWindow ? runSetupWindow(window) : window.exec();
    return result == QDialog::Accepted ? StepResult::Ok : StepResult::Cancel;
}

bool TfrmMainZORV88::SaveUnsavedExam() {
    const SaveOutcome saved = SaveExamCommand(ws_);
    ReopenTables();
    return saved == SaveOutcome::Saved || saved == SaveOutcome::SavedNotInDatabase;
}

void TfrmMainZORV88::StartExam(ExamKind kind) {
    // A finished exam still only in the working set is saved, discarded or
    // kept (the start is cancelled) before the start clears it.
    if (!ResolveUnsavedExam(ws_, UnsavedExamMoment::NewExamStart, [this] { return SaveUnsavedExam(); })) return;
    unprintedRegisters_.clear();
    noPrinterSaid_ = false;
    ExamStartFacts facts;
    facts.freeUnits = freeDiskUnits ? freeDiskUnits() : WorkingDiskFreeUnits(ws_.paths.StartDir());
    facts.programRunning = ws_.link.programRunning.load() && ws_.link.linkOpen.load();
    // With the patient database in use the exam needs a registered patient
    // selected in the list; without it the exam runs without a key.
    facts.databaseInUse = ws_.db.TableExists();
    if (facts.databaseInUse && !ws_.db.IsOpen()) ReopenTables();
    facts.selectedPatientId = facts.databaseInUse ? SelectedPatientId() : 0;
    const std::uint32_t row = CurrentPatientRow();

    ExamLoopSteps steps = examSteps;
    AddSetupWindowSteps(steps);
    // The exam window, on the live link; without a link it is passed over.
    if (connection_) steps.windows[ReviewStep::Exame] = [this] { return RunExamWindow(); };
    // The results forms and the calculations, created for each opening on
    // the records in memory; their proposals are made once per exam.
    exerciseEnd_ = ExerciseEnd{};
    ResultsProposalMemo proposals;
    const ResultsStepsContext results{ws_, setup_, exerciseEnd_, proposals, this, runLoopWindow, openResultsReport};
    AddResultsSteps(steps, results);
    AddRecordingStep(steps, results);
    AddTrendSteps(steps, results, trends_);
    ExamEndHooks end;
    end.printDialog = [this] {
        const auto files = report::FindExamFiles(ws_.paths.WorkingSet());
        if (!files) return;
        BuildWorkstationTrends(ws_, trends_);
        report::PrintDialogInput input;
        input.files = *files;
        input.header = ws_.header;
        input.results = ws_.results;
        input.settings = report::SettingsFromConfig(ws_.config, ws_.paths);
        input.reportChecked = false;
        report::TfrmImpExame dialog(input, ws_.services.errors, ws_.texts, nullptr, this);
        dialog.exec();
    };
    end.save = [this] {
        const SaveOutcome saved = SaveExamCommand(ws_);
        ReopenTables();
        // Files left behind in TMP (said once by the save) are not a saved exam.
        return (saved == SaveOutcome::Saved || saved == SaveOutcome::SavedNotInDatabase) &&
               ws_.archive.lastSaveCopyFailures == 0;
    };
    ExamStartEnvironment env{*recording_, maintenance_, QDateTime::currentDateTime(), {}};
    lastExam_ = RunExam(
        ws_, kind, facts, setup_, env, [this, row] { ws_.db.LoadPatient(row, ws_.header); }, steps, end);
    if (lastExam_.outcome == ExamRunOutcome::Finished) {
        OfferUnprintedRegisters();
        ResolveUnsavedExam(ws_, UnsavedExamMoment::ExamEnded, [this] { return SaveUnsavedExam(); });
    }
    unprintedRegisters_.clear();
}

// The registers that found no printer during the exam, as the exam would
// have printed them, into a PDF file the operator chooses.
void TfrmMainZORV88::OfferUnprintedRegisters() {
    if (unprintedRegisters_.empty()) return;
    const std::vector<int> registers = unprintedRegisters_;
    ErrorDisplay& errors = ws_.services.errors;
    if (errors.Ask(ws_.texts.Text(47), UnprintedRegistersQuestionText(ws_.texts, static_cast<int>(registers.size()))) !=
        Answer::Yes)
        return;
    // The exam number names the file; only its digits and letters.
    QString name;
    for (const QChar c : FieldText(ws_.header.ExameN).trimmed())
        if (c.isLetterOrNumber()) name += c;
    const QString fileName = (name.isEmpty() ? QStringLiteral("registros") : name + QStringLiteral("-registros")) +
                             QStringLiteral(".pdf");
    const QString path = choosePdfPath ? choosePdfPath(fileName) : report::ChoosePdfPath(this, fileName);
    if (path.isEmpty()) return;
    report::PrintJobInput in;
    in.files.folder = ws_.paths.WorkingSet();
    in.files.workingSet = true;
    in.header = ws_.header;
    in.results = ws_.results;
    in.registers = registers;
    if (report::WriteJobPdf(path, report::SettingsFromConfig(ws_.config, ws_.paths), in, errors, ws_.texts, nullptr,
                            this))
        qCInfo(zorvExamWindow) << registers.size() << "registers not printed during the exam saved as" << path;
}

StepResult TfrmMainZORV88::RunExamWindow() {
    ErrorDisplay& errors = ws_.services.errors;
    // The register prints while the exam goes on (when so configured), on
    // the default printer. Without one the clinic is told when the window
    // opens, and the registers it could not print are offered as a PDF at
    // the end of the exam.
    report::ExamRegisterPrints prints(
        report::SettingsFromConfig(ws_.config, ws_.paths), ws_.header, ws_.texts,
        [this]() -> std::unique_ptr<report::ReportDocument> {
            std::unique_ptr<report::ReportDocument> doc;
            if (openRegisterPrint) {
                doc = openRegisterPrint();
            } else if (const QPrinterInfo info = QPrinterInfo::defaultPrinter(); !info.isNull()) {
                auto printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
                printer->setFullPage(true);
                printer->setPageOrientation(QPageLayout::Portrait);
                printer->setPageSize(QPageSize(ws_.config.Papel == 1 ? QPageSize::Letter : QPageSize::A4));
                doc = std::make_unique<report::ReportDocument>(std::move(printer), true);
            }
            if (!doc) qCWarning(zorvExamWindow) << "no printer: a register printed during the exam is not printed";
            return doc;
        });
    const bool printerAvailable =
        registerPrinterAvailable ? registerPrinterAvailable() : !QPrinterInfo::defaultPrinter().isNull();

    ExamWindowRun run{.ergometer = ws_.ergometer,
                      .sound = ws_.services.sound,
                      .settings = ExamSettingsFromConfig(ws_.config),
                      .setup = ExamSetupFromRecords(ws_.header, setup_)};
    // The "AUTO" box compares with the configuration file as it is now.
    run.settingsFromFile = [this] {
        SystemConfig fromFile{};
        return store_.Load(fromFile) ? ExamSettingsFromConfig(fromFile) : ExamSettingsFromConfig(ws_.config);
    };
    run.header = &ws_.header;
    run.results = &ws_.results;
    run.recordSettings = InExamSettings{ws_.config.CriterioY, ws_.config.ZeraPA == 1, ws_.config.PassoP};
    run.saveRecords = [this] { SaveExamRecords(ws_); };
    run.printer = &prints;
    run.printDuringExam = ws_.config.ImpRegDurExame == 0;
    run.maintenanceFile = ws_.paths.ToHost(QString::fromLatin1(kMaintenanceFile));
    run.patientLine = ExamPatientLine(ws_.header);
    const QString logo = FieldText(ws_.config.Logo).trimmed();
    run.logoFile = logo.isEmpty() ? QString() : ws_.paths.ToHost(logo);
    run.config = &ws_.config;

    // Remote monitoring (ServTCP): the server opens with the exam session
    // and closes before the link stops; it outlives the window.
    WorkstationRemoteStatus remoteStatus(ws_);
    std::unique_ptr<RemoteMonitor> remote = MakeRemoteMonitor(ws_, remoteStatus, errors);
    run.activated = [&remoteStatus, &remote](const ExamSession& session) {
        remoteStatus.examClock = ExamSessionClock(session);
        if (remote) remote->Open();
    };
    run.closing = [this, &remoteStatus, &remote](const ExamSession& session) {
        // An exam window reopened in recovery keeps the exercise's end.
        if (session.LastExerciseEnd().reached) exerciseEnd_ = session.LastExerciseEnd();
        if (remote) remote->Close();
        remoteStatus.examClock = nullptr;
    };
    QEventLoop loop;
    ExamResult result = ExamResult::Open;
    run.finished = [&result, &loop](ExamResult r) {
        result = r;
        loop.quit();
    };

    // "Dados": the data during the exam; "Medidas" and "Texto" are not
    // available yet (the window says so).
    QWidget* examWindow = nullptr;
    ExamWindowOpeners openers;
    openers.data = [this, &examWindow] {
        TfrmDadEx2Dur data(*setupContext_, examWindow);
        data.Activate();
        RunSetupWindow(data);
    };
    const ExamWindowContext context{
        MonitorContext{ws_.link, ws_.stores, ws_.protocol, *connection_, ws_.linkSettings, ws_.leads, errors,
                       ws_.texts, ws_.services.clock, ws_.services.sleeper, ws_.paths.WorkingSet(),
                       ws_.config.Deriv13, recording_.get()},
        ws_.exam, ws_.config.CorMonit, &run, openers};
    TfrmExame window(context);
    examWindow = &window;
    window.setWindowModality(Qt::ApplicationModal);
    HiddenWatcher watcher(window, loop);
    qCInfo(zorvExamWindow) << "exam window opens, phase" << setup_.phase;
    window.ShowFullScreen();
    // Said over the window, which keeps its keys.
    if (run.printDuringExam && !printerAvailable && !noPrinterSaid_) {
        noPrinterSaid_ = true;
        errors.ShowErrorMessage(NoPrinterText(ws_.texts));
    }
    if (examWindowShown) examWindowShown(window);
    if (window.isVisible() && result == ExamResult::Open) loop.exec();
    if (window.isVisible()) window.close();
    if (remote) remote->Close();
    remoteStatus.examClock = nullptr;
    // The window has closed: the mark table of this opening.
    if (ExamRecordsPort* records = window.Run().Records(); records && !records->WriteMarkTable()) {
        qCWarning(zorvExamWindow) << "TMP\\MARCA.001 could not be written";
        errors.ShowErrorMessage(QStringLiteral("Não conseguiu gravar TMP\\MARCA.001"));
    }
    // The window's print thread has stopped: what found no printer is known.
    unprintedRegisters_.insert(unprintedRegisters_.end(), prints.Unprinted().begin(), prints.Unprinted().end());
    // A window closed other than by "Fim" or " volta " counts as " volta ".
    if (result == ExamResult::Open) result = window.Result();
    qCInfo(zorvExamWindow) << "exam window closed:" << (result == ExamResult::Ok ? "OK" : "Cancel");
    return result == ExamResult::Ok ? StepResult::Ok : StepResult::Cancel;
}

}  // namespace zorv
