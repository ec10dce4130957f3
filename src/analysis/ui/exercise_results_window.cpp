/*
 * Builds the exercise-test results dialog, which holds a data group of validated entries laid out
 * in rows, a scores group of answer combo boxes, and back and advance buttons. The constructor
 * builds every widget first. It then calls OpenExerciseResults, which fills layout_ and returns
 * the proposed entries. The layout flags hide rows and set captions, and Show copies the entries
 * into the controls. Advance reads the controls back through Entries and passes them to
 * StoreExerciseResults, and only a store with no refusal sets Outcome::Ok and accepts. The back
 * button and any close routed to reject set Outcome::Volta.
 */
#include "analysis/ui/exercise_results_window.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

// Fixed width of every caption made by Caption, so that in each row the entries start at the same
// column.
constexpr int kCaptionWidth = 170;

// Makes a right-aligned single-line entry. maxLength bounds the characters, and the regex
// validator refuses typed text that cannot match the pattern. For example, with kSpeedOrGrade the
// text "12.5" is accepted and "123" is refused. The validator is parented to the entry, so it is
// deleted with it.
QLineEdit* Entry(QWidget* parent, const char* name, int maxLength, int width, const QString& pattern) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setMaxLength(maxLength);
    e->setFixedWidth(width);
    e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Pasted text is held to the same form as typed text.
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), e));
    return e;
}

// The name is optional because only the captions kept as members (lbVelMax, lbIncMax, lbDuracao,
// lbEstrogeno) are given object names.
QLabel* Caption(QWidget* parent, const QString& text, const char* name = nullptr) {
    auto* l = new QLabel(text, parent);
    if (name) l->setObjectName(QLatin1String(name));
    l->setFixedWidth(kCaptionWidth);
    return l;
}

// A row of the data group: caption, entries, unit.
QWidget* Row(QWidget* parent, QLabel* caption, std::initializer_list<QWidget*> widgets) {
    // The row is a widget of its own, so that the constructor can hide a whole row, caption
    // included, as it does with speedRow_, gradeRow_ and durationRow_. The trailing stretch keeps
    // the entries packed to the left.
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(caption);
    for (QWidget* w : widgets) h->addWidget(w);
    h->addStretch(1);
    return row;
}

// One item per text number, in the order given, so a box's index is the position in items. For
// {142, 148}, index 0 is text 142 and index 1 is text 148. Each box gets room for at least 12
// characters.
QComboBox* Answers(QWidget* parent, const char* name, const UiTextTable& t, std::initializer_list<int> items) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    for (int n : items) c->addItem(t.Text(n));
    c->setMinimumContentsLength(12);
    return c;
}

// Patterns for Entry. Every pattern also accepts the empty text. The decimal patterns take a comma
// as well as a point, so kSt matches both "  -1,25" and "+0.5".
const QString kDigits = QStringLiteral("[0-9]*");
// "!90.9" / "!00.9": up to two digits, a point, one decimal.
const QString kSpeedOrGrade = QStringLiteral("[0-9]{0,2}([.,][0-9]?)?");
// The ST in mm as proposed ("%5.1f", blanks before) or typed.
const QString kSt = QStringLiteral(" *[+-]?[0-9]{0,3}([.,][0-9]{0,2})?");

}  // namespace

