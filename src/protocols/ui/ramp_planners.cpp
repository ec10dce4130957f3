/*
 * Two treadmill ramp planning dialogs, fixed-target (TfrmRampa2) and free (TfrmRampaLiv), built on
 * RampPlannerBase. The base builds the shared boxes, predicts VO2 from the formula chosen for the
 * patient and keeps the mph and km/h speed boxes mirrored. Update copies in_, fills the copy from
 * the boxes and lets the subclass's PlanInputs refuse or complete it. Only then does the copy
 * become in_, PlanRamp rebuild plan_, and the boxes, grid and results get redrawn. filling_ marks
 * programmatic writes so they neither re-enter handlers nor set changed_, and changed_ makes
 * Iniciar, Cancel and window close ask (text 572) before leaving unplanned edits behind.
 */
#include "protocols/ui/ramp_planners.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <memory>

#include "common/ramp_texts.h"

namespace zorv {
namespace {

// What the boxes take: at most `whole` digits before the point and `tenths`
// after it (target VO2 999.99, METs 99.99, speeds and grades 99.9), the
// value shown right-aligned without the fixed blanks of a masked box.
struct BoxDigits {
    int whole, decimals;
};
constexpr BoxDigits kMaskVo2{3, 2};
constexpr BoxDigits kMaskMets{2, 2};
constexpr BoxDigits kMaskTenths{2, 1};

// Allows leading blanks because Fmt pads its output; e.g. "%4.1f" of 1.7 gives " 1.7". The length
// limit of whole + decimals + 2 leaves room for the point and one such blank, e.g. 5 characters
// for kMaskTenths.
QLineEdit* MaskedBox(const char* name, BoxDigits digits, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    const QString pattern = QStringLiteral(" *\\d{0,%1}([.,]\\d{0,%2})?").arg(digits.whole).arg(digits.decimals);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), e));
    e->setMaxLength(digits.whole + digits.decimals + 2);
    e->setAlignment(Qt::AlignRight);
    e->setMaximumWidth(70);
    return e;
}

// A read-only sunken label for computed values (predicted and final VO2/METs, the fixed initial
// grade).
QLabel* StaticBox(const char* name, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFrameShape(QFrame::StyledPanel);
    l->setFrameShadow(QFrame::Sunken);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setMinimumWidth(60);
    return l;
}

}  // namespace

// ---------------------------------------------------------------- shared

