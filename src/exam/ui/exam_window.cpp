/*
 * Builds and runs the exam window: the live monitor canvas with its lead controls, the indicators,
 * the command panel and the toolbar, plus the exam session and in-exam records when an exam run is
 * given. Every widget is given a rectangle in fixed design units through Place, and ApplyGeometry
 * scales and centres them all to the window's size. Buttons reach Command, which checks
 * CommandActs and CommandRefusal, acts through the session, and ends in AfterCommand, which
 * re-reads the session's state and either lays the controls out again or closes the window once
 * the exam has a result. Showing the window starts monitoring: a 100 ms tick drives the session
 * and the side panels, and a 16 ms timer repaints only the trace areas that changed. Closing stops
 * both.
 */
#include "exam/ui/exam_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "exam/ui/exam_window_run.h"
#include "config/system_config.h"
#include "common/ui/dialog_texts.h"
#include "common/ui/logo_view.h"
#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "exam/exam_header.h"
#include "exam/exam_records_port.h"
#include "exam/exam_session.h"
#include "exam/exam_window_layout.h"
#include "exam/print_thread.h"
#include "link/beat_log.h"
#include "link/connection.h"
#include "link/link_protocol.h"
#include "protocols/treadmill_protocols.h"

namespace zorv {
namespace {

using namespace monitor_canvas;

// Design areas beside the monitor's canvas.
constexpr int kCommandX = 1104, kCommandWidth = 258;
// The toolbar row along the bottom of the design area.
constexpr int kToolbarY = 732, kToolbarHeight = 34;

// The treadmill: a belt on its frame, above the ergometer keys.
class TreadmillPicture final : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    // Everything is drawn in fractions of the widget's size: the belt as a rounded bar across the
    // lower half, the handrail as two lines at the right, and two legs under the belt. The pen
    // width follows the height, with a minimum of 1.5.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double w = width(), h = height();
        QPen pen(QColor(0x30, 0x30, 0x30), std::max(1.5, h / 14));
        p.setPen(pen);
        p.setBrush(QColor(0x60, 0x60, 0x60));
        p.drawRoundedRect(QRectF(w * 0.04, h * 0.55, w * 0.78, h * 0.22), h * 0.11, h * 0.11);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(w * 0.80, h * 0.60), QPointF(w * 0.92, h * 0.12));
        p.drawLine(QPointF(w * 0.86, h * 0.12), QPointF(w * 0.98, h * 0.12));
        p.drawLine(QPointF(w * 0.12, h * 0.77), QPointF(w * 0.12, h * 0.95));
        p.drawLine(QPointF(w * 0.74, h * 0.77), QPointF(w * 0.74, h * 0.95));
    }
};

}  // namespace

// The session's requests of the window: messages through the common error
// display, and the window's refresh after what the session changed.
class TfrmExame::WindowUi final : public ExamSessionUi {
  public:
    // Messages, questions and beeps go to ErrorDisplayExamUi. Phase, stage, clock and speed
    // notifications become refreshes of the window.
    WindowUi(TfrmExame& window, ErrorDisplay& errors, const UiTextTable& texts, Sound& sound)
        : window_(window), base_(errors, texts, sound) {}
    void ShowUiText(int number) override { base_.ShowUiText(number); }
    void ShowMessage(const QString& text) override { base_.ShowMessage(text); }
    bool AskDropPrints() override { return base_.AskDropPrints(); }
    void Beep(int frequency, int durationMs) override { base_.Beep(frequency, durationMs); }
    void PhaseEntered(ExamPhase) override {
        // The exercise's "AUTO" box follows the configuration file as it is now.
        const ExamWindowRun& run = *window_.context_.run;
        // The settings come from settingsFromFile when it is given, read again on each phase;
        // otherwise from the settings the run started with.
        window_.state_.inFile = run.settingsFromFile ? run.settingsFromFile() : run.settings;
        // ReadExamState comes first because ApplyLayout computes the layout from state_. The
        // controls and texts are refreshed after the layout.
        window_.ReadExamState();
        window_.ApplyLayout();
        window_.RefreshControls();
        window_.RefreshExam();
    }
    void StageChanged() override {
        window_.RefreshExam();
        // A ramp's labels and plan change during the stage.
        if (window_.protocolPanel_ && window_.protocolPanel_->isVisible()) window_.RefreshRampPanel();
    }
    void ClockShown() override { window_.RefreshExam(); }
    void SelectProtocolRow(int row) override { window_.protocolGrid_->selectRow(row); }
    void FocusStageNumberBox() override { window_.stageNumber_->setFocus(Qt::OtherFocusReason); }
    void SpeedBoxChanged() override { window_.RefreshExam(); }

  private:
    TfrmExame& window_;
    ErrorDisplayExamUi base_;
};

