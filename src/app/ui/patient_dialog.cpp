/*
 * Edits a patient's identification, address and dates and writes them into the ExamHeader it is
 * given. The constructor lays out the grid and loads the boxes from the header when editing, or
 * blanks them for a new patient. Every button except Cancel calls Close, which validates, writes
 * into the header and records which button closed the dialog; Cancel rejects without writing. For
 * a new patient, the nameTaken callback flags a duplicate name when the name box is left and
 * refuses it on close. Check messages go both to an inline label and to the error display.
 */
#include "app/ui/patient_dialog.h"

#include <QComboBox>
#include <QDate>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/system_config.h"
#include "common/ui/dialog_texts.h"
#include "archive/patient_db.h"
#include "archive/patient_records.h"
#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "exam/exam_header.h"

namespace zorv {

namespace {

// Text boxes and the patient columns they edit (the combo box holds Sexo).
struct BoxField {
    // name is the box's object name; column is the patient column that PatientTextFieldFor reads
    // and writes.
    const char* name;
    const char* column;
};
// Box creation, Load, the storability check and the header writes all follow this order. A
// storability failure is reported for the first bad box in this order.
const BoxField kBoxes[] = {
    {"edPaciente", "Nome"},
    {"edSobrenome", "Sobrenome"},
    {"edRG", "RG"},
    {"edCPF", "CPF"},
    {"edIdentCampo1", "Ident1"},
    {"edIdentCampo2", "Ident2"},
    {"edIdentCampo3", "Ident3"},
    {"edEstadoCivil", "EstadoCivil"},
    {"edProfissao", "Profissao"},
    {"edEndereco", "Endereco"},
    {"edComplemento", "Complemento"},
    {"edBairro", "Bairro"},
    {"edCidade", "Cidade"},
    {"edUF", "UF"},
    {"edCEP", "CEP"},
    {"edTelRes", "TelRes"},
    {"edTelCom", "TelCom"},
    {"edEmail", "Email"},
};

}  // namespace

// A date typed as d/m/yyyy (or with blanks and mask place-holders where
// digits are missing) with its day and month padded to two digits, so that
// "1/2/1980" fills the mask as 01/02/1980. Other text is returned as it is.
QString PadMaskDate(const QString& text) {
    // Example: "1/2/1980" splits into "1", "2" and "1980" and becomes "01/02/1980"; "1/2/80"
    // becomes "01/02/80". Mask place-holders and blanks are stripped from each part first. The
    // year is neither padded nor checked and may be empty. Text without exactly two slashes is
    // returned as it is.
    QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 3) return text;
    for (QString& p : parts) p.remove(QLatin1Char('_')).remove(QLatin1Char(' '));
    auto digits = [](const QString& p) {
        for (QChar c : p)
            if (!c.isDigit()) return false;
        return true;
    };
    // A wholly blank mask comes back untouched, so Validate's empty-date check still sees it.
    if (parts[0].isEmpty() && parts[1].isEmpty() && parts[2].isEmpty()) return text;
    // Non-digits, a day or month longer than two digits, or a missing day or month leave the text
    // as it is.
    if (!digits(parts[0]) || !digits(parts[1]) || !digits(parts[2]) || parts[0].size() > 2 || parts[1].size() > 2 ||
        parts[0].isEmpty() || parts[1].isEmpty())
        return text;
    return parts[0].rightJustified(2, QLatin1Char('0')) + QLatin1Char('/') +
           parts[1].rightJustified(2, QLatin1Char('0')) + QLatin1Char('/') + parts[2];
}

