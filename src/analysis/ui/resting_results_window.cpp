/*
 * Builds and drives the resting-ECG results form. Numeric entries are filtered by a validator and
 * a key filter, editable lists never add typed text to their shared models, and a conclusions memo
 * cuts its own text and refuses Enter past its line limit. Show loads the widgets from
 * RestingEntriesFromRecords at the end of construction, and Entries reads them back. Store checks
 * the free-text fields before StoreRestingResults writes them. OK, print and free report each call
 * Store first and stop when it fails, while reject records the Volta outcome for the cancel button
 * and Escape alike.
 */
#include "analysis/ui/resting_results_window.h"

#include "analysis/ui/calculations_window.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "common/ui/dialog_texts.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

// UiText identifiers: the message for a phrase that cannot be read, also shown for an empty
// identifier or an unset reader, and the one for a conclusions memo over its line limit.
constexpr int kTextCannotReadPhrase = 224;
constexpr int kTextTooManyLines = 532;

// Makes a single-line entry of at most maxLength characters. Digit entries are narrower,
// right-aligned and accept only digits and spaces. Other entries get no validator here, so callers
// can set their own.
QLineEdit* Entry(QWidget* parent, const char* name, int maxLength, bool digits) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setMaxLength(maxLength);
    e->setFixedWidth(digits ? 60 : 140);
    if (digits) {
        e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9 ]*")), e));
    }
    return e;
}

// Makes an editable combo box over an optional shared model; maxLength caps the typed text, and
// lists allowing more than 20 characters get a wider minimum box.
QComboBox* ListBox(QWidget* parent, const char* name, int maxLength, QAbstractItemModel* model) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);  // typed text is this exam's, never the shared list's
    if (model) c->setModel(model);
    c->lineEdit()->setMaxLength(maxLength);
    c->setMinimumContentsLength(maxLength > 20 ? 24 : 16);
    return c;
}

// True when the key produced a first character that is neither a digit nor a control character
// (below 0x20 or DEL). Empty text, as from arrows or function keys, gives false, so such keys
// still pass the filter.
bool PrintableNonDigit(const QString& text) {
    return !text.isEmpty() && !text.at(0).isDigit() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7f;
}

}  // namespace

ConclusionsMemo::ConclusionsMemo(ResultRContext& ctx, QWidget* parent) : QPlainTextEdit(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("mmConCom"));
    setTabChangesFocus(true);
    // Every change, typed or pasted, goes through Limit.
    connect(this, &QPlainTextEdit::textChanged, this, [this] { Limit(); });
}

