#include "app/ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <span>

#include "acquisition/leads.h"
#include "app/emergency_stop.h"
#include "app/system_config.h"
#include "app/ui/campos_id_dialog.h"
#include "app/ui/config_dialog.h"
#include "app/ui/logo_view.h"
#include "app/workstation.h"
#include "common/error_display.h"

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
        {"miSobre", [this] { About(); }},
        {"miECGRepouso", [this] { ExamStart(); }},
        {"miTesteErgometrico", [this] { ExamStart(); }},
        {"miOutros", [this] { ExamStart(); }},
        {"miAbrir", [this] { DatabaseCommand(); }},
        {"miRemovPac", [this] { DatabaseCommand(); }},
        {"miNovoPac", [this] { DatabaseCommand(); }},
        {"miDadosPac", [this] { DatabaseCommand(); }},
        {"miAnteriores", [this] { DatabaseCommand(); }},
        {"miSemLaudo", [this] { DatabaseCommand(); }},
        {"miImprimir",
         [this] {
             if (!QFile::exists(ws_.paths.ToHost(QStringLiteral("TMP\\ROS.001"))))
                 ws_.services.errors.ShowErrorMessage(ws_.texts.Text(52));
             else
                 NotYetAvailable();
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

    model_ = new QStandardItemModel(0, 4, this);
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
            model_->sort(column, Qt::AscendingOrder);
            orderColumn_ = column;
        }
    });
    layout->addWidget(grid_, 1);
    setCentralWidget(centre);
    ReloadLogo();
    SetOptionalColumns();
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
    model_->setHorizontalHeaderItem(0, new QStandardItem(t(613)));
    model_->setHorizontalHeaderItem(1, new QStandardItem(t(614)));
    edBusca_[0]->setPlaceholderText(t(613));
    edBusca_[1]->setPlaceholderText(t(614));
    UpdateIdPlaceholders();
}

void TfrmMainZORV88::SetOptionalColumns() {
    GridColumn third, fourth;
    OptionalColumns(FieldText(ws_.config.Campo1), FieldText(ws_.config.Campo2), third, fourth);
    model_->setHorizontalHeaderItem(2, new QStandardItem(third.title));
    model_->setHorizontalHeaderItem(3, new QStandardItem(fourth.title));
    model_->horizontalHeaderItem(2)->setData(third.field, Qt::UserRole);
    model_->horizontalHeaderItem(3)->setData(fourth.field, Qt::UserRole);
    UpdateIdPlaceholders();
}

void TfrmMainZORV88::UpdateIdPlaceholders() {
    // The ID boxes search the fields of columns 3 and 4.
    edBusca_[2]->setPlaceholderText(model_->headerData(2, Qt::Horizontal).toString());
    edBusca_[3]->setPlaceholderText(model_->headerData(3, Qt::Horizontal).toString());
}

void TfrmMainZORV88::ReloadLogo() { logo_->SetPath(ws_.paths.ToHost(FieldText(ws_.config.Logo))); }

void TfrmMainZORV88::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
    Recaption();
    if (firstActivation_) {
        firstActivation_ = false;
        SetOptionalColumns();
    }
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
    QApplication::restoreOverrideCursor();
}

bool TfrmMainZORV88::RefreshTick(bool windowActive) {
    if (--refreshCount_ > 0) return false;
    refreshCount_ = kRefreshTicks;
    // The patient tables are reread here so changes made by other
    // workstations appear; only while this window is the active one.
    return windowActive;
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
    const bool spanish = &ws_.texts.Table() == &SpanishTexts();
    ws_.services.errors.ShowMessage(ws_.texts.Text(47),
                                    spanish ? QStringLiteral("Esta función aún no está disponible en esta versión de ZORV88.")
                                            : QStringLiteral("Esta função ainda não está disponível nesta versão do ZORV88."));
}

void TfrmMainZORV88::DatabaseCommand() { ws_.services.errors.ShowErrorMessage(ws_.texts.Text(607)); }

void TfrmMainZORV88::ExamStart() {
    if (!ws_.link.programRunning.load() || !ws_.link.linkOpen.load()) {
        ws_.services.errors.ShowErrorMessage(ws_.texts.Text(35));
        return;
    }
    ws_.services.errors.ShowErrorMessage(ws_.texts.Text(645));
}

void TfrmMainZORV88::OpenGeneralConfiguration() {
    ConfigDialogHooks hooks;
    hooks.ergometerModelChanged = [this](int model) { ws_.protocol.SetErgometerPortSpeed(model); };
    hooks.yCriterionChanged = [this](int criterio, int) { ws_.protocol.SetYCriterion(criterio); };
    hooks.lead13Changed = [this](int deriv13) { ws_.protocol.Send(Lead13Command(deriv13)); };
    hooks.recaptionMainWindow = [this] { Recaption(); };
    TfrmConfig dialog(ws_.config, store_, ws_.texts, ws_.services.errors, hooks, this);
    dialog.exec();
}

void TfrmMainZORV88::OpenAdvancedConfiguration() {
    CamposIdHooks hooks;
    hooks.afterClose = [this](bool accepted) {
        if (!accepted) return;
        ReloadLogo();
        SetOptionalColumns();
        refreshCount_ = kRefreshTicks;
    };
    hooks.createDatabase = [this] { DatabaseCommand(); };
    TfrmCamposId dialog(ws_.config, store_, ws_.paths, ws_.texts, ws_.services.errors, hooks, this);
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

void TfrmMainZORV88::WriteLastExamNumber() {
    QByteArray bytes = Cp1252Encode(lastExamNumber_).left(10);
    bytes.append(QByteArray(10 - bytes.size(), '\0'));
    QFile f(ws_.paths.ToHost(QStringLiteral("C:\\ZORVDAT\\SANEXAME.TXT")));
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

void TfrmMainZORV88::closeEvent(QCloseEvent* event) {
    if (!quitting_) {
        WriteLastExamNumber();
        ws_.services.errors.ShowMessage(ws_.texts.Text(47),
                                        QStringLiteral("PARA DESLIGAR O SISTEMA,\n ENCERRE ANTES O WINDOWS."));
    }
    event->accept();
}

}  // namespace zorv