// QWidget's destructor deletes the boxes after this dialog's part is gone;
// the box with the focus then reports editingFinished. Its connections to
// this dialog are cut first.
TfrmPaciente::~TfrmPaciente() {
    // disconnect(this) cuts each child's connections to this dialog, the lambdas that have it as
    // their context included.
    for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

TfrmPaciente::TfrmPaciente(ExamHeader& header, const SystemConfig& config, CurrentUiTexts& texts, ErrorDisplay& errors,
                           bool editing, std::function<bool(const QString&)> nameTaken, QWidget* parent)
    : QDialog(parent),
      header_(header),
      config_(config),
      texts_(texts),
      errors_(errors),
      editing_(editing),
      nameTaken_(std::move(nameTaken)) {
    setObjectName(QStringLiteral("frmPaciente"));
    auto t = [this](int n) { return texts_.Text(n); };
    // Text 176 titles an edit and text 608 a new patient.
    setWindowTitle(QStringLiteral("ZORV88 - ") + t(editing ? 176 : 608));
    auto* layout = new QVBoxLayout(this);
    // A clinic form: two columns of label and box; the long boxes span both.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    layout->addLayout(grid);
    int row = 0;
    const QFontMetrics metrics(font());
    // A box as wide as its field's characters (plus room for the frame), the
    // long ones spanning the form.
    auto sizeFor = [&](QWidget* w, int characters) {
        // For example, 10 characters at an average width of 7 pixels give 7 × 11 + 16 = 93 pixels.
        w->setFixedWidth(metrics.averageCharWidth() * (characters + 1) + 16);
    };
    // The label goes in grid column 2 × column and the box in the next one, spanning 2 × span − 1
    // columns. With column 0 and span 2, the box covers columns 1 to 3.
    auto place = [&](const QString& caption, QWidget* w, int r, int column, int span = 1,
                     const char* labelName = nullptr) {
        auto* label = new QLabel(caption, this);
        if (labelName) label->setObjectName(QString::fromLatin1(labelName));
        label->setBuddy(w);
        grid->addWidget(label, r, column * 2, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(w, r, column * 2 + 1, 1, span * 2 - 1, Qt::AlignLeft | Qt::AlignVCenter);
        return label;
    };
    std::map<std::string, QLineEdit*> boxes;
    for (const auto& b : kBoxes) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(b.name));
        // The box holds one character less than the column's width.
        const int length = static_cast<int>(PatientTextFieldFor(b.column).width) - 1;
        e->setMaxLength(length);
        sizeFor(e, length);
        boxes[b.name] = e;
    }
    edPaciente_ = boxes["edPaciente"];
    edSobrenome_ = boxes["edSobrenome"];
    place(t(613) + QLatin1Char(':'), edPaciente_, row++, 0, 2);
    place(t(614) + QLatin1Char(':'), edSobrenome_, row, 0);
    cbSexo_ = new QComboBox(this);
    cbSexo_->setObjectName(QStringLiteral("cbSexo"));
    // Load picks the sex by matching the header's Sexo against these two texts; an unknown value
    // leaves no choice.
    cbSexo_->addItems({t(178), t(116)});
    cbSexo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    place(t(177), cbSexo_, row++, 1);
    place(QStringLiteral("RG:"), boxes["edRG"], row, 0);
    place(QStringLiteral("CPF:"), boxes["edCPF"], row++, 1);
    const char* campos[3] = {"Campo1", "Campo2", "Campo3"};
    const QString captions[3] = {FieldText(config.Campo1), FieldText(config.Campo2), FieldText(config.Campo3)};
    const char* identBoxes[3] = {"edIdentCampo1", "edIdentCampo2", "edIdentCampo3"};
    int shown = 0;
    // Configured optional fields fill two per row. For example, with only Campo1 and Campo3 named,
    // Campo1 goes to column 0 and Campo3 to column 1, and the row then advances. An unused field
    // is still placed, then hidden and taken out of the grid.
    for (int i = 0; i < 3; ++i) {
        // Shown only when the optional field is configured.
        const bool used = !captions[i].isEmpty();
        QLabel* l =
            place(captions[i] + QLatin1Char(':'), boxes[identBoxes[i]], row, used ? shown % 2 : 0, 1, campos[i]);
        l->setVisible(used);
        boxes[identBoxes[i]]->setVisible(used);
        if (used && ++shown % 2 == 0) ++row;
        if (!used) {
            grid->removeWidget(l);
            grid->removeWidget(boxes[identBoxes[i]]);
        }
    }
    // An odd count leaves a half-filled row, which is closed here.
    if (shown % 2) ++row;
    medDataNasc_ = new QLineEdit(this);
    medDataNasc_->setObjectName(QStringLiteral("medDataNasc"));
    // ";_" makes '_' the blank, so displayText holds '_' where digits are missing; Validate turns
    // those into spaces.
    medDataNasc_->setInputMask(QStringLiteral("99/99/9999;_"));
    sizeFor(medDataNasc_, 10);
    place(t(630), medDataNasc_, row, 0);
    place(t(631), boxes["edEstadoCivil"], row++, 1);
    place(t(632), boxes["edProfissao"], row++, 0);
    place(t(121), boxes["edEndereco"], row++, 0, 2);
    place(t(633), boxes["edComplemento"], row, 0);
    place(t(634), boxes["edBairro"], row++, 1);
    place(t(635), boxes["edCidade"], row, 0);
    place(t(636), boxes["edUF"], row++, 1);
    place(t(637), boxes["edCEP"], row++, 0);
    place(t(638), boxes["edTelRes"], row, 0);
    place(t(639), boxes["edTelCom"], row++, 1);
    place(QStringLiteral("E-mail:"), boxes["edEmail"], row++, 0, 2);
    medDataCadastro_ = new QLineEdit(this);
    medDataCadastro_->setObjectName(QStringLiteral("medDataCadastro"));
    medDataCadastro_->setInputMask(QStringLiteral("99/99/99;_"));
    sizeFor(medDataCadastro_, 8);
    place(t(640), medDataCadastro_, row++, 0);
    connect(edPaciente_, &QLineEdit::editingFinished, this, [this] { NameLeft(); });
    // d/m/yyyy typed without leading zeros fills the mask on leaving the box.
    for (QLineEdit* date : {medDataNasc_, medDataCadastro_})
        connect(date, &QLineEdit::editingFinished, this, [date] {
            const QString padded = PadMaskDate(date->displayText());
            if (padded != date->displayText()) date->setText(padded);
        });

    // Messages of the checks, shown beside the form as well as in the bar.
    lbMensagem_ = MakeInlineMessageLabel(this);
    layout->addWidget(lbMensagem_);

    auto strip = [](const QString& s) {
        QString c = s;
        // Removes the '&' mnemonic markers from the button texts.
        return c.remove(QLatin1Char('&'));
    };
    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* name, const QString& text, Result how) {
        auto* b = new QPushButton(strip(text), this);
        b->setObjectName(QString::fromLatin1(name));
        // Monitor, ECG report, Altera and OK all go through Close, so each validates and writes
        // the header before the dialog closes.
        connect(b, &QPushButton::clicked, this, [this, how] { Close(how); });
        buttons->addWidget(b);
        return b;
    };
    button("btMonit", t(674), Result::Monit);
    button("btECGRep", t(677), Result::EcgRep);
    QPushButton* altera = button("btAltera", t(641), Result::Altera);
    altera->setVisible(editing);
    buttons->addStretch();
    QPushButton* ok = button("btOK", QStringLiteral("OK"), Result::Ok);
    ok->setDefault(true);
    auto* cancel = new QPushButton(t(63), this);
    cancel->setObjectName(QStringLiteral("btCancelar"));
    // Cancel skips validation, and the header is left untouched.
    connect(cancel, &QPushButton::clicked, this, [this] {
        result_ = Result::Cancel;
        reject();
    });
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // A new patient starts blank except for today's registration date.
    Load(editing_);
}