RampPlannerBase::RampPlannerBase(const RampPlannerContext& ctx, RampKind kind, QWidget* parent)
    : QDialog(parent), ctx_(ctx), kind_(kind) {
    cbFormulaVO2Prev = new QComboBox(this);
    cbFormulaVO2Prev->setObjectName(QStringLiteral("cbFormulaVO2Prev"));
    // FormulaChosen casts the combo index straight back to Vo2Formula, so the items must stay in
    // the enum's order.
    for (int i = 0; i < kVo2FormulaCount; ++i)
        cbFormulaVO2Prev->addItem(QString::fromLatin1(Vo2FormulaName(static_cast<Vo2Formula>(i))));
    cbFormulaVO2Prev->setCurrentIndex(-1);  // no item: the traditional formula
    stVO2Prev = StaticBox("stVO2Prev", this);
    stMetPrev = StaticBox("stMetPrev", this);
    medVi = MaskedBox("medVi", kMaskTenths, this);
    medVikm = MaskedBox("medVikm", kMaskTenths, this);
    medVf = MaskedBox("medVf", kMaskTenths, this);
    medVkm = MaskedBox("medVkm", kMaskTenths, this);
    MedIf = MaskedBox("MedIf", kMaskTenths, this);
    cbTempoDesejado = new QComboBox(this);
    cbTempoDesejado->setObjectName(QStringLiteral("cbTempoDesejado"));
    // Five items for 8 to 12 minutes. ReadBoxes takes index + 8 as the minutes and ShowBoxes
    // writes minutes - 8 back.
    for (int m = 8; m <= 12; ++m) cbTempoDesejado->addItem(QStringLiteral("%1 min.").arg(m));
    // One row per ramp minute with three columns (minute, speed in the configured unit, grade),
    // filled by ShowPlan.
    stgProgresso = new QTableWidget(kRampMinutes, 3, this);
    stgProgresso->setObjectName(QStringLiteral("stgProgresso"));
    stgProgresso->verticalHeader()->hide();
    stgProgresso->setEditTriggers(QAbstractItemView::NoEditTriggers);
    stgProgresso->setSelectionMode(QAbstractItemView::NoSelection);
    stgProgresso->setHorizontalHeaderLabels({RampText(ctx_.texts, RampWord::Minute),
                                             ctx_.kmh ? QStringLiteral("Vel(km/h)") : QStringLiteral("Vel(MPH)"),
                                             QStringLiteral("Incl(%)")});
    stgProgresso->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    stgProgresso->verticalHeader()->setDefaultSectionSize(20);
    btRestaurar = new QPushButton(RampText(ctx_.texts, RampWord::Restore), this);
    btRestaurar->setObjectName(QStringLiteral("btRestaurar"));
    btAtualizar = new QPushButton(RampText(ctx_.texts, RampWord::Update), this);
    btAtualizar->setObjectName(QStringLiteral("btAtualizar"));
    btIniciar = new QPushButton(RampText(ctx_.texts, RampWord::StartTest), this);
    btIniciar->setObjectName(QStringLiteral("btIniciar"));
    btIniciar->setDefault(true);

    // Set before any connection exists; the constructors' FormulaChosen call then replaces it and
    // shows it.
    predicted_ = PredictVo2(Vo2Formula::Tradicional, ctx_.body);
    connect(cbFormulaVO2Prev, &QComboBox::currentIndexChanged, this, [this] { FormulaChosen(); });
    // Each speed box drives its partner in the other unit; the bool says which side was typed.
    connect(medVi, &QLineEdit::textEdited, this, [this] { SpeedTyped(medVi, medVikm, false); });
    connect(medVikm, &QLineEdit::textEdited, this, [this] { SpeedTyped(medVi, medVikm, true); });
    connect(medVf, &QLineEdit::textEdited, this, [this] { SpeedTyped(medVf, medVkm, false); });
    connect(medVkm, &QLineEdit::textEdited, this, [this] { SpeedTyped(medVf, medVkm, true); });
    connect(MedIf, &QLineEdit::textEdited, this, [this] { MarkChanged(); });
    connect(cbTempoDesejado, &QComboBox::currentIndexChanged, this, [this] { MarkChanged(); });
    connect(btAtualizar, &QPushButton::clicked, this, [this] { Update(); });
    connect(btRestaurar, &QPushButton::clicked, this, [this] { Restore(); });
    connect(btIniciar, &QPushButton::clicked, this, [this] { StartTest(); });
}

QString RampPlannerBase::Fmt(const char* format, double v) const {
    char buf[64];
    // Non-finite values print as 0.0, so a failed computation never shows "nan" or "inf".
    std::snprintf(buf, sizeof buf, format, std::isfinite(v) ? v : 0.0);
    return QString::fromLatin1(buf);
}

// Reads a box leniently: blanks are dropped and a comma counts as the point, so " 3,5" reads 3.5.
// Empty, partial or non-finite text reads 0.0, which the PlanInputs checks then see.
double RampPlannerBase::Box(const QLineEdit* box) const {
    QString t = box->text();
    t.remove(QLatin1Char(' ')).replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

void RampPlannerBase::ShowError(const QString& text, QWidget* focus) {
    ctx_.errors.ShowErrorMessage(text);
    if (focus) focus->setFocus();
}

QWidget* RampPlannerBase::PredictedRow() {
    auto* w = new QWidget(this);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new QLabel(RampText(ctx_.texts, RampWord::Predicted), w));
    l->addWidget(stVO2Prev);
    l->addWidget(stMetPrev);
    l->addStretch();
    return w;
}

