// The main window's archive commands: new patient, patient data, patient
// removal, "Criar BD", and opening, saving and recovering an exam.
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

namespace zorv {

void TfrmMainZORV88::NewPatient() {
    // Asked before the dialog opens: a patient typed while no table exists
    // could not be kept.
    if (!TablesReady()) return;
    ClearPatientFields(ws_.header);
    // The name is looked up in the rows on disk, so that a patient another
    // workstation registered a moment ago counts.
    auto nameTaken = [this](const QString& name) {
        try {
            return ws_.db.PatientNameOnDisk(name);
        } catch (const dbf::DbfError&) {
            return false;  // the append reports a table it cannot read
        }
    };
    bool typedBefore = false;
    int id = 0;
    TfrmPaciente::Result how = TfrmPaciente::Result::Cancel;
    while (id == 0) {
        TfrmPaciente dialog(ws_.header, ws_.config, ws_.texts, ws_.services.errors, false, nameTaken, this);
        if (typedBefore) dialog.ShowHeaderFields();
        how = RunPatientDialog(dialog);
        if (how == TfrmPaciente::Result::Cancel || !TablesReady()) return;
        try {
            // The duplicate check and the append are one step under the
            // table's lock, against the rows on disk.
            id = ws_.db.AppendPatient(ws_.header, true);
        } catch (const dbf::DbfError& e) {
            ShowDatabaseError(e);
            return;
        }
        if (id == 0) {
            // Registered elsewhere between the dialog's check and the append:
            // the dialog opens again with what was typed.
            ws_.services.errors.ShowMessage(ws_.texts.Text(47), ws_.texts.Text(684));
            typedBefore = true;
        }
    }
    try {
        ws_.db.Refresh();
    } catch (const dbf::DbfError& e) {
        ShowDatabaseError(e);
    }
    ws_.header.IdPaciente = id;
    ws_.currentPatient = id;
    KeepView([this] { model_->Reload(); });
    if (how != TfrmPaciente::Result::Ok && model_->RowOfId(id) < 0) {
        // The new patient may not pass the search: the filter goes off.
        for (auto* box : edBusca_) box->clear();
        filter_.clear();
        model_->SetFilter(QString());
    }
    SelectPatientId(id);
    StartExamAfterPatientDialog(how);
}

void TfrmMainZORV88::PatientData() {
    if (!TablesReady()) return;
    const std::uint32_t row = CurrentPatientRow();
    if (row == 0) {
        ws_.services.errors.ShowErrorMessage(ws_.texts.Text(653));
        return;
    }
    ws_.db.LoadPatient(row, ws_.header);
    TfrmPaciente dialog(ws_.header, ws_.config, ws_.texts, ws_.services.errors, true, {}, this);
    const auto how = RunPatientDialog(dialog);
    if (how == TfrmPaciente::Result::Cancel || !TablesReady()) return;
    const int id = ws_.db.PatientId(row).value_or(0);
    try {
        if (how == TfrmPaciente::Result::Altera) {
            const ExamHeader edited = ws_.header;
            PropagateToExams(ws_.db, id, ExamRoot(), [&edited](ExamHeader& h) {
                std::memcpy(h.Paciente, edited.Paciente, sizeof h.Paciente);
                std::memcpy(h.Sexo, edited.Sexo, sizeof h.Sexo);
                // The registration block, Ident1 .. DataCadastro.
                std::memcpy(h.Ident1, edited.Ident1, offsetof(ExamHeader, IdPaciente) - offsetof(ExamHeader, Ident1));
            });
        }
        ws_.db.UpdatePatient(row, ws_.header);
    } catch (const dbf::DbfError& e) {
        ShowDatabaseError(e);
        return;
    }
    KeepView([this] { model_->Reload(); });
    SelectPatientId(id);
    ws_.currentPatient = id;
    StartExamAfterPatientDialog(how);
}

void TfrmMainZORV88::RemovePatientCommand() {
    if (!TablesReady()) return;
    const std::uint32_t row = CurrentPatientRow();
    if (row == 0 || !ws_.db.PatientId(row)) {
        ws_.services.errors.ShowErrorMessage(ws_.texts.Text(653));
        return;
    }
    const QString name = ws_.db.Patients().Text(row, ws_.db.Patients().FieldIndex("Nome"));
    if (ws_.services.errors.Ask(name, ws_.texts.Text(690)) != Answer::Yes) return;
    refreshCount_ = kRefreshTicks;
    try {
        RemovePatient(ws_.db, row, ExamRoot(), ws_.services.errors, ws_.texts);
    } catch (const dbf::DbfError& e) {
        ShowDatabaseError(e);
    }
    // The removed patient's row is gone: nothing is selected.
    KeepView([this] { model_->Reload(); });
}

void TfrmMainZORV88::CreateDatabase(const QString& dirAccess, const QString& dirTrechos) {
    auto& e = ws_.services.errors;
    // A root without exam folders would leave the tables empty.
    if (!IsUsableExamRoot(ws_.paths.ToHost(dirTrechos)) &&
        e.Ask(ws_.texts.Text(47), EmptyExamRootQuestionText(ws_.texts, dirTrechos)) != Answer::Yes)
        return;
    // One rebuild of a folder at a time, across workstations.
    RebuildLock rebuilding(ws_.paths.ToHost(dirAccess));
    if (!rebuilding.Held()) {
        e.ShowErrorMessage(RebuildRunningText(ws_.texts));
        return;
    }
    model_->SetOrder(QStringLiteral("IdPaciente"));
    orderColumn_ = -1;
    for (auto* box : edBusca_) box->clear();
    filter_.clear();
    model_->SetFilter(QString());
    model_->SetTable(nullptr);
    ws_.db.SetFolder(ws_.paths.ToHost(dirAccess));
    if (ws_.db.TableExists() && e.Ask(ws_.texts.Text(628), ws_.texts.Text(627)) != Answer::Yes) {
        ReopenTables();
        return;
    }
    try {
        ws_.db.CreateEmpty();
    } catch (const dbf::DbfError& ex) {
        ShowDatabaseError(ex);
        ReopenTables();
        return;
    }
    model_->SetTable(&ws_.db.Patients());
    pnCount_->setText(QStringLiteral("0"));
    pnCount_->show();
    pnCount_->repaint();
    RebuildHooks hooks;
    // The counter and the window are repainted about 25 times a second
    // while the folders are read (painting after every folder would cost
    // more than reading it).
    QElapsedTimer sincePaint;
    sincePaint.start();
    hooks.progress = [this, &sincePaint](int n) {
        if (n > 1 && sincePaint.elapsed() < 40) return;
        sincePaint.restart();
        pnCount_->setText(QString::number(n));
        pnCount_->repaint();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    hooks.failure = [&e](const QString& folder, const QString& header, const QString& error) {
        e.ShowMessage(QStringLiteral("Trecho com erro"),
                      QStringLiteral("Exame não incluído:%1\\%2\n Erro: ").arg(folder, header) + error);
    };
    RebuildFromExamFolders(ws_.db, ws_.paths.ToHost(dirTrechos), FieldText(ws_.config.NomeHost),
                           ws_.paths.ToHost(QStringLiteral("C:\\ZORVDAT\\FALHABD.LOG")), hooks);
    pnCount_->hide();
    model_->Reload();
    grid_->clearSelection();
}

void TfrmMainZORV88::OpenExam() {
    if (!abrirExame_) {
        abrirExame_ = new TfrmAbrirExame(ws_.texts, this);
        abrirExame_->SetPaths(&ws_.paths);
    }
    abrirExame_->SetExamRoot(ExamRoot());
    const int result = runOpenExamDialog ? runOpenExamDialog(*abrirExame_) : abrirExame_->exec();
    if (result != QDialog::Accepted) return;
    const LoadOutcome loaded = OpenExamCommand(ws_, abrirExame_->ChosenFolder());
    if (!loaded.loaded) return;
    // The review runs the windows that are built in review mode.
    setup_.mode = kSetupReview;
    RunExamReview();
}

void TfrmMainZORV88::SaveExam() {
    // A saved exam may have added a patient row: the grid follows.
    if (SaveExamCommand(ws_) == SaveOutcome::Saved) ReopenTables();
}

void TfrmMainZORV88::RecoverExam() {
    // A saved exam may have added a patient row: the grid follows.
    if (RecoverExamCommand(ws_) == SaveOutcome::Saved) ReopenTables();
}

}  // namespace zorv
