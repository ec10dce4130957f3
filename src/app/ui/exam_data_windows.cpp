#include "app/ui/exam_data_windows.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/system_config.h"
#include "common/ui/dialog_texts.h"
#include "common/error_display.h"
#include "common/cp1252.h"
#include "common/paths.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "lists/reference_lists.h"
#include "protocols/protocol_files.h"

Q_LOGGING_CATEGORY(zorvSetupUi, "zorv.exam.setup")

namespace zorv {
namespace {

// Refuses every key but digits and control keys, with Beep(1000, 50).
class DigitsOnly final : public QObject {
  public:
    DigitsOnly(Sound& sound, QObject* parent) : QObject(parent), sound_(sound) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const QString text = key->text();
            if (!text.isEmpty() && !NumberBoxAccepts(text.at(0))) {
                sound_.Beep(1000, 50);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    Sound& sound_;
};

QString BoxText(QWidget* w) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // A masked box reads its blanks as typed ("  /  /  " when empty).
        return e->text();
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
    return {};
}

void SetBoxText(QWidget* w, const QString& text) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(text);
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        const int i = c->findText(text);
        if (c->isEditable())
            c->setEditText(text);
        else if (i >= 0)
            c->setCurrentIndex(i);
    } else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
        m->setPlainText(text);
    }
}


}  // namespace

// ---- memo ----------------------------------------------------------------------

SetupMemo::SetupMemo(int maxLines, int width, int tooManyLinesText, SetupWindowContext& ctx, QWidget* parent)
    : QPlainTextEdit(parent), maxLines_(maxLines), width_(width), tooManyText_(tooManyLinesText), ctx_(ctx) {
    setTabChangesFocus(true);
    setFixedHeight(fontMetrics().lineSpacing() * (maxLines + 1) + 8);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { Limit(); });
}

void SetupMemo::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isReadOnly() &&
        !MemoEnterAllowed(toPlainText(), maxLines_)) {
        ctx_.sound.Beep(1000, 50);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool SetupMemo::AppendItem(const QString& item) {
    const auto joined = AppendWithin(toPlainText(), item, width_);
    if (!joined) return false;
    setPlainText(*joined);
    moveCursor(QTextCursor::End);
    return true;
}

void SetupMemo::Limit() {
    if (limiting_) return;
    limiting_ = true;
    // The stored width: what does not fit is cut as the field would cut it.
    const QString text = toPlainText();
    const QString stored = MemoText(MemoBytes(text, width_));
    if (stored != text) {
        setPlainText(stored);
        moveCursor(QTextCursor::End);
    }
    const bool tooMany = MemoLineCount(stored) > maxLines_;
    if (tooMany && !warned_) ctx_.errors.ShowErrorMessage(ctx_.texts.Text(tooManyText_));
    warned_ = tooMany;
    limiting_ = false;
}

// ---- frame ---------------------------------------------------------------------

SetupDataWindow::SetupDataWindow(SetupWindowContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    setModal(true);
}

QLineEdit* SetupDataWindow::AddLine(const char* name, int maxLength, bool digitsOnly) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QStringLiteral("ed") + QString::fromLatin1(name));
    e->setMaxLength(maxLength);
    if (digitsOnly) e->installEventFilter(new DigitsOnly(ctx_.sound, e));
    boxes_[QString::fromLatin1(name)] = e;
    return e;
}

QComboBox* SetupDataWindow::AddCombo(const char* name, int maxLength, bool editable) {
    auto* c = new QComboBox(this);
    c->setObjectName(QStringLiteral("cb") + QString::fromLatin1(name));
    c->setEditable(editable);
    if (editable) {
        c->setInsertPolicy(QComboBox::NoInsert);
        c->lineEdit()->setMaxLength(maxLength);
    }
    boxes_[QString::fromLatin1(name)] = c;
    return c;
}

SetupMemo* SetupDataWindow::AddMemo(const char* name, int maxLines, int width, int tooManyText) {
    auto* m = new SetupMemo(maxLines, width, tooManyText, ctx_, this);
    m->setObjectName(QStringLiteral("mm") + QString::fromLatin1(name));
    boxes_[QString::fromLatin1(name)] = m;
    return m;
}

QLabel* SetupDataWindow::Label(int text, QWidget* buddy) {
    auto* l = Tr(new QLabel(ctx_.texts.Text(text), this), text);
    if (buddy) l->setBuddy(buddy);
    return l;
}

void SetupDataWindow::TrItems(QObject* box, std::vector<int> texts) {
    if (auto* c = qobject_cast<QComboBox*>(box); c && c->count() == 0)
        for (int n : texts) c->addItem(ctx_.texts.Text(n));
    translated_.push_back({box, std::move(texts)});
}

void SetupDataWindow::Retranslate() {
    const UiTextTable& t = ctx_.texts;
    for (const Translated& w : translated_) {
        if (auto* l = qobject_cast<QLabel*>(w.widget)) {
            l->setText(t.Text(w.texts.front()));
        } else if (auto* b = qobject_cast<QAbstractButton*>(w.widget)) {
            b->setText(t.Text(w.texts.front()));
        } else if (auto* g = qobject_cast<QGroupBox*>(w.widget)) {
            g->setTitle(t.Text(w.texts.front()));
        } else if (auto* c = qobject_cast<QComboBox*>(w.widget)) {
            for (int i = 0; i < c->count() && i < int(w.texts.size()); ++i)
                if (w.texts[std::size_t(i)] >= 0) c->setItemText(i, t.Text(w.texts[std::size_t(i)]));
        } else if (auto* list = qobject_cast<QListWidget*>(w.widget)) {
            for (int i = 0; i < list->count() && i < int(w.texts.size()); ++i)
                if (w.texts[std::size_t(i)] >= 0) list->item(i)->setText(t.Text(w.texts[std::size_t(i)]));
        }
    }
}

