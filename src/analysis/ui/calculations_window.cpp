/*
 * Implements the exercise calculations dialog. The constructor builds the value fields and formula
 * labels, runs ComputeExerciseParameters on ctx_'s header and results, and fills the fields from
 * FormValuesAfterCompute. Advance, results printing and the standard report first store the form:
 * the text fields are checked with CheckStorableText, then the values go into ctx_.parameters and
 * ctx_.results. The printing and report actions are optional callbacks in ctx_.actions; an empty
 * one shows the not-yet-available message. outcome_ records whether the dialog closed through OK
 * or Volta.
 */
#include "analysis/ui/calculations_window.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/ui/dialog_texts.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"

namespace zorv {

namespace {

// Number fields take more than their stored width: a wide value is shown
// whole here and shortened only when it is stored.
constexpr int kNumberFieldLength = 12;

// Number fields are right-aligned and 90 px wide; text fields are 110 px wide and left-aligned.
QLineEdit* ValueField(QWidget* parent, const char* name, int maxLength, bool number) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setMaxLength(maxLength);
    e->setFixedWidth(number ? 90 : 110);
    if (number) e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return e;
}

QLabel* Label(QWidget* parent, const QString& text, const char* name = nullptr) {
    auto* l = new QLabel(text, parent);
    if (name) l->setObjectName(QLatin1String(name));
    return l;
}

QToolButton* ReportButton(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setMinimumHeight(30);
    return b;
}

}  // namespace