QWidget* RampPlannerBase::FormulaRow() {
    auto* w = new QWidget(this);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new QLabel(RampText(ctx_.texts, RampWord::Formula), w));
    l->addWidget(cbFormulaVO2Prev, 1);
    return w;
}

// The grade group (the initial grade's box given) and the window's layout:
// the two VO2 groups, speed, grade and duration on the left, the progress
// grid on the right, the buttons below.
void RampPlannerBase::LayOut(QWidget* first, QWidget* second, QWidget* initialGrade) {
    auto* grade = new QGroupBox(RampText(ctx_.texts, RampWord::GroupGrade), this);
    grade->setObjectName(QStringLiteral("gbInclinacao"));
    auto* gl = new QGridLayout(grade);
    gl->addWidget(new QLabel(RampText(ctx_.texts, RampWord::Initial), grade), 0, 0);
    gl->addWidget(initialGrade, 0, 1);
    gl->addWidget(new QLabel(RampText(ctx_.texts, RampWord::Final), grade), 1, 0);
    gl->addWidget(MedIf, 1, 1);

    auto* left = new QVBoxLayout;
    left->addWidget(first);
    left->addWidget(second);
    left->addWidget(SpeedGroup());
    left->addWidget(grade);
    left->addWidget(DurationRow());
    left->addStretch();
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addWidget(ProgressGroup(), 1);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(ButtonRow());
}

QGroupBox* RampPlannerBase::SpeedGroup() {
    auto* g = new QGroupBox(RampText(ctx_.texts, RampWord::GroupSpeed), this);
    g->setObjectName(QStringLiteral("gbVelocidade"));
    auto* l = new QGridLayout(g);
    l->addWidget(new QLabel(RampText(ctx_.texts, RampWord::Initial), g), 0, 0);
    l->addWidget(medVi, 0, 1);
    l->addWidget(medVikm, 0, 2);
    l->addWidget(new QLabel(RampText(ctx_.texts, RampWord::Final), g), 1, 0);
    l->addWidget(medVf, 1, 1);
    l->addWidget(medVkm, 1, 2);
    return g;
}

QWidget* RampPlannerBase::DurationRow() {
    auto* w = new QWidget(this);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new QLabel(RampText(ctx_.texts, RampWord::Duration), w));
    l->addWidget(cbTempoDesejado);
    l->addStretch();
    return w;
}

QGroupBox* RampPlannerBase::ProgressGroup() {
    auto* g = new QGroupBox(RampText(ctx_.texts, RampWord::GroupProgress), this);
    g->setObjectName(QStringLiteral("gbProgresso"));
    auto* l = new QVBoxLayout(g);
    l->addWidget(stgProgresso);
    // The grid's minimum height grows with kRampMinutes at the 20-pixel row height set in the
    // constructor.
    stgProgresso->setMinimumSize(230, 22 + 20 * kRampMinutes + 4);
    return g;
}

QWidget* RampPlannerBase::ButtonRow() {
    auto* w = new QWidget(this);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(btRestaurar);
    l->addStretch();
    l->addWidget(btAtualizar);
    l->addWidget(btIniciar);
    return w;
}

// Only the typed box is trusted: the other one is rewritten in "%4.1f". filling_ blocks re-entry
// while the partner is written, and MarkChanged afterwards records the edit.
void RampPlannerBase::SpeedTyped(QLineEdit* mph, QLineEdit* kmh, bool fromKmh) {
    if (filling_) return;
    filling_ = true;
    if (fromKmh)
        mph->setText(Fmt("%4.1f", RampKmhToMph(Box(kmh))));
    else
        kmh->setText(Fmt("%4.1f", RampMphToKmh(Box(mph))));
    filling_ = false;
    MarkChanged();
}

void RampPlannerBase::MarkChanged() {
    // Writes made while filling_ is set (showing boxes, mirroring values) do not count as user
    // changes.
    if (!filling_) changed_ = true;
}