// state_ and layout_ are references to the objects owned by statePtr_ and layoutPtr_, so both
// pointers must already be set when the references are bound.
TfrmExame::TfrmExame(const ExamWindowContext& context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      leads_(context_.monitor.leads),
      statePtr_(std::make_unique<ExamWindowState>()),
      layoutPtr_(std::make_unique<ExamWindowLayout>()),
      state_(*statePtr_),
      layout_(*layoutPtr_) {
    setObjectName(QStringLiteral("frmExame"));
    setWindowTitle(QStringLiteral("ZORV88"));
    setFocusPolicy(Qt::StrongFocus);
    // The display comes first, then the monitor session that feeds it, then the panels that paint
    // from both.
    display_ = std::make_unique<LiveDisplay>(context_.corMonit);
    session_ = &run_.StartMonitor(context_.monitor, display_.get());
    panels_ = std::make_unique<MonitorPanels>(*session_, *display_, context_.monitor, context_.exam, context_.corMonit,
                                              qEnvironmentVariableIsSet("ZORV88_MEASURE"));
    // A change of lead mode restarts the display and rebuilds the lead controls.
    session_->onLeadModeChanged = [this] {
        display_->Start();
        RefreshControls();
    };
    // Without a run this is the bare monitor: examUi_, exam_ and records_ stay null, and the exam
    // paths return early or fall back to the monitor session.
    if (const ExamWindowRun* run = context_.run) {
        examUi_ = std::make_unique<WindowUi>(*this, context_.monitor.errors, context_.monitor.texts, run->sound);
        // Records need both the header and the results; an exam without them runs with no
        // snapshots or pressures.
        if (run->header && run->results) {
            // The snapshot counters and marks live for the whole exam: the
            // exam start reset them (results and working set), and every
            // opening of the window (again in Rest after going back to the
            // data, or in Recovery after the recording analysis) goes on from
            // NumRegistros and TMP\MARCA.001.
            records_ = &run_.StartRecords(
                ExamRecordsContext{*run->header, *run->results, context_.monitor.protocol, nullptr,
                                   context_.monitor.errors, run->sound, context_.monitor.texts,
                                   context_.monitor.workingSet, run->saveRecords},
                run->recordSettings, false);
            // The records ask the window whether the measurement window is open, rather than
            // keeping that state themselves.
            records_->measurementWindowOpen = [this] { return measurementOpen_; };
            records_->onPressuresChanged = [this] { ShowPressures(); };
            // A register keeps the pressures the boxes show, even one still
            // being typed.
            records_->beforeRecord = [this] { CommitPressures(false); };
            records_->reopenMeasurementWindow = context_.openers.reopenMeasurements;
            records_->refreshMeasurementWindow = context_.openers.refreshMeasurements;
            // The points of the ST measurement as the amplifier was told them.
            records_->SetPointOffsets(24, 24, run->recordSettings.yCriterion == 1 ? 18 : 24);
        }
        // The session reports back through examUi_. It is started with the run's settings and
        // protocol setup.
        exam_ = &run_.StartSession(ExamSessionContext{context_.monitor.protocol, context_.monitor.link, run->ergometer,
                                                      context_.exam, context_.monitor.clock, context_.monitor.texts,
                                                      *examUi_, nullptr, nullptr, run->maintenanceFile,
                                                      run->header},
                                   run->settings, run->setup);
        // Both must be ready before BuildControls, whose ApplyLayout works from state_.
        state_.inFile = run->settingsFromFile ? run->settingsFromFile() : run->settings;
        ReadExamState();
    }
    BuildControls();
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("tmrExame"));
    // Re-armed at the start of every tick: Qt does not fire a timer again
    // while its own slot runs, so a red bar shown from a tick would
    // otherwise stop the meter, lead-off and beats for its 5 s. The session
    // is safe to re-enter.
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Re-armed only while monitoring. After StopMonitoring a tick does not start the timer
        // again.
        if (started_) timer_->start(100);
        Tick();
    });
    // New columns are painted within a frame of a 60 Hz screen: the
    // acquisition thread only raises a flag, this timer copies what changed
    // and asks for a repaint of those areas. Faster than the screen would
    // only repaint the strip more often than anyone can see.
    repaint_ = new QTimer(this);
    // A precise timer, so the 16 ms interval is not coarsened.
    repaint_->setTimerType(Qt::PreciseTimer);
    connect(repaint_, &QTimer::timeout, this, [this] {
        // Repaints only when the display has presented something new since the last check.
        if (display_->TakePresented()) RepaintChanged();
    });
    resize(kDesignWidth, kDesignHeight);
}

// StopMonitoring returns at once if monitoring never started, so destroying a window that was
// never shown is fine.
TfrmExame::~TfrmExame() {
    qApp->removeEventFilter(this);
    StopMonitoring();
}

void TfrmExame::ShowFullScreen() {
    setWindowFlag(Qt::FramelessWindowHint);
    move(0, 0);
    showFullScreen();
}

// The bare monitor has no exam, and reports Open.
ExamResult TfrmExame::Result() const { return exam_ ? exam_->Result() : ExamResult::Open; }

// Copies what LayoutFor needs from the session. With no exam, state_ keeps what it had.
void TfrmExame::ReadExamState() {
    if (!exam_) return;
    state_.examKind = exam_->ExamKindValue();
    state_.phase = exam_->Phase();
    state_.family = exam_->Family();
    state_.hasStageTable = exam_->HasStageTable();
    state_.inForce = exam_->Settings();
}

// Records the design rectangle, font size and weight for ApplyGeometry. Line edits take focus only
// by click and every other placed widget never takes it, so keys stay with the window.
QWidget* TfrmExame::Place(QWidget* widget, const QRect& rect, int fontPx, bool bold) {
    placements_.push_back({widget, rect, fontPx, bold});
    widget->setFocusPolicy(qobject_cast<QLineEdit*>(widget) ? Qt::ClickFocus : Qt::NoFocus);
    return widget;
}

