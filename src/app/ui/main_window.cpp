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
#include "app/ui/ramp_setup.h"
#include "app/ui/export_window.h"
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
namespace {

struct MenuCommand {
    const char* menu;  // object name of the menu item
    int text;          // UiText of its caption
};

// Menu groups and their items in order (nullptr: a separator).
constexpr MenuCommand kArquivo[] = {{"miAbrir", 3},      {"miSalvar", 4}, {"miImprimir", 5}, {"miRecuperar", 592},
                                    {"miRemovPac", 689}, {nullptr, 0},    {"miSair", 1}};
constexpr MenuCommand kConfigurar[] = {{"miConfGeral", 6},     {"miProtocolo", 7}, {"miProtocoloBic", 8},
                                       {"miProtOutros", 361},  {"miFrases", 9},    {"miRitmos", 10},
                                       {"miResponsaveis", 11}, {"miConvenio", 12}, {"miMedicamentos", 13},
                                       {"miIndica", 556},      {"miAvancado", 615}};
constexpr MenuCommand kExame[] = {{"miNovoPac", 629},         {"miDadosPac", 644}, {"miECGRepouso", 15},
                                  {"miTesteErgometrico", 16}, {"miOutros", 17},    {"miAnteriores", 682},
                                  {"miSemLaudo", 683}};
constexpr MenuCommand kAjuda[] = {{"miSobre", 22}};

struct Button {
    const char* name;
    int text;
    const char* action;  // the menu item it repeats
    QStyle::StandardPixmap icon;
};
constexpr Button kButtons[] = {
    {"sbtNovoPaciente", 608, "miNovoPac", QStyle::SP_FileDialogNewFolder},
    {"sbECGRepouso", 677, "miECGRepouso", QStyle::SP_MediaPlay},
    {"sbTesteErgometrico", 674, "miTesteErgometrico", QStyle::SP_MediaSeekForward},
    {"sbtOutros", 361, "miOutros", QStyle::SP_FileDialogListView},
    {"sbExamesAnteriores", 610, "miAnteriores", QStyle::SP_FileDialogDetailedView},
    {"sbtSemLaudo", 611, "miSemLaudo", QStyle::SP_FileDialogInfoView},
};

}  // namespace

TfrmMainZORV88::TfrmMainZORV88(Workstation& ws, const ConfigStore& store, QWidget* parent)
    : QMainWindow(parent), ws_(ws), store_(store) {
    setObjectName(QStringLiteral("frmMainZORV88"));
    setWindowTitle(QStringLiteral("ZORV88"));
    BuildMenus();
    BuildCentre();
    // The windows that offer the reference lists read them when created.
    ws_.lists.LoadAll();
    // The exam start after btMonit / btECGRep of the patient dialog.
    startExamForPatient = [this](int kind) { StartExam(static_cast<ExamKind>(kind)); };
    recording_ = std::make_unique<RecordingFiles>();
    setupContext_ = std::make_unique<SetupWindowContext>(SetupWindowContext{
        ws_.header, ws_.results, setup_, ws_.config, ws_.protocols, ws_.texts, ws_.paths, ws_.services.errors,
        ws_.services.sound, ws_.lists,
        [this](bool bicycle, QWidget* parent) {
            return bicycle ? RunCycleProtocolEditor(ProtocolEditors(), parent)
                           : RunTreadmillProtocolEditor(ProtocolEditors(), parent);
        },
        {},
        [this](const QString& protocol, StageLabels& rampLabels) {
            // Over the data window that asked for it.
            QWidget* over = QApplication::activeModalWidget();
            return RunSetupRampPlanner(*setupContext_, protocol, rampLabels, over ? over : this);
        }});
    refresh_ = new QTimer(this);
    connect(refresh_, &QTimer::timeout, this, [this] { RefreshTick(isActiveWindow()); });
    refresh_->start(1000);
    resize(1280, 720);
}