// Runs on any change of the combo index, including programmatic ones. That is why the reset to -1
// below is wrapped in filling_: otherwise it would re-run this handler.
void RampPlannerBase::FormulaChosen() {
    if (filling_) return;
    const int i = cbFormulaVO2Prev->currentIndex();
    const Vo2Formula f = i < 0 ? Vo2Formula::Tradicional : static_cast<Vo2Formula>(i);
    // predicted_ also feeds Opening(), so a later Restore starts from the latest prediction.
    predicted_ = PredictVo2(f, ctx_.body);
    if (predicted_.refusal != Vo2Refusal::None) {
        // The formula does not apply to this patient: unselected, the
        // traditional value shown.
        filling_ = true;
        cbFormulaVO2Prev->setCurrentIndex(-1);
        filling_ = false;
        ShowError(RampText(ctx_.texts, predicted_.refusal == Vo2Refusal::Minors ? RampWord::FormulaMinors
                                                                                : RampWord::FormulaAdults),
                  cbFormulaVO2Prev);
    }
    stVO2Prev->setText(Fmt("%5.2f", predicted_.vo2));
    stMetPrev->setText(Fmt("%5.2f", Mets(predicted_.vo2)));
}

// The defaults Restore and a first opening without earlier inputs use, derived from ramp kind,
// treadmill model and predicted VO2.
RampInputs RampPlannerBase::Opening() const { return DefaultRampInputs(kind_, ctx_.model, predicted_.vo2); }

// Only the mph boxes are read; the km/h boxes are just mirrors. An unselected duration (index -1)
// reads as 8 minutes.
void RampPlannerBase::ReadBoxes(RampInputs& in) const {
    in.kind = kind_;
    in.model = ctx_.model;
    in.vi = Box(medVi);
    in.vf = Box(medVf);
    in.gradeFinal = Box(MedIf);
    // The minutes come from the duration combo's index, so the items must stay in their 8 to 12
    // order.
    in.minutes = 8 + std::max(0, cbTempoDesejado->currentIndex());
}

// Setting the duration index emits currentIndexChanged and so reaches MarkChanged. Callers
// therefore wrap this in filling_. Out-of-range minutes are clamped, e.g. 15 shows as 12 min.
void RampPlannerBase::ShowBoxes() {
    medVi->setText(Fmt("%4.1f", in_.vi));
    medVikm->setText(Fmt("%4.1f", RampMphToKmh(in_.vi)));
    medVf->setText(Fmt("%4.1f", in_.vf));
    medVkm->setText(Fmt("%4.1f", RampMphToKmh(in_.vf)));
    MedIf->setText(Fmt("%4.1f", in_.gradeFinal));
    cbTempoDesejado->setCurrentIndex(std::clamp(in_.minutes, 8, 12) - 8);
}

// plan_ holds speed in tenths of mph and grade in half percents: a speed of 37 shows 3.7 (or its
// km/h value when ctx_.kmh), and a grade of 5 shows 2.5. Minutes are zero-padded, e.g. "01".
void RampPlannerBase::ShowPlan() {
    for (int k = 0; k < kRampMinutes; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const double mph = plan_.speed[i] / 10.0;
        const QString cells[3] = {QStringLiteral("%1").arg(k + 1, 2, 10, QLatin1Char('0')),
                                  Fmt("%4.1f", ctx_.kmh ? RampMphToKmh(mph) : mph), Fmt("%4.1f", plan_.grade[i] / 2.0)};
        for (int c = 0; c < 3; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment(Qt::AlignCenter);
            stgProgresso->setItem(k, c, item);
        }
    }
}

// Works on a copy so a refused input leaves in_, plan_ and the shown grid as they were; PlanInputs
// may also complete the copy. On success the boxes are rewritten from in_ so they show exactly
// what was planned.
bool RampPlannerBase::Update() {
    RampInputs in = in_;
    ReadBoxes(in);
    if (!PlanInputs(in)) return false;
    in_ = in;
    plan_ = PlanRamp(in_);
    filling_ = true;
    ShowBoxes();
    filling_ = false;
    ShowPlan();
    ShowResults();
    changed_ = false;
    return true;
}

