// The main window's exam lists: "Exames Anteriores" (TfrmExamesAnteriores)
// and "Exames Incompletos" (TfrmExameSemLaudo), with what they run of the
// other rooms: the loader, the review sequence, the results form, the print
// dialog, the register page and the export window; and the save of an exam
// they completed.
#include <QDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QVBoxLayout>

#include "analysis/register_drawings.h"
#include "app/exam_records.h"
#include "app/ui/export_window.h"
#include "app/ui/main_window.h"
#include "app/ui/recording_step.h"
#include "app/ui/results_steps.h"
#include "app/ui/trend_steps.h"
#include "app/unsaved_exam.h"
#include "app/workstation.h"
#include "archive/patient_list_model.h"
#include "archive/ui/incomplete_exams_window.h"
#include "archive/ui/previous_exams_window.h"
#include "common/error_display.h"
#include "exam/in_exam_records.h"
#include "report/page_renderer.h"
#include "report/report_data.h"

namespace zorv {

namespace {
// Logging category of the list windows; AfterListCompletion uses it to log whether an automatic
// save of a completed exam succeeded.
Q_LOGGING_CATEGORY(lcLists, "zorv.archive.lists")
}  // namespace

// Builds the trends from the workstation and a step table with no exercise end and an empty
// proposal memo, then lets RunReview walk the steps for the exam's type, record count and graph
// count. The callback prepares the trends when the transition asks for it and the table can. It
// runs the window for the next step and keeps whether it answered Ok.
bool TfrmMainZORV88::RunExamReview() {
    BuildWorkstationTrends(ws_, trends_);
    const ExerciseEnd noExercise;
    ResultsProposalMemo proposals;
    const ResultsStepsContext results{ws_, setup_, noExercise, proposals, this, runLoopWindow, openResultsReport};
    ExamLoopSteps steps;
    AddResultsSteps(steps, results);
    AddRecordingStep(steps, results);
    AddTrendSteps(steps, results, trends_);
    AddSetupWindowSteps(steps);
    // A window not built yet is passed over in the direction the operator
    // was going.
    bool forward = true;
    // forward starts true, so a review whose first step has no window moves on. The value returned
    // is the last window's answer, or true if no window ran.
    RunReview({ws_.header.Tipo, ws_.results.NumRegistros, ws_.results.NumGraf}, [&](const ReviewTransition& t) {
        if (t.prepareTrends && steps.prepareTrends) steps.prepareTrends();
        if (const auto w = steps.windows.find(t.next); w != steps.windows.end()) forward = w->second() == StepResult::Ok;
        return forward;
    });
    return forward;
}

// Holds references to the workstation's database, header, results, texts and error display. It
// also holds the exam root, the working-set folder and the set-up mode. The trailing empty members
// are filled in below. The list windows take *ctx, so callers create it before the window and keep
// it alive until the window is gone.
std::unique_ptr<ExamListsContext> TfrmMainZORV88::ListsContext() {
    auto ctx = std::unique_ptr<ExamListsContext>(new ExamListsContext{
        ws_.db, ws_.header, ws_.results, ws_.texts, ws_.services.errors, ExamRoot(), ws_.paths.WorkingSet(),
        setup_.mode, {}, {}, {}, {}, {}, {}, {}, {}});
    ctx->load = [this](const QString& folder, LoadFiles files) {
        const LoadOutcome o = LoadExamCommand(ws_, folder, files);
        // Only whether the exam loaded reaches the list window; the rest of LoadOutcome is
        // dropped.
        return o.loaded;
    };
    ctx->runReview = [this] { return RunExamReview(); };
    ctx->showReport = [this](ReportStep step) -> std::optional<StepAnswer> {
        // Only the resting-results step is answered; any other step, or a step table without a
        // ResultR window, gives nullopt. Each call builds a fresh results-only step table.
        if (step != ReportStep::RestingResults) return std::nullopt;
        const ExerciseEnd noExercise;
        ResultsProposalMemo proposals;
        const ResultsStepsContext results{ws_, setup_, noExercise, proposals, this, runLoopWindow, openResultsReport};
        ExamLoopSteps steps;
        AddResultsSteps(steps, results);
        const auto w = steps.windows.find(ReviewStep::ResultR);
        if (w == steps.windows.end()) return std::nullopt;
        // Ok maps to StepAnswer::Ok; every other result maps to Cancel.
        return w->second() == StepResult::Ok ? StepAnswer::Ok : StepAnswer::Cancel;
    };
    ctx->printExam = [this] { PrintExamInMemory(); };
    ctx->showEcg = [this](int n) { ShowRegisterPage(n); };
    ctx->exportExam = [this](const QString& folder) { ExportExamFolder(ws_, folder, this); };
    ctx->physicians = ws_.lists.Model(ReferenceList::Indicantes).Entries();
    return ctx;
}

void TfrmMainZORV88::ShowRegisterPage(int n) {
    auto s = std::make_unique<SnapshotFile>();
    // If snapshot n cannot be read from the working set, no window opens.
    if (!ReadSnapshotInto(ws_.paths.WorkingSet(), n, *s, ws_.services.errors, ws_.texts)) return;
    const report::PageRenderer renderer(report::SettingsFromConfig(ws_.config, ws_.paths), ws_.header, ws_.texts);
    // The last argument is true only when the header's Modop is 1.
    const QImage page = DrawSnapshotPage(renderer, *s, false, ws_.header.Modop == 1);
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("frmRegistro"));
    dialog.setWindowTitle(QStringLiteral("ZORV88 - ECG"));
    auto* area = new QScrollArea(&dialog);
    auto* label = new QLabel;
    label->setPixmap(QPixmap::fromImage(page));
    area->setWidget(label);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(area);
    dialog.resize(1060, 700);
    // When runListWindow is set, it shows the modal window in place of exec.
    if (runListWindow)
        runListWindow(dialog);
    else
        dialog.exec();
}