// ctx is moved into ctx_, and the reference t points into that member, so it stays valid for the
// dialog's lifetime.
TfrmCalculos::TfrmCalculos(CalculosContext ctx, QWidget* parent) : QDialog(parent), ctx_(std::move(ctx)) {
    const UiTextTable& t = ctx_.texts;
    setObjectName(QStringLiteral("frmCalculos"));
    setWindowTitle(QStringLiteral("ZORV88 - ") + t.Text(89));

    medVO2max = ValueField(this, "medVO2max", kNumberFieldLength, true);
    medMETs = ValueField(this, "medMETs", kNumberFieldLength, true);
    medMVO2 = ValueField(this, "medMVO2", kNumberFieldLength, true);
    edDuploProduto = ValueField(this, "edDuploProduto", kNumberFieldLength, true);
    medDebitoCardiaco = ValueField(this, "medDebitoCardiaco", kNumberFieldLength, true);
    medVariacaoPA = ValueField(this, "medVariacaoPA", kNumberFieldLength, true);
    medDeficitCronotropico = ValueField(this, "medDeficitCronotropico", kNumberFieldLength, true);
    medDeficitFuncionalVE = ValueField(this, "medDeficitFuncionalVE", kNumberFieldLength, true);
    medFAI = ValueField(this, "medFAI", kNumberFieldLength, true);
    medMAI = ValueField(this, "medMAI", kNumberFieldLength, true);
    // Texts copied as typed: at most what their record fields hold.
    edGrupoFuncional = ValueField(this, "edGrupoFuncional", sizeof(ExamResults::GrupoFuncional) - 1, false);
    edAptidao = ValueField(this, "edAptidao", sizeof(ExamResults::Aptidao) - 1, false);
    // The three score fields are laid out as number fields but limited to their record field
    // width, not to kNumberFieldLength.
    edScoreDuke = ValueField(this, "edScoreDuke", sizeof(ExamResults::ScoreDuke) - 1, true);
    edScoreVA = ValueField(this, "edScoreVA", sizeof(ExamResults::ScoreVA) - 1, true);
    edScoreRaxwal = ValueField(this, "edScoreRaxwal", sizeof(ExamResults::ScoreRaxwal) - 1, true);

    // The double product takes digits only: keys are filtered (with a
    // beep), pasted text by the validator. Blanks stay valid for the
    // left-aligned "%-5.0f" text the form puts there.
    edDuploProduto->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9 ]*")), edDuploProduto));
    // Key presses on this field reach eventFilter, where the non-digits are discarded.
    edDuploProduto->installEventFilter(this);

    // These formula labels depend on the header and the results as they are at construction, and
    // are not refreshed afterwards.
    lbFormVO2max = Label(this, VO2FormulaLabel(ctx_.header, ctx_.results, t), "lbFormVO2max");
    lbFormDebitoCardiaco = Label(this, CardiacOutputFormulaLabel(ctx_.header, ctx_.results, t), "lbFormDebitoCardiaco");
    lbFormMVO2 = Label(this, t.Text(464) + QStringLiteral(" x 0.0014 - 6.3"), "lbFormMVO2");
    // IsFemale selects which pair of Raxwal formula texts is shown: 602/603 or 600/601.
    const bool female = IsFemale(ctx_.header, t);
    lbFormRaxwal1 = Label(this, t.Text(female ? 602 : 600), "lbFormRaxwal1");
    lbFormRaxwal2 = Label(this, t.Text(female ? 603 : 601), "lbFormRaxwal2");

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    QFont bold = font();
    bold.setBold(true);
    QLabel* headParam = Label(this, t.Text(90));
    QLabel* headFormula = Label(this, t.Text(91));
    headParam->setFont(bold);
    headFormula->setFont(bold);
    grid->addWidget(headParam, 0, 0, 1, 3);
    grid->addWidget(headFormula, 0, 3);
    int row = 1;
    // Each call fills the next row: the name right-aligned in column 0, the field in column 1, the
    // unit in column 2 when it is not empty, and the formula in column 3.
    auto add = [&](const QString& name, QLineEdit* field, const QString& unit, QWidget* formula) {
        grid->addWidget(Label(this, name), row, 0, Qt::AlignRight);
        grid->addWidget(field, row, 1);
        if (!unit.isEmpty()) grid->addWidget(Label(this, unit), row, 2);
        if (formula) grid->addWidget(formula, row, 3);
        ++row;
    };
    add(QStringLiteral("VO2max ="), medVO2max, QStringLiteral("ml/kg/min"), lbFormVO2max);
    add(QStringLiteral("METs ="), medMETs, QString(), Label(this, QStringLiteral("VO2max / 3.5")));
    add(QStringLiteral("MVO2 ="), medMVO2, QString(), lbFormMVO2);
    add(t.Text(97), edDuploProduto, QStringLiteral("bpm x mmHg"), Label(this, t.Text(98)));
    add(t.Text(99), medDebitoCardiaco, QStringLiteral("l/min"), lbFormDebitoCardiaco);
    add(t.Text(100), medVariacaoPA, QStringLiteral("mmHg/MET"), Label(this, t.Text(101)));
    add(t.Text(102), medDeficitCronotropico, QStringLiteral("%"), Label(this, t.Text(103)));
    add(t.Text(104), medDeficitFuncionalVE, QStringLiteral("%"), Label(this, t.Text(105)));
    add(QStringLiteral("FAI ="), medFAI, QStringLiteral("%"), Label(this, t.Text(106)));
    add(QStringLiteral("MAI ="), medMAI, QStringLiteral("%"), Label(this, t.Text(107)));
    add(t.Text(93), edGrupoFuncional, QString(), Label(this, t.Text(94)));
    add(t.Text(95), edAptidao, QString(), Label(this, t.Text(96)));
    add(QStringLiteral("Score Duke ="), edScoreDuke, QString(), Label(this, t.Text(590)));
    add(QStringLiteral("Score VA ="), edScoreVA, QString(), Label(this, t.Text(591)));
    add(QStringLiteral("Score Raxwal ="), edScoreRaxwal, QString(), lbFormRaxwal1);
    // The second Raxwal formula line gets a row of its own, in column 3 only, under the Score
    // Raxwal row.
    grid->addWidget(lbFormRaxwal2, row++, 3);
    grid->setColumnStretch(3, 1);

    btImpGraf = new QPushButton(t.Text(108), this);
    btImpGraf->setObjectName(QStringLiteral("btImpGraf"));
    btImpResult = new QPushButton(t.Text(109), this);
    btImpResult->setObjectName(QStringLiteral("btImpResult"));
    sbtRelatPadrao = ReportButton(this, "sbtRelatPadrao", t.Text(672));
    sbtRelatTexto = ReportButton(this, "sbtRelatTexto", t.Text(673));
    sbtRelatLivre = ReportButton(this, "sbtRelatLivre", t.Text(698));
    btVolta = new QPushButton(t.Text(111), this);
    btVolta->setObjectName(QStringLiteral("btVolta"));
    // In review mode the advance button takes caption 675, otherwise "OK". As the default button
    // it is triggered by Enter.
    btAvanca = new QPushButton(ctx_.reviewMode ? t.Text(675) : QStringLiteral("OK"), this);
    btAvanca->setObjectName(QStringLiteral("btAvanca"));
    btAvanca->setDefault(true);

    for (QPushButton* b : {btImpGraf, btImpResult, btVolta, btAvanca}) b->setMinimumHeight(30);
    btVolta->setMinimumWidth(90);
    btAvanca->setMinimumWidth(90);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btImpGraf);
    buttons->addWidget(btImpResult);
    buttons->addSpacing(12);
    buttons->addWidget(sbtRelatPadrao);
    buttons->addWidget(sbtRelatTexto);
    buttons->addWidget(sbtRelatLivre);
    buttons->addStretch(1);
    buttons->addWidget(btVolta);
    buttons->addWidget(btAvanca);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    connect(btAvanca, &QPushButton::clicked, this, [this] { btAvancaClick(); });
    connect(btVolta, &QPushButton::clicked, this, [this] { btVoltaClick(); });
    connect(btImpGraf, &QPushButton::clicked, this, [this] { btImpGrafClick(); });
    connect(btImpResult, &QPushButton::clicked, this, [this] { btImpResultClick(); });
    connect(sbtRelatPadrao, &QToolButton::clicked, this, [this] { sbtRelatPadraoClick(); });
    connect(sbtRelatTexto, &QToolButton::clicked, this, [this] { sbtRelatTextoClick(); });
    connect(sbtRelatLivre, &QToolButton::clicked, this, [this] { sbtRelatLivreClick(); });

    // Review: fields read-only and only the exam's own report.
    for (QLineEdit* e :
         {medVO2max, medMETs, medMVO2, edDuploProduto, medDebitoCardiaco, medVariacaoPA, medDeficitCronotropico,
          medDeficitFuncionalVE, medFAI, medMAI, edGrupoFuncional, edAptidao, edScoreDuke, edScoreVA, edScoreRaxwal})
        e->setReadOnly(ctx_.reviewMode);
    // The report buttons depend on review mode and on the report kind already recorded in
    // TipoRelatorio.
    const ReportButtons reports = EnabledReportButtons(ctx_.reviewMode, ctx_.results.TipoRelatorio);
    sbtRelatPadrao->setEnabled(reports.standard);
    sbtRelatTexto->setEnabled(reports.text);
    sbtRelatLivre->setEnabled(reports.free);
    // Graph printing needs at least one data point.
    btImpGraf->setEnabled(ctx_.results.NumGraf >= 1);

    // The computation must come before Fill, because FormValuesAfterCompute reads the parameters
    // it has just filled.
    ComputeExerciseParameters(ctx_.header, ctx_.results, ctx_.parameters, t);
    Fill(FormValuesAfterCompute(ctx_.results, ctx_.parameters));
}