// Updates every placement entry of the widget; it has no effect on a widget never placed. The new
// rectangle applies at the next ApplyGeometry.
void TfrmExame::Move(QWidget* widget, const QRect& rect) {
    for (Placement& p : placements_)
        if (p.widget == widget) p.rect = rect;
}

// With ExamCommand::None the caller connects its own handler to the button.
QPushButton* TfrmExame::MakeButton(const QString& text, const char* name, const QRect& rect, int fontPx,
                                   ExamCommand command) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    Place(b, rect, fontPx);
    if (command != ExamCommand::None) connect(b, &QPushButton::clicked, this, [this, command] { Command(command); });
    return b;
}

// The smaller of the two ratios, so the whole design fits. A window twice the design width but of
// the design height gets 1.0.
double TfrmExame::Scale() const {
    return std::min(static_cast<double>(width()) / kDesignWidth, static_cast<double>(height()) / kDesignHeight);
}

// Design units to the window: scaled, centred.
QTransform TfrmExame::CanvasTransform() const {
    const double s = Scale();
    QTransform t;
    // The space left over on the wider axis is split evenly, so the design sits centred.
    t.translate((width() - kDesignWidth * s) / 2, (height() - kDesignHeight * s) / 2);
    t.scale(s, s);
    return t;
}

void TfrmExame::ApplyGeometry() {
    const double s = Scale();
    const QTransform t = CanvasTransform();
    // Both edges rounded, so that controls side by side in design units stay
    // side by side on the screen.
    auto edge = [&t](int x, int y) { return t.map(QPointF(x, y)).toPoint(); };
    for (const Placement& p : placements_) {
        // The far corner is mapped and then reduced by one because QRect's right and bottom are
        // inclusive.
        p.widget->setGeometry(
            QRect(edge(p.rect.left(), p.rect.top()),
                  edge(p.rect.left() + p.rect.width(), p.rect.top() + p.rect.height()) - QPoint(1, 1)));
        QFont f = p.widget->font();
        // The font scales with the window and is rounded, never below 6 px: an 18 px font at scale
        // 0.5 becomes 9 px.
        f.setPixelSize(std::max(6, static_cast<int>(std::lround(p.fontPx * s))));
        f.setBold(p.bold);
        p.widget->setFont(f);
    }
}

void TfrmExame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ApplyGeometry();
}

// ApplyLayout and RefreshControls touch widgets from every group, so they run only after all
// groups are built.
void TfrmExame::BuildControls() {
    BuildTraceControls();
    BuildIndicators();
    BuildCommandPanel();
    BuildProtocolPanel();
    BuildToolbar();
    ApplyLayout();
    RefreshControls();
}

// The lead buttons are placed with an empty rectangle here. PlaceTraceControls gives them their
// real rectangles through Move.
void TfrmExame::BuildTraceControls() {
    leadButtons_ = std::make_unique<LeadButtons>(
        this, *session_, leads_, [this](QWidget* control, int fontPx, bool bold) { Place(control, {}, fontPx, bold); },
        [this] { RefreshControls(); }, [this] { update(); });
}

void TfrmExame::PlaceTraceControls() {
    // Arrange decides the rectangles from the current lead state, so it runs on every
    // RefreshControls.
    leadButtons_->Arrange([this](QWidget* control, const QRect& rect) { Move(control, rect); });
    ApplyGeometry();
}

void TfrmExame::BuildIndicators() {
    const UiTextTable& texts = context_.monitor.texts;
    header_ = new QLabel(this);
    header_->setObjectName(QStringLiteral("pnHeader"));
    header_->setIndent(8);
    Place(header_, {0, 0, 700, kHeaderHeight}, 20, true);
    patient_ = new QLabel(this);
    patient_->setObjectName(QStringLiteral("lbPaciente"));
    patient_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    patient_->setIndent(8);
    Place(patient_, {700, 0, kDesignWidth - 700, kHeaderHeight}, 16);
    subMax_ = new QLabel(this);
    if (const ExamWindowRun* run = context_.run) {
        patient_->setText(run->patientLine);
        // A predicted rate not set shows blank, as the header holds it.
        auto rate = [](int bpm) { return bpm > 0 ? QString::number(bpm) : QString(); };
        // Each rate is right-aligned in three characters: no submaximal rate and a maximal of 180
        // gives "Sub:    Max:180".
        subMax_->setText(
            QStringLiteral("Sub:%1 Max:%2").arg(rate(run->setup.fcSubmaxima), 3).arg(rate(run->setup.fcMaxima), 3));
    }
    subMax_->setObjectName(QStringLiteral("lbSubMax"));
    Place(subMax_, {704, 698, 210, 28}, 18, true);

    rateLead_ = new QComboBox(this);
    rateLead_->setObjectName(QStringLiteral("cbFrequencimetro"));
    Place(rateLead_, {704, 668, 100, 28}, 15);
    // activated fires only on a user's choice. The refills in RefreshControls do not reach the
    // session.
    connect(rateLead_, &QComboBox::activated, this, [this](int index) {
        session_->Controls().ChooseRateItem(index);
        session_->PublishDisplaySettings();
    });
    auto* rateCaption = new QLabel(texts.Text(229), this);
    Place(rateCaption, {808, 668, 106, 28}, 15);

    BuildPressureControls();
}

