/*
 * Builds the windows that take the exam setup data. SetupDataWindow is the base dialog: each field
 * box is registered by a bare name in boxes_, and that key links the box to Fields, ShowFields,
 * Type, Refuse and TextsStorable. Widgets with captions are recorded with their text numbers so
 * Retranslate can recaption them, PhraseRow inserts stored phrases into a box, and
 * FinishClinicalWindow wires the advance, back and print buttons together with the two pick lists.
 * SetupMemo keeps a multi-line box within its stored width and warns when it has too many lines.
 * The setup_form helpers read boxes and lay out the rows the windows share, and
 * RunSetupRampPlanner runs the ramp planner and stores its result in the header.
 */
#include "app/ui/exam_data_windows.h"
#include "app/ui/ramp_setup.h"
#include "app/ui/setup_form.h"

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
#include "exam/ramp_header.h"
#include "protocols/protocol_files.h"
#include "protocols/ui/ramp_planners.h"

Q_LOGGING_CATEGORY(zorvSetupUi, "zorv.exam.setup")

namespace zorv {

using namespace setup_form;
namespace {

// Refuses every key but digits and control keys, with Beep(1000, 50).
class DigitsOnly final : public QObject {
  public:
    DigitsOnly(Sound& sound, QObject* parent) : QObject(parent), sound_(sound) {}
    // Only key presses that carry text are checked, and only their first character; arrows,
    // function keys and other textless keys pass. Returning true swallows the refused key.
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


// An editable combo takes any text; a non-editable one only selects an entry it has and otherwise
// keeps its current selection. Widgets of other types are left untouched.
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
    // Tab moves focus instead of inserting a tab character.
    setTabChangesFocus(true);
    // Room for maxLines+1 lines plus 8 px; for example 4 lines at 16 px spacing gives 16*5+8 = 88
    // px.
    setFixedHeight(fontMetrics().lineSpacing() * (maxLines + 1) + 8);
    // Every change, including setPlainText from code, passes through Limit.
    connect(this, &QPlainTextEdit::textChanged, this, [this] { Limit(); });
}

void SetupMemo::keyPressEvent(QKeyEvent* event) {
    // Enter is refused with a beep once MemoEnterAllowed says no further line fits; a read-only
    // memo hands the key to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isReadOnly() &&
        !MemoEnterAllowed(toPlainText(), maxLines_)) {
        ctx_.sound.Beep(1000, 50);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool SetupMemo::AppendItem(const QString& item) {
    const auto joined = AppendWithin(toPlainText(), item, width_);
    // No room within width_: the memo is left as it was and the caller gets false.
    if (!joined) return false;
    setPlainText(*joined);
    moveCursor(QTextCursor::End);
    return true;
}

void SetupMemo::Limit() {
    // setPlainText below emits textChanged again, and this flag stops that nested call.
    if (limiting_) return;
    limiting_ = true;
    // The stored width: what does not fit is cut as the field would cut it.
    const QString text = toPlainText();
    // Round trip through the stored bytes at width_, so the box shows exactly what would be kept.
    const QString stored = MemoText(MemoBytes(text, width_));
    if (stored != text) {
        setPlainText(stored);
        // setPlainText resets the cursor, so it is put back at the end.
        moveCursor(QTextCursor::End);
    }
    const bool tooMany = MemoLineCount(stored) > maxLines_;
    // warned_ limits the message to one per stretch over the limit. Example with maxLines 4: a 5th
    // line warns, a 6th does not, and going back to 4 and then to 5 warns again. Surplus lines are
    // only warned about, never removed.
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
    // The object name carries the "ed" prefix, while boxes_ is keyed by the bare name; registering
    // a name twice replaces the earlier box in boxes_.
    e->setObjectName(QStringLiteral("ed") + QString::fromLatin1(name));
    e->setMaxLength(maxLength);
    // The filter is parented to the edit and goes away with it.
    if (digitsOnly) e->installEventFilter(new DigitsOnly(ctx_.sound, e));
    boxes_[QString::fromLatin1(name)] = e;
    return e;
}

QComboBox* SetupDataWindow::AddCombo(const char* name, int maxLength, bool editable) {
    auto* c = new QComboBox(this);
    c->setObjectName(QStringLiteral("cb") + QString::fromLatin1(name));
    c->setEditable(editable);
    if (editable) {
        // NoInsert keeps typed text out of the list; only an editable combo has a line edit whose
        // length can be limited.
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
    // The buddy link is what TextsStorable uses to name a box by its label.
    auto* l = Tr(new QLabel(ctx_.texts.Text(text), this), text);
    if (buddy) l->setBuddy(buddy);
    return l;
}

void SetupDataWindow::TrItems(QObject* box, std::vector<int> texts) {
    // Items are added only to an empty combo; a filled one is just recorded for Retranslate.
    if (auto* c = qobject_cast<QComboBox*>(box); c && c->count() == 0)
        for (int n : texts) c->addItem(ctx_.texts.Text(n));
    translated_.push_back({box, std::move(texts)});
}

// Labels, buttons and group boxes take their first text number. Combos and lists are recaptioned
// by index up to the shorter of their items and their numbers, and -1 keeps an item's own text, as
// with " stress,".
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
    // A phrase identifier has at most 8 characters.
    box->lineEdit()->setMaxLength(8);
    box->setMinimumContentsLength(8);  // a phrase identifier stays readable beside its buttons
    box->addItems(PhraseFavourites(ctx_.paths, listFile));
    // Nothing is preselected, so no phrase is read until one is chosen.
    box->setCurrentIndex(-1);
    // An unreadable phrase shows UiText 224 and leaves the target unchanged; otherwise ApplyPhrase
    // merges it with the target's current text according to ModoFrase, the line mode and width.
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

// Must run before FinishClinicalWindow, which places and connects btAvanca_ and btVolta_; being
// the default button, advance is what Enter presses.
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
    // The window closes only when advance returns true; on false it stays open for correction.
    connect(btAvanca_, &QPushButton::clicked, this, [this, advance] {
        if (advance()) accept();
    });
    connect(btVolta_, &QPushButton::clicked, this, &QDialog::reject);
    connect(imprime, &QPushButton::clicked, this, [print] { print(); });
    // A risk factor is appended as it reads and a medication with ", " after it; an item that does
    // not fit is ignored without a message.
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
    // The header must be on disk before printing; if writing fails, UiText 38 is shown and nothing
    // is printed.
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
    // Starting from the records keeps the values of fields that have no box; each registered box
    // then overwrites its field by name.
    SetupFields f = FieldsFromRecords(ctx_.header, ctx_.results, ctx_.state);
    for (const auto& [name, box] : boxes_) SetSetupField(f, name, BoxText(box));
    return f;
}

void SetupDataWindow::ShowFields(const SetupFields& f) {
    // Every registered box is refreshed; a non-editable combo whose value is not in its list keeps
    // its current selection.
    for (const auto& [name, box] : boxes_) SetBoxText(box, SetupFieldValue(f, name));
}

QWidget* SetupDataWindow::Box(const QString& name) const {
    auto it = boxes_.find(name);
    return it == boxes_.end() ? nullptr : it->second;
}

// Returns false for a name that has no box.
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
        // Checking stops at the first box holding characters CP1252 cannot store; that box is
        // named in the message and gets the focus.
        const QString bad = Cp1252Unrepresentable(BoxText(box));
        if (bad.isEmpty()) continue;
        // The box is named as its label shows it.
        QString caption = name;
        // The last label whose buddy is the box wins; a box without one is named by its internal
        // name.
        for (const QLabel* l : findChildren<QLabel*>())
            if (l->buddy() == box) caption = l->text();
        Refuse({false, name, UnstorableCharactersText(ctx_.texts, caption, bad)});
        return false;
    }
    return true;
}

void SetupDataWindow::Refuse(const SetupCheck& check) {
    // With an empty message only the focus moves.
    if (!check.message.isEmpty()) ctx_.errors.ShowErrorMessage(check.message);
    if (QWidget* box = Box(check.field)) box->setFocus();
}

// ---- helpers the windows share (setup_form.h) -----------------------------------

namespace setup_form {

QString BoxText(QWidget* w) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // A masked box reads its blanks as typed ("  /  /  " when empty).
        return e->text();
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
    // Widgets of any other type read as an empty string.
    return {};
}

// The identification rows shared by the patient-data and exercise-data windows.
void AddIdentification(QGridLayout* g, int& row, ReferenceLists& lists,
                       const std::function<QLabel*(int, QWidget*)>& label, QLineEdit* exame, QComboBox* convenio,
                       QLineEdit* paciente, QComboBox* indicacao, QLineEdit* sexo, QLineEdit* idade, QLineEdit* peso,
                       QComboBox* marcapasso, QLineEdit* estatura) {
    // The combos use ReferenceLists' own models, so edits to those lists show up in them.
    convenio->setModel(&lists.Model(ReferenceList::Convenio));
    convenio->setMinimumContentsLength(15);  // a whole health-plan name
    indicacao->setModel(&lists.Model(ReferenceList::Indicantes));
    paciente->setReadOnly(true);
    sexo->setReadOnly(true);
    exame->setMinimumWidth(120);
    sexo->setMinimumWidth(120);
    // Four columns of label and box pairs: exam and health plan, then patient and referral each
    // spanning three columns, sex and pacemaker, age and weight, and height.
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
    // Puts the box, then its unit, then a stretch so the pair keeps to the left of its cell.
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
    // The age unit is UiText 180, a label with no buddy.
    g->addWidget(withUnit(idade, label(180, nullptr)), row, 1);
    g->addWidget(label(181, peso), row, 2);
    g->addWidget(withUnit(peso, new QLabel(QStringLiteral("kg"))), row++, 3);
    g->addWidget(label(182, estatura), row, 0);
    g->addWidget(withUnit(estatura, new QLabel(QStringLiteral("m"))), row++, 1);
}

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
    // modelReset refills the list from the rebuilt entries; with l as context the connection ends
    // when the list is deleted.
    QObject::connect(&model, &QAbstractItemModel::modelReset, l, [l, &model] {
        l->clear();
        l->addItems(model.Entries());
    });
    l->setMaximumHeight(110);
    return l;
}

}  // namespace setup_form

