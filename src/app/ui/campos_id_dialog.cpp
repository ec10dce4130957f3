#include "app/ui/campos_id_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "common/ui/dialog_texts.h"
#include "common/ui/logo_view.h"
#include "app/ui/station_list_dialog.h"
#include "common/error_display.h"
#include "common/paths.h"
#include "common/ui_text.h"
#include "remote/station_allow_list.h"

namespace zorv {

QString LogoNoticeText(const UiTextTable& texts, LogoProblem problem, const QString& path, const QString& detail) {
    const bool es = IsSpanish(texts);
    const QString name = QDir::toNativeSeparators(path);
    QString why;
    switch (problem) {
        case LogoProblem::kNone: return {};
        case LogoProblem::kNoPath: why = es ? QStringLiteral("Ningún logotipo elegido.") : QStringLiteral("Nenhum logotipo escolhido."); break;
        case LogoProblem::kMissing:
            why = (es ? QStringLiteral("El archivo del logotipo %1 no existe.") : QStringLiteral("O arquivo do logotipo %1 não existe."))
                      .arg(name);
            break;
        case LogoProblem::kUnreadable:
            why = (es ? QStringLiteral("El logotipo %1 no se puede leer (%2).") : QStringLiteral("O logotipo %1 não pode ser lido (%2)."))
                      .arg(name, detail);
            break;
        case LogoProblem::kNothingToDraw:
            why = (es ? QStringLiteral("El logotipo %1 no contiene nada que ZORV88 sepa dibujar (%2).")
                      : QStringLiteral("O logotipo %1 não contém nada que o ZORV88 saiba desenhar (%2)."))
                      .arg(name, detail);
            break;
    }
    return why + QLatin1Char('\n') +
           (es ? QStringLiteral("El área del logotipo queda vacía en la pantalla y en los informes.")
               : QStringLiteral("A área do logotipo fica vazia na tela e nos relatórios."));
}

bool IsAcceptableFolderText(const QString& folder) {
    static const QRegularExpression forbidden(QStringLiteral("[*?\"<>|]"));
    return !folder.isEmpty() && !folder.contains(forbidden);
}

TfrmCamposId::TfrmCamposId(SystemConfig& config, const ConfigStore& store, const PathMap& paths, CurrentUiTexts& texts,
                           ErrorDisplay& errors, CamposIdHooks hooks, QWidget* parent)
    : QDialog(parent),
      config_(config),
      store_(store),
      paths_(paths),
      texts_(texts),
      errors_(errors),
      hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("frmCamposId"));
    setMinimumWidth(560);
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    top->addLayout(grid);
    auto label = [&](const char* name, int row, int column = 0, int span = 1) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        grid->addWidget(l, row, column, 1, span);
        return l;
    };
    auto edit = [&](const char* name, int maxLength, int row) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(maxLength);
        grid->addWidget(e, row, 1);
        return e;
    };
    label("Label1", 0, 0, 3);
    label("Label2", 1, 0, 3);
    const char* fieldLabels[3] = {"Label3", "Label4", "Label5"};
    const char* fieldEdits[3] = {"edCampo1", "edCampo2", "edCampo3"};
    for (int i = 0; i < 3; ++i) {
        label(fieldLabels[i], 2 + i);
        edCampo_[i] = edit(fieldEdits[i], 15, 2 + i);
    }
    label("Label6", 5, 0, 3);
    edDirDefaultTrechos_ = edit("edDirDefaultTrechos", 599, 6);
    label("Label7", 7, 0, 3);
    edDirACCESS_ = edit("edDirACCESS", 599, 8);
    auto browse = [&](const char* name, QLineEdit* box, int row) {
        auto* b = new QPushButton(QStringLiteral("..."), this);
        b->setObjectName(QString::fromLatin1(name));
        grid->addWidget(b, row, 2);
        connect(b, &QPushButton::clicked, this, [this, box] { ChooseFolder(box); });
    };
    browse("btDirTrechos", edDirDefaultTrechos_, 6);
    browse("btDirACCESS", edDirACCESS_, 8);
    label("Label8", 9);
    cbServTCP_ = new QComboBox(this);
    cbServTCP_->setObjectName(QStringLiteral("cbServTCP"));
    grid->addWidget(cbServTCP_, 9, 1);
    btEstacoes_ = new QPushButton(this);
    btEstacoes_->setObjectName(QStringLiteral("btEstacoes"));
    grid->addWidget(btEstacoes_, 9, 2);
    connect(btEstacoes_, &QPushButton::clicked, this, [this] { EditStations(); });
    // Switching remote monitoring on while no station is listed asks for
    // one (without a list only this workstation may connect).
    connect(cbServTCP_, &QComboBox::activated, this, [this](int index) {
        if (index == 1 && StationAllowList::Load(paths_).Empty()) EditStations();
    });
    auto* logoLabel = new QLabel(QStringLiteral("Logotipo"), this);
    logoLabel->setObjectName(QStringLiteral("Label9"));
    grid->addWidget(logoLabel, 10, 0);
    auto* btLogo = new QPushButton(QStringLiteral("..."), this);
    btLogo->setObjectName(QStringLiteral("btLogo"));
    grid->addWidget(btLogo, 10, 2);
    connect(btLogo, &QPushButton::clicked, this, [this] { ChooseLogo(); });
    logo_ = new LogoView(this);
    logo_->setFixedSize(330, 120);
    top->addWidget(logo_);

    lbMensagem_ = MakeInlineMessageLabel(this);
    top->addWidget(lbMensagem_);
    lbDica_ = new QLabel(this);
    lbDica_->setObjectName(QStringLiteral("lbDica"));
    lbDica_->setStyleSheet(QStringLiteral("color: #00508c; font-weight: bold;"));
    lbDica_->hide();
    top->addWidget(lbDica_);
    auto* buttons = new QHBoxLayout;
    btCriarBD_ = new QPushButton(this);
    btCriarBD_->setObjectName(QStringLiteral("btCriarBD"));
    btOK_ = new QPushButton(QStringLiteral("OK"), this);
    btOK_->setObjectName(QStringLiteral("btOK"));
    btCancel_ = new QPushButton(this);
    btCancel_->setObjectName(QStringLiteral("btCancel"));
    buttons->addWidget(btCriarBD_);
    buttons->addStretch();
    buttons->addWidget(btOK_);
    buttons->addWidget(btCancel_);
    top->addLayout(buttons);
    connect(btOK_, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(btCriarBD_, &QPushButton::clicked, this, [this] { btCriarBDClick(); });
}