QWidget* SetupDataWindow::PhraseRow(const char* listFile, const char* name, QWidget* target, bool multiLine,
                                    int width) {
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* box = new QComboBox(row);
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->lineEdit()->setMaxLength(8);
    box->setMinimumContentsLength(8);  // a phrase identifier stays readable beside its buttons
    box->addItems(PhraseFavourites(ctx_.paths, listFile));
    box->setCurrentIndex(-1);
    auto read = [this, target, multiLine, width](const QString& id) {
        const std::optional<QString> phrase = ReadPhrase(ctx_.paths, id);
        if (!phrase) {
            ctx_.errors.ShowErrorMessage(ctx_.texts.Text(224));
            return;
        }
        SetBoxText(target, ApplyPhrase(BoxText(target), *phrase, ctx_.config.ModoFrase, multiLine, width));
    };
    // A phrase chosen from the list is read at once; "Ler" reads the one typed.
    connect(box, &QComboBox::textActivated, this, read);
    auto* ler = Tr(new QPushButton(ctx_.texts.Text(189), row), 189);
    ler->setObjectName(QStringLiteral("btLer"));
    connect(ler, &QPushButton::clicked, this, [read, box] { read(box->currentText()); });
    // "Buscar" picks a phrase in the phrase editor, which is not there yet.
    auto* buscar = Tr(new QPushButton(ctx_.texts.Text(190), row), 190);
    buscar->setObjectName(QStringLiteral("btBuscar"));
    connect(buscar, &QPushButton::clicked, this,
            [this] { ctx_.errors.ShowMessage(ctx_.texts.Text(47), NotYetAvailableText(ctx_.texts)); });
    h->addWidget(Label(188));
    h->addWidget(box, 1);
    h->addWidget(ler);
    h->addWidget(buscar);
    return row;
}

void SetupDataWindow::AddButtons(const QString& advance, const QString& back) {
    btAvanca_ = new QPushButton(advance, this);
    btAvanca_->setObjectName(QStringLiteral("btAvanca"));
    btAvanca_->setDefault(true);
    btVolta_ = new QPushButton(back, this);
    btVolta_->setObjectName(QStringLiteral("btVolta"));
}