void ConclusionsMemo::keyPressEvent(QKeyEvent* event) {
    const QString text = toPlainText();
    // The warning appears only for keys that produce text, and it does not stop the key: the key
    // is still passed on below.
    if (!isReadOnly() && ConclusionTooManyLines(text) && !event->text().isEmpty())
        ctx_.errors.ShowErrorMessage(ctx_.texts.Text(kTextTooManyLines));
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Accepting the refused Enter keeps it from reaching the dialog, so it neither adds a line nor
    // presses the default OK button.
    if (enter && !isReadOnly() && !ConclusionEnterAllowed(text)) {
        ctx_.sound.Beep(1000, 50);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// At most 425 characters as stored (a line break counts 2): a longer
// paste is cut.
void ConclusionsMemo::Limit() {
    // setPlainText below emits textChanged again; this flag stops that nested call from fitting
    // the text a second time.
    if (limiting_) return;
    const QString text = toPlainText();
    const QString fitted = ConclusionWithPhrase(QString(), text, 1);
    // An unchanged result means the text already fits, so nothing is replaced and the cursor stays
    // where it is.
    if (fitted == text) return;
    limiting_ = true;
    setPlainText(fitted);
    // Keeps typing going at the end of the cut text.
    moveCursor(QTextCursor::End);
    limiting_ = false;
}

TfrmResultR::TfrmResultR(ResultRContext ctx, QWidget* parent) : QDialog(parent), ctx_(std::move(ctx)) {
    const UiTextTable& t = ctx_.texts;
    setObjectName(QStringLiteral("frmResultR"));
    setWindowTitle(QStringLiteral("ZORV88 - ") + t.Text(525));

    auto* params = new QGroupBox(t.Text(526), this);
    params->setObjectName(QStringLiteral("gbParametros"));
    auto* segments = new QGroupBox(t.Text(527), params);
    segments->setObjectName(QStringLiteral("gbSegmentos"));
    auto* angles = new QGroupBox(t.Text(530), params);
    angles->setObjectName(QStringLiteral("gbAngulos"));
    // groups_ holds the three boxes so review mode can disable them together at the end.
    groups_ = {params, segments, angles};

    // The segment entries are children of their group box, so disabling the box disables them too.
    edSegmentoP = Entry(segments, "edSegmentoP", kIntervalChars, true);
    edSegmentoPR = Entry(segments, "edSegmentoPR", kIntervalChars, true);
    edSegmentoQRS = Entry(segments, "edSegmentoQRS", kIntervalChars, true);
    edSegmentoQT = Entry(segments, "edSegmentoQT", kIntervalChars, true);
    auto* sg = new QGridLayout(segments);
    int row = 0;
    for (auto [name, e] : std::initializer_list<std::pair<const char*, QLineEdit*>>{
             {"P", edSegmentoP}, {"PR", edSegmentoPR}, {"QRS", edSegmentoQRS}, {"QT", edSegmentoQT}}) {
        sg->addWidget(new QLabel(QString::fromLatin1(name), segments), row, 0);
        sg->addWidget(e, row, 1);
        sg->addWidget(new QLabel(QStringLiteral("ms"), segments), row++, 2);
    }
    // The axis entries are made without a validator and then given one that allows leading spaces
    // and a sign, plus the digit-entry width and alignment.
    edSAP = Entry(angles, "edSAP", kAxisChars, false);
    edSAQRS = Entry(angles, "edSAQRS", kAxisChars, false);
    for (QLineEdit* e : {edSAP, edSAQRS}) {
        e->setFixedWidth(60);
        e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // An axis may point up: a sign before the degrees.
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral(" *[+-]?[0-9]*")), e));
    }
    auto* ag = new QGridLayout(angles);
    ag->addWidget(new QLabel(QStringLiteral("SÂP"), angles), 0, 0);
    ag->addWidget(edSAP, 0, 1);
    ag->addWidget(new QLabel(t.Text(204), angles), 0, 2);
    ag->addWidget(new QLabel(QStringLiteral("SÂQRS"), angles), 1, 0);
    ag->addWidget(edSAQRS, 1, 1);
    ag->addWidget(new QLabel(t.Text(204), angles), 1, 2);

    // When ctx_.rhythms is null, the box keeps its own empty model.
    cbRitmo = ListBox(params, "cbRitmo", kRhythmChars, ctx_.rhythms);
    edPS = Entry(params, "edPS", kRestPressureChars, true);
    edPD = Entry(params, "edPD", kRestPressureChars, true);
    edFrequencia = Entry(params, "edFrequencia", kRestRateChars, true);
    auto* pg = new QGridLayout(params);
    // Segments fill the first column over rows 0 to 3. Angles take rows 0 to 1 of columns 1 to 3,
    // and the rhythm, pressure and rate rows follow beside them in rows 2 to 4.
    pg->addWidget(segments, 0, 0, 4, 1);
    pg->addWidget(angles, 0, 1, 2, 3);
    pg->addWidget(new QLabel(t.Text(478), params), 2, 1);
    pg->addWidget(cbRitmo, 2, 2, 1, 2);
    pg->addWidget(new QLabel(t.Text(528), params), 3, 1);
    auto* pressure = new QHBoxLayout;
    pressure->addWidget(edPS);
    pressure->addWidget(new QLabel(QStringLiteral("/"), params));
    pressure->addWidget(edPD);
    pressure->addWidget(new QLabel(QStringLiteral("mmHg"), params));
    pressure->addStretch(1);
    pg->addLayout(pressure, 3, 2, 1, 2);
    pg->addWidget(new QLabel(t.Text(529), params), 4, 1);
    auto* rate = new QHBoxLayout;
    rate->addWidget(edFrequencia);
    rate->addWidget(new QLabel(QStringLiteral("BPM"), params));
    rate->addStretch(1);
    pg->addLayout(rate, 4, 2, 1, 2);

    mmConCom = new ConclusionsMemo(ctx_, this);
    mmConCom->setMinimumHeight(110);
    cbFrase = new QComboBox(this);
    cbFrase->setObjectName(QStringLiteral("cbFrase"));
    cbFrase->setEditable(true);
    cbFrase->setInsertPolicy(QComboBox::NoInsert);
    // The phrase identifier holds at most 8 characters. The list starts with nothing selected, so
    // no favourite is read until one is chosen.
    cbFrase->lineEdit()->setMaxLength(8);
    cbFrase->setMinimumContentsLength(8);
    cbFrase->addItems(ctx_.phraseFavourites);
    cbFrase->setCurrentIndex(-1);
    btLeFrase = new QPushButton(t.Text(189), this);
    btLeFrase->setObjectName(QStringLiteral("btLeFrase"));
    btBusca = new QPushButton(t.Text(190), this);
    btBusca->setObjectName(QStringLiteral("btBusca"));
    auto* phrase = new QHBoxLayout;
    phrase->addWidget(new QLabel(t.Text(531), this));
    phrase->addStretch(1);
    phrase->addWidget(new QLabel(t.Text(188), this));
    phrase->addWidget(cbFrase);
    phrase->addWidget(btLeFrase);
    phrase->addWidget(btBusca);

    cbResponsavel = ListBox(this, "cbResponsavel", kResponsibleChars, ctx_.responsibles);
    auto* responsible = new QHBoxLayout;
    responsible->addWidget(new QLabel(t.Text(199), this));
    responsible->addWidget(cbResponsavel, 1);

    const bool review = ctx_.reviewMode;
    btImprime = new QPushButton(t.Text(215), this);
    btImprime->setObjectName(QStringLiteral("btImprime"));
    btRelLivre = new QPushButton(t.Text(698), this);
    btRelLivre->setObjectName(QStringLiteral("btRelLivre"));
    btCancel = new QPushButton(t.Text(111), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    // In review the OK button shows another caption, but it still runs Advance.
    btOK = new QPushButton(review ? t.Text(110) : QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {btImprime, btRelLivre}) buttons->addWidget(b);
    buttons->addStretch(1);
    for (QPushButton* b : {btCancel, btOK}) {
        b->setMinimumWidth(90);
        buttons->addWidget(b);
    }
    for (QPushButton* b : {btImprime, btRelLivre, btCancel, btOK}) b->setMinimumHeight(30);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(params);
    layout->addLayout(phrase);
    layout->addWidget(mmConCom, 1);
    layout->addLayout(responsible);
    layout->addLayout(buttons);

    // The form closes only when Advance succeeds; the outcome is set before accept, so Result
    // reads Ok once the dialog has closed.
    connect(btOK, &QPushButton::clicked, this, [this] {
        if (!Advance()) return;
        outcome_ = Outcome::Ok;
        QDialog::accept();
    });
    // Goes through the overridden reject, which sets the Volta outcome.
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(btImprime, &QPushButton::clicked, this, [this] { Print(); });
    connect(btRelLivre, &QPushButton::clicked, this, [this] { FreeReport(); });
    connect(btLeFrase, &QPushButton::clicked, this, [this] { ReadPhrase(cbFrase->currentText()); });
    // A favourite chosen from the list is read at once; typing does not read.
    connect(cbFrase, &QComboBox::textActivated, this, [this](const QString& id) { ReadPhrase(id); });
    // With no finder set, the operator is told the feature is not available. A cancelled search
    // (nullopt) leaves the identifier and memo as they are; a chosen identifier is put into the
    // box and read.
    connect(btBusca, &QPushButton::clicked, this, [this] {
        if (!ctx_.actions.findPhrase) {
            ctx_.errors.ShowMessage(ctx_.texts.Text(47), NotYetAvailableText(ctx_.texts));
            return;
        }
        if (const std::optional<QString> id = ctx_.actions.findPhrase()) {
            cbFrase->setEditText(*id);
            ReadPhrase(*id);
        }
    });
    // The key filter guards only the digit entries; the axis entries are left out so a sign can be
    // typed.
    for (QLineEdit* e : {edSegmentoP, edSegmentoPR, edSegmentoQRS, edSegmentoQT, edPS, edPD, edFrequencia})
        e->installEventFilter(this);

    // Review: groups disabled, entries read-only.
    for (QGroupBox* g : groups_) g->setEnabled(!review);
    // Combo-box text is made read-only through its line edit. The rhythm box is not disabled here
    // because its group box already is.
    for (QLineEdit* e : {edSegmentoP, edSegmentoPR, edSegmentoQRS, edSegmentoQT, edSAP, edSAQRS, edPS, edPD,
                         edFrequencia, cbRitmo->lineEdit(), cbResponsavel->lineEdit()})
        e->setReadOnly(review);
    mmConCom->setReadOnly(review);
    cbResponsavel->setEnabled(!review);
    for (QWidget* w : {static_cast<QWidget*>(cbFrase), static_cast<QWidget*>(btLeFrase),
                       static_cast<QWidget*>(btBusca)})
        w->setEnabled(!review);
    // Loading comes last, once every widget exists and the review settings are applied.
    Show(RestingEntriesFromRecords(ctx_.header, ctx_.results));
}

