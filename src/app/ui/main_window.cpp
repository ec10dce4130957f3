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
#include "acquisition/ui/exam_window_run.h"
#include "acquisition/ui/monitor_window.h"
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
#include "app/startup.h"
#include "app/ui/exam_data_windows.h"
#include "app/ui/open_exam_dialog.h"
#include "archive/review_sequence.h"
#include "app/system_config.h"
#include "app/ui/campos_id_dialog.h"
#include "app/ui/config_dialog.h"
#include "common/ui/dialog_texts.h"
#include "app/ui/logo_view.h"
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
        {}, {}});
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
        {"miAnteriores", [this] { NeedsTable(); }},
        {"miSemLaudo", [this] { NeedsTable(); }},
        {"miImprimir",
         [this] {
             const auto files = report::FindExamFiles(ws_.paths.WorkingSet());
             if (!QFile::exists(ws_.paths.ToHost(QStringLiteral("TMP\\ROS.001"))) || !files) {
                 ws_.services.errors.ShowErrorMessage(ws_.texts.Text(52));
                 return;
             }
             // The exam print dialog on the exam in memory, "Relatório" pre-checked.
             report::PrintDialogInput input;
             input.files = *files;
             input.header = ws_.header;
             input.results = ws_.results;
             input.settings = report::SettingsFromConfig(ws_.config, ws_.paths);
             report::TfrmImpExame dialog(input, ws_.services.errors, ws_.texts, nullptr, this);
             dialog.exec();
         }},
    };
    for (auto& [name, action] : actions_) {
        auto it = handlers.find(name);
        std::function<void()> h =
            it != handlers.end() ? it->second : std::function<void()>([this] { NotYetAvailable(); });
        connect(action, &QAction::triggered, this, [h] { h(); });
    }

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

void TfrmMainZORV88::StartExamAfterPatientDialog(TfrmPaciente::Result how) {
    if (!startExamForPatient) return;
    if (how == TfrmPaciente::Result::Monit) startExamForPatient(kExerciseTest);
    if (how == TfrmPaciente::Result::EcgRep) startExamForPatient(kRestingEcg);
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

void TfrmMainZORV88::NeedsTable() {
    if (TablesReady()) NotYetAvailable();
}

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

    SetupWindowContext& ctx = *setupContext_;
    if (!dadosPaciente_) {
        dadosPaciente_ = new TfrmDadosPaciente(ctx, this);
        dadosEx1_ = new TfrmDadosEx1(ctx, this);
        dadosEx2_ = new TfrmDadosEx2(ctx, this);
        outros_ = new TfrmOutros(ctx, this);
    }
    ExamLoopSteps steps = examSteps;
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
    // The exam window, on the live link; without a link it is passed over.
    if (connection_) steps.windows[ReviewStep::Exame] = [this] { return RunExamWindow(); };
    // The results forms and the calculations, created for each opening on
    // the records in memory; their proposals are made once per exam.
    exerciseEnd_ = ExerciseEnd{};
    ResultsProposalMemo proposals;
    const ResultsStepsContext results{ws_, setup_, exerciseEnd_, proposals, this, runLoopWindow, openResultsReport};
    AddResultsSteps(steps, results);
    AddRecordingStep(steps, results);
    ExamEndHooks end;
    end.printDialog = [this] {
        const auto files = report::FindExamFiles(ws_.paths.WorkingSet());
        if (!files) return;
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
    if (ExamRecordsPort* records = window.Records(); records && !records->WriteMarkTable()) {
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
    // The review runs the windows that are built in review mode; a window
    // not built yet is passed over in the direction the operator was going.
    setup_.mode = kSetupReview;
    if (!dadosPaciente_) {
        SetupWindowContext& ctx = *setupContext_;
        dadosPaciente_ = new TfrmDadosPaciente(ctx, this);
        dadosEx1_ = new TfrmDadosEx1(ctx, this);
        dadosEx2_ = new TfrmDadosEx2(ctx, this);
        outros_ = new TfrmOutros(ctx, this);
    }
    const ExerciseEnd noExercise;
    ResultsProposalMemo proposals;
    const ResultsStepsContext results{ws_, setup_, noExercise, proposals, this, runLoopWindow, openResultsReport};
    ExamLoopSteps steps;
    AddResultsSteps(steps, results);
    AddRecordingStep(steps, results);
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
    bool forward = true;
    RunReview({ws_.header.Tipo, loaded.snapshots, ws_.results.NumGraf}, [&](const ReviewTransition& t) {
        if (const auto w = steps.windows.find(t.next); w != steps.windows.end()) forward = w->second() == StepResult::Ok;
        return forward;
    });
}

void TfrmMainZORV88::SaveExam() {
    // A saved exam may have added a patient row: the grid follows.
    if (SaveExamCommand(ws_) == SaveOutcome::Saved) ReopenTables();
}

void TfrmMainZORV88::RecoverExam() {
    // A saved exam may have added a patient row: the grid follows.
    if (RecoverExamCommand(ws_) == SaveOutcome::Saved) ReopenTables();
}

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