// Drops both the user's edits and any earlier inputs passed in, returning to Opening()'s defaults.
void RampPlannerBase::Restore() {
    in_ = Opening();
    plan_ = PlanRamp(in_);
    filling_ = true;
    ShowBoxes();
    filling_ = false;
    ShowPlan();
    ShowResults();
    changed_ = false;
}

// After a Yes the window stays open with the updated plan, even if Update refused, so the test
// starts only on a further press.
void RampPlannerBase::StartTest() {
    if (changed_) {
        if (ctx_.errors.Ask(windowTitle(), ctx_.texts.Text(572), QuestionButtons::YesNo) == Answer::Yes) {
            Update();
            return;
        }
        // No: the test starts with the plan shown, not with the boxes'
        // values that were never planned.
        filling_ = true;
        ShowBoxes();
        filling_ = false;
        changed_ = false;
    }
    // Set before accepting so closeEvent lets the window go instead of routing it to reject.
    closingOk_ = true;
    accept();
}

// Cancel and Esc come here. With unplanned edits, Yes plans them and keeps the window open;
// otherwise the dialog is rejected and RunRampPlanner returns no inputs.
void RampPlannerBase::reject() {
    if (changed_ && ctx_.errors.Ask(windowTitle(), ctx_.texts.Text(572), QuestionButtons::YesNo) == Answer::Yes) {
        Update();
        return;
    }
    QDialog::reject();
}