void TfrmResultR::Show(const RestingResultsEntries& e) {
    edSegmentoP->setText(e.SegmentoP);
    edSegmentoPR->setText(e.SegmentoPR);
    edSegmentoQRS->setText(e.SegmentoQRS);
    edSegmentoQT->setText(e.SegmentoQT);
    edSAP->setText(e.SAP);
    edSAQRS->setText(e.SAQRS);
    // Clearing the selection first makes the box show exactly the stored text, which need not
    // match any list entry.
    cbRitmo->setCurrentIndex(-1);
    cbRitmo->setEditText(e.Ritmo);
    edPS->setText(e.PS);
    edPD->setText(e.PD);
    edFrequencia->setText(e.Frequencia);
    mmConCom->setPlainText(e.ConCom);
    cbResponsavel->setCurrentIndex(-1);
    cbResponsavel->setEditText(e.Responsavel);
}

RestingResultsEntries TfrmResultR::Entries() const {
    RestingResultsEntries e;
    e.SegmentoP = edSegmentoP->text();
    e.SegmentoPR = edSegmentoPR->text();
    e.SegmentoQRS = edSegmentoQRS->text();
    e.SegmentoQT = edSegmentoQT->text();
    e.SAP = edSAP->text();
    e.SAQRS = edSAQRS->text();
    // currentText of an editable box is the typed text, which need not be a list entry.
    e.Ritmo = cbRitmo->currentText();
    e.PS = edPS->text();
    e.PD = edPD->text();
    e.Frequencia = edFrequencia->text();
    e.ConCom = mmConCom->toPlainText();
    e.Responsavel = cbResponsavel->currentText();
    return e;
}