void TfrmExame::BuildCommandPanel() {
    const UiTextTable& texts = context_.monitor.texts;
    const int x = kCommandX, w = kCommandWidth;
    // Three buttons across the panel with 3-unit gaps: (258 - 6) / 3 = 84 units each.
    const int third = (w - 6) / 3;
    clock_ = new QLabel(QStringLiteral("00:00"), this);
    clock_->setObjectName(QStringLiteral("pnCrono"));
    clock_->setAlignment(Qt::AlignCenter);
    clock_->setStyleSheet(QStringLiteral("background:black;color:yellow;"));
    Place(clock_, {x, 34, w, 92}, 78, true);
    totalTime_ = new QLabel(QStringLiteral("Tot: 00:00"), this);
    totalTime_->setObjectName(QStringLiteral("lbTempoTotal"));
    Place(totalTime_, {x, 128, w / 2, 30}, 20, true);
    remainingTime_ = new QLabel(QStringLiteral("Res: 00:00"), this);
    remainingTime_->setObjectName(QStringLiteral("lbTempoRestante"));
    remainingTime_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Place(remainingTime_, {x + w / 2, 128, w / 2, 30}, 20, true);

    startPause_ = MakeButton(texts.Text(230), "btInicInibe", {x, 162, third, 34}, 16, ExamCommand::StartPause);
    reset_ = MakeButton(texts.Text(231), "btZera", {x + third + 3, 162, third, 34}, 16, ExamCommand::ResetClock);
    auto_ = new QCheckBox(QStringLiteral("AUTO"), this);
    auto_->setObjectName(QStringLiteral("ckAuto"));
    Place(auto_, {x + 2 * third + 10, 162, third - 4, 34}, 16, true);
    // clicked fires only on a user's click; the box's checked state is otherwise set by
    // ApplyLayout from the layout. The toggle is worked out against the settings from the file.
    connect(auto_, &QCheckBox::clicked, this, [this] {
        if (!exam_) return;
        const ExamWindowRun& run = *context_.run;
        exam_->ToggleAuto(run.settingsFromFile ? run.settingsFromFile() : run.settings);
        // The change holds until the program ends; the file keeps its values.
        if (SystemConfig* c = run.config) {
            const ExamSettings& now = exam_->Settings();
            // Only the in-memory configuration is changed.
            c->ControleEsteira = static_cast<std::uint8_t>(now.controlMode);
            c->RegAutoEsforco = now.autoSnapshotEffort ? 1 : 0;
            c->RegAutoApos = static_cast<std::uint8_t>(now.recoverySchedule);
        }
        ReadExamState();
        ApplyLayout();
    });

    stagePanel_ = new QLabel(this);
    stagePanel_->setObjectName(QStringLiteral("pnEstagio"));
    stagePanel_->setAlignment(Qt::AlignCenter);
    stagePanel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    stagePanel_->setStyleSheet(QStringLiteral("background:white;color:navy;"));
    Place(stagePanel_, {x, 200, 196, 60}, 32, true);
    // The stage panel, number box and name box share this area; which of them shows follows the
    // layout's flags.
    stageButton_ = MakeButton(QStringLiteral("E"), "btEstagio", {x + 200, 200, 58, 60}, 30, ExamCommand::NextStage);
    stageLabel_ = new QLabel(this);
    stageLabel_->setObjectName(QStringLiteral("lbEstagio"));
    stageLabel_->setAlignment(Qt::AlignCenter);
    Place(stageLabel_, {x, 262, 196, 30}, 19, true);
    stageNumber_ = new QLineEdit(this);
    stageNumber_->setObjectName(QStringLiteral("edEstagioNum"));
    stageNumber_->setMaxLength(2);
    stageNumber_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,2}")), stageNumber_));
    // editingFinished comes on Enter or when the box loses focus.
    connect(stageNumber_, &QLineEdit::editingFinished, this, [this] {
        if (exam_) exam_->StageNumberEntered(stageNumber_->text());
    });
    stageNumber_->setAlignment(Qt::AlignCenter);
    Place(stageNumber_, {x, 200, 54, 46}, 26, true);
    stageName_ = new QLineEdit(this);
    stageName_->setObjectName(QStringLiteral("edEstagio"));
    stageName_->setMaxLength(12);
    Place(stageName_, {x + 58, 200, 138, 46}, 18);
    connect(stageName_, &QLineEdit::editingFinished, this, [this] {
        // isModified keeps a box left untouched from sending anything. The flag is cleared before
        // the call, so a second editingFinished for the same text does nothing.
        if (exam_ && stageName_->isModified()) {
            stageName_->setModified(false);
            exam_->StageNameEntered(stageName_->text());
        }
    });
    protocolButton_ = MakeButton(QStringLiteral("VER"), "btVer", {x + 200, 262, 58, 30}, 15, ExamCommand::None);
    connect(protocolButton_, &QPushButton::clicked, this, [this] { ShowProtocolPanel(true); });

    treadmill_ = new TreadmillPicture(this);
    treadmill_->setObjectName(QStringLiteral("imEsteira"));
    Place(treadmill_, {x, 296, w, 40}, 10);
    // F1 is the widest: the belt's stop must be found without looking for it.
    f1_ = MakeButton(QString(), "btF1", {x, 338, 98, 72}, 15, ExamCommand::Stop);
    f1_->setStyleSheet(QStringLiteral("QPushButton{background:#d01010;color:white;font-weight:bold;}"));
    f2_ = MakeButton(QString(), "btF2", {x + 101, 338, 76, 72}, 15, ExamCommand::Pause);
    f5_ = MakeButton(QString(), "btF5", {x + 180, 338, 78, 72}, 15, ExamCommand::Start);
    f5_->setStyleSheet(QStringLiteral("QPushButton{background:#108010;color:white;font-weight:bold;}"));
    speedDown_ = MakeButton(QStringLiteral("\u25BC"), "btDecVel", {x, 416, 50, 46}, 22, ExamCommand::None);
    connect(speedDown_, &QPushButton::clicked, this, [this] {
        if (exam_) exam_->SpeedDown();
    });
    speed_ = new QLabel(QStringLiteral("0.0"), this);
    speed_->setObjectName(QStringLiteral("stVel"));
    speed_->setAlignment(Qt::AlignCenter);
    speed_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    speed_->setStyleSheet(QStringLiteral("background:white;"));
    Place(speed_, {x + 54, 416, 90, 46}, 30, true);
    speedUnit_ = new QLabel(this);
    speedUnit_->setObjectName(QStringLiteral("lbMPH"));
    Place(speedUnit_, {x + 148, 416, 56, 46}, 16, true);
    speedUp_ = MakeButton(QStringLiteral("\u25B2"), "btIncVel", {x + 208, 416, 50, 46}, 22, ExamCommand::None);
    connect(speedUp_, &QPushButton::clicked, this, [this] {
        if (exam_) exam_->SpeedUp();
    });

    // The snapshot, graph and measure buttons act only through Command; those not kept in a member
    // have no layout flag.
    MakeButton(texts.Text(236), "btRapido", {x, 474, third, 40}, 16, ExamCommand::Quick);
    MakeButton(texts.Text(237), "btLongo", {x + third + 3, 474, third, 40}, 16, ExamCommand::Long);
    graph_ = MakeButton(texts.Text(238), "btGrafico", {x + 2 * third + 6, 474, third, 40}, 16, ExamCommand::Graph);
    MakeButton(texts.Text(233), "btMedidas", {x, 520, third, 40}, 16, ExamCommand::Measure);
    // Narrowed by 20 units to leave room for the format arrow beside it.
    text_ = MakeButton(texts.Text(239), "btTexto", {x + third + 3, 520, third - 20, 40}, 16, ExamCommand::Text);
    // The text report's format, chosen before it opens.
    textMenu_ = MakeButton(QStringLiteral("\u25BE"), "btTextoFormato", {x + 2 * third - 17, 520, 20, 40}, 14,
                           ExamCommand::None);
    auto* menu = new QMenu(textMenu_);
    // Each menu entry pairs a UI text with the report kind it sets: 0 or 2.
    for (const auto& [uiText, kind] : {std::pair{696, 0}, std::pair{697, 2}}) {
        menu->addAction(texts.Text(uiText), this, [this, kind = kind] {
            // Checked before the kind is set, so a refused report leaves the chosen kind as it
            // was.
            if (!CommandActs(ExamCommand::Text, layout_) || CommandRefusal(ExamCommand::Text, measurementOpen_)) {
                Command(ExamCommand::Text);  // says why it cannot
                return;
            }
            if (context_.openers.setReportKind) context_.openers.setReportKind(kind);
            Command(ExamCommand::Text);
        });
    }
    connect(textMenu_, &QPushButton::clicked, this,
            [this, menu] { menu->popup(textMenu_->mapToGlobal(QPoint(0, textMenu_->height()))); });
    data_ = MakeButton(texts.Text(228), "btDados", {x + 2 * third + 6, 520, third, 40}, 16, ExamCommand::Data);
    auto* logo = new LogoView(this);
    logo->setObjectName(QStringLiteral("imLogo"));
    Place(logo, {x, 568, w, 158}, 10);
    if (context_.run && !context_.run->logoFile.isEmpty())
        logo->SetPath(context_.run->logoFile);
    else
        logo->hide();
}