void TfrmMainZORV88::BuildMenus() {
    auto addGroup = [this](const char* name, std::span<const MenuCommand> items) {
        QMenu* menu = menuBar()->addMenu(QString());
        menu->setObjectName(QString::fromLatin1(name));
        for (const MenuCommand& c : items) {
            if (!c.menu) {
                menu->addSeparator();
                continue;
            }
            QAction* a = menu->addAction(QString());
            a->setObjectName(QString::fromLatin1(c.menu));
            actions_[c.menu] = a;
        }
    };
    addGroup("miArquivo", kArquivo);
    addGroup("miConfigurar", kConfigurar);
    addGroup("miExame", kExame);
    addGroup("miAjuda", kAjuda);

    const std::map<std::string, std::function<void()>> handlers = {
        {"miSair", [this] { Quit(); }},
        {"miConfGeral", [this] { OpenGeneralConfiguration(); }},
        {"miAvancado", [this] { OpenAdvancedConfiguration(); }},
        {"miProtocolo", [this] { RunTreadmillProtocolEditor(ProtocolEditors(), this); }},
        {"miProtocoloBic", [this] { RunCycleProtocolEditor(ProtocolEditors(), this); }},
        {"miProtOutros", [this] { RunOtherExamProtocolEditor(ProtocolEditors(), this); }},
        {"miSobre", [this] { About(); }},
        {"miECGRepouso", [this] { StartExam(kRestingEcg); }},
        {"miTesteErgometrico", [this] { StartExam(kExerciseTest); }},
        {"miOutros", [this] { StartExam(kOtherExam); }},
        {"miRemovPac", [this] { RemovePatientCommand(); }},
        {"miAbrir", [this] { OpenExam(); }},
        {"miSalvar", [this] { SaveExam(); }},
        {"miRecuperar", [this] { RecoverExam(); }},
        {"miNovoPac", [this] { NewPatient(); }},
        {"miDadosPac", [this] { PatientData(); }},
        {"miConvenio", [this] { EditList(ReferenceList::Convenio); }},
        {"miMedicamentos", [this] { EditList(ReferenceList::Medicamentos); }},
        {"miIndica", [this] { EditList(ReferenceList::Indicantes); }},
        {"miResponsaveis", [this] { EditList(ReferenceList::Responsaveis); }},
        {"miRitmos", [this] { EditList(ReferenceList::Ritmos); }},
        {"miAnteriores", [this] { PreviousExams(); }},
        {"miSemLaudo", [this] { IncompleteExams(); }},
        {"miImprimir", [this] { PrintExamInMemory(); }},
    };
    for (auto& [name, action] : actions_) {
        auto it = handlers.find(name);
        std::function<void()> h =
            it != handlers.end() ? it->second : std::function<void()>([this] { NotYetAvailable(); });
        connect(action, &QAction::triggered, this, [h] { h(); });
    }

    // "Exportar…": the exam in memory, or one chosen as miAbrir chooses it.
    AddExportCommand(*menuBar()->findChild<QMenu*>(QStringLiteral("miArquivo")), ws_, this, [this]() -> QString {
        TfrmAbrirExame chooser(ws_.texts, this);
        chooser.SetPaths(&ws_.paths);
        chooser.SetExamRoot(ExamRoot());
        return chooser.exec() == QDialog::Accepted ? chooser.ChosenFolder() : QString();
    });

    auto* bar = addToolBar(QStringLiteral("ZORV88"));
    bar->setObjectName(QStringLiteral("tbPrincipal"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setIconSize(QSize(32, 32));
    for (const Button& b : kButtons) {
        auto* button = new QToolButton(bar);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setIcon(style()->standardIcon(b.icon));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        QAction* a = actions_[b.action];
        connect(button, &QToolButton::clicked, a, &QAction::trigger);
        bar->addWidget(button);
        buttons_[b.name] = button;
    }
}

void TfrmMainZORV88::BuildCentre() {
    auto* centre = new QWidget(this);
    auto* layout = new QVBoxLayout(centre);
    auto* top = new QHBoxLayout;
    logo_ = new LogoView(centre);
    logo_->setObjectName(QStringLiteral("imLogoMain"));
    logo_->setFixedSize(330, 120);
    top->addWidget(logo_);
    auto* search = new QGridLayout;
    label1_ = new QLabel(centre);
    label1_->setObjectName(QStringLiteral("Label1"));
    search->addWidget(label1_, 0, 0);
    const char* names[4] = {"edBuscaNome", "edBuscaSobrenome", "edBuscaID1", "edBuscaID2"};
    const int lengths[4] = {40, 25, 20, 20};
    const SearchBox boxes[4] = {SearchBox::Name, SearchBox::Surname, SearchBox::Id1, SearchBox::Id2};
    for (int i = 0; i < 4; ++i) {
        edBusca_[i] = new QLineEdit(centre);
        edBusca_[i]->setObjectName(QString::fromLatin1(names[i]));
        edBusca_[i]->setMaxLength(lengths[i]);
        edBusca_[i]->setClearButtonEnabled(true);
        search->addWidget(edBusca_[i], 0, 1 + i);
        const SearchBox box = boxes[i];
        connect(edBusca_[i], &QLineEdit::textEdited, this, [this, box] { SearchChanged(box); });
    }
    search->setColumnStretch(1, 3);
    search->setColumnStretch(2, 2);
    search->setColumnStretch(3, 1);
    search->setColumnStretch(4, 1);
    top->addLayout(search, 1);
    layout->addLayout(top);

    model_ = new PatientListModel(this);
    grid_ = new QTableView(centre);
    grid_->setObjectName(QStringLiteral("dbgPacientes"));
    grid_->setModel(model_);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setAlternatingRowColors(true);
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->setColumnWidth(0, 284);
    grid_->setColumnWidth(1, 185);
    grid_->setColumnWidth(2, 200);
    grid_->verticalHeader()->hide();
    // A click on the name or surname title orders the list by that field;
    // the other titles do nothing.
    grid_->horizontalHeader()->setSortIndicatorShown(false);
    connect(grid_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        if (column == 0 || column == 1) {
            KeepView([&] { model_->SetOrder(column == 0 ? QStringLiteral("Nome") : QStringLiteral("Sobrenome")); });
            orderColumn_ = column;
        }
    });
    layout->addWidget(grid_, 1);
    // The rebuild's counter.
    pnCount_ = new QLabel(centre);
    pnCount_->setObjectName(QStringLiteral("pnCount"));
    pnCount_->setAlignment(Qt::AlignCenter);
    pnCount_->setStyleSheet(QStringLiteral("font-size: 24pt; font-weight: bold; border: 2px solid gray;"));
    pnCount_->hide();
    layout->addWidget(pnCount_);
    setCentralWidget(centre);
    ReloadLogo();
    SetOptionalColumns();
}

ProtocolEditorContext TfrmMainZORV88::ProtocolEditors() {
    return {ws_.protocols,         ws_.paths,          ws_.services.errors, ws_.services.sound,
            ws_.texts,             ws_.config.TipoEsteira, ws_.config.UnVel == 1};
}

void TfrmMainZORV88::EditList(ReferenceList list) {
    std::unique_ptr<ListEditorDialog> dialog;
    ErrorDisplay& errors = ws_.services.errors;
    switch (list) {
        case ReferenceList::Convenio:
            dialog = std::make_unique<TfrmConvenio>(ws_.lists, ws_.texts, errors, this);
            break;
        case ReferenceList::Medicamentos:
            dialog = std::make_unique<TfrmMedicamentos>(ws_.lists, ws_.texts, errors, this);
            break;
        case ReferenceList::Indicantes:
            dialog = std::make_unique<TfrmIndica>(ws_.lists, ws_.texts, errors, this);
            break;
        case ReferenceList::Responsaveis:
            dialog = std::make_unique<TfrmResponsaveis>(ws_.lists, ws_.texts, errors, this);
            break;
        case ReferenceList::Ritmos:
            dialog = std::make_unique<TfrmRitmos>(ws_.lists, ws_.texts, errors, this);
            break;
    }
    // A list file that cannot be read keeps the editor shut (the error is shown).
    if (!dialog->Activate()) return;
    if (runListEditor)
        runListEditor(*dialog);
    else
        dialog->exec();
}

QAction* TfrmMainZORV88::Action(const char* name) const {
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

void TfrmMainZORV88::Trigger(const char* name) {
    if (QAction* a = Action(name)) a->trigger();
}

void TfrmMainZORV88::Recaption() {
    auto t = [this](int n) { return ws_.texts.Text(n); };
    const std::pair<const char*, int> menus[] = {
        {"miArquivo", 0}, {"miConfigurar", 2}, {"miExame", 14}, {"miAjuda", 21}};
    for (const auto& [name, n] : menus)
        if (auto* m = menuBar()->findChild<QMenu*>(QString::fromLatin1(name))) m->setTitle(t(n));
    for (std::span<const MenuCommand> group :
         {std::span<const MenuCommand>(kArquivo), std::span<const MenuCommand>(kConfigurar),
          std::span<const MenuCommand>(kExame), std::span<const MenuCommand>(kAjuda)})
        for (const MenuCommand& c : group)
            if (c.menu) actions_[c.menu]->setText(t(c.text));
    for (const Button& b : kButtons) {
        QString text = t(b.text) + QLatin1Char(' ');
        buttons_[b.name]->setText(text.replace(QLatin1Char('&'), QString()));
    }
    label1_->setText(t(612));
    ws_.lists.RetranslateBuiltIns();
    SetOptionalColumns();
    edBusca_[0]->setPlaceholderText(t(613));
    edBusca_[1]->setPlaceholderText(t(614));
}

void TfrmMainZORV88::SetOptionalColumns() {
    GridColumn third, fourth;
    OptionalColumns(FieldText(ws_.config.Campo1), FieldText(ws_.config.Campo2), third, fourth);
    // Called on every activation: the operator's selection, scroll position
    // and column widths stay as they are.
    KeepView([&] {
        model_->SetColumns({QStringLiteral("Nome"), QStringLiteral("Sobrenome"), third.field, fourth.field},
                           {ws_.texts.Text(613), ws_.texts.Text(614), third.title, fourth.title});
    });
    UpdateIdPlaceholders();
}

void TfrmMainZORV88::UpdateIdPlaceholders() {
    // The ID boxes search the fields of columns 3 and 4.
    edBusca_[2]->setPlaceholderText(model_->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString());
    edBusca_[3]->setPlaceholderText(model_->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString());
}

void TfrmMainZORV88::ReloadLogo() {
    // No logo configured is not a missing file: mapped, an empty path would
    // name the start folder.
    const QString logo = FieldText(ws_.config.Logo).trimmed();
    logo_->SetPath(logo.isEmpty() ? QString() : ws_.paths.ToHost(logo));
}

void TfrmMainZORV88::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
    Recaption();
    if (firstActivation_) {
        firstActivation_ = false;
        // Queued: the questions may open the advanced configuration or close
        // this window, which must not happen inside the activation event.
        QTimer::singleShot(0, this, [this] { FirstActivation(); });
    }
}

void TfrmMainZORV88::FirstActivation() {
    ws_.db.SetFolder(DatabaseFolder());
    if (ws_.db.TableExists()) {
        ReopenTables();
    } else {
        auto& e = ws_.services.errors;
        const bool repair = e.Ask(ws_.texts.Text(47), ws_.texts.Text(687), QuestionButtons::OkCancel) == Answer::Yes ||
                            e.Ask(ws_.texts.Text(47), ws_.texts.Text(688), QuestionButtons::YesNo) == Answer::Yes;
        if (!repair) {
            close();
            return;
        }
        OpenAdvancedConfiguration(true);
    }
    SetOptionalColumns();
}

void TfrmMainZORV88::SearchChanged(SearchBox changed) {
    if (updatingBoxes_) return;
    SearchBoxes b{edBusca_[0]->text(), edBusca_[1]->text(), edBusca_[2]->text(), edBusca_[3]->text()};
    ClearOtherBoxes(b, changed);
    updatingBoxes_ = true;
    const QString* texts[4] = {&b.name, &b.surname, &b.id1, &b.id2};
    for (int i = 0; i < 4; ++i)
        if (edBusca_[i]->text() != *texts[i]) edBusca_[i]->setText(*texts[i]);
    updatingBoxes_ = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    filter_ = PatientFilter(b, !FieldBytes(ws_.config.Campo1).empty(), !FieldBytes(ws_.config.Campo2).empty());
    // The selected patient stays selected while the search still shows it;
    // otherwise nothing is selected (no command takes a row by itself).
    KeepView([&] { model_->SetFilter(filter_); });
    QApplication::restoreOverrideCursor();
}

bool TfrmMainZORV88::RefreshTick(bool windowActive) {
    if (--refreshCount_ > 0) return false;
    refreshCount_ = kRefreshTicks;
    // The patient tables are reread here so changes made by other
    // workstations appear; only while this window is the active one.
    if (!windowActive) return false;
    ReopenTables();
    return true;
}

QString TfrmMainZORV88::DatabaseFolder() const { return ws_.paths.ToHost(FieldText(ws_.config.DirACCESS)); }
QString TfrmMainZORV88::ExamRoot() const { return ws_.paths.ToHost(FieldText(ws_.config.DirDefaultTrechos)); }

std::uint32_t TfrmMainZORV88::CurrentPatientRow() const {
    const QModelIndexList rows = grid_->selectionModel() ? grid_->selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? 0 : model_->RecnoAt(rows.first().row());
}

int TfrmMainZORV88::SelectedPatientId() const {
    const QModelIndexList rows = grid_->selectionModel() ? grid_->selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? 0 : model_->IdAt(rows.first().row());
}

bool TfrmMainZORV88::SelectPatientId(int idPaciente) {
    const int row = model_->RowOfId(idPaciente);
    if (row < 0) {
        grid_->clearSelection();
        return false;
    }
    grid_->selectRow(row);
    grid_->scrollTo(model_->index(row, 0));
    return true;
}

void TfrmMainZORV88::KeepView(const std::function<void()>& change) {
    const int id = SelectedPatientId();
    const int vertical = grid_->verticalScrollBar()->value();
    const int horizontal = grid_->horizontalScrollBar()->value();
    QHeaderView* header = grid_->horizontalHeader();
    std::vector<int> widths;
    for (int i = 0; i < header->count(); ++i) widths.push_back(header->sectionSize(i));
    change();
    // The last column stretches to the grid's edge: its width follows the others.
    if (static_cast<int>(widths.size()) == header->count())
        for (int i = 0; i + 1 < header->count(); ++i)
            if (header->sectionSize(i) != widths[static_cast<std::size_t>(i)])
                header->resizeSection(i, widths[static_cast<std::size_t>(i)]);
    const int row = model_->RowOfId(id);
    if (row < 0) {
        grid_->clearSelection();
    } else if (SelectedPatientId() != id) {
        grid_->selectRow(row);
    }
    grid_->verticalScrollBar()->setValue(vertical);
    grid_->horizontalScrollBar()->setValue(horizontal);
}

void TfrmMainZORV88::ReopenTables() {
    KeepView([this] {
        model_->SetTable(nullptr);
        // Tables already open on this folder are reread in place; the index
        // check of a full open is needed only when the folder changes.
        const bool sameFolder = ws_.db.IsOpen() && ws_.db.Folder() == DatabaseFolder();
        if (!sameFolder) ws_.db.SetFolder(DatabaseFolder());
        if (ws_.db.TableExists()) {
            try {
                if (sameFolder) {
                    ws_.db.Refresh();
                } else {
                    ws_.db.Open();
                    // A damaged index file is said; the tables go on from
                    // their rows with the index rebuilt.
                    for (const std::string& damage : ws_.db.IndexDamage())
                        ws_.services.errors.ShowErrorMessage(QString::fromLocal8Bit(damage.c_str()));
                }
                model_->SetTable(&ws_.db.Patients());
            } catch (const dbf::DbfError& e) {
                ws_.services.errors.ShowErrorMessage(ws_.texts.Text(607) + QLatin1Char(' ') +
                                                     QString::fromLocal8Bit(e.what()));
            }
        }
    });
}

TfrmPaciente::Result TfrmMainZORV88::RunPatientDialog(TfrmPaciente& dialog) {
    if (runPatientDialog)
        runPatientDialog(dialog);
    else
        dialog.exec();
    return dialog.result();
}

void TfrmMainZORV88::ShowDatabaseError(const std::exception& e) {
    ws_.services.errors.ShowErrorMessage(QString::fromLocal8Bit(e.what()));
}

bool TfrmMainZORV88::TablesReady() {
    if (!ws_.db.TableExists()) {
        ws_.services.errors.ShowMessage(ws_.texts.Text(47), ws_.texts.Text(607));
        return false;
    }
    if (!ws_.db.IsOpen()) ReopenTables();
    return ws_.db.IsOpen();
}

void TfrmMainZORV88::PrintExamInMemory() {
    const auto files = report::FindExamFiles(ws_.paths.WorkingSet());
    if (!QFile::exists(ws_.paths.ToHost(QStringLiteral("TMP\\ROS.001"))) || !files) {
        ws_.services.errors.ShowErrorMessage(ws_.texts.Text(52));
        return;
    }
    // The exam print dialog on the exam in memory, "Relatório" pre-checked.
    BuildWorkstationTrends(ws_, trends_);
    report::PrintDialogInput input;
    input.files = *files;
    input.header = ws_.header;
    input.results = ws_.results;
    input.settings = report::SettingsFromConfig(ws_.config, ws_.paths);
    report::TfrmImpExame dialog(input, ws_.services.errors, ws_.texts, nullptr, this);
    dialog.exec();
}

void TfrmMainZORV88::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        event->accept();
        EmergencyStop(ws_.protocol, ws_.ergometer, ws_.config.TipoEsteira);
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TfrmMainZORV88::NotYetAvailable() {
    ws_.services.errors.ShowMessage(ws_.texts.Text(47), NotYetAvailableText(ws_.texts));
}

void TfrmMainZORV88::OpenGeneralConfiguration() {
    ConfigDialogHooks hooks;
    hooks.ergometerModelChanged = [this](int model) { ws_.protocol.SetErgometerPortSpeed(model); };
    // The amplifier hears the new values at once, and the settings kept for
    // every later recovery and snapshot hold them too.
    hooks.yCriterionChanged = [this](int criterio, int yOffset) {
        ws_.linkSettings.SetYCriterion(criterio, yOffset);
        ws_.protocol.SetYCriterion(criterio);
    };
    hooks.lead13Changed = [this](int deriv13) {
        ws_.linkSettings.SetDeriv13(deriv13);
        ws_.protocol.Send(Lead13Command(deriv13));
    };
    hooks.recaptionMainWindow = [this] { Recaption(); };
    TfrmConfig dialog(ws_.config, store_, ws_.texts, ws_.services.errors, hooks, this);
    dialog.exec();
    // Qt's own dialogs follow a language change too.
    SelectQtTranslations(ws_.config.Idioma);
    SyncLiveExamStatus(ws_);
}

void TfrmMainZORV88::OpenAdvancedConfiguration(bool firstRun) {
    CamposIdHooks hooks;
    hooks.afterClose = [this](bool accepted) {
        if (!accepted) return;
        ReloadLogo();
        SetOptionalColumns();
        refreshCount_ = kRefreshTicks;
        ReopenTables();
    };
    hooks.createDatabase = [this](const QString& dirAccess, const QString& dirTrechos) {
        CreateDatabase(dirAccess, dirTrechos);
    };
    hooks.lastFolder = &lastFolder_;
    TfrmCamposId dialog(ws_.config, store_, ws_.paths, ws_.texts, ws_.services.errors, hooks, this);
    if (firstRun) {
        // No database yet: the way on is "Criar BD".
        dialog.show();
        dialog.ShowFirstRunHint();
    }
    if (runAdvancedDialog)
        runAdvancedDialog(dialog);
    else
        dialog.exec();
}

void TfrmMainZORV88::About() {
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("frmSobre"));
    box.setWindowTitle(ws_.texts.Text(544) + QStringLiteral(" ZORV88"));
    box.setText(QStringLiteral("ZORV88 VS 6 RV 6"));
    box.exec();
}

void TfrmMainZORV88::Quit() {
    // Ends at once: nothing is saved and nothing is asked.
    quitting_ = true;
    QCoreApplication::exit(0);
}

void TfrmMainZORV88::SetLastExamNumber(const QString& number) { ws_.archive.lastExamNumber = number; }

void TfrmMainZORV88::closeEvent(QCloseEvent* event) {
    if (!quitting_) {
        WriteLastExamNumberFile(ws_.paths, ws_.archive.lastExamNumber);
        model_->SetTable(nullptr);
        ws_.db.Close();
        ws_.services.errors.ShowMessage(ws_.texts.Text(47),
                                        QStringLiteral("PARA DESLIGAR O SISTEMA,\n ENCERRE ANTES O WINDOWS."));
    }
    event->accept();
}

}  // namespace zorv