// A title-bar close is turned into reject so it gets the same question about unplanned edits.
void RampPlannerBase::closeEvent(QCloseEvent* event) {
    if (closingOk_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    reject();
}

// ---------------------------------------------------------------- fixed ramp

TfrmRampa2::TfrmRampa2(const RampPlannerContext& ctx, QWidget* parent) : RampPlannerBase(ctx, RampKind::Fixed, parent) {
    setObjectName(QStringLiteral("frmRampa2"));
    setWindowTitle(RampText(ctx.texts, RampWord::CaptionFixed));
    medVO2des = MaskedBox("medVO2des", kMaskVo2, this);
    medMET = MaskedBox("medMET", kMaskMets, this);
    stInclIni = StaticBox("stInclIni", this);
    // The fixed ramp's initial grade is not editable and always starts at zero.
    stInclIni->setText(QStringLiteral("00.0"));

    auto* vo2 = new QGroupBox(RampText(ctx.texts, RampWord::GroupVo2), this);
    vo2->setObjectName(QStringLiteral("gbVO2"));
    auto* vl = new QGridLayout(vo2);
    vl->addWidget(PredictedRow(), 0, 0, 1, 3);
    vl->addWidget(new QLabel(RampText(ctx.texts, RampWord::Desired), vo2), 1, 0);
    vl->addWidget(medVO2des, 1, 1);
    vl->addWidget(medMET, 1, 2);
    vl->addWidget(FormulaRow(), 2, 0, 1, 3);

    rgTipoExercicio_ = new QGroupBox(RampText(ctx.texts, RampWord::GroupExercise), this);
    rgTipoExercicio_->setObjectName(QStringLiteral("rgTipoExercicio"));
    auto* el = new QHBoxLayout(rgTipoExercicio_);
    rbCaminhada = new QRadioButton(RampText(ctx.texts, RampWord::Walking), rgTipoExercicio_);
    rbCorrida = new QRadioButton(RampText(ctx.texts, RampWord::Running), rgTipoExercicio_);
    el->addWidget(rbCaminhada);
    el->addWidget(rbCorrida);
    exercise_ = new QButtonGroup(this);
    exercise_->addButton(rbCaminhada, 0);
    exercise_->addButton(rbCorrida, 1);

    LayOut(vo2, rgTipoExercicio_, stInclIni);

    connect(exercise_, &QButtonGroup::idClicked, this, [this] { ExerciseChosen(); });
    // VO2 and METs mirror each other. Typing 10 METs writes " 35.00" as VO2 (METs × 3.5), and
    // typing a VO2 writes Mets() of it.
    connect(medVO2des, &QLineEdit::textEdited, this, [this] {
        filling_ = true;
        medMET->setText(Fmt("%5.2f", Mets(Box(medVO2des))));
        filling_ = false;
        MarkChanged();
    });
    connect(medMET, &QLineEdit::textEdited, this, [this] {
        filling_ = true;
        medVO2des->setText(Fmt("%6.2f", Box(medMET) * 3.5));
        filling_ = false;
        MarkChanged();
    });
    // These connections come after the base's SpeedTyped ones, so Qt runs them second: typing in
    // km/h has already rewritten the mph box that WalkingFinalTyped reads.
    connect(medVf, &QLineEdit::textEdited, this, [this] { WalkingFinalTyped(); });
    connect(medVkm, &QLineEdit::textEdited, this, [this] { WalkingFinalTyped(); });
    connect(MedIf, &QLineEdit::textEdited, this, [this] { WalkingFinalTyped(); });

    // Must run before Opening() so the defaults use the formula's prediction and the predicted
    // labels are filled.
    FormulaChosen();
    if (ctx.earlier) {
        // Earlier inputs are reused, but kind and model are forced to this window's, so inputs
        // from the other planner or another treadmill model are adapted.
        in_ = *ctx.earlier;
        in_.kind = RampKind::Fixed;
        in_.model = ctx.model;
    } else {
        in_ = Opening();
    }
    plan_ = PlanRamp(in_);
    filling_ = true;
    ShowBoxes();
    filling_ = false;
    ShowPlan();
}

void TfrmRampa2::ReadBoxes(RampInputs& in) const {
    RampPlannerBase::ReadBoxes(in);
    in.targetVo2 = Box(medVO2des);
    // With neither button checked the exercise reads as walking.
    in.exercise = rbCorrida->isChecked() ? RampExercise::Running : RampExercise::Walking;
}

void TfrmRampa2::ShowBoxes() {
    RampPlannerBase::ShowBoxes();
    medVO2des->setText(Fmt("%6.2f", in_.targetVo2));
    medMET->setText(Fmt("%5.2f", Mets(in_.targetVo2)));
    const bool running = in_.exercise == RampExercise::Running;
    (running ? rbCorrida : rbCaminhada)->setChecked(true);
    // Running disables the final grade box, since FixedRampFinal works out running's final values
    // from the target.
    MedIf->setEnabled(!running);
}

void TfrmRampa2::ExerciseChosen() {
    // The exercise's own opening speeds; running takes its final speed and
    // grade from the target.
    const bool running = rbCorrida->isChecked();
    MedIf->setEnabled(!running);
    filling_ = true;
    // Fixed opening speeds in mph: 5.0 initial for running, 1.7 initial and 3.7 final for walking.
    // Running keeps the final speed that is already shown.
    medVi->setText(Fmt("%4.1f", running ? 5.0 : 1.7));
    medVikm->setText(Fmt("%4.1f", RampMphToKmh(running ? 5.0 : 1.7)));
    if (!running) {
        medVf->setText(Fmt("%4.1f", 3.7));
        medVkm->setText(Fmt("%4.1f", RampMphToKmh(3.7)));
    }
    filling_ = false;
    changed_ = true;
}

void TfrmRampa2::WalkingFinalTyped() {
    // Walking: a changed final speed or grade gives the target.
    if (filling_ || !rbCaminhada->isChecked()) return;
    // Reads the mph final speed and the final grade; the result is written to both target boxes as
    // VO2 and as METs.
    const double vo2 = WalkingTargetFrom(Box(medVf), Box(MedIf));
    filling_ = true;
    medVO2des->setText(Fmt("%6.2f", vo2));
    medMET->setText(Fmt("%5.2f", Mets(vo2)));
    filling_ = false;
    changed_ = true;
}

bool TfrmRampa2::PlanInputs(RampInputs& in) {
    // FixedRampFinal may fill in the copy's final values. Each refusal shows its message and
    // focuses the box to correct.
    switch (FixedRampFinal(in)) {
        case RampRefusal::None: return true;
        case RampRefusal::RunningBelow35: ShowError(ctx_.texts.Text(570), medVO2des); return false;
        case RampRefusal::WalkingAbove56: ShowError(ctx_.texts.Text(571), medVO2des); return false;
        case RampRefusal::InitialSpeedLow:
            ShowError(RampText(ctx_.texts, RampWord::InitialSpeedLow), medVi);
            return false;
    }
    // Any refusal value not handled above also refuses the plan.
    return false;
}

// ---------------------------------------------------------------- free ramp

TfrmRampaLiv::TfrmRampaLiv(const RampPlannerContext& ctx, QWidget* parent)
    : RampPlannerBase(ctx, RampKind::Free, parent) {
    setObjectName(QStringLiteral("frmRampaLiv"));
    setWindowTitle(RampText(ctx.texts, RampWord::CaptionFree));
    // Unlike the fixed ramp, the free ramp's initial grade is typed by the user, and its final VO2
    // is computed rather than entered.
    medIi = MaskedBox("medIi", kMaskTenths, this);
    stVO2Final = StaticBox("stVO2Final", this);
    stMetFinal = StaticBox("stMetFinal", this);

    auto* prev = new QGroupBox(RampText(ctx.texts, RampWord::GroupVo2Predicted), this);
    prev->setObjectName(QStringLiteral("gbVO2Prev"));
    auto* pl = new QVBoxLayout(prev);
    pl->addWidget(PredictedRow());
    pl->addWidget(FormulaRow());

    auto* fin = new QGroupBox(RampText(ctx.texts, RampWord::GroupVo2Final), this);
    fin->setObjectName(QStringLiteral("gbVO2Final"));
    auto* fl = new QHBoxLayout(fin);
    fl->addWidget(stVO2Final);
    fl->addWidget(stMetFinal);
    fl->addStretch();

    LayOut(prev, fin, medIi);

    connect(medIi, &QLineEdit::textEdited, this, [this] { MarkChanged(); });

    // As in the fixed ramp, the prediction is set before Opening() uses it.
    FormulaChosen();
    if (ctx.earlier) {
        in_ = *ctx.earlier;
        in_.kind = RampKind::Free;
        in_.model = ctx.model;
    } else {
        in_ = Opening();
    }
    plan_ = PlanRamp(in_);
    filling_ = true;
    ShowBoxes();
    filling_ = false;
    ShowPlan();
    ShowResults();
}

void TfrmRampaLiv::ReadBoxes(RampInputs& in) const {
    RampPlannerBase::ReadBoxes(in);
    in.gradeInitial = Box(medIi);
}

void TfrmRampaLiv::ShowBoxes() {
    RampPlannerBase::ShowBoxes();
    medIi->setText(Fmt("%4.1f", in_.gradeInitial));
}

bool TfrmRampaLiv::PlanInputs(RampInputs& in) {
    // Refuses initial speeds below 1.0 mph, including 0.0 from an empty or unreadable box.
    if (!(in.vi >= 1.0)) {
        ShowError(RampText(ctx_.texts, RampWord::InitialSpeedLow), medVi);
        return false;
    }
    return true;
}

void TfrmRampaLiv::ShowResults() {
    // Computed from in_, so it shows the last planned inputs, not boxes edited since.
    const double vo2 = FreeRampFinalVo2(in_);
    stVO2Final->setText(Fmt("%5.2f", vo2));
    stMetFinal->setText(Fmt("%5.2f", Mets(vo2)));
}

std::optional<RampInputs> RunRampPlanner(const RampPlannerContext& ctx, bool free, QWidget* parent) {
    std::unique_ptr<RampPlannerBase> w;
    if (free)
        w = std::make_unique<TfrmRampaLiv>(ctx, parent);
    else
        w = std::make_unique<TfrmRampa2>(ctx, parent);
    // exec blocks until the dialog closes. Only an accepted dialog, reached through StartTest,
    // yields inputs; reject or close yields std::nullopt.
    if (w->exec() != QDialog::Accepted) return std::nullopt;
    return w->Inputs();
}

}  // namespace zorv