bool RunSetupRampPlanner(SetupWindowContext& ctx, const QString& protocol, StageLabels& rampLabels, QWidget* parent) {
    // The protocol name is passed to the planner functions as CP1252 bytes.
    const QByteArray nameBytes = Cp1252Encode(protocol);
    const std::string name(nameBytes.constData(), static_cast<std::size_t>(nameBytes.size()));
    // UiText 116, as CP1252 bytes, is handed to PatientBodyFromHeader with the header.
    const QByteArray female = Cp1252Encode(ctx.texts.Text(116));
    RampPlannerContext planner{
        ctx.texts, ctx.errors, ctx.config.TipoEsteira, ctx.config.UnVel != 0,
        PatientBodyFromHeader(ctx.header, std::string_view(female.constData(), static_cast<std::size_t>(female.size()))),
        std::nullopt};
    // A header that already holds a ramp plan gives the planner its earlier inputs to start from.
    if (HeaderHasRampPlan(ctx.header))
        planner.earlier = RampInputsFromHeader(ctx.header, name, ctx.config.TipoEsteira);
    const std::optional<RampInputs> in = RunRampPlanner(planner, IsRampaLivre(name), parent);
    // When the planner gives no inputs, the header and rampLabels stay as they were.
    if (!in) return false;
    // The header is updated first, then rampLabels is rebuilt from the stages of the planned ramp.
    StoreRampInHeader(*in, ctx.header);
    rampLabels = BuildRampStages(PlanRamp(*in)).labels;
    return true;
}

}  // namespace zorv