// Every widget exists before OpenExerciseResults runs, because the layout it returns is applied to
// those widgets afterwards.
TfrmResultT::TfrmResultT(ResultTContext ctx, QWidget* parent) : QDialog(parent), ctx_(std::move(ctx)) {
    const UiTextTable& t = ctx_.texts;
    setObjectName(QStringLiteral("frmResultT"));
    setWindowTitle(QStringLiteral("ZORV88 - ") + t.Text(533));

    auto* data = new QGroupBox(t.Text(534), this);
    data->setObjectName(QStringLiteral("gbDados"));
    auto* dataLayout = new QVBoxLayout(data);

    // The load entry and the speed entry share one row. After the opening, layout_.cycle and
    // layout_.speedAndGrade decide which of them is shown.
    edCargaMax = Entry(data, "edCargaMax", kLoadDigits, 60, kDigits);
    medVelMax = Entry(data, "medVelMax", kSpeedChars, 60, kSpeedOrGrade);
    lbVelMax = Caption(data, t.Text(494), "lbVelMax");
    // Initial unit only. After the opening it becomes WATTS, km/h or MPH, taken from the layout.
    lbUnVel = new QLabel(QStringLiteral("WATTS"), data);
    lbUnVel->setObjectName(QStringLiteral("lbUnVel"));
    speedRow_ = Row(data, lbVelMax, {edCargaMax, medVelMax, lbUnVel});

    medIncMax = Entry(data, "medIncMax", kGradeChars, 60, kSpeedOrGrade);
    lbIncMax = Caption(data, t.Text(535), "lbIncMax");
    gradeRow_ = Row(data, lbIncMax, {medIncMax, new QLabel(QStringLiteral("%"), data)});

    edDurmin = Entry(data, "edDurmin", kDurationDigits, 40, kDigits);
    edDurseg = Entry(data, "edDurseg", kDurationDigits, 40, kDigits);
    lbDuracao = Caption(data, t.Text(495), "lbDuracao");
    durationRow_ = Row(data, lbDuracao, {edDurmin, new QLabel(QStringLiteral(":"), data), edDurseg});

    // The pre-evaluation row holds both a combo box and a label. layout_.preEvaluationFixed makes
    // only one of them visible, and Entries reads from that same one.
    cbPreavaliacao = new QComboBox(data);
    cbPreavaliacao->setObjectName(QStringLiteral("cbPreavaliacao"));
    cbPreavaliacao->addItems(PreEvaluationItems(t));
    lbPreavaliacao = new QLabel(data);
    lbPreavaliacao->setObjectName(QStringLiteral("lbPreavaliacao"));
    QWidget* preRow = Row(data, Caption(data, t.Text(210)), {cbPreavaliacao, lbPreavaliacao});

    edFreqMax = Entry(data, "edFreqMax", kRateDigits, 60, kDigits);
    edPSPre = Entry(data, "edPSPre", kPressureDigits, 60, kDigits);
    edPSmaxEsf = Entry(data, "edPSmaxEsf", kPressureDigits, 60, kDigits);
    edSTEsf = Entry(data, "edSTEsf", kStChars, 60, kSt);
    for (QWidget* row : {speedRow_, gradeRow_, durationRow_, preRow,
                         Row(data, Caption(data, t.Text(498)), {edFreqMax, new QLabel(QStringLiteral("BPM"), data)}),
                         Row(data, Caption(data, t.Text(536)), {edPSPre, new QLabel(QStringLiteral("mmHg"), data)}),
                         Row(data, Caption(data, t.Text(537)), {edPSmaxEsf, new QLabel(QStringLiteral("mmHg"), data)}),
                         Row(data, Caption(data, t.Text(589)), {edSTEsf, new QLabel(QStringLiteral("mm"), data)})})
        dataLayout->addWidget(row);

    gbScores = new QGroupBox(QStringLiteral("Scores"), this);
    gbScores->setObjectName(QStringLiteral("gbScores"));
    auto* scores = new QGridLayout(gbScores);
    // The item order sets the index that Show selects and Entries returns. Reordering these text
    // numbers therefore changes the meaning of the stored answers.
    cbAngina = Answers(gbScores, "cbAngina", t, {442, 443, 586});
    cbHICCDig = Answers(gbScores, "cbHICCDig", t, {142, 148});
    cbHistDor = Answers(gbScores, "cbHistDor", t, {595, 406, 405});
    cbDiabetes = Answers(gbScores, "cbDiabetes", t, {142, 148});
    cbHipercol = Answers(gbScores, "cbHipercol", t, {142, 148});
    cbFumo = Answers(gbScores, "cbFumo", t, {142, 148});
    cbEstrogeno = Answers(gbScores, "cbEstrogeno", t, {395, 394});
    lbEstrogeno = Caption(gbScores, t.Text(599), "lbEstrogeno");
    int row = 0;
    // Each caption goes in column 0 and its box in column 1, one pair per row. The estrogen pair
    // follows in its own row so that it can be hidden when layout_.female is false.
    for (auto [text, box] : std::initializer_list<std::pair<int, QComboBox*>>{
             {585, cbAngina}, {587, cbHICCDig}, {594, cbHistDor}, {596, cbDiabetes}, {597, cbHipercol}, {598, cbFumo}}) {
        scores->addWidget(Caption(gbScores, t.Text(text)), row, 0);
        scores->addWidget(box, row++, 1);
    }
    scores->addWidget(lbEstrogeno, row, 0);
    scores->addWidget(cbEstrogeno, row++, 1);
    auto* footnote = new QLabel(t.Text(588), gbScores);
    footnote->setObjectName(QStringLiteral("lbHICCNota"));
    footnote->setWordWrap(true);
    // The footnote spans both used columns. Column 2 takes the stretch, so those two columns keep
    // their natural width.
    scores->addWidget(footnote, row, 0, 1, 2);
    scores->setColumnStretch(2, 1);

    // In review the entries become read-only and the advance button gets another caption, but it
    // still runs Advance and stores.
    const bool review = ctx_.opening.mode == kResultsReview;
    btVolta = new QPushButton(t.Text(111), this);
    btVolta->setObjectName(QStringLiteral("btVolta"));
    btAvanca = new QPushButton(review ? t.Text(110) : QStringLiteral("OK"), this);
    btAvanca->setObjectName(QStringLiteral("btAvanca"));
    btAvanca->setDefault(true);
    for (QPushButton* b : {btVolta, btAvanca}) {
        b->setMinimumHeight(30);
        b->setMinimumWidth(90);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btVolta);
    buttons->addWidget(btAvanca);

    auto* columns = new QHBoxLayout;
    columns->addWidget(data);
    columns->addWidget(gbScores);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(buttons);

    // outcome_ is set only after a successful store. A refused store leaves the dialog open with
    // outcome_ still Volta.
    connect(btAvanca, &QPushButton::clicked, this, [this] {
        if (!Advance()) return;
        outcome_ = Outcome::Ok;
        QDialog::accept();
    });
    connect(btVolta, &QPushButton::clicked, this, [this] { reject(); });
    // The key filter covers only the plain-digit entries. The speed, grade and ST entries need a
    // point, comma or sign, so they rely on their validators alone.
    for (QLineEdit* e : {edCargaMax, edDurmin, edDurseg, edFreqMax, edPSPre, edPSmaxEsf}) e->installEventFilter(this);

    // The opening: layout, proposals, the values shown.
    const ExerciseResultsEntries entries =
        OpenExerciseResults(ctx_.header, ctx_.results, ctx_.opening, t, &layout_);
    // OpenExerciseResults fills layout_ through its pointer argument, so layout_ is read only
    // after that call. Hidden rows keep their entries, and Entries still reads their texts.
    const ExerciseResultsLayout& l = layout_;
    speedRow_->setVisible(l.cycle || l.speedAndGrade);
    edCargaMax->setVisible(l.cycle);
    medVelMax->setVisible(l.speedAndGrade);
    // On a cycle the caption is text 494 with the unit WATTS. Otherwise it is text 496, with km/h
    // or MPH chosen by layout_.kmh.
    lbVelMax->setText(t.Text(l.cycle ? 494 : 496));
    lbUnVel->setText(l.cycle ? QStringLiteral("WATTS") : l.kmh ? QStringLiteral("km/h") : QStringLiteral("MPH"));
    gradeRow_->setVisible(l.speedAndGrade);
    durationRow_->setVisible(l.bruce);
    cbPreavaliacao->setVisible(!l.preEvaluationFixed);
    lbPreavaliacao->setVisible(l.preEvaluationFixed);
    lbEstrogeno->setVisible(l.female);
    cbEstrogeno->setVisible(l.female);
    // In review the texts stay visible but cannot be edited. Disabling the scores group disables
    // every combo box inside it.
    for (QLineEdit* e : {edCargaMax, medVelMax, medIncMax, edDurmin, edDurseg, edFreqMax, edPSPre, edPSmaxEsf, edSTEsf})
        e->setReadOnly(review);
    cbPreavaliacao->setEnabled(!review);
    gbScores->setEnabled(!review);
    Show(entries);
}

