/*
 * Builds the system configuration dialog: three clinic text fields above two columns of grids with
 * labelled drop-down lists, where each widget gets an object name and is later found again by that
 * name. Activate runs on every show. It sets the captions from the current text table and refills
 * each list in the current language, selecting the index stored in SystemConfig. btOKClick first
 * checks that the clinic texts can be stored, then copies each chosen index back. It fires the
 * change hooks, switches the text table to the chosen language, saves through the ConfigStore and
 * accepts; Cancel only rejects.
 */
#include "app/ui/config_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "common/ui/dialog_texts.h"
#include "common/error_display.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

// One grid line for addRows: the object name of its label and, unless null, of the combo beside
// it; captions are not set here but in Activate.
struct Row {
    const char* label;
    const char* combo;  // nullptr: a label alone
};

}  // namespace

TfrmConfig::TfrmConfig(SystemConfig& config, const ConfigStore& store, CurrentUiTexts& texts, ErrorDisplay& errors,
                       ConfigDialogHooks hooks, QWidget* parent)
    : QDialog(parent), config_(config), store_(store), texts_(texts), errors_(errors), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("frmConfig"));
    resize(1036, 546);
    auto* top = new QVBoxLayout(this);

    auto* clinic = new QGridLayout;
    // Puts a label in column 0 and a length-limited edit in column 1 of the given clinic row; the
    // label's object name is what Label() finds later.
    auto addEdit = [&](const char* label, const char* name, int maxLength, int row) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(label));
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(maxLength);
        clinic->addWidget(l, row, 0);
        clinic->addWidget(e, row, 1);
        return e;
    };
    edUsuario_ = addEdit("Label1", "edUsuario", 40, 0);
    edIdentificacao_ = addEdit("Label2", "edIdentificacao", 80, 1);
    edEndereco_ = addEdit("Label3", "edEndereco", 80, 2);
    top->addLayout(clinic);

    // Two columns, so that the dialog fits a 1366-pixel screen in either
    // language: the display and exam settings with the treadmill under
    // them, the automatic registers with the printing under them.
    auto* columns = new QHBoxLayout;
    auto* leftColumn = new QVBoxLayout;
    auto* rightColumn = new QVBoxLayout;
    columns->addLayout(leftColumn);
    columns->addLayout(rightColumn);
    top->addLayout(columns);
    // Rows start at grid->rowCount(), so a second call on the same grid goes on below the first. A
    // Row without a combo leaves column 1 empty, and every combo is non-editable and sized to its
    // contents.
    auto addRows = [&](QGridLayout* grid, std::initializer_list<Row> rows) {
        int r = grid->rowCount();
        for (const Row& row : rows) {
            auto* l = new QLabel(this);
            l->setObjectName(QString::fromLatin1(row.label));
            grid->addWidget(l, r, 0);
            if (row.combo) {
                auto* c = new QComboBox(this);
                c->setObjectName(QString::fromLatin1(row.combo));
                c->setEditable(false);
                c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
                grid->addWidget(c, r, 1);
            }
            ++r;
        }
    };
    auto* left = new QGridLayout;
    addRows(left, {{"Label26", "cbIdioma"}, {"Label4", "cbModop"}});
    // "derivações no esforço" reads after the 13 / 3 list, on its row.
    auto* label5 = new QLabel(this);
    label5->setObjectName(QStringLiteral("Label5"));
    // After the first two rows rowCount() is 2, so Label5 lands in row 1, column 2, next to
    // cbModop; the next addRows call then starts at row 2.
    left->addWidget(label5, left->rowCount() - 1, 2);
    addRows(left, {{"Label11", "cbDeriv13"},
                   {"Label10", "cbCriterioY"},
                   {"Label15", "cbReticulado"},
                   {"Label24", "cbSalvar"},
                   {"Label25", "cbAutoSalvar"},
                   {"Label20", "cbModeloRel"},
                   {"Label27", "cbUnVel"},
                   {"Label28", "cbPassoP"},
                   {"Label31", "cbCorMonit"}});
    // Labels 18 and 19 have no control of their own: they keep their texts
    // but are not shown, since a caption alone ("Nome", "Aquisição entre")
    // tells the operator nothing.
    for (const char* name : {"Label18", "Label19"}) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->hide();
    }
    // Column 3 is empty and takes the spare width, so the labels and combos keep their natural
    // widths.
    left->setColumnStretch(3, 1);
    leftColumn->addLayout(left);

    gbEsteira_ = new QGroupBox(this);
    gbEsteira_->setObjectName(QStringLiteral("gbEsteira"));
    auto* esteira = new QGridLayout(gbEsteira_);
    addRows(esteira, {{"Label7", "cbControleEsteira"}, {"Label8", "cbTipoEsteira"}});
    leftColumn->addWidget(gbEsteira_);
    // The stretch keeps the treadmill group at the top of the left column instead of letting it
    // grow; the right column does the same.
    leftColumn->addStretch(1);

    gbRegAuto_ = new QGroupBox(this);
    gbRegAuto_->setObjectName(QStringLiteral("gbRegAuto"));
    auto* reg = new QGridLayout(gbRegAuto_);
    addRows(reg, {{"Label12", "cbRegAutoEsforco"},
                  {"Label14", "cbRegAutoApos"},
                  {"Label21", "cbTipoRegAuto"},
                  {"Label17", "cbZeraPA"}});
    rightColumn->addWidget(gbRegAuto_);

    gbImpressao_ = new QGroupBox(this);
    gbImpressao_->setObjectName(QStringLiteral("gbImpressao"));
    auto* imp = new QGridLayout(gbImpressao_);
    addRows(imp, {{"Label9", "cbImpressao"},
                  {"Label16", "cbPapel"},
                  {"Label6", "cbPaginas"},
                  {"Label13", "cbPaginasLongo"},
                  {"Label23", "cbImpRegDurExame"},
                  {"Label29", "cbDNReg"},
                  {"Label30", "cbImpFolhaRosto"}});
    rightColumn->addWidget(gbImpressao_);
    rightColumn->addStretch(1);

    // Refusals from CheckStorableText are shown in this label.
    lbMensagem_ = MakeInlineMessageLabel(this);
    top->addWidget(lbMensagem_);
    auto* buttons = new QDialogButtonBox(this);
    btOK_ = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    btOK_->setObjectName(QStringLiteral("btOK"));
    btCancel_ = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    btCancel_->setObjectName(QStringLiteral("btCancel"));
    top->addWidget(buttons);
    // OK goes through btOKClick, which may return without accepting; Cancel rejects at once,
    // leaving config_ untouched.
    connect(btOK_, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Both lookups search by object name and give null when no child has it, so every name used
// elsewhere must be created in the constructor.
QComboBox* TfrmConfig::Combo(const char* name) { return findChild<QComboBox*>(QString::fromLatin1(name)); }
QLabel* TfrmConfig::Label(const char* name) { return findChild<QLabel*>(QString::fromLatin1(name)); }

// Activate runs before the base showEvent, so each opening shows the current config and language.
void TfrmConfig::showEvent(QShowEvent* event) {
    Activate();
    QDialog::showEvent(event);
}

void TfrmConfig::Activate() {
    auto t = [this](int n) { return texts_.Text(n); };
    // Clears and refills a combo. An index outside the items gives -1, no selection: a stored
    // Deriv13 of 5 against four items shows a blank list, and pick later keeps the 5.
    auto fill = [this](const char* name, const QStringList& items, int index) {
        QComboBox* c = Combo(name);
        c->clear();
        c->addItems(items);
        c->setCurrentIndex(index >= 0 && index < items.size() ? index : -1);
        // Wide enough for the longest item of the current language (the
        // frame and the arrow take about 40 pixels).
        int widest = 0;
        // Width of the widest item plus 40; e.g. a widest item of 120 pixels gives a minimum of
        // 160.
        for (const QString& item : items) widest = std::max(widest, c->fontMetrics().horizontalAdvance(item));
        c->setMinimumWidth(widest + 40);
    };
    setWindowTitle(QStringLiteral("ZORV88 - ") + t(118));
    // Label name to text number. Label21 reuses 145, the same text as Label8.
    const std::pair<const char*, int> labels[] = {
        {"Label1", 119},  {"Label2", 120},  {"Label3", 121},  {"Label26", 123}, {"Label4", 122},  {"Label5", 126},
        {"Label18", 127}, {"Label19", 128}, {"Label11", 132}, {"Label7", 141},  {"Label8", 145},  {"Label10", 146},
        {"Label15", 147}, {"Label14", 151}, {"Label21", 145}, {"Label9", 154},  {"Label16", 157}, {"Label6", 159},
        {"Label13", 162}, {"Label23", 165}, {"Label17", 166}, {"Label24", 167}, {"Label25", 170}, {"Label20", 695},
        {"Label29", 737}, {"Label30", 738},
    };
    for (const auto& [name, n] : labels) Label(name)->setText(t(n));
    // Label12 joins two texts with a slash, and Label27 adds a colon to its text.
    Label("Label12")->setText(t(361) + QLatin1Char('/') + t(150));
    Label("Label27")->setText(t(377) + QLatin1Char(':'));
    Label("Label28")->setText(QStringLiteral("Presssão de :"));
    Label("Label31")->setText(QStringLiteral("Monitorização:"));
    gbEsteira_->setTitle(t(140));
    gbRegAuto_->setTitle(t(149));
    gbImpressao_->setTitle(QLatin1Char(' ') + t(304) + QLatin1Char(' '));
    btCancel_->setText(t(63));

    // The no/yes pair is looked up once and reused by many lists; in most of them index 0 is no.
    const QString no = t(142), yes = t(148);
    QStringList models;
    // The ergometer model names come as UTF-8 and are shown in every language as they are.
    for (const char* m : ErgometerModelNames()) models << QString::fromUtf8(m);
    const SystemConfig& c = config_;
    fill("cbIdioma", {t(124), t(125)}, c.Idioma);
    fill("cbModop", {QStringLiteral("13"), QStringLiteral("3")}, c.Modop);
    fill("cbDeriv13", {t(133), t(134), t(135), t(136)}, c.Deriv13);
    fill("cbControleEsteira", {t(142), t(143), t(144)}, c.ControleEsteira);
    fill("cbTipoEsteira", models, c.TipoEsteira);
    fill("cbCriterioY", {QStringLiteral("J + 80 ms"), QStringLiteral("J + 60 ms"), QStringLiteral("J + 2RR/16")},
         c.CriterioY);
    fill("cbReticulado", {no, yes}, c.Reticulado);
    fill("cbRegAutoEsforco", {no, yes}, c.RegAutoEsforco);
    fill("cbRegAutoApos",
         {no, QStringLiteral("1-2-4-8"), QStringLiteral("1-2-4-6"), QStringLiteral("1-2-4-6-8"),
          QStringLiteral("1-2-3-4-6")},
         c.RegAutoApos);
    fill("cbTipoRegAuto", {t(152), t(153)}, c.TipoRegAuto);
    fill("cbImpressao", {t(155), t(156)}, c.Impressao);
    fill("cbCorMonit", {t(155), QStringLiteral("Monocromática")}, c.CorMonit);
    fill("cbPapel", {QStringLiteral("A4"), t(158)}, c.Papel);
    fill("cbPaginas", {t(160), t(161)}, c.Paginas);
    fill("cbPaginasLongo", {t(163), t(164)}, c.PaginasLongo);
    // Here and for cbImpFolhaRosto the order is yes then no, so index 0 means yes for these two
    // settings.
    fill("cbImpRegDurExame", {yes, no}, c.ImpRegDurExame);
    fill("cbZeraPA", {no, yes}, c.ZeraPA);
    fill("cbSalvar", {t(168), t(169)}, c.Salvar);
    fill("cbAutoSalvar", {no, yes}, c.AutoSalvar);
    fill("cbModeloRel", {t(696), t(697)}, c.ModeloRel);
    fill("cbUnVel", {QStringLiteral("MPH"), QStringLiteral("km/h")}, c.UnVel);
    fill("cbPassoP", {QStringLiteral("10 em 10 mmHg"), QStringLiteral("5 em 5 mmHg")}, c.PassoP);
    fill("cbDNReg", {no, yes}, c.DNReg);
    fill("cbImpFolhaRosto", {yes, no}, c.ImpFolhaRosto);
    edUsuario_->setText(FieldText(c.Usuario));
    edIdentificacao_->setText(FieldText(c.Identificacao));
    edEndereco_->setText(FieldText(c.EnderecoClinica));
}

void TfrmConfig::btOKClick() {
    SystemConfig& c = config_;
    // The clinic texts are stored as Windows-1252: refused, not turned into '?'.
    if (!CheckStorableText({{edUsuario_, Label("Label1")->text()},
                            {edIdentificacao_, Label("Label2")->text()},
                            {edEndereco_, Label("Label3")->text()}},
                           errors_, texts_, lbMensagem_))
        return;
    // A list showing no item (a stored value the dialog does not offer, such
    // as a 13th lead beyond CS5) keeps the stored value.
    auto pick = [this](const char* name, std::uint8_t stored) {
        const int i = Combo(name)->currentIndex();
        return i < 0 ? stored : static_cast<std::uint8_t>(i);
    };
    SetFieldText(c.Usuario, edUsuario_->text());
    SetFieldText(c.Identificacao, edIdentificacao_->text());
    SetFieldText(c.EnderecoClinica, edEndereco_->text());
    c.Modop = pick("cbModop", c.Modop);
    c.ControleEsteira = pick("cbControleEsteira", c.ControleEsteira);
    c.RegAutoEsforco = pick("cbRegAutoEsforco", c.RegAutoEsforco);
    c.RegAutoApos = pick("cbRegAutoApos", c.RegAutoApos);
    // The model is compared before it is stored, so the hook fires only on a real change. It also
    // needs the ControleEsteira value, already taken from the dialog above, to be non-zero.
    const std::uint8_t model = pick("cbTipoEsteira", c.TipoEsteira);
    const bool modelChanged = model != c.TipoEsteira;
    c.TipoEsteira = model;
    if (modelChanged && c.ControleEsteira != 0 && hooks_.ergometerModelChanged) hooks_.ergometerModelChanged(model);
    c.CriterioY = pick("cbCriterioY", c.CriterioY);
    // Always called: criterion 0 passes 24, criterion 1 passes 18, any other passes -1.
    if (hooks_.yCriterionChanged)
        hooks_.yCriterionChanged(c.CriterioY, c.CriterioY == 0 ? 24 : c.CriterioY == 1 ? 18 : -1);
    c.Deriv13 = pick("cbDeriv13", c.Deriv13);
    // Called on every OK, even when the lead choice is unchanged.
    if (hooks_.lead13Changed) hooks_.lead13Changed(c.Deriv13);
    c.PaginasLongo = pick("cbPaginasLongo", c.PaginasLongo);
    c.Reticulado = pick("cbReticulado", c.Reticulado);
    c.Paginas = pick("cbPaginas", c.Paginas);
    c.Impressao = pick("cbImpressao", c.Impressao);
    c.CorMonit = pick("cbCorMonit", c.CorMonit);
    c.Papel = pick("cbPapel", c.Papel);
    c.TipoRegAuto = pick("cbTipoRegAuto", c.TipoRegAuto);
    c.ZeraPA = pick("cbZeraPA", c.ZeraPA);
    c.ImpRegDurExame = pick("cbImpRegDurExame", c.ImpRegDurExame);
    c.Salvar = pick("cbSalvar", c.Salvar);
    c.AutoSalvar = pick("cbAutoSalvar", c.AutoSalvar);
    c.Idioma = pick("cbIdioma", c.Idioma);
    // The text table switches as soon as the language is picked, so the save error below and the
    // recaption both use the new language.
    texts_.Select(TextsForLanguage(c.Idioma));
    c.UnVel = pick("cbUnVel", c.UnVel);
    c.ModeloRel = pick("cbModeloRel", c.ModeloRel);
    c.PassoP = pick("cbPassoP", c.PassoP);
    c.DNReg = pick("cbDNReg", c.DNReg);
    c.ImpFolhaRosto = pick("cbImpFolhaRosto", c.ImpFolhaRosto);
    // A failed save is reported, but the dialog still recaptions and accepts, and config_ keeps
    // the new values.
    if (!store_.Save(c)) errors_.ShowErrorMessage(texts_.Text(32));
    if (hooks_.recaptionMainWindow) hooks_.recaptionMainWindow();
    accept();
}

}  // namespace zorv