void TfrmExame::BuildToolbar() {
    const UiTextTable& texts = context_.monitor.texts;
    const int y = kToolbarY, h = kToolbarHeight;
    MakeButton(QStringLiteral(" volta "), "btVolta", {4, y, 110, h}, 18, ExamCommand::Back);
    // A checkable button with its starting state. toggled fires on programmatic changes too, which
    // is why RefreshControls and SyncFreeze block its signals.
    auto toggle = [&](const char* name, const QString& text, const QRect& r, bool on, auto handler) {
        auto* b = MakeButton(text, name, r, 17, ExamCommand::None);
        b->setCheckable(true);
        b->setChecked(on);
        connect(b, &QPushButton::toggled, this, handler);
        return b;
    };
    toggle("sbtRede", texts.Text(241), {124, y, 76, h}, leads_.filters.mains, [this](bool on) {
        session_->Controls().SetMainsFilter(on);
        session_->PublishDisplaySettings();
    });
    // Judged on the last measured rate, not on the meter (which reads 0 once
    // beats have been missing for 4 s).
    baseline_ = toggle("sbtBase", texts.Text(242), {204, y, 76, h}, leads_.baselineDown, [this](bool on) {
        session_->Controls().SetBaselineButton(on, session_->LastMeasuredHeartRate());
        session_->PublishDisplaySettings();
        RefreshControls();
    });
    toggle("sbtMusc", texts.Text(243), {284, y, 76, h}, leads_.filters.muscle, [this](bool on) {
        session_->Controls().SetMuscleFilter(on);
        session_->PublishDisplaySettings();
    });
    MakeButton(texts.Text(385), "sbtVel", {370, y, 60, h}, 17, ExamCommand::PaperSpeed);
    paperSpeedLabel_ = new QLabel(paperSpeed_, this);
    paperSpeedLabel_->setObjectName(QStringLiteral("lbVel"));
    Place(paperSpeedLabel_, {434, y, 40, h}, 19, true);
    auto* leadCountCaption = new QLabel(texts.Text(245), this);
    leadCountCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Place(leadCountCaption, {478, y, 110, h}, 16);
    leadCount_ = new QComboBox(this);
    leadCount_->setObjectName(QStringLiteral("cbModop"));
    Place(leadCount_, {592, y, 64, h}, 17, true);
    connect(leadCount_, &QComboBox::activated, this,
            [this](int index) { ChooseLeadCount(leadCount_->itemText(index)); });
    // records_ is set only together with exam_, so exam_ is not null here. SyncFreeze then sets
    // the button to the session's actual freeze, whatever was clicked.
    freeze_ = toggle("sbtCongela", texts.Text(232), {668, y, 110, h}, false, [this](bool on) {
        // With the in-exam records the freeze is theirs (it stores what is
        // frozen, and a snapshot ends it); the bare monitor freezes alone.
        if (records_)
            exam_->Freeze();
        else
            session_->SetFreeze(on);
        SyncFreeze();
    });
    MakeButton(QStringLiteral("O"), "sbtZero", {786, y, 50, h}, 18, ExamCommand::Zero);
    MakeButton(QStringLiteral("Q"), "sbtCalibra", {840, y, 50, h}, 18, ExamCommand::Calibrate);
    // The starting state comes from the run's settings, or from the shared flag on the bare
    // monitor.
    beep_ = toggle("sbtBip", QStringLiteral("Bip"), {898, y, 64, h},
                   context_.run ? context_.run->settings.qrsBeep : context_.exam.qrsBeep.load(), [this](bool on) {
                       // The amplifier is told first; then the exam or the shared flag, and the
                       // in-memory configuration.
                       context_.monitor.protocol.Send(on ? Command::BeepOn : Command::BeepOff);
                       if (exam_)
                           exam_->SetQrsBeep(on);  // switched off again at the end of the exam
                       else
                           context_.exam.qrsBeep.store(on, std::memory_order_release);
                       if (context_.run && context_.run->config) context_.run->config->Bip = on ? 1 : 0;
                   });
    MakeButton(texts.Text(234), "btFim", {kDesignWidth - 140, y, 136, h}, 20, ExamCommand::Forward);
}