// Writes every control, hidden ones included. The pre-evaluation text goes to the label and,
// through PreEvaluationIndex, to the combo box, so whichever of them is shown is current. An
// answer index outside the box's items selects nothing: Angina 3 on its three-item box gives -1.
void TfrmResultT::Show(const ExerciseResultsEntries& e) {
    edCargaMax->setText(e.CargaMax);
    medVelMax->setText(e.VelMax);
    medIncMax->setText(e.IncMax);
    edDurmin->setText(e.Durmin);
    edDurseg->setText(e.Durseg);
    cbPreavaliacao->setCurrentIndex(PreEvaluationIndex(e.Preavaliacao, ctx_.texts));
    lbPreavaliacao->setText(e.Preavaliacao);
    edFreqMax->setText(e.FreqMax);
    edPSPre->setText(e.PSPre);
    edPSmaxEsf->setText(e.PSmaxEsf);
    edSTEsf->setText(e.STEsf);
    auto select = [](QComboBox* c, int index) { c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1); };
    select(cbAngina, e.Angina);
    select(cbHICCDig, e.HICCDig);
    select(cbHistDor, e.HistDor);
    select(cbDiabetes, e.Diabetes);
    select(cbHipercol, e.Hipercol);
    select(cbFumo, e.Fumo);
    select(cbEstrogeno, e.Estrogeno);
}