void SetupDataWindow::FinishClinicalWindow(QVBoxLayout* layout, QListWidget* factors, SetupMemo* clinical,
                                           QListWidget* medicationList, SetupMemo* medications,
                                           std::function<bool()> advance, std::function<void()> print) {
    auto* imprime = Tr(new QPushButton(ctx_.texts.Text(215), this), 215);
    imprime->setObjectName(QStringLiteral("btImprime"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {btAvanca_, btVolta_, imprime}) buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(btAvanca_, &QPushButton::clicked, this, [this, advance] {
        if (advance()) accept();
    });
    connect(btVolta_, &QPushButton::clicked, this, &QDialog::reject);
    connect(imprime, &QPushButton::clicked, this, [print] { print(); });
    connect(factors, &QListWidget::itemClicked, this,
            [clinical](QListWidgetItem* item) { clinical->AppendItem(item->text()); });
    connect(medicationList, &QListWidget::itemClicked, this,
            [medications](QListWidgetItem* item) { medications->AppendItem(item->text() + QStringLiteral(", ")); });
}

SetupContext SetupDataWindow::Setup() const {
    return SetupContext{ctx_.header, ctx_.results, ctx_.state, ctx_.config, ctx_.protocols,
                        ctx_.texts,  ctx_.paths,   ctx_.rampPlanner};
}

// The data sheet prints from the exam header as stored in the working set:
// the header goes to TMP\ROS.001 first (UiText 38 when it cannot).
void SetupDataWindow::PrintDataSheet() {
    if (!WriteExamHeader(ctx_.paths.ToHost(QStringLiteral("TMP\\ROS.001")), ctx_.header)) {
        ctx_.errors.ShowErrorMessage(ctx_.texts.Text(38));
        return;
    }
    if (ctx_.printDataSheet)
        ctx_.printDataSheet();
    else
        ctx_.errors.ShowMessage(ctx_.texts.Text(47), NotYetAvailableText(ctx_.texts));
}

SetupFields SetupDataWindow::Fields() const {
    SetupFields f = FieldsFromRecords(ctx_.header, ctx_.results, ctx_.state);
    for (const auto& [name, box] : boxes_) SetSetupField(f, name, BoxText(box));
    return f;
}

void SetupDataWindow::ShowFields(const SetupFields& f) {
    for (const auto& [name, box] : boxes_) SetBoxText(box, SetupFieldValue(f, name));
}

QWidget* SetupDataWindow::Box(const QString& name) const {
    auto it = boxes_.find(name);
    return it == boxes_.end() ? nullptr : it->second;
}

bool SetupDataWindow::Type(const QString& name, const QString& value) {
    QWidget* box = Box(name);
    if (!box) return false;
    SetBoxText(box, value);
    // What follows typing follows too (the age recomputes the targets).
    if (auto* e = qobject_cast<QLineEdit*>(box)) Q_EMIT e->textEdited(e->text());
    return true;
}

bool SetupDataWindow::TextsStorable() {
    for (const auto& [name, box] : boxes_) {
        const QString bad = Cp1252Unrepresentable(BoxText(box));
        if (bad.isEmpty()) continue;
        // The box is named as its label shows it.
        QString caption = name;
        for (const QLabel* l : findChildren<QLabel*>())
            if (l->buddy() == box) caption = l->text();
        Refuse({false, name, UnstorableCharactersText(ctx_.texts, caption, bad)});
        return false;
    }
    return true;
}

void SetupDataWindow::Refuse(const SetupCheck& check) {
    if (!check.message.isEmpty()) ctx_.errors.ShowErrorMessage(check.message);
    if (QWidget* box = Box(check.field)) box->setFocus();
}

// ---- TfrmDadosPaciente -----------------------------------------------------------

namespace {

// The identification rows shared by the patient-data and exercise-data windows.
void AddIdentification(QGridLayout* g, int& row, ReferenceLists& lists,
                       const std::function<QLabel*(int, QWidget*)>& label, QLineEdit* exame, QComboBox* convenio,
                       QLineEdit* paciente, QComboBox* indicacao, QLineEdit* sexo, QLineEdit* idade, QLineEdit* peso,
                       QComboBox* marcapasso, QLineEdit* estatura) {
    convenio->setModel(&lists.Model(ReferenceList::Convenio));
    convenio->setMinimumContentsLength(15);  // a whole health-plan name
    indicacao->setModel(&lists.Model(ReferenceList::Indicantes));
    paciente->setReadOnly(true);
    sexo->setReadOnly(true);
    exame->setMinimumWidth(120);
    sexo->setMinimumWidth(120);
    g->addWidget(label(58, exame), row, 0);
    g->addWidget(exame, row, 1);
    g->addWidget(label(174, convenio), row, 2);
    g->addWidget(convenio, row++, 3);
    g->addWidget(label(61, paciente), row, 0);
    g->addWidget(paciente, row++, 1, 1, 3);
    g->addWidget(label(175, indicacao), row, 0);
    g->addWidget(indicacao, row++, 1, 1, 3);
    g->addWidget(label(177, sexo), row, 0);
    g->addWidget(sexo, row, 1);
    g->addWidget(label(186, marcapasso), row, 2);
    g->addWidget(marcapasso, row++, 3);
    auto withUnit = [&](QWidget* box, QLabel* unit) {
        auto* h = new QWidget;
        auto* l = new QHBoxLayout(h);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(box);
        l->addWidget(unit);
        l->addStretch();
        return h;
    };
    idade->setMaximumWidth(50);
    peso->setMaximumWidth(50);
    estatura->setMaximumWidth(60);
    g->addWidget(label(179, idade), row, 0);
    g->addWidget(withUnit(idade, label(180, nullptr)), row, 1);
    g->addWidget(label(181, peso), row, 2);
    g->addWidget(withUnit(peso, new QLabel(QStringLiteral("kg"))), row++, 3);
    g->addWidget(label(182, estatura), row, 0);
    g->addWidget(withUnit(estatura, new QLabel(QStringLiteral("m"))), row++, 1);
}

}  // namespace

TfrmDadosPaciente::TfrmDadosPaciente(SetupWindowContext& ctx, QWidget* parent) : SetupDataWindow(ctx, parent) {
    setObjectName(QStringLiteral("frmDadosPaciente"));
    const UiTextTable& t = ctx.texts;
    auto* layout = new QVBoxLayout(this);
    group_ = new QGroupBox(this);
    group_->setObjectName(QStringLiteral("gbDados"));
    auto* g = new QGridLayout(group_);
    int row = 0;
    auto label = [this](int n, QWidget* b) { return Label(n, b); };
    AddIdentification(g, row, ctx.lists, label, AddLine("ExameN", 10), AddCombo("Convenio", 15, true),
                      AddLine("Paciente", 40), AddCombo("Indicacao", 40, true), AddLine("Sexo", 9),
                      AddLine("Idade", 3, true), AddLine("Peso", 3, true), AddCombo("Marcapasso", 3, false),
                      AddLine("Estatura", 4));
    TrItems(Box(QStringLiteral("Marcapasso")), {142, 148});
    activityRow_ = new QWidget(group_);
    {
        auto* h = new QHBoxLayout(activityRow_);
        h->setContentsMargins(0, 0, 0, 0);
        QComboBox* individuo = AddCombo("Individuo", 10, false);
        TrItems(individuo, {117, 185});
        h->addWidget(Label(183, individuo));
        h->addWidget(individuo);
        h->addStretch();
    }
    g->addWidget(activityRow_, row++, 0, 1, 4);
    dateRow_ = new QWidget(group_);
    {
        auto* h = new QHBoxLayout(dateRow_);
        h->setContentsMargins(0, 0, 0, 0);
        QLineEdit* data = AddLine("Data", 8);
        data->setInputMask(QStringLiteral("99/99/99"));
        data->setMaximumWidth(90);
        QLineEdit* hora = AddLine("Hora", 5);
        hora->setInputMask(QStringLiteral("99:99"));
        hora->setMaximumWidth(60);
        h->addWidget(Label(201, data));
        h->addWidget(data);
        h->addWidget(Label(202, hora));
        h->addWidget(hora);
        h->addStretch();
    }
    g->addWidget(dateRow_, row++, 0, 1, 4);
    layout->addWidget(group_);
    AddButtons(QStringLiteral("OK"), t.Text(63));
    Tr(btVolta_, 63);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btAvanca_);
    buttons->addWidget(btVolta_);
    layout->addLayout(buttons);
    connect(btAvanca_, &QPushButton::clicked, this, [this] {
        if (Advance()) accept();
    });
    connect(btVolta_, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmDadosPaciente::Activate() {
    Retranslate();
    const UiTextTable& t = ctx_.texts;
    const ExamKind kind = ctx_.state.kind;
    const int caption = kind == kRestingEcg ? 364 : kind == kOtherExam ? 176 : 173;
    setWindowTitle(t.Text(caption));
    activityRow_->setVisible(kind == kExerciseTest);
    dateRow_->setVisible(kind != kExerciseTest);
    const bool review = ctx_.state.mode == kSetupReview;
    group_->setEnabled(!review);
    btAvanca_->setText(review ? t.Text(110) : QStringLiteral("OK"));
    ShowFields(ActivationFields(ReviewStep::DadosPaciente, ctx_.header, ctx_.results, ctx_.state, t,
                                ctx_.config.Deriv13, QDate::currentDate()));
}

bool TfrmDadosPaciente::Advance() {
    if (!TextsStorable()) return false;
    SetupContext c = Setup();
    const SetupCheck check = AdvancePatientData(Fields(), c);
    if (!check.ok) Refuse(check);
    return check.ok;
}

// ---- TfrmDadosEx1 ---------------------------------------------------------------

namespace {

// The UI texts of the risk factors; the last item, " stress,", is none.
const std::vector<int> kRiskFactorTexts = {193, 194, 195, 196, 197, -1};

QListWidget* RiskFactorList(const UiTextTable& t, QWidget* parent) {
    auto* l = new QListWidget(parent);
    l->setObjectName(QStringLiteral("lbFatores"));
    l->addItems(RiskFactorItems(t));  // UiText 193 to 197 and " stress,"
    l->setMaximumHeight(110);
    return l;
}

// The medication list of a window created once: filled from the list and
// filled again whenever the list is rebuilt (after its editor's OK).
QListWidget* MedicationList(ReferenceLists& lists, QWidget* parent) {
    auto* l = new QListWidget(parent);
    l->setObjectName(QStringLiteral("lbMedicamentos"));
    const ReferenceListModel& model = lists.Model(ReferenceList::Medicamentos);
    l->addItems(model.Entries());
    QObject::connect(&model, &QAbstractItemModel::modelReset, l, [l, &model] {
        l->clear();
        l->addItems(model.Entries());
    });
    l->setMaximumHeight(110);
    return l;
}


}  // namespace

TfrmDadosEx1::TfrmDadosEx1(SetupWindowContext& ctx, QWidget* parent) : SetupDataWindow(ctx, parent) {
    setObjectName(QStringLiteral("frmDadosEx1"));
    const UiTextTable& t = ctx.texts;
    auto* layout = new QHBoxLayout(this);
    auto* left = new QGroupBox(this);
    left->setObjectName(QStringLiteral("gbPaciente"));
    auto* g = new QGridLayout(left);
    int row = 0;
    auto label = [this](int n, QWidget* b) { return Label(n, b); };
    AddIdentification(g, row, ctx.lists, label, AddLine("ExameN", 10), AddCombo("Convenio", 15, true),
                      AddLine("Paciente", 40), AddCombo("Indicacao", 40, true), AddLine("Sexo", 9),
                      AddLine("Idade", 3, true), AddLine("Peso", 3, true), AddCombo("Marcapasso", 3, false),
                      AddLine("Estatura", 4));
    TrItems(Box(QStringLiteral("Marcapasso")), {142, 148});
    // The exercise test has no patient-data window: the name is typed here
    // when "LIMPAR" emptied it or no patient table gives it.
    static_cast<QLineEdit*>(Box(QStringLiteral("Paciente")))->setReadOnly(false);
    QComboBox* individuo = AddCombo("Individuo", 10, false);
    TrItems(individuo, {117, 185});
    g->addWidget(Label(183, individuo), row - 1, 2);
    g->addWidget(individuo, row - 1, 3);
    // Purpose with its phrase box.
    QLineEdit* finalidade = AddLine("Finalidade", 70);
    g->addWidget(Label(187, finalidade), row, 0);
    g->addWidget(finalidade, row++, 1, 1, 3);
    phraseRows_[0] = PhraseRow("FINALIDA.LST", "cbFrases", finalidade, false, 70);
    g->addWidget(phraseRows_[0], row++, 1, 1, 3);
    clinical_ = AddMemo("DadosClinicos", kClinicalDataLines, kClinicalDataWidth, 226);
    lbFatores_ = RiskFactorList(t, left);
    TrItems(lbFatores_, kRiskFactorTexts);
    g->addWidget(Label(191, clinical_), row, 0, Qt::AlignTop);
    g->addWidget(clinical_, row, 1, 1, 2, Qt::AlignTop);
    {
        auto* v = new QVBoxLayout;
        v->addWidget(Label(192));
        v->addWidget(lbFatores_);
        g->addLayout(v, row++, 3);
    }
    phraseRows_[1] = PhraseRow("DADOSCLI.LST", "cbFrasesClinicas", clinical_, true, kClinicalDataWidth);
    g->addWidget(phraseRows_[1], row++, 1, 1, 2);
    medications_ = AddMemo("Medicamentos", kMedicationLines, kMedicationWidth, 227);
    lbMedicamentos_ = MedicationList(ctx.lists, left);
    g->addWidget(Label(198, medications_), row, 0, Qt::AlignTop);
    g->addWidget(medications_, row, 1, 1, 2, Qt::AlignTop);
    g->addWidget(lbMedicamentos_, row++, 3);
    QComboBox* responsavel = AddCombo("Responsavel", 35, true);
    responsavel->setModel(&ctx.lists.Model(ReferenceList::Responsaveis));
    g->addWidget(Label(199, responsavel), row, 0);
    g->addWidget(responsavel, row++, 1, 1, 3);
    layout->addWidget(left, 3);

    // Test conditions, ergometer and protocol.
    auto* right = new QVBoxLayout;
    auto* cond = Tr(new QGroupBox(t.Text(200), this), 200);
    cond->setObjectName(QStringLiteral("gbCondicoes"));
    auto* c = new QGridLayout(cond);
    QLineEdit* data = AddLine("Data", 8);
    data->setInputMask(QStringLiteral("99/99/99"));
    QLineEdit* hora = AddLine("Hora", 5);
    hora->setInputMask(QStringLiteral("99:99"));
    QLineEdit* temp = AddLine("Temperatura", 2, true);
    QLineEdit* fcmax = AddLine("FCMaxima", 3, true);
    QLineEdit* fcsub = AddLine("FCSubmaxima", 3, true);
    int r = 0;
    c->addWidget(Label(201, data), r, 0);
    c->addWidget(data, r++, 1);
    c->addWidget(Label(202, hora), r, 0);
    c->addWidget(hora, r++, 1);
    c->addWidget(Label(203, temp), r, 0);
    c->addWidget(temp, r, 1);
    c->addWidget(Label(204), r++, 2);
    c->addWidget(Label(205, fcmax), r, 0);
    c->addWidget(fcmax, r, 1);
    c->addWidget(new QLabel(QStringLiteral("bpm"), cond), r++, 2);
    c->addWidget(Label(206, fcsub), r, 0);
    c->addWidget(fcsub, r, 1);
    c->addWidget(new QLabel(QStringLiteral("bpm"), cond), r++, 2);
    QComboBox* ergometro = AddCombo("Ergometro", 9, false);
    TrItems(ergometro, {208, 209});
    c->addWidget(Label(207, ergometro), r, 0);
    c->addWidget(ergometro, r++, 1, 1, 2);
    QComboBox* protocolo = AddCombo("Protocolo", 24, true);
    c->addWidget(Label(213, protocolo), r, 0);
    c->addWidget(protocolo, r++, 1, 1, 2);
    btProgramar_ = Tr(new QPushButton(t.Text(214), cond), 214);
    btProgramar_->setObjectName(QStringLiteral("btProgramar"));
    c->addWidget(btProgramar_, r++, 1, 1, 2);
    preRow_ = new QWidget(cond);
    {
        auto* h = new QHBoxLayout(preRow_);
        h->setContentsMargins(0, 0, 0, 0);
        QComboBox* pre = AddCombo("Preavaliacao", 10, false);
        TrItems(pre, {211, 212});
        h->addWidget(Label(210, pre));
        h->addWidget(pre);
    }
    c->addWidget(preRow_, r++, 0, 1, 3);
    right->addWidget(cond);
    right->addStretch();
    AddButtons(t.Text(110), t.Text(111));
    Tr(btAvanca_, 110);
    Tr(btVolta_, 111);
    btLimpar_ = Tr(new QPushButton(t.Text(676), this), 676);
    btLimpar_->setObjectName(QStringLiteral("btLimpar"));
    btImprime_ = Tr(new QPushButton(t.Text(215), this), 215);
    btImprime_->setObjectName(QStringLiteral("btImprime"));
    for (QPushButton* b : {btAvanca_, btVolta_, btLimpar_, btImprime_}) right->addWidget(b);
    layout->addLayout(right, 1);

    connect(btAvanca_, &QPushButton::clicked, this, [this] {
        if (Advance()) accept();
    });
    connect(btVolta_, &QPushButton::clicked, this, [this] { Back(); });
    connect(btLimpar_, &QPushButton::clicked, this, [this] { Clear(); });
    connect(btImprime_, &QPushButton::clicked, this, [this] { Print(); });
    connect(btProgramar_, &QPushButton::clicked, this, [this] { Program(); });
    connect(ergometro, &QComboBox::currentIndexChanged, this, [this] { ErgometerChanged(); });
    connect(protocolo, &QComboBox::currentTextChanged, this, [this] { ProtocolChanged(); });
    connect(static_cast<QLineEdit*>(Box(QStringLiteral("Idade"))), &QLineEdit::textEdited, this,
            [this] { AgeChanged(); });
    connect(lbFatores_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { clinical_->AppendItem(item->text()); });
    connect(lbMedicamentos_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { medications_->AppendItem(item->text() + QStringLiteral(", ")); });
}

void TfrmDadosEx1::FillProtocols(bool bicycle) {
    auto* protocolo = static_cast<QComboBox*>(Box(QStringLiteral("Protocolo")));
    filling_ = true;
    const QString keep = protocolo->currentText();
    protocolo->clear();
    protocolo->addItems(ProtocolItems(bicycle, ctx_.protocols));
    protocolo->setEditText(keep);
    filling_ = false;
}

void TfrmDadosEx1::Activate() {
    filling_ = true;
    Retranslate();
    filling_ = false;
    const UiTextTable& t = ctx_.texts;
    setWindowTitle(t.Text(173));
    const SetupFields f = ActivationFields(ReviewStep::DadosEx1, ctx_.header, ctx_.results, ctx_.state, t,
                                           ctx_.config.Deriv13, QDate::currentDate());
    FillProtocols(IsBicycle(f.Ergometro, t));
    filling_ = true;
    ShowFields(f);
    filling_ = false;
    ProtocolChanged();
    const int mode = ctx_.state.mode;
    const bool review = mode == kSetupReview;
    for (const char* n : {"ExameN", "Paciente"}) static_cast<QLineEdit*>(Box(QString::fromLatin1(n)))->setReadOnly(review);
    for (const char* n : {"Convenio", "Indicacao", "Finalidade", "Responsavel", "Data", "Hora", "Temperatura",
                          "Ergometro", "Preavaliacao", "Protocolo", "Individuo"})
        Box(QString::fromLatin1(n))->setEnabled(!review);
    clinical_->setReadOnly(review);
    medications_->setReadOnly(review);
    lbFatores_->setVisible(!review);
    lbMedicamentos_->setVisible(!review);
    for (QWidget* phrases : phraseRows_) phrases->setEnabled(!review);
    for (const char* n : {"FCMaxima", "FCSubmaxima"})
        static_cast<QLineEdit*>(Box(QString::fromLatin1(n)))->setReadOnly(review);
    btLimpar_->setEnabled(mode == kSetupNew);
    btProgramar_->setEnabled(mode == kSetupNew);
}

void TfrmDadosEx1::AgeChanged() {
    SetupFields f = Fields();
    RecomputeTargets(f);
    Type(QStringLiteral("FCMaxima"), f.FCMaxima);
    Type(QStringLiteral("FCSubmaxima"), f.FCSubmaxima);
}

void TfrmDadosEx1::ErgometerChanged() {
    if (filling_) return;
    const bool bicycle = IsBicycle(BoxText(Box(QStringLiteral("Ergometro"))), ctx_.texts);
    FillProtocols(bicycle);
    auto* protocolo = static_cast<QComboBox*>(Box(QStringLiteral("Protocolo")));
    protocolo->setCurrentIndex(0);
    protocolo->setEditText(bicycle ? QStringLiteral("Astrand") : QStringLiteral("Bruce"));
    ProtocolChanged();
}

void TfrmDadosEx1::ProtocolChanged() {
    const bool bicycle = IsBicycle(BoxText(Box(QStringLiteral("Ergometro"))), ctx_.texts);
    const QString p = BoxText(Box(QStringLiteral("Protocolo")));
    preRow_->setVisible(bicycle && (p == QLatin1String("Astrand") || p == QLatin1String("_Balke")));
}

void TfrmDadosEx1::Program() {
    if (!ctx_.programProtocol) return;
    const bool bicycle = IsBicycle(BoxText(Box(QStringLiteral("Ergometro"))), ctx_.texts);
    if (!ctx_.programProtocol(bicycle, this)) return;
    FillProtocols(bicycle);
    Type(QStringLiteral("Protocolo"),
         bicycle ? FieldText(ctx_.protocols.cycle.Nome) : FieldText(ctx_.protocols.treadmill.Nome));
    ProtocolChanged();
}

bool TfrmDadosEx1::Advance() {
    if (!TextsStorable()) return false;
    SetupContext c = Setup();
    const SetupCheck check = AdvanceExerciseData(Fields(), c);
    if (!check.ok) Refuse(check);
    // A ramp protocol needs its planner, which is not there yet: said so.
    if (!check.ok && check.message.isEmpty() && !ctx_.rampPlanner)
        ctx_.errors.ShowMessage(ctx_.texts.Text(47), NotYetAvailableText(ctx_.texts));
    return check.ok;
}

void TfrmDadosEx1::Back() {
    if (!TextsStorable()) return;
    StoreExerciseBack(Fields(), ctx_.header);
    reject();
}

void TfrmDadosEx1::Clear() {
    ClearExamPatient(ctx_.header);
    ShowFields(FieldsFromRecords(ctx_.header, ctx_.results, ctx_.state));
}

void TfrmDadosEx1::Print() {
    if (!TextsStorable()) return;
    SetupContext c = Setup();
    StoreExerciseData(Fields(), c);
    PrintDataSheet();
}

// ---- TfrmDadosEx2 ---------------------------------------------------------------

TfrmDadosEx2::TfrmDadosEx2(SetupWindowContext& ctx, QWidget* parent) : SetupDataWindow(ctx, parent) {
    setObjectName(QStringLiteral("frmDadosEx2"));
    const UiTextTable& t = ctx.texts;
    auto* layout = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    int row = 0;
    preRow_ = new QWidget(this);
    {
        auto* h = new QHBoxLayout(preRow_);
        h->setContentsMargins(0, 0, 0, 0);
        QComboBox* pre = AddCombo("Preavaliacao", 10, false);
        TrItems(pre, {211, 212});
        h->addWidget(Label(210, pre));
        h->addWidget(pre);
        h->addStretch();
    }
    g->addWidget(preRow_, row++, 0, 1, 3);
    QLineEdit* finalidade = AddLine("Finalidade", 70);
    g->addWidget(Label(187, finalidade), row, 0);
    g->addWidget(finalidade, row++, 1, 1, 2);
    g->addWidget(PhraseRow("FINALIDA.LST", "cbFrases", finalidade, false, 70), row++, 1, 1, 2);
    clinical_ = AddMemo("DadosClinicos", kClinicalDataLines, kClinicalDataWidth, 226);
    lbFatores_ = RiskFactorList(t, this);
    TrItems(lbFatores_, kRiskFactorTexts);
    g->addWidget(Label(191, clinical_), row, 0, Qt::AlignTop);
    g->addWidget(clinical_, row, 1, Qt::AlignTop);
    {
        auto* v = new QVBoxLayout;
        v->addWidget(Label(192));
        v->addWidget(lbFatores_);
        g->addLayout(v, row++, 2);
    }
    g->addWidget(PhraseRow("DADOSCLI.LST", "cbFrasesClinicas", clinical_, true, kClinicalDataWidth), row++, 1);
    medications_ = AddMemo("Medicamentos", kMedicationLines, kMedicationWidth, 227);
    lbMedicamentos_ = MedicationList(ctx.lists, this);
    g->addWidget(Label(198, medications_), row, 0, Qt::AlignTop);
    g->addWidget(medications_, row, 1, Qt::AlignTop);
    g->addWidget(lbMedicamentos_, row++, 2);
    QComboBox* responsavel = AddCombo("Responsavel", 35, true);
    responsavel->setModel(&ctx.lists.Model(ReferenceList::Responsaveis));
    g->addWidget(Label(199, responsavel), row, 0);
    g->addWidget(responsavel, row++, 1, 1, 2);
    g->setColumnStretch(1, 1);
    layout->addLayout(g);
    AddButtons(t.Text(110), t.Text(111));
    Tr(btAvanca_, 110);
    Tr(btVolta_, 111);
    FinishClinicalWindow(layout, lbFatores_, clinical_, lbMedicamentos_, medications_, [this] { return Advance(); },
                         [this] { Print(); });
}

void TfrmDadosEx2::Activate() {
    Retranslate();
    setWindowTitle(ctx_.texts.Text(173));
    ShowFields(ActivationFields(ReviewStep::DadosEx2, ctx_.header, ctx_.results, ctx_.state, ctx_.texts,
                                ctx_.config.Deriv13, QDate::currentDate()));
    const bool bicycle = IsBicycle(FieldText(ctx_.header.Ergometro), ctx_.texts);
    const std::string protocol(FieldBytes(ctx_.header.Protocolo));
    preRow_->setVisible(PreEvaluationApplies(ctx_.header.Tipo == kOtherExam, protocol, bicycle));
}

bool TfrmDadosEx2::Advance() {
    if (!TextsStorable()) return false;
    SetupContext c = Setup();
    const SetupCheck check = AdvanceClinicalData(Fields(), c);
    if (!check.ok) Refuse(check);
    return check.ok;
}

void TfrmDadosEx2::Print() {
    if (!TextsStorable()) return;
    SetupContext c = Setup();
    AdvanceClinicalData(Fields(), c);
    PrintDataSheet();
}

// ---- TfrmOutros -----------------------------------------------------------------

TfrmOutros::TfrmOutros(SetupWindowContext& ctx, QWidget* parent) : SetupDataWindow(ctx, parent) {
    setObjectName(QStringLiteral("frmOutros"));
    const UiTextTable& t = ctx.texts;
    auto* layout = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    QLineEdit* titulo = AddLine("Titulo", 40);
    g->addWidget(Label(362, titulo), 0, 0);
    g->addWidget(titulo, 0, 1, 1, 4);
    QComboBox* protocolo = AddCombo("Protocolo", 24, true);
    g->addWidget(Label(213, protocolo), 1, 0);
    g->addWidget(protocolo, 1, 1, 1, 4);
    g->addWidget(Label(363), 2, 0, 1, 5);
    static const char* kLeads[13] = {"Derivacao1", "Derivacao2",  "Derivacao3",  "Derivacao4", "Derivacao5",
                                     "Derivacao6", "Derivacao7",  "Derivacao8",  "Derivacao9", "Derivacao10",
                                     "Derivacao11", "Derivacao12", "Derivacao13"};
    // Lead names in a row of 13 boxes under their numbers.
    auto* leads = new QGridLayout;
    for (int i = 0; i < 13; ++i) {
        QLineEdit* e = AddLine(kLeads[i], 4);
        e->setMaximumWidth(60);
        leads->addWidget(new QLabel(QString::number(i + 1), this), 0, i, Qt::AlignHCenter);
        leads->addWidget(e, 1, i);
    }
    layout->addLayout(g);
    layout->addLayout(leads);
    AddButtons(t.Text(110), t.Text(63));
    Tr(btAvanca_, 110);
    Tr(btVolta_, 63);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btAvanca_);
    buttons->addWidget(btVolta_);
    layout->addLayout(buttons);
    connect(btAvanca_, &QPushButton::clicked, this, [this] {
        if (Advance()) accept();
    });
    connect(btVolta_, &QPushButton::clicked, this, &QDialog::reject);
    connect(protocolo, &QComboBox::textActivated, this, [this] { ProtocolChosen(); });
}

void TfrmOutros::Activate() {
    Retranslate();
    setWindowTitle(ctx_.texts.Text(361));
    auto* protocolo = static_cast<QComboBox*>(Box(QStringLiteral("Protocolo")));
    protocolo->clear();
    protocolo->addItems(ProtocolLibrary::OtherExam(ctx_.paths).List());
    ShowFields(ActivationFields(ReviewStep::Outros, ctx_.header, ctx_.results, ctx_.state, ctx_.texts,
                                ctx_.config.Deriv13, QDate::currentDate()));
}

void TfrmOutros::ProtocolChosen() {
    OtherExamProtocol p{};
    if (ProtocolLibrary::OtherExam(ctx_.paths).Read(BoxText(Box(QStringLiteral("Protocolo"))), &p))
        Type(QStringLiteral("Titulo"), FieldText(p.Titulo));
}

bool TfrmOutros::Advance() {
    if (!TextsStorable()) return false;
    SetupContext c = Setup();
    const SetupCheck check = AdvanceOtherExam(Fields(), c);
    if (!check.ok) Refuse(check);
    return check.ok;
}

// ---- TfrmDadEx2Dur --------------------------------------------------------------

TfrmDadEx2Dur::TfrmDadEx2Dur(SetupWindowContext& ctx, QWidget* parent) : SetupDataWindow(ctx, parent) {
    setObjectName(QStringLiteral("frmDadEx2Dur"));
    const UiTextTable& t = ctx.texts;
    auto* layout = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    int row = 0;
    QLineEdit* finalidade = AddLine("Finalidade", 70);
    g->addWidget(Label(187, finalidade), row, 0);
    g->addWidget(finalidade, row++, 1, 1, 3);
    g->addWidget(PhraseRow("FINALIDA.LST", "cbFrases", finalidade, false, 70), row++, 1, 1, 3);
    clinical_ = AddMemo("DadosClinicos", kClinicalDataLines, kClinicalDataWidth, 226);
    auto* fatores = RiskFactorList(t, this);
    TrItems(fatores, kRiskFactorTexts);
    g->addWidget(Label(191, clinical_), row, 0, Qt::AlignTop);
    g->addWidget(clinical_, row, 1, 1, 2, Qt::AlignTop);
    {
        auto* v = new QVBoxLayout;
        v->addWidget(Label(192));
        v->addWidget(fatores);
        g->addLayout(v, row++, 3);
    }
    g->addWidget(PhraseRow("DADOSCLI.LST", "cbFrasesClinicas", clinical_, true, kClinicalDataWidth), row++, 1, 1, 2);
    medications_ = AddMemo("Medicamentos", kMedicationLines, kMedicationWidth, 227);
    lbMedicamentos_ = new QListWidget(this);
    lbMedicamentos_->setObjectName(QStringLiteral("lbMedicamentos"));
    lbMedicamentos_->setMaximumHeight(110);
    g->addWidget(Label(198, medications_), row, 0, Qt::AlignTop);
    g->addWidget(medications_, row, 1, 1, 2, Qt::AlignTop);
    g->addWidget(lbMedicamentos_, row++, 3);
    QLineEdit* peso = AddLine("Peso", 3, true);
    QLineEdit* estatura = AddLine("Estatura", 4);
    peso->setMaximumWidth(60);
    estatura->setMaximumWidth(60);
    {
        // Weight and height on one row, each with its unit.
        auto* measures = new QWidget(this);
        auto* h = new QHBoxLayout(measures);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(peso);
        h->addWidget(new QLabel(QStringLiteral("kg"), measures));
        h->addSpacing(24);
        h->addWidget(Label(182, estatura));
        h->addWidget(estatura);
        h->addWidget(new QLabel(QStringLiteral("m"), measures));
        h->addStretch();
        g->addWidget(Label(181, peso), row, 0);
        g->addWidget(measures, row++, 1, 1, 3);
    }
    QComboBox* convenio = AddCombo("Convenio", 15, true);
    QComboBox* indicacao = AddCombo("Indicacao", 40, true);
    g->addWidget(Label(174, convenio), row, 0);
    g->addWidget(convenio, row++, 1, 1, 3);
    g->addWidget(Label(175, indicacao), row, 0);
    g->addWidget(indicacao, row++, 1, 1, 3);
    g->setColumnStretch(1, 1);
    layout->addLayout(g);
    AddButtons(QStringLiteral("OK"), t.Text(63));
    Tr(btVolta_, 63);
    FinishClinicalWindow(layout, fatores, clinical_, lbMedicamentos_, medications_, [this] { return Advance(); },
                         [this] { Print(); });
}

void TfrmDadEx2Dur::Activate() {
    Retranslate();
    setWindowTitle(QStringLiteral("ZORV88 - ") + ctx_.texts.Text(228));
    // This window reads its lists whenever it opens.
    ctx_.lists.Refill(ReferenceList::Medicamentos);
    ctx_.lists.Refill(ReferenceList::Convenio);
    ctx_.lists.Refill(ReferenceList::Indicantes);
    lbMedicamentos_->clear();
    lbMedicamentos_->addItems(ctx_.lists.Model(ReferenceList::Medicamentos).Entries());
    static_cast<QComboBox*>(Box(QStringLiteral("Convenio")))->setModel(&ctx_.lists.Model(ReferenceList::Convenio));
    static_cast<QComboBox*>(Box(QStringLiteral("Indicacao")))->setModel(&ctx_.lists.Model(ReferenceList::Indicantes));
    ShowFields(FieldsFromRecords(ctx_.header, ctx_.results, ctx_.state));
}

bool TfrmDadEx2Dur::Advance() {
    if (!TextsStorable()) return false;
    StoreDuringExamData(Fields(), ctx_.header);
    return true;
}

void TfrmDadEx2Dur::Print() {
    if (!TextsStorable()) return;
    StoreDuringExamData(Fields(), ctx_.header);
    PrintDataSheet();
}

}  // namespace zorv