void TfrmMainZORV88::AfterListCompletion(std::uint32_t recno) {
    // The exam gets its key, its patient's row becomes current and, with
    // automatic saving, it is saved.
    try {
        EnsureExamKey(ws_.db, recno, ws_.header, ExamKeyHostName(ws_));
        const auto& t = ws_.db.Exams();
        // If IdPaciente cannot be read, currentPatient keeps its previous value.
        if (const auto id = t.Integer(recno, t.FieldIndex("IdPaciente"))) ws_.currentPatient = static_cast<int>(*id);
    } catch (const dbf::DbfError& e) {
        // A database error is shown and the rest still runs: the selection, the save or the
        // unsaved mark, and the table reopen.
        ShowDatabaseError(e);
    }
    SelectPatientId(ws_.currentPatient);
    // Only AutoSalvar == 1 saves here; any other value leaves the exam marked unsaved.
    if (ws_.config.AutoSalvar == 1) {
        const SaveOutcome o = SaveExamCommand(ws_);
        qCInfo(lcLists) << "completed exam" << FieldText(ws_.header.ExameN) << "saved:" << (o == SaveOutcome::Saved);
    } else {
        // Not saved yet: the unsaved-exam question protects it.
        ws_.archive.unsavedExam = true;
    }
    ReopenTables();
    // The patient row is selected again after ReopenTables, so the reopened tables show the same
    // patient.
    SelectPatientId(ws_.currentPatient);
}

void TfrmMainZORV88::PreviousExams() {
    // Cleared before any check, so every early return also leaves fromArchive false.
    ws_.archive.fromArchive = false;
    if (!TablesReady()) return;
    const std::uint32_t row = CurrentPatientRow();
    // Row 0 means there is no current patient row; the id is then 0 and text 653 is shown.
    const int id = row ? ws_.db.PatientId(row).value_or(0) : 0;
    if (id == 0) {
        ws_.services.errors.ShowErrorMessage(ws_.texts.Text(653));
        return;
    }
    const auto exams = ws_.db.ExamsOf(id);
    // Only the first exam's folder name is checked. A patient with no exams, or whose first exam
    // has no folder, gets text 654.
    if (exams.empty() || ws_.db.ExamFolderName(exams.front()).isEmpty()) {
        ws_.services.errors.ShowErrorMessage(ws_.texts.Text(654));
        return;
    }
    // Browsing replaces the working set: an exam not saved yet is asked about once.
    if (!ResolveUnsavedExam(ws_, UnsavedExamMoment::ArchiveLoad, [this] { return SaveUnsavedExam(); })) return;
    auto ctx = ListsContext();
    const QString name = ws_.db.Patients().Text(row, ws_.db.Patients().FieldIndex("Nome"));
    TfrmExamesAnteriores window(*ctx, id, name, this);
    window.resize(1180, 700);
    if (runListWindow)
        runListWindow(window);
    else
        window.exec();
    if (window.Completed()) AfterListCompletion(window.CompletedRecno());
}

void TfrmMainZORV88::IncompleteExams() {
    ws_.archive.fromArchive = false;
    if (!TablesReady()) return;
    // Asked before the filter or the selection changes; declining leaves the main window as it
    // was.
    if (!ResolveUnsavedExam(ws_, UnsavedExamMoment::ArchiveLoad, [this] { return SaveUnsavedExam(); })) return;
    // Every patient's exams: the patient filter goes off while the window is
    // open and comes back afterwards.
    const QString patientFilter = filter_;
    // Kept as a fallback in case the current patient, which a completion may change, cannot be
    // selected once the filter is back.
    const int selected = SelectedPatientId();
    if (!patientFilter.isEmpty()) KeepView([this] { model_->SetFilter(QString()); });
    auto ctx = ListsContext();
    {
        // The window lives in its own block, so it is destroyed before the filter is restored; ctx
        // outlives it.
        TfrmExameSemLaudo window(*ctx, this);
        if (runListWindow)
            runListWindow(window);
        else
            window.exec();
        if (window.Completed()) AfterListCompletion(window.CompletedRecno());
    }
    if (!patientFilter.isEmpty()) KeepView([this, patientFilter] { model_->SetFilter(patientFilter); });
    // The earlier selection is restored only when the current patient is not found and a patient
    // was selected before.
    if (!SelectPatientId(ws_.currentPatient) && selected) SelectPatientId(selected);
}

}  // namespace zorv