QLineEdit* TfrmPaciente::Box(const char* objectName) const {
    // Returns null when no box has that name; Load and Validate use the result directly, so each
    // kBoxes name must exist.
    return findChild<QLineEdit*>(QString::fromLatin1(objectName));
}

void TfrmPaciente::Load(bool fromHeader) {
    for (const auto& b : kBoxes) {
        QLineEdit* e = Box(b.name);
        e->setText(fromHeader ? PatientTextFieldFor(b.column).Read(header_) : QString());
    }
    if (fromHeader) {
        cbSexo_->setCurrentIndex(cbSexo_->findText(FieldText(header_.Sexo)));
        medDataNasc_->setText(FieldText(header_.DataNascimento));
    } else {
        cbSexo_->setCurrentIndex(-1);
        medDataNasc_->clear();
    }
    const QString cadastro = fromHeader ? FieldText(header_.DataCadastro) : QString();
    // A stored date keeps its day and month and the year's last two digits, to fit the dd/MM/yy
    // mask. For example, "05/03/2021" gives "05/03/" + "21". An empty date shows today.
    medDataCadastro_->setText(cadastro.isEmpty() ? QDate::currentDate().toString(QStringLiteral("dd/MM/yy"))
                                                 : cadastro.left(6) + cadastro.right(2));
}

void TfrmPaciente::ShowHeaderFields() { Load(true); }

// While the label is hidden this is empty, even if the label still holds text.
QString TfrmPaciente::InlineMessage() const { return lbMensagem_->isHidden() ? QString() : lbMensagem_->text(); }