// Fill and Values mirror each other field for field. A new field has to be added to both, and to
// the read-only list in the constructor.
void TfrmCalculos::Fill(const CalculationFormValues& v) {
    medVO2max->setText(v.vo2max);
    medMETs->setText(v.mets);
    medMVO2->setText(v.mvo2);
    edDuploProduto->setText(v.duploProduto);
    medDebitoCardiaco->setText(v.debitoCardiaco);
    medVariacaoPA->setText(v.variacaoPA);
    medDeficitCronotropico->setText(v.deficitCronotropico);
    medDeficitFuncionalVE->setText(v.deficitFuncionalVE);
    medFAI->setText(v.fai);
    medMAI->setText(v.mai);
    edGrupoFuncional->setText(v.grupoFuncional);
    edAptidao->setText(v.aptidao);
    edScoreDuke->setText(v.scoreDuke);
    edScoreVA->setText(v.scoreVA);
    edScoreRaxwal->setText(v.scoreRaxwal);
}

CalculationFormValues TfrmCalculos::Values() const {
    CalculationFormValues v;
    v.vo2max = medVO2max->text();
    v.mets = medMETs->text();
    v.mvo2 = medMVO2->text();
    v.duploProduto = edDuploProduto->text();
    v.debitoCardiaco = medDebitoCardiaco->text();
    v.variacaoPA = medVariacaoPA->text();
    v.deficitCronotropico = medDeficitCronotropico->text();
    v.deficitFuncionalVE = medDeficitFuncionalVE->text();
    v.fai = medFAI->text();
    v.mai = medMAI->text();
    v.grupoFuncional = edGrupoFuncional->text();
    v.aptidao = edAptidao->text();
    v.scoreDuke = edScoreDuke->text();
    v.scoreVA = edScoreVA->text();
    v.scoreRaxwal = edScoreRaxwal->text();
    return v;
}