// Names, enabled states and lists follow the lead state at once.
void TfrmExame::RefreshControls() {
    const bool three = leads_.threeLead;
    leadButtons_->Refresh();
    {
        // The blockers keep programmatic updates from running the buttons' own handlers.
        const QSignalBlocker block(baseline_);
        baseline_->setChecked(leads_.baselineDown);
        // Down but disabled while the rate rule holds the filter back.
        baseline_->setEnabled(leads_.baselineEnabled);
    }
    {
        const QSignalBlocker block(leadCount_);
        leadCount_->clear();
        // " 3" is always offered, "13" unless the exam says otherwise. If the current mode is not
        // in the list, findText gives -1 and the first item is chosen.
        if (!exam_ || exam_->LeadCountOffersThirteen()) leadCount_->addItem(QStringLiteral("13"));
        leadCount_->addItem(QStringLiteral(" 3"));
        leadCount_->setCurrentIndex(
            std::max(0, leadCount_->findText(three ? QStringLiteral(" 3") : QStringLiteral("13"))));
    }
    const QSignalBlocker block(rateLead_);
    rateLead_->clear();
    // The rate list is rebuilt in full each time, then set to the session's index.
    for (const std::string& item : session_->Controls().RateItems()) rateLead_->addItem(QString::fromStdString(item));
    rateLead_->setCurrentIndex(session_->Controls().RateItemIndex());
    // Last, since the lead buttons' rectangles follow the lead state refreshed above.
    PlaceTraceControls();
}

