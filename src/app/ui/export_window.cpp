/*
 * Shows a modal window that exports one exam into a folder named by the operator, in WFDB, EDF+
 * and/or JSON. ExamToExport picks the exam in memory, AddExportCommand puts the menu entry in
 * place, and ExportExamFolder opens the exam source and runs TfrmExportar on it. Export checks the
 * name, the formats and the folder, then runs the chosen writers in order while one progress
 * callback drives the bar and carries the cancel request set by reject. Export is all or nothing:
 * after a failure the files already written, and a folder the export made, are removed. The result
 * goes to a coloured bar, and a failure also goes to the error display.
 */
#include "app/ui/export_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/workstation.h"
#include "archive/export/exam_source.h"
#include "common/byte_record.h"
#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

// Texts that live here rather than in the UI table come in Portuguese and Spanish UTF-8 literals;
// the table in use picks one.
QString Text(const UiTextTable& texts, const char* pt, const char* es) {
    return QString::fromUtf8(IsSpanishTable(texts) ? es : pt);
}

}  // namespace

TfrmExportar::TfrmExportar(std::unique_ptr<exam_export::ExamSource> source, const UiTextTable& texts,
                           ErrorDisplay& errors, int deriv13, QWidget* parent)
    : QDialog(parent), source_(std::move(source)), texts_(texts), errors_(errors), deriv13_(deriv13) {
    setObjectName(QStringLiteral("frmExportar"));
    setWindowTitle(QStringLiteral("ZORV88 - ") + T("Exportar exame", "Exportar examen"));
    auto* layout = new QVBoxLayout(this);
    const ExamHeader& h = source_->Header();
    // The length is shown as whole minutes and leftover seconds; a recording of 150 seconds, for
    // example, shows as 2 min 30 s.
    auto* exam = new QLabel(T("Exame %1 - %2 - %3 min %4 s de gravação", "Examen %1 - %2 - %3 min %4 s de grabación")
                                .arg(FieldText(h.ExameN).trimmed(), FieldText(h.Paciente).trimmed())
                                .arg(source_->Samples() / exam_export::kSamplesPerSecond / 60)
                                .arg(source_->Samples() / exam_export::kSamplesPerSecond % 60),
                            this);
    exam->setObjectName(QStringLiteral("lbExame"));
    layout->addWidget(exam);

    auto* formats = new QHBoxLayout;
    wfdb_ = new QCheckBox(QStringLiteral("WFDB (PhysioNet)"), this);
    wfdb_->setObjectName(QStringLiteral("ckWFDB"));
    edf_ = new QCheckBox(QStringLiteral("EDF+"), this);
    edf_->setObjectName(QStringLiteral("ckEDF"));
    json_ = new QCheckBox(QStringLiteral("JSON"), this);
    json_->setObjectName(QStringLiteral("ckJSON"));
    wfdb_->setChecked(true);
    json_->setChecked(true);
    // WFDB and JSON start checked. EDF+ starts checked only when available; otherwise it is
    // disabled and its caption says so. Export counts EDF+ only when the box is both enabled and
    // checked.
    if (exam_export::EdfAvailable()) {
        edf_->setChecked(true);
    } else {
        edf_->setEnabled(false);
        edf_->setText(T("EDF+ (indisponível nesta instalação)", "EDF+ (no disponible en esta instalación)"));
    }
    formats->addWidget(wfdb_);
    formats->addWidget(edf_);
    formats->addWidget(json_);
    formats->addStretch(1);
    layout->addLayout(formats);
    anonymize_ = new QCheckBox(T("Anonimizar (sem nome, documentos nem data de nascimento; mantém idade e sexo)",
                                 "Anonimizar (sin nombre, documentos ni fecha de nacimiento; mantiene edad y sexo)"),
                               this);
    anonymize_->setObjectName(QStringLiteral("ckAnonimizar"));
    layout->addWidget(anonymize_);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(T("Pasta de destino:", "Carpeta de destino:"), this), 0, 0);
    folderLine_ = new QLabel(this);
    folderLine_->setObjectName(QStringLiteral("lbDestino"));
    folderLine_->setMinimumWidth(360);
    folderLine_->setFrameShape(QFrame::StyledPanel);
    grid->addWidget(folderLine_, 0, 1);
    auto* browse = new QPushButton(T("Procurar…", "Buscar…"), this);
    browse->setObjectName(QStringLiteral("btProcurar"));
    grid->addWidget(browse, 0, 2);
    grid->addWidget(new QLabel(T("Nome da exportação:", "Nombre de la exportación:"), this), 1, 0);
    name_ = new QLineEdit(exam_export::SuggestedName(*source_, false), this);
    name_->setObjectName(QStringLiteral("edNome"));
    name_->setMaxLength(120);
    grid->addWidget(name_, 1, 1, 1, 2);
    layout->addLayout(grid);
    connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
    // An anonymized export is not named after the patient.
    connect(anonymize_, &QCheckBox::toggled, this, [this](bool on) {
        if (name_->text() == exam_export::SuggestedName(*source_, !on)) name_->setText(exam_export::SuggestedName(*source_, on));
    });

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("pbProgresso"));
    // The bar counts thousandths of the whole export, shared equally among the chosen formats.
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    layout->addWidget(progress_);
    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("pnResultado"));
    result_->setWordWrap(true);
    result_->setMinimumHeight(36);
    result_->hide();
    layout->addWidget(result_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    exportButton_ = new QPushButton(T("Exportar", "Exportar"), this);
    exportButton_->setObjectName(QStringLiteral("btExportar"));
    exportButton_->setDefault(true);
    closeButton_ = new QPushButton(T("Fechar", "Cerrar"), this);
    closeButton_->setObjectName(QStringLiteral("btFechar"));
    buttons->addWidget(exportButton_);
    buttons->addWidget(closeButton_);
    layout->addLayout(buttons);
    connect(exportButton_, &QPushButton::clicked, this, [this] { Export(); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { reject(); });
    SetDestination(QDir::homePath());
}

TfrmExportar::~TfrmExportar() = default;

QString TfrmExportar::T(const char* pt, const char* es) const { return Text(texts_, pt, es); }

// Maps "wfdb", "edf" and "json" to their boxes; any other name gives nullptr.
QCheckBox* TfrmExportar::FormatBox(const char* format) const {
    const QString f = QString::fromLatin1(format);
    return f == QStringLiteral("wfdb") ? wfdb_ : f == QStringLiteral("edf") ? edf_ : f == QStringLiteral("json") ? json_ : nullptr;
}

QString TfrmExportar::ResultText() const { return result_->text(); }

void TfrmExportar::SetDestination(const QString& folder) {
    destination_ = folder;
    folderLine_->setText(QDir::toNativeSeparators(folder));
}

// An empty choice, such as a cancelled dialog, keeps the current destination.
void TfrmExportar::Browse() {
    const QString chosen = chooseFolder ? chooseFolder(destination_)
                                        : QFileDialog::getExistingDirectory(this, T("Pasta de destino", "Carpeta de destino"),
                                                                            destination_);
    if (!chosen.isEmpty()) SetDestination(chosen);
}

void TfrmExportar::ShowResult(bool ok, const QString& text) {
    resultOk_ = ok;
    result_->setText(text);
    result_->setStyleSheet(ok ? QStringLiteral("background: #1b7a1b; color: white; font-weight: bold; padding: 6px;")
                              : QStringLiteral("background: #c00000; color: white; font-weight: bold; padding: 6px;"));
    result_->show();
    if (!ok) errors_.ShowErrorMessage(text);
}

// Escape and "Cancelar" both arrive here, so during an export they only set the flag that the
// progress callback reports; closing waits for the export to return.
void TfrmExportar::reject() {
    if (running_) {
        cancel_ = true;  // the export stops at its next progress step
        return;
    }
    QDialog::reject();
}

bool TfrmExportar::Export() {
    if (running_) return false;
    using namespace exam_export;
    const QString name = name_->text();
    // The checks come before any folder is made, so a bad name or an export with no format chosen
    // leaves the disk untouched.
    if (!IsSafeName(name)) {
        ExportResult bad;
        bad.error = ExportError::BadName;
        bad.detail = name;
        ShowResult(false, OperatorText(texts_, bad));
        return false;
    }
    if (!wfdb_->isChecked() && !json_->isChecked() && !(edf_->isEnabled() && edf_->isChecked())) {
        ShowResult(false, T("Escolha ao menos um formato", "Elija al menos un formato"));
        return false;
    }
    const QString folder = QDir(destination_).filePath(name);
    // The export records whether it made the folder, so a failed export removes only a folder it
    // created itself.
    const bool created = !QFileInfo::exists(folder);
    if (!QDir().mkpath(folder)) {
        ExportResult failed;
        failed.error = ExportError::CannotWrite;
        failed.detail = folder;
        ShowResult(false, OperatorText(texts_, failed));
        return false;
    }
    ExportOptions options;
    options.anonymize = anonymize_->isChecked();
    options.deriv13 = deriv13_;
    options.texts = &texts_;
    // The check above makes steps at least 1, so the division below is defined.
    const int steps = int(wfdb_->isChecked()) + int(edf_->isEnabled() && edf_->isChecked()) + int(json_->isChecked());
    int step = 0;
    options.progress = [&](std::int64_t done, std::int64_t total) {
        // step counts the formats already finished. With three formats, during the second at half
        // done, the bar shows (1000 + 500) / 3 = 500. A total of 0 counts as complete.
        progress_->setValue(static_cast<int>((step * 1000 + (total > 0 ? 1000 * done / total : 1000)) / steps));
        // processEvents keeps the window painting and lets a "Cancelar" click reach reject;
        // returning false asks the writer to stop.
        QApplication::processEvents();
        return !cancel_;
    };
    running_ = true;
    cancel_ = false;
    exportButton_->setEnabled(false);
    closeButton_->setText(T("Cancelar", "Cancelar"));
    // The name becomes the record name for all three writers, so their files share one base name
    // inside the folder.
    const QString base = RecordNameFor(name);
    ExportResult r;
    QStringList written;
    // A format runs only when chosen and while every earlier format has succeeded, so r holds the
    // first failure. Each run adds its files to written for the rollback.
    auto run = [&](bool chosen, const std::function<ExportResult()>& fn) {
        if (!chosen || !r.Ok()) return;
        r = fn();
        written << r.summary.files;
        ++step;
    };
    run(wfdb_->isChecked(), [&] { return ExportWfdb(*source_, folder, base, options); });
    run(edf_->isEnabled() && edf_->isChecked(), [&] { return ExportEdf(*source_, QDir(folder).filePath(base + QStringLiteral(".edf")), options); });
    run(json_->isChecked(), [&] { return ExportJson(*source_, QDir(folder).filePath(base + QStringLiteral(".json")), options); });
    running_ = false;
    exportButton_->setEnabled(true);
    closeButton_->setText(T("Fechar", "Cerrar"));
    if (!r.Ok()) {
        // All or nothing: what the earlier formats wrote goes too.
        for (const QString& f : written) QFile::remove(f);
        // rmdir removes the folder only when it is empty, and only when this export made it.
        if (created) QDir().rmdir(folder);
        progress_->setValue(0);
        ShowResult(false, OperatorText(texts_, r));
        return false;
    }
    progress_->setValue(1000);
    // On success the writers' summary is followed by the folder path, so the operator sees where
    // the files went.
    ShowResult(true, OperatorText(texts_, r) + QLatin1Char('\n') + QDir::toNativeSeparators(folder));
    return true;
}

// The saved exam folder wins when it exists as a directory. Otherwise the working set is used when
// ROS.001 is present, which means an exam is there that has not been saved yet.
QString ExamToExport(const Workstation& ws) {
    if (!ws.archive.examFolder.isEmpty() && QFileInfo(ws.archive.examFolder).isDir()) return ws.archive.examFolder;
    const QString tmp = ws.paths.WorkingSet();
    if (QFileInfo::exists(QDir(tmp).filePath(QStringLiteral("ROS.001")))) return tmp;
    return {};
}

QAction* AddExportCommand(QMenu& menu, Workstation& ws, QWidget* parent, std::function<QString()> chooseExam) {
    auto* action = new QAction(&menu);
    action->setObjectName(QStringLiteral("miExportar"));
    QAction* before = nullptr;
    // before ends on the last separator; with none it stays nullptr, and insertAction then puts
    // the entry at the end.
    for (QAction* a : menu.actions())
        if (a->isSeparator()) before = a;
    menu.insertAction(before, action);
    auto caption = [&ws, action] { action->setText(Text(ws.texts, "E&xportar…", "E&xportar…")); };
    caption();
    // The caption is set again each time the menu opens, so a language switch reaches it. The
    // lambdas hold ws by reference, so ws must outlive the menu.
    QObject::connect(&menu, &QMenu::aboutToShow, action, caption);
    QObject::connect(action, &QAction::triggered, parent, [&ws, parent, chooseExam] {
        QString folder = ExamToExport(ws);
        if (folder.isEmpty() && chooseExam) folder = chooseExam();
        if (folder.isEmpty()) return;
        ExportExamFolder(ws, folder, parent);
    });
    return action;
}

void ExportExamFolder(Workstation& ws, const QString& folder, QWidget* parent) {
    auto source = std::make_unique<exam_export::ExamSource>();
    const exam_export::ExportResult opened = source->Open(folder);
    // A source that fails to open is reported, and no window is shown.
    if (!opened.Ok()) {
        ws.services.errors.ShowErrorMessage(exam_export::OperatorText(ws.texts, opened));
        return;
    }
    // The window takes the opened source and runs modally on the stack, so the source is released
    // when the window closes.
    TfrmExportar window(std::move(source), ws.texts, ws.services.errors, ws.config.Deriv13, parent);
    window.exec();
}

}  // namespace zorv