// If any text cannot be stored, nothing is written and false is returned, so each caller stops.
bool TfrmCalculos::StoreFormValues() {
    const UiTextTable& t = ctx_.texts;
    if (!CheckStorableText({{edGrupoFuncional, t.Text(93)},
                            {edAptidao, t.Text(95)},
                            {edScoreDuke, QStringLiteral("Score Duke")},
                            {edScoreVA, QStringLiteral("Score VA")},
                            {edScoreRaxwal, QStringLiteral("Score Raxwal")}},
                           ctx_.errors, t))
        return false;
    // The call is qualified because unqualified lookup inside the class would find this member
    // instead of the free function.
    zorv::StoreFormValues(Values(), ctx_.parameters, ctx_.results);
    return true;
}

bool TfrmCalculos::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edDuploProduto && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Digits and control keys pass; any other character is discarded with the question sound.
        if (!text.isEmpty() && !text.at(0).isDigit() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7f) {
            ctx_.sound.Beep(1000, 50);
            // Returning true consumes the key, so the field never receives it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Escape and the window's close button also come through reject, so each of them records Volta.
void TfrmCalculos::reject() {
    outcome_ = Outcome::Volta;
    QDialog::reject();
}

ConclusionAnswer AskConclusionQuestion(
    QWidget* parent, const UiTextTable& texts,
    const std::function<ConclusionAnswer(const QString& caption, const QString& text)>& hook) {
    const QString caption = texts.Text(47), text = texts.Text(678);
    // When a hook is set, its answer is returned and no message box is shown.
    if (hook) return hook(caption, text);
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    parent);
    TranslateButtons(box, texts);
    switch (box.exec()) {
        case QMessageBox::Yes: return ConclusionAnswer::Yes;
        case QMessageBox::No: return ConclusionAnswer::No;
        // Closing the box without a choice counts as Cancel.
        default: return ConclusionAnswer::Cancel;
    }
}

ConclusionAnswer TfrmCalculos::AskConclusion() {
    return AskConclusionQuestion(this, ctx_.texts, ctx_.actions.askConclusion);
}

// The form is stored before the conclusion question is asked. If ConcludeOnAdvance returns false,
// the dialog stays open, but the values have already been stored.
void TfrmCalculos::btAvancaClick() {
    if (!StoreFormValues()) return;
    if (!ConcludeOnAdvance(ctx_.header, ctx_.reviewMode, [this] { return AskConclusion(); })) return;
    outcome_ = Outcome::Ok;
    QDialog::accept();
}

void TfrmCalculos::btVoltaClick() { reject(); }

void TfrmCalculos::NotYetAvailable() { ctx_.errors.ShowMessage(ctx_.texts.Text(47), NotYetAvailableText(ctx_.texts)); }

// Graph printing does not store the form values first.
void TfrmCalculos::btImpGrafClick() {
    if (ctx_.actions.printGraphs)
        ctx_.actions.printGraphs();
    else
        NotYetAvailable();
}

void TfrmCalculos::btImpResultClick() {
    if (!StoreFormValues()) return;
    // The results file is written before printing when a path is set. If the write fails, UiText
    // 39 is shown, but printing still goes ahead.
    if (!ctx_.resultsFile.isEmpty() && !WriteExamResults(ctx_.resultsFile, ctx_.results))
        ctx_.errors.ShowErrorMessage(ctx_.texts.Text(39));
    if (ctx_.actions.printResults)
        ctx_.actions.printResults();
    else
        NotYetAvailable();
}

// The report kind is recorded only when its window opens, so an exam never
// names a report that was not written.
void TfrmCalculos::sbtRelatPadraoClick() {
    // Of the three report buttons, only the standard report stores the form values first.
    if (!StoreFormValues()) return;
    if (!ctx_.actions.standardReportPage) return NotYetAvailable();
    // The kind is recorded before the pages run, whatever they then do.
    ctx_.results.TipoRelatorio = kStandardReport;
    RunStandardReportPages(ctx_.actions.standardReportPage);
}

void TfrmCalculos::sbtRelatTextoClick() {
    // The text report does not store the form values before it opens.
    if (!ctx_.actions.textReport) return NotYetAvailable();
    ctx_.results.TipoRelatorio = kTextReport;
    ctx_.actions.textReport();
}

void TfrmCalculos::sbtRelatLivreClick() {
    if (!ctx_.actions.freeReport) return NotYetAvailable();
    ctx_.results.TipoRelatorio = kFreeReport;
    ctx_.actions.freeReport();
}

}  // namespace zorv