bool TfrmResultR::Store() {
    const UiTextTable& t = ctx_.texts;
    // Only these four free-text fields are checked, each with its label for the error message; on
    // failure nothing is stored.
    if (!CheckStorableText({{cbRitmo->lineEdit(), t.Text(478)},
                            {cbResponsavel->lineEdit(), t.Text(199)},
                            {edSAP, QStringLiteral("SÂP")},
                            {edSAQRS, QStringLiteral("SÂQRS")}},
                           ctx_.errors, t))
        return false;
    StoreRestingResults(Entries(), ctx_.header, ctx_.results);
    return true;
}

ConclusionAnswer TfrmResultR::AskConclusion() {
    return AskConclusionQuestion(this, ctx_.texts, ctx_.actions.askConclusion);
}

bool TfrmResultR::Advance() {
    if (!Store()) return false;
    // A nonzero refusal is the UiText identifier of the message to show. Focus goes to the
    // responsible box so the operator can correct it.
    if (const int refusal = RestingAdvanceRefusal(Entries(), ctx_.reviewMode)) {
        ctx_.errors.ShowErrorMessage(ctx_.texts.Text(refusal));
        cbResponsavel->setFocus();
        return false;
    }
    // The conclusion question goes through the hook or the default box, and ConcludeOnAdvance uses
    // the answer to decide whether the form closes.
    return ConcludeOnAdvance(ctx_.header, ctx_.reviewMode, [this] { return AskConclusion(); });
}

