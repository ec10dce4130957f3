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

#include "app/system_config.h"
#include "archive/patient_db.h"
#include "archive/patient_records.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "exam/exam_header.h"

namespace zorv {

namespace {

// Text boxes and the patient columns they edit (the combo box holds Sexo).
struct BoxField {
    const char* name;
    const char* column;
};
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
    setWindowTitle(QStringLiteral("ZORV88 - ") + t(editing ? 176 : 608));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    int row = 0;
    auto addRow = [&](const QString& caption, QWidget* w, const char* labelName = nullptr) {
        auto* label = new QLabel(caption, this);
        if (labelName) label->setObjectName(QString::fromLatin1(labelName));
        label->setBuddy(w);
        grid->addWidget(label, row, 0);
        grid->addWidget(w, row, 1);
        ++row;
        return label;
    };
    auto strip = [](const QString& s) {
        QString c = s;
        return c.remove(QLatin1Char('&'));
    };
    std::map<std::string, QLineEdit*> boxes;
    for (const auto& b : kBoxes) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(b.name));
        e->setMaxLength(static_cast<int>(PatientTextFieldFor(b.column).width) - 1);
        boxes[b.name] = e;
    }
    edPaciente_ = boxes["edPaciente"];
    edSobrenome_ = boxes["edSobrenome"];
    addRow(t(613) + QLatin1Char(':'), edPaciente_);
    addRow(t(614) + QLatin1Char(':'), edSobrenome_);
    addRow(QStringLiteral("RG:"), boxes["edRG"]);
    addRow(QStringLiteral("CPF:"), boxes["edCPF"]);
    const char* campos[3] = {"Campo1", "Campo2", "Campo3"};
    const QString captions[3] = {FieldText(config.Campo1), FieldText(config.Campo2), FieldText(config.Campo3)};
    const char* identBoxes[3] = {"edIdentCampo1", "edIdentCampo2", "edIdentCampo3"};
    for (int i = 0; i < 3; ++i) {
        QLabel* l = addRow(captions[i] + QLatin1Char(':'), boxes[identBoxes[i]], campos[i]);
        // Shown only when the optional field is configured.
        l->setVisible(!captions[i].isEmpty());
        boxes[identBoxes[i]]->setVisible(!captions[i].isEmpty());
    }
    cbSexo_ = new QComboBox(this);
    cbSexo_->setObjectName(QStringLiteral("cbSexo"));
    cbSexo_->addItems({t(178), t(116)});
    addRow(t(177), cbSexo_);
    medDataNasc_ = new QLineEdit(this);
    medDataNasc_->setObjectName(QStringLiteral("medDataNasc"));
    medDataNasc_->setInputMask(QStringLiteral("99/99/9999;_"));
    addRow(t(630), medDataNasc_);
    addRow(t(631), boxes["edEstadoCivil"]);
    addRow(t(632), boxes["edProfissao"]);
    addRow(t(121), boxes["edEndereco"]);
    addRow(t(633), boxes["edComplemento"]);
    addRow(t(634), boxes["edBairro"]);
    addRow(t(635), boxes["edCidade"]);
    addRow(t(636), boxes["edUF"]);
    addRow(t(637), boxes["edCEP"]);
    addRow(t(638), boxes["edTelRes"]);
    addRow(t(639), boxes["edTelCom"]);
    addRow(QStringLiteral("E-mail:"), boxes["edEmail"]);
    medDataCadastro_ = new QLineEdit(this);
    medDataCadastro_->setObjectName(QStringLiteral("medDataCadastro"));
    medDataCadastro_->setInputMask(QStringLiteral("99/99/99;_"));
    addRow(t(640), medDataCadastro_);
    connect(edPaciente_, &QLineEdit::editingFinished, this, [this] { NameLeft(); });

    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* name, const QString& text, Result how) {
        auto* b = new QPushButton(strip(text), this);
        b->setObjectName(QString::fromLatin1(name));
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
    connect(cancel, &QPushButton::clicked, this, [this] {
        result_ = Result::Cancel;
        reject();
    });
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    Load();
}

QLineEdit* TfrmPaciente::Box(const char* objectName) const {
    return findChild<QLineEdit*>(QString::fromLatin1(objectName));
}

void TfrmPaciente::Load() {
    for (const auto& b : kBoxes) {
        QLineEdit* e = Box(b.name);
        e->setText(editing_ ? PatientTextFieldFor(b.column).Read(header_) : QString());
    }
    if (editing_) {
        cbSexo_->setCurrentIndex(cbSexo_->findText(FieldText(header_.Sexo)));
        medDataNasc_->setText(FieldText(header_.DataNascimento));
    } else {
        cbSexo_->setCurrentIndex(-1);
        medDataNasc_->clear();
    }
    const QString cadastro = editing_ ? FieldText(header_.DataCadastro) : QString();
    medDataCadastro_->setText(cadastro.isEmpty() ? QDate::currentDate().toString(QStringLiteral("dd/MM/yy"))
                                                 : cadastro.left(6) + cadastro.right(2));
}

void TfrmPaciente::NameLeft() {
    if (!edSobrenome_->text().isEmpty()) return;
    const QString surname = SurnameFromName(edPaciente_->text());
    if (!surname.isEmpty()) edSobrenome_->setText(surname);
}

bool TfrmPaciente::Validate() {
    for (const auto& b : kBoxes) PatientTextFieldFor(b.column).Write(header_, Box(b.name)->text());
    if (cbSexo_->currentIndex() < 0) {
        errors_.ShowErrorMessage(texts_.Text(685));
        cbSexo_->setFocus();
        return false;
    }
    SetFieldText(header_.Sexo, cbSexo_->currentText());
    // The masks keep their blanks; the checks read the text as shown.
    const QString nasc = medDataNasc_->displayText().replace(QLatin1Char('_'), QLatin1Char(' '));
    if (IsEmptyMaskDate(nasc)) {
        SetFieldText(header_.DataNascimento, QString());
    } else if (!IsValidMaskDate(nasc, true)) {
        errors_.ShowErrorMessage(texts_.Text(642));
        medDataNasc_->setFocus();
        return false;
    } else {
        SetFieldText(header_.DataNascimento, nasc);
    }
    const QString cad = medDataCadastro_->displayText().replace(QLatin1Char('_'), QLatin1Char(' '));
    if (!IsValidMaskDate(cad, false)) {
        errors_.ShowErrorMessage(texts_.Text(221));
        medDataCadastro_->setFocus();
        return false;
    }
    SetFieldText(header_.DataCadastro, cad);
    const QString name = edPaciente_->text();
    if (!IsValidPatientName(name)) {
        errors_.ShowErrorMessage(texts_.Text(643));
        edPaciente_->setFocus();
        return false;
    }
    if (!editing_ && nameTaken_ && nameTaken_(name)) {
        errors_.ShowMessage(texts_.Text(47), texts_.Text(684));
        edPaciente_->setFocus();
        return false;
    }
    return true;
}

bool TfrmPaciente::Close(Result how) {
    if (!Validate()) return false;
    result_ = how;
    accept();
    return true;
}

}  // namespace zorv