// The controls of the phase: which show, their captions, the stage panel's
// shape.
void TfrmExame::ApplyLayout() {
    const UiTextTable& texts = context_.monitor.texts;
    // The layout is computed from state_, so state_ must be current (see ReadExamState).
    layout_ = LayoutFor(state_);
    const ExamWindowLayout& l = layout_;
    if (!exam_) header_->setText(texts.Text(37));
    subMax_->setVisible(l.subMax);
    totalTime_->setVisible(l.totalTime);
    remainingTime_->setVisible(l.remainingTime);
    clock_->setVisible(l.clockButtons);
    startPause_->setVisible(l.clockButtons);
    reset_->setVisible(l.clockButtons);
    auto_->setVisible(l.autoBox);
    {
        const QSignalBlocker block(auto_);
        auto_->setChecked(l.autoChecked);
    }
    stagePanel_->setVisible(l.stagePanel || l.narrowStagePanel);
    // The exercise's stage number alone is drawn larger; its label goes under it.
    for (Placement& p : placements_)
        if (p.widget == stagePanel_) p.fontPx = l.narrowStagePanel ? 44 : 32;
    if (!exam_ && l.stagePanelText != 0) stagePanel_->setText(texts.Text(l.stagePanelText));
    stageButton_->setVisible(l.stageButton);
    stageLabel_->setVisible(l.stageLabel);
    // Without "VER" beside it the label takes the panel's width: the
    // manoeuvres' names ("Apnéia Inspiratória") are longer than a stage's.
    Move(stageLabel_, {kCommandX, 262, l.protocolButton ? 196 : kCommandWidth, 30});
    stageNumber_->setVisible(l.stageBoxes);
    stageName_->setVisible(l.stageBoxes);
    protocolButton_->setVisible(l.protocolButton);
    // With "VER" hidden the panel is closed too, so it cannot stay open with no way to reopen it.
    if (!l.protocolButton) ShowProtocolPanel(false);
    treadmill_->setVisible(l.treadmill);
    f1_->setVisible(l.treadmill);
    f5_->setVisible(l.treadmill);
    f2_->setVisible(l.f2);
    // Captions are set only when the treadmill keys show.
    if (l.treadmill) {
        f1_->setText(QStringLiteral("F1\n") + texts.Text(l.f1Text));
        f5_->setText(QStringLiteral("F5\n") + texts.Text(l.f5Text));
        f2_->setText(QStringLiteral("F2\n") + texts.Text(248));
    }
    for (QWidget* w : {static_cast<QWidget*>(speedUp_), static_cast<QWidget*>(speedDown_),
                       static_cast<QWidget*>(speed_), static_cast<QWidget*>(speedUnit_)})
        w->setVisible(l.speedControls);
    graph_->setVisible(l.graphButton);
    text_->setVisible(l.textDataButtons);
    textMenu_->setVisible(l.textDataButtons);
    data_->setVisible(l.textDataButtons);
    // Applies the moves and font changes made above.
    ApplyGeometry();
}

// The clocks, stage and speed as the session shows them; closes the window
// once the exam has ended.
void TfrmExame::RefreshExam() {
    if (!exam_) return;
    header_->setText(exam_->HeaderText());
    clock_->setText(exam_->CronoText());
    totalTime_->setText(exam_->TotalText());
    remainingTime_->setText(exam_->RemainingText());
    stagePanel_->setText(exam_->StagePanelText());
    stageLabel_->setText(exam_->StageLabelText());
    startPause_->setText(exam_->StartButtonText());
    speed_->setText(exam_->SpeedBoxText().trimmed());
    speedUnit_->setText(exam_->SpeedUnitText());
}

// closing_ makes sure the window is closed only once, since both Tick and Command reach here. When
// the measurement window is open, its opener is called before closing.
void TfrmExame::AfterCommand() {
    if (!exam_) return;
    if (exam_->Result() != ExamResult::Open) {
        if (!closing_) {
            closing_ = true;
            if (measurementOpen_ && context_.openers.measurements) context_.openers.measurements();
            close();
        }
        return;
    }
    const ExamPhase phase = state_.phase;
    ReadExamState();
    // When the phase changed, the layout is not reapplied here.
    if (state_.phase == phase) ApplyLayout();  // settings changed by the command
    RefreshExam();
}

// The "Congela" button and the side beat panels follow the display's freeze,
// whoever changed it.
void TfrmExame::SyncFreeze() {
    // Repaints only when the beat panels changed with the freeze.
    if (panels_->FollowFreeze()) update();
    const QSignalBlocker block(freeze_);
    freeze_->setChecked(session_->Frozen());
}

void TfrmExame::Refuse(int uiText) { context_.monitor.errors.ShowErrorMessage(context_.monitor.texts.Text(uiText)); }

void TfrmExame::NotYetAvailable() {
    context_.monitor.errors.ShowMessage(context_.monitor.texts.Text(47), NotYetAvailableText(context_.monitor.texts));
}

void TfrmExame::ChooseLeadCount(const QString& offer) {
    // In Recovery the choice goes to the exam, as true for 13 leads. Otherwise the mode switches
    // only on a real change, and the display restarts. The controls are refreshed in any case, so
    // a choice not taken is shown as it was.
    const bool three = offer == QStringLiteral(" 3");
    if (exam_ && exam_->Phase() == ExamPhase::Recovery)
        exam_->ChooseRecoveryLeadCount(!three);
    else if (three != leads_.threeLead) {
        session_->Controls().SetLeadMode(three, true);
        session_->PublishDisplaySettings();
        display_->Start();
    }
    RefreshControls();
}