void TfrmCamposId::showEvent(QShowEvent* event) {
    if (!opened_ && hooks_.beforeOpen) hooks_.beforeOpen();
    opened_ = true;
    Activate();
    QDialog::showEvent(event);
}

void TfrmCamposId::done(int result) {
    if (opened_ && hooks_.afterClose) hooks_.afterClose(result == QDialog::Accepted);
    opened_ = false;
    QDialog::done(result);
}

void TfrmCamposId::Activate() {
    auto t = [this](int n) { return texts_.Text(n); };
    setWindowTitle(QStringLiteral("ZORV88 - ") + t(616));
    const char* labels[] = {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6", "Label7"};
    for (int i = 0; i < 7; ++i) findChild<QLabel*>(QString::fromLatin1(labels[i]))->setText(t(617 + i));
    // UiText 127 ("Nome") says nothing about the list beside it; the list
    // switches the remote monitoring server on or off.
    findChild<QLabel*>(QStringLiteral("Label8"))->setText(t(669) + QLatin1Char(':'));
    btCancel_->setText(t(63));
    btCriarBD_->setText(t(624));
    edCampo_[0]->setText(FieldText(config_.Campo1));
    edCampo_[1]->setText(FieldText(config_.Campo2));
    edCampo_[2]->setText(FieldText(config_.Campo3));
    edDirDefaultTrechos_->setText(FieldText(config_.DirDefaultTrechos));
    edDirACCESS_->setText(FieldText(config_.DirACCESS));
    cbServTCP_->clear();
    cbServTCP_->addItems({t(142), t(148)});
    cbServTCP_->setCurrentIndex(config_.ServTCP != 0 ? 1 : 0);
    btEstacoes_->setText(StationListButtonText(texts_));
    ShowLogo(FieldText(config_.Logo));
}

void TfrmCamposId::ShowLogo(const QString& windowsPath) {
    // A path no workstation folder maps is shown as it is stored: it names no file here.
    const QString host = paths_.ToHost(windowsPath);
    const QString shown = host.isEmpty() ? windowsPath : host;
    logo_->SetPath(shown);
    logo_->SetNotice(LogoNoticeText(texts_, logo_->Problem(), shown, logo_->ProblemDetail()));
}

void TfrmCamposId::Say(const QString& message) {
    lbMensagem_->setText(message);
    lbMensagem_->show();
    errors_.ShowErrorMessage(message);
}

void TfrmCamposId::ShowFirstRunHint() {
    lbDica_->setText(CreateDatabaseHintText(texts_));
    lbDica_->show();
    btCriarBD_->setDefault(true);
    btCriarBD_->setFocus();
}

bool TfrmCamposId::FoldersValid() {
    for (QLineEdit* box : {edDirDefaultTrechos_, edDirACCESS_}) {
        if (!IsAcceptableFolderText(box->text())) {
            Say(texts_.Text(625));
            box->setFocus();
            return false;
        }
    }
    // The folders are stored as Windows-1252 text.
    return CheckStorableText({{edDirDefaultTrechos_, findChild<QLabel*>(QStringLiteral("Label6"))->text()},
                              {edDirACCESS_, findChild<QLabel*>(QStringLiteral("Label7"))->text()}},
                             errors_, texts_, lbMensagem_);
}

void TfrmCamposId::btCriarBDClick() {
    if (errors_.Ask(texts_.Text(47), texts_.Text(626)) != Answer::Yes) return;
    if (!FoldersValid()) return;
    if (hooks_.createDatabase) hooks_.createDatabase(edDirACCESS_->text(), edDirDefaultTrechos_->text());
}

bool TfrmCamposId::btOKClick() {
    if (!FoldersValid()) return false;
    if (!CheckStorableText({{edCampo_[0], findChild<QLabel*>(QStringLiteral("Label3"))->text()},
                            {edCampo_[1], findChild<QLabel*>(QStringLiteral("Label4"))->text()},
                            {edCampo_[2], findChild<QLabel*>(QStringLiteral("Label5"))->text()}},
                           errors_, texts_, lbMensagem_))
        return false;
    SetFieldText(config_.Campo1, edCampo_[0]->text());
    SetFieldText(config_.Campo2, edCampo_[1]->text());
    SetFieldText(config_.Campo3, edCampo_[2]->text());
    SetFieldText(config_.DirDefaultTrechos, edDirDefaultTrechos_->text());
    SetFieldText(config_.DirACCESS, edDirACCESS_->text());
    config_.ServTCP = cbServTCP_->currentIndex() == 1 ? 3000 : 0;
    if (!store_.Save(config_)) errors_.ShowErrorMessage(texts_.Text(32));
    accept();
    return true;
}

void TfrmCamposId::EditStations() {
    if (hooks_.editStations) {
        hooks_.editStations();
        return;
    }
    TfrmEstacoes dialog(paths_, texts_, errors_, this);
    dialog.exec();
}

void TfrmCamposId::ChooseFolder(QLineEdit* box) {
    const QString title = QStringLiteral("Selecione o Caminho");
    QString& last = hooks_.lastFolder ? *hooks_.lastFolder : lastFolder_;
    if (last.isEmpty()) last = QStringLiteral("C:\\");
    const QString start = paths_.ToHost(last);
    QString chosen;
    if (hooks_.chooseFolder) {
        chosen = hooks_.chooseFolder(title, start);
    } else {
        // Qt's own dialog, not the desktop's, so that it speaks the program's language.
        chosen = ChooseExistingFolder(this, title, start);
    }
    if (chosen.isEmpty()) return;
    // The boxes hold the Windows-form paths the records store, which every
    // workstation maps onto its own data root; a host folder outside the
    // drive folders has no such name.
    const QString windows = paths_.ToWindows(chosen);
    if (windows.isEmpty()) {
        Say(FolderOutsideDataRootText(texts_, QDir::toNativeSeparators(chosen)));
        box->setFocus();
        return;
    }
    last = windows;
    box->setText(windows);
}

void TfrmCamposId::ChooseLogo() {
    logo_->setFixedSize(330, 120);  // back to its designed size before a new picture
    const QString current = FieldText(config_.Logo);
    QString chosen;
    if (hooks_.chooseLogo) {
        chosen = hooks_.chooseLogo(QStringLiteral("Logomarca"), current, QString::fromLatin1(kLogoFilter));
    } else {
        QString filter = QString::fromLatin1(kLogoFilter);
        // Qt writes filters as "Name (patterns)" separated by ";;".
        QStringList parts = filter.split(QLatin1Char('|'));
        QStringList qtFilters;
        for (int i = 0; i + 1 < parts.size(); i += 2) qtFilters << parts[i].replace(QLatin1Char(';'), QLatin1Char(' '));
        chosen = ChooseOpenFile(this, QStringLiteral("Logomarca"), paths_.ToHost(current),
                                qtFilters.join(QStringLiteral(";;")));
    }
    if (chosen.isEmpty()) return;
    if (!SetFieldText(config_.Logo, chosen)) return;  // a path longer than the field is not taken
    ShowLogo(chosen);
}

}  // namespace zorv