void TfrmResultR::Print() {
    if (!Store()) return;
    // Each record is written only when its path is set. A failed write is reported, but printing
    // still goes on.
    if (!ctx_.headerFile.isEmpty() && !WriteExamHeader(ctx_.headerFile, ctx_.header))
        ctx_.errors.ShowErrorMessage(ctx_.texts.Text(38));
    // The report reads the intervals and axes from the results record too.
    if (!ctx_.resultsFile.isEmpty() && !WriteExamResults(ctx_.resultsFile, ctx_.results))
        ctx_.errors.ShowErrorMessage(ctx_.texts.Text(39));
    if (ctx_.actions.printReport)
        ctx_.actions.printReport();
    else
        ctx_.errors.ShowMessage(ctx_.texts.Text(47), NotYetAvailableText(ctx_.texts));
}

void TfrmResultR::FreeReport() {
    if (!Store()) return;
    if (!ctx_.actions.freeReport) {
        ctx_.errors.ShowMessage(ctx_.texts.Text(47), NotYetAvailableText(ctx_.texts));
        return;
    }
    // The report type is set before the hook is called, so the free report already sees the free
    // format.
    ctx_.results.TipoRelatorio = kFreeReport;
    ctx_.actions.freeReport();
}

void TfrmResultR::ReadPhrase(const QString& id) {
    // The identifier is trimmed and upper-cased before lookup; for example, " ab1 " is looked up
    // as "AB1".
    const QString name = id.trimmed().toUpper();
    std::optional<QString> phrase;
    if (!name.isEmpty() && ctx_.actions.readPhrase) phrase = ctx_.actions.readPhrase(name);
    if (!phrase) {
        ctx_.errors.ShowErrorMessage(ctx_.texts.Text(kTextCannotReadPhrase));
        return;
    }
    // The phrase is joined to the memo's current text according to modoFrase, and the memo's own
    // Limit then cuts the result if needed.
    mmConCom->setPlainText(ConclusionWithPhrase(mmConCom->toPlainText(), *phrase, ctx_.modoFrase));
}

bool TfrmResultR::eventFilter(QObject* watched, QEvent* event) {
    // Swallowing the key keeps the character out of the entry. Backspace, arrows and other keys
    // without printable text pass on.
    if (event->type() == QEvent::KeyPress && PrintableNonDigit(static_cast<QKeyEvent*>(event)->text())) {
        ctx_.sound.Beep(1000, 50);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmResultR::reject() {
    // Every close other than OK, Escape included, ends as Volta.
    outcome_ = Outcome::Volta;
    QDialog::reject();
}

}  // namespace zorv