void TfrmExame::Command(ExamCommand command) {
    // A command that does not act in this layout is ignored silently. A refused one shows its
    // message, and neither reaches AfterCommand.
    if (!CommandActs(command, layout_)) return;
    if (const int refusal = CommandRefusal(command, measurementOpen_)) {
        Refuse(refusal);
        return;
    }
    auto open = [this](const std::function<void()>& opener) {
        if (opener)
            opener();
        else
            NotYetAvailable();
    };
    ExamSession* e = exam_;
    switch (command) {
        case ExamCommand::PaperSpeed:
            // Flips between "25" and "50"; the records are told whether it is 50.
            paperSpeed_ = paperSpeed_ == QStringLiteral("25") ? QStringLiteral("50") : QStringLiteral("25");
            paperSpeedLabel_->setText(paperSpeed_);
            if (records_) records_->SetPaperSpeed50(paperSpeed_ == QStringLiteral("50"));
            break;
        case ExamCommand::Zero: session_->Controls().PressZero(); break;
        case ExamCommand::Calibrate: session_->Controls().PressCalibrate(); break;
        // Beep and Freeze go through their buttons, so the toggled handlers run and the button
        // stays in step.
        case ExamCommand::Beep: beep_->toggle(); break;
        case ExamCommand::Freeze: freeze_->toggle(); break;
        case ExamCommand::Measure:
            // Not while a snapshot is being taken.
            if (!(records_ && records_->Busy())) open(context_.openers.measurements);
            break;
        case ExamCommand::Text: open(context_.openers.text); break;
        case ExamCommand::Data: open(context_.openers.data); break;
        case ExamCommand::Pressure:
            if (records_) {
                // A box being typed into is left first (stored and checked
                // as it shows), then PS is emptied for the new entry.
                if (systolic_->hasFocus() || diastolic_->hasFocus()) setFocus(Qt::OtherFocusReason);
                // Leaving the box already stored and checked it through editingFinished. This
                // stores what the boxes show once more, without the check, before the entry
                // starts.
                CommitPressures(false);
                records_->Records().Pressures().StartEntry();
                ShowPressures();
                systolic_->setFocus(Qt::OtherFocusReason);
            }
            break;
        case ExamCommand::Back:
            if (e) e->Back();
            break;
        case ExamCommand::Forward:
            if (e) e->Forward();
            break;
        case ExamCommand::NextStage:
            if (e) e->NextStage();
            break;
        case ExamCommand::PrevStage:
            if (e) e->PreviousStage();
            break;
        case ExamCommand::StartPause:
            if (e) e->StartPause();
            break;
        case ExamCommand::ResetClock:
            if (e) e->ResetClocks();
            break;
        case ExamCommand::Stop:
            if (e) e->KeyF1();
            break;
        case ExamCommand::Pause:
            if (e) e->KeyF2();
            break;
        case ExamCommand::Start:
            if (e) e->KeyF5();
            break;
        case ExamCommand::Quick:
            if (e) e->QuickSnapshot();
            break;
        case ExamCommand::Long:
            if (e) e->LongSnapshot();
            break;
        case ExamCommand::Graph:
            if (e) e->GraphPoint();
            break;
        case ExamCommand::None: break;
    }
    AfterCommand();
}

void TfrmExame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ApplyGeometry();
    // The app-wide event filter and the monitoring start only once; a later show only re-applies
    // geometry and activates.
    if (!started_) {
        qApp->installEventFilter(this);
        StartMonitoring();
    }
    activateWindow();
}

void TfrmExame::closeEvent(QCloseEvent* event) {
    // The closing callback runs only if monitoring had started.
    if (exam_ && started_ && context_.run->closing) context_.run->closing(*exam_);
    StopMonitoring();
    qApp->removeEventFilter(this);
    event->accept();
    // Reported after the close is accepted, and only for an exam that has a result.
    if (exam_ && exam_->Result() != ExamResult::Open && context_.run->finished) context_.run->finished(exam_->Result());
}

void TfrmExame::StartMonitoring() {
    started_ = true;
    // Messages show over the window without taking its keys.
    context_.monitor.errors.HoldKeyboard(true);
    session_->Start();
    if (exam_) {
        exam_->Activate();
        FillProtocolGrid();
        if (context_.run->activated) context_.run->activated(*exam_);
        // Printing starts only with records and a printer; the caller object is created again on
        // every start.
        if (records_ && context_.run->printer) {
            printCaller_ = std::make_unique<QtUiThreadCaller>(this);
            records_->StartPrinting(*context_.run->printer, *printCaller_, context_.run->printDuringExam);
        }
        ShowPressures();
    }
    RefreshControls();
    RefreshExam();
    // The timers start last, after the first refresh of controls and texts.
    timer_->start(100);
    repaint_->start(16);
    if (onMonitoringStarted) onMonitoringStarted();
}

void TfrmExame::StopMonitoring() {
    // Does nothing when not started, so the destructor and closeEvent may both call it. Printing
    // stops before the timers, and the session stops last.
    if (!started_) return;
    started_ = false;
    context_.monitor.errors.HoldKeyboard(false);
    if (records_) records_->StopPrinting();
    timer_->stop();
    repaint_->stop();
    if (onMonitoringStopping) onMonitoringStopping();
    session_->Stop();
}

void TfrmExame::Tick() {
    const int slot = session_->NextSlot();
    // Compared after the tick: the lead controls are rebuilt only when the tick changed whether
    // the baseline filter is enabled.
    const bool baselineEnabled = leads_.baselineEnabled;
    if (exam_)
        exam_->Tick();
    else
        session_->Tick();
    if (leads_.baselineEnabled != baselineEnabled) RefreshControls();
    SyncFreeze();
    // An exam ended during the tick, not by a command, closes the window here.
    if (exam_ && exam_->Result() != ExamResult::Open) AfterCommand();
    // The meter, electrodes and beat panels are repainted; the traces only
    // where they changed.
    for (const QRect& area : panels_->TickAreas(CanvasTransform())) update(area);
    if (slot >= 24) update();
}

void TfrmExame::RepaintChanged() {
    const QRegion region = panels_->TakeChanged(CanvasTransform());
    // An empty region means nothing changed, and no repaint is asked for.
    if (!region.isEmpty()) repaint(region);
}

void TfrmExame::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setClipRegion(event->region());
    // The background only where the live pictures do not cover it: they
    // are drawn over it anyway, at 60 repaints a second.
    const QRegion background = event->region() - panels_->OpaqueArea(CanvasTransform());
    for (const QRect& r : background) p.fillRect(r, kButtonFace);
    panels_->Paint(p, event->region(), CanvasTransform());
}

}  // namespace zorv