// Reads back the same set of fields that Show writes. An answer with nothing selected comes back
// as -1.
ExerciseResultsEntries TfrmResultT::Entries() const {
    ExerciseResultsEntries e;
    e.CargaMax = edCargaMax->text();
    e.VelMax = medVelMax->text();
    e.IncMax = medIncMax->text();
    e.Durmin = edDurmin->text();
    e.Durseg = edDurseg->text();
    e.Preavaliacao = layout_.preEvaluationFixed ? lbPreavaliacao->text() : cbPreavaliacao->currentText();
    e.FreqMax = edFreqMax->text();
    e.PSPre = edPSPre->text();
    e.PSmaxEsf = edPSmaxEsf->text();
    e.STEsf = edSTEsf->text();
    e.Angina = cbAngina->currentIndex();
    e.HICCDig = cbHICCDig->currentIndex();
    e.HistDor = cbHistDor->currentIndex();
    e.Diabetes = cbDiabetes->currentIndex();
    e.Hipercol = cbHipercol->currentIndex();
    e.Fumo = cbFumo->currentIndex();
    e.Estrogeno = cbEstrogeno->currentIndex();
    return e;
}

// Maps a refusal's field name to the entry to focus. Only "VelMax" is mapped; any other name gives
// null, and the focus stays where it is.
QLineEdit* TfrmResultT::FieldFor(const QString& name) const {
    if (name == QLatin1String("VelMax")) return medVelMax;
    return nullptr;
}

// A refusal text of 0 means the entries were stored. Any other value shows that text, focuses the
// named field and returns false, which keeps the dialog open.
bool TfrmResultT::Advance() {
    const ResultsRefusal refusal = StoreExerciseResults(Entries(), layout_, ctx_.results, ctx_.texts);
    if (refusal.text == 0) return true;
    ctx_.errors.ShowErrorMessage(ctx_.texts.Text(refusal.text));
    if (QLineEdit* e = FieldFor(refusal.field)) e->setFocus();
    return false;
}

// Installed only on the digit-only entries. A key whose text starts with a printable non-digit,
// such as '.' or 'a', is consumed before the entry sees it. Keys with empty text or control text,
// such as Tab, arrows, Backspace or Delete, still reach the entry.
bool TfrmResultT::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Digits and control keys pass; a printable non-digit is discarded.
        if (!text.isEmpty() && !text.at(0).isDigit() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7f)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The back button and any rejection of the dialog both end here, so a dialog dismissed without
// storing always reports Volta.
void TfrmResultT::reject() {
    outcome_ = Outcome::Volta;
    QDialog::reject();
}

}  // namespace zorv