void TfrmPaciente::Fail(const QString& message, QWidget* focus, bool box) {
    lbMensagem_->setText(message);
    lbMensagem_->show();
    // With box set, the message also appears as a titled message (title text 47); otherwise it
    // goes to the error bar. The focus then moves to the offending widget, if one is given.
    if (box)
        errors_.ShowMessage(texts_.Text(47), message);
    else
        errors_.ShowErrorMessage(message);
    if (focus) focus->setFocus();
}

void TfrmPaciente::NameLeft() {
    // The surname is derived only while its box is empty, so a typed surname is never replaced.
    if (edSobrenome_->text().isEmpty()) {
        const QString surname = SurnameFromName(edPaciente_->text());
        if (!surname.isEmpty()) edSobrenome_->setText(surname);
    }
    // The duplicate is said when the name box is left, beside the form,
    // before the rest is filled in; OK checks again.
    if (!editing_ && nameTaken_ && !edPaciente_->text().trimmed().isEmpty() && nameTaken_(edPaciente_->text())) {
        lbMensagem_->setText(texts_.Text(684));
        lbMensagem_->show();
    } else if (lbMensagem_->text() == texts_.Text(684)) {
        lbMensagem_->hide();
        lbMensagem_->clear();
    }
}

// The checks run in order: storable characters, sex, birth date, registration date, valid name,
// then duplicate name for a new patient. The first failure stops the checks.
bool TfrmPaciente::Validate() {
    lbMensagem_->hide();
    lbMensagem_->clear();
    // Every box ends in the patient row and the exam header, stored as
    // Windows-1252: a character they cannot hold is refused, not turned into '?'.
    std::vector<std::pair<QLineEdit*, QString>> storable;
    for (const auto& b : kBoxes) {
        QLineEdit* e = Box(b.name);
        QLabel* label = nullptr;
        // The caption is the text of the label whose buddy is this box, or the column name when it
        // has none.
        for (QLabel* l : findChildren<QLabel*>())
            if (l->buddy() == e) label = l;
        storable.emplace_back(e, label ? label->text() : QString::fromLatin1(b.column));
    }
    for (auto& [box, caption] : storable) {
        const QString bad = Cp1252Unrepresentable(box->text());
        if (!bad.isEmpty()) {
            Fail(UnstorableCharactersText(texts_, caption, bad), box);
            return false;
        }
    }
    // The text boxes are written into the header before the checks that follow. A later refusal
    // therefore leaves these values in the header.
    for (const auto& b : kBoxes) PatientTextFieldFor(b.column).Write(header_, Box(b.name)->text());
    if (cbSexo_->currentIndex() < 0) {
        Fail(texts_.Text(685), cbSexo_);
        return false;
    }
    SetFieldText(header_.Sexo, cbSexo_->currentText());
    // The masks keep their blanks; d/m/yyyy is padded first.
    for (QLineEdit* date : {medDataNasc_, medDataCadastro_}) {
        const QString padded = PadMaskDate(date->displayText());
        if (padded != date->displayText()) date->setText(padded);
    }
    // Blanks replace the place-holders before the mask-date checks and before the date is stored.
    const QString nasc = medDataNasc_->displayText().replace(QLatin1Char('_'), QLatin1Char(' '));
    // A blank birth date clears the header's field; a filled one must pass the check with the true
    // flag.
    if (IsEmptyMaskDate(nasc)) {
        SetFieldText(header_.DataNascimento, QString());
    } else if (!IsValidMaskDate(nasc, true)) {
        Fail(texts_.Text(642), medDataNasc_);
        return false;
    } else {
        SetFieldText(header_.DataNascimento, nasc);
    }
    const QString cad = medDataCadastro_->displayText().replace(QLatin1Char('_'), QLatin1Char(' '));
    // The registration date has no empty case and must always be a valid date.
    if (!IsValidMaskDate(cad, false)) {
        Fail(texts_.Text(221), medDataCadastro_);
        return false;
    }
    SetFieldText(header_.DataCadastro, cad);
    const QString name = edPaciente_->text();
    if (!IsValidPatientName(name)) {
        Fail(texts_.Text(643), edPaciente_);
        return false;
    }
    if (!editing_ && nameTaken_ && nameTaken_(name)) {
        Fail(texts_.Text(684), edPaciente_, true);
        return false;
    }
    return true;
}

bool TfrmPaciente::Close(Result how) {
    // On a refusal the dialog stays open and result_ keeps its previous value.
    if (!Validate()) return false;
    result_ = how;
    accept();
    return true;
}

}  // namespace zorv
