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

// The traces' canvas: panel positions of the live display, drawn 9 design
// units down to leave room for the header strip.
constexpr int kCanvasDy = 9;
constexpr int kLeftX = 93, kRightX = 604, kPanelY = 21, kStripX = 3, kStripY = 527;
constexpr int kBeatWidth = 100, kLowerBeatHeight = 150;
// Design areas beside the canvas.
constexpr int kHeaderHeight = 30;
constexpr int kLeftButtonsX = 500, kRightButtonsX = 1012;
constexpr int kCommandX = 1104, kCommandWidth = 258;
constexpr int kToolbarY = 732, kToolbarHeight = 34;
const QRect kMeterRect(704, 540, 210, 124);
const QColor kButtonFace(0xD4, 0xD0, 0xC8);

QString SensitivityLabel(const SensitivityText& s) { return QString::fromLatin1(s.data(), 3).trimmed(); }

// Design row of the zero line of a trace position beside its panel.
int TraceRow(int position, bool threeLead) {
    if (threeLead) {
        const int channel = position == 0 ? 1 : position == 1 ? 2 : 3;
        return kCanvasDy + kPanelY + BaseRow(channel, true) - 128;
    }
    return kCanvasDy + kPanelY + BaseRow(ChannelOfPosition(position), false) - 128;
}

// The treadmill: a belt on its frame, above the ergometer keys.
class TreadmillPicture final : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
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
    WindowUi(TfrmExame& window, ErrorDisplay& errors, const UiTextTable& texts, Sound& sound)
        : window_(window), base_(errors, texts, sound) {}
    void ShowUiText(int number) override { base_.ShowUiText(number); }
    void ShowMessage(const QString& text) override { base_.ShowMessage(text); }
    bool AskDropPrints() override { return base_.AskDropPrints(); }
    void Beep(int frequency, int durationMs) override { base_.Beep(frequency, durationMs); }
    void PhaseEntered(ExamPhase) override {
        // The exercise's "AUTO" box follows the configuration file as it is now.
        const ExamWindowRun& run = *window_.context_.run;
        window_.state_.inFile = run.settingsFromFile ? run.settingsFromFile() : run.settings;
        window_.ReadExamState();
        window_.ApplyLayout();
        window_.RefreshControls();
        window_.RefreshExam();
    }
    void StageChanged() override { window_.RefreshExam(); }
    void ClockShown() override { window_.RefreshExam(); }
    void SelectProtocolRow(int row) override { window_.protocolGrid_->selectRow(row); }
    void FocusStageNumberBox() override { window_.stageNumber_->setFocus(Qt::OtherFocusReason); }
    void SpeedBoxChanged() override { window_.RefreshExam(); }

  private:
    TfrmExame& window_;
    ErrorDisplayExamUi base_;
};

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
    display_ = std::make_unique<LiveDisplay>(context_.corMonit);
    session_ = &run_.StartMonitor(context_.monitor, display_.get());
    session_->onLeadModeChanged = [this] {
        display_->Start();
        RefreshControls();
    };
    if (const ExamWindowRun* run = context_.run) {
        examUi_ = std::make_unique<WindowUi>(*this, context_.monitor.errors, context_.monitor.texts, run->sound);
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
        exam_ = &run_.StartSession(ExamSessionContext{context_.monitor.protocol, context_.monitor.link, run->ergometer,
                                                      context_.exam, context_.monitor.clock, context_.monitor.texts,
                                                      *examUi_, nullptr, nullptr, run->maintenanceFile},
                                   run->settings, run->setup);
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
        if (started_) timer_->start(100);
        Tick();
    });
    // New columns are painted within a frame of a 60 Hz screen: the
    // acquisition thread only raises a flag, this timer copies what changed
    // and asks for a repaint of those areas. Faster than the screen would
    // only repaint the strip more often than anyone can see.
    repaint_ = new QTimer(this);
    repaint_->setTimerType(Qt::PreciseTimer);
    connect(repaint_, &QTimer::timeout, this, [this] {
        if (display_->TakePresented()) RepaintChanged();
    });
    measure_ = qEnvironmentVariableIsSet("ZORV88_MEASURE");
    latenciesMs_.reserve(100000);
    resize(kDesignWidth, kDesignHeight);
}

TfrmExame::~TfrmExame() {
    qApp->removeEventFilter(this);
    StopMonitoring();
}

void TfrmExame::ShowFullScreen() {
    setWindowFlag(Qt::FramelessWindowHint);
    move(0, 0);
    showFullScreen();
}

ExamResult TfrmExame::Result() const { return exam_ ? exam_->Result() : ExamResult::Open; }

void TfrmExame::ReadExamState() {
    if (!exam_) return;
    state_.examKind = exam_->ExamKindValue();
    state_.phase = exam_->Phase();
    state_.family = exam_->Family();
    state_.hasStageTable = exam_->HasStageTable();
    state_.inForce = exam_->Settings();
}

QWidget* TfrmExame::Place(QWidget* widget, const QRect& rect, int fontPx, bool bold) {
    placements_.push_back({widget, rect, fontPx, bold});
    widget->setFocusPolicy(qobject_cast<QLineEdit*>(widget) ? Qt::ClickFocus : Qt::NoFocus);
    return widget;
}

void TfrmExame::Move(QWidget* widget, const QRect& rect) {
    for (Placement& p : placements_)
        if (p.widget == widget) p.rect = rect;
}

QPushButton* TfrmExame::MakeButton(const QString& text, const char* name, const QRect& rect, int fontPx,
                                   ExamCommand command) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    Place(b, rect, fontPx);
    if (command != ExamCommand::None) connect(b, &QPushButton::clicked, this, [this, command] { Command(command); });
    return b;
}

double TfrmExame::Scale() const {
    return std::min(static_cast<double>(width()) / kDesignWidth, static_cast<double>(height()) / kDesignHeight);
}

// Design units to the window: scaled, centred.
QTransform TfrmExame::CanvasTransform() const {
    const double s = Scale();
    QTransform t;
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
        p.widget->setGeometry(
            QRect(edge(p.rect.left(), p.rect.top()),
                  edge(p.rect.left() + p.rect.width(), p.rect.top() + p.rect.height()) - QPoint(1, 1)));
        QFont f = p.widget->font();
        f.setPixelSize(std::max(6, static_cast<int>(std::lround(p.fontPx * s))));
        f.setBold(p.bold);
        p.widget->setFont(f);
    }
}

void TfrmExame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ApplyGeometry();
}

void TfrmExame::BuildControls() {
    BuildTraceControls();
    BuildIndicators();
    BuildCommandPanel();
    BuildProtocolPanel();
    BuildToolbar();
    ApplyLayout();
    RefreshControls();
}

void TfrmExame::BuildTraceControls() {
    const char* leadNames[12] = {"D1", "D2", "D3", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"};
    for (int k = 0; k < kLeadPositions; ++k) {
        auto* b = new QPushButton(this);
        b->setObjectName(QStringLiteral("sbtSens%1").arg(k));
        Place(b, {}, 14, true);
        connect(b, &QPushButton::clicked, this, [this, k] {
            session_->Controls().PressSensitivity(k);
            session_->PublishDisplaySettings();
            RefreshControls();
        });
        sensitivity_[k] = b;
        // The trace's offset: up and down, -14..14, 4 pixels a step.
        for (int i = 0; i < 2; ++i) {
            const int dir = i == 0 ? +1 : -1;
            auto* arrow = new QPushButton(dir > 0 ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC"), this);
            arrow->setObjectName(
                QStringLiteral("sbtOffset%1%2").arg(dir > 0 ? QStringLiteral("Up") : QStringLiteral("Down")).arg(k));
            Place(arrow, {}, 12);
            connect(arrow, &QPushButton::clicked, this, [this, k, dir] {
                int& o = session_->Offsets().offset[k];
                o = std::clamp(o + dir, -14, 14);
                session_->PublishDisplaySettings();
            });
            offsetButtons_[k][i] = arrow;
        }
        if (k < 12) {
            auto* c = new QCheckBox(this);
            c->setObjectName(QStringLiteral("ck%1").arg(QString::fromLatin1(leadNames[k])));
            c->setToolTip(QString::fromLatin1(leadNames[k]));
            c->setChecked(leads_.shown[k]);
            Place(c, {}, 15);
            connect(c, &QCheckBox::toggled, this, [this, k, c](bool on) {
                if (leads_.threeLead && !on) {  // boxes cannot be cleared in 3-lead display
                    c->setChecked(true);
                    return;
                }
                leads_.shown[k] = on;
                session_->PublishDisplaySettings();
                update();
            });
            shown_[k] = c;
        }
    }
}

void TfrmExame::PlaceTraceControls() {
    const bool three = leads_.threeLead;
    for (int k = 0; k < kLeadPositions; ++k) {
        const bool visible = !three || ShownInThreeLeadMode(k) || k == kThirteenthPosition;
        if (k < 12) shown_[k]->setVisible(visible);
        sensitivity_[k]->setVisible(visible);
        for (QPushButton* arrow : offsetButtons_[k]) arrow->setVisible(visible);
        if (!visible) continue;
        // A trace's cluster: its box and its name with the sensitivity on one
        // line at the trace's zero line, the offset arrows under them. The
        // lower strip's lead has its cluster in the left column.
        const bool strip = k == kThirteenthPosition;
        const bool right = three || k >= 6;
        const int x = strip ? 2 : right ? kRightButtonsX : kLeftButtonsX;
        const int w = strip ? 90 : right ? 88 : 100;
        const int row = strip ? 490 : TraceRow(k, three);
        const int box = strip ? 0 : 22;
        if (k < 12) Move(shown_[k], {x, row - 32, box, 28});
        Move(sensitivity_[k], {x + box, row - 32, w - box, 28});
        Move(offsetButtons_[k][0], {x + box, row - 2, (w - box) / 2 - 1, 24});
        Move(offsetButtons_[k][1], {x + box + (w - box) / 2 + 1, row - 2, (w - box) / 2 - 1, 24});
    }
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
        subMax_->setText(
            QStringLiteral("Sub:%1 Max:%2").arg(rate(run->setup.fcSubmaxima), 3).arg(rate(run->setup.fcMaxima), 3));
    }
    subMax_->setObjectName(QStringLiteral("lbSubMax"));
    Place(subMax_, {704, 698, 210, 28}, 18, true);

    rateLead_ = new QComboBox(this);
    rateLead_->setObjectName(QStringLiteral("cbFrequencimetro"));
    Place(rateLead_, {704, 668, 100, 28}, 15);
    connect(rateLead_, &QComboBox::activated, this, [this](int index) {
        session_->Controls().ChooseRateItem(index);
        session_->PublishDisplaySettings();
    });
    auto* rateCaption = new QLabel(texts.Text(229), this);
    Place(rateCaption, {808, 668, 106, 28}, 15);

    pressure_ = MakeButton(texts.Text(235), "btPressao", {920, 540, 176, 38}, 18, ExamCommand::Pressure);
    auto makePressure = [this](const char* name, int x) {
        auto* e = new QLineEdit(QStringLiteral("000"), this);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(3);
        e->setAlignment(Qt::AlignCenter);
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), e));
        Place(e, {x, 582, 84, 60}, 34, true);
        return e;
    };
    systolic_ = makePressure("edPS", 920);
    diastolic_ = makePressure("edPD", 1012);
    // The small step buttons: a click steps once, held down they repeat
    // with the exam timer.
    const char* stepNames[4] = {"sbtPSup", "sbtPSdown", "sbtPDup", "sbtPDdown"};
    for (int b = 0; b < 4; ++b) {
        auto* step = MakeButton(b % 2 == 0 ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC"), stepNames[b],
                                {920 + (b / 2) * 92 + (b % 2) * 43, 646, 41, 26}, 13, ExamCommand::None);
        const auto button = static_cast<PressureEntry::Button>(b);
        connect(step, &QPushButton::pressed, this, [this, button] {
            if (!records_) return;
            CommitPressures(false);  // the step starts from what the box shows
            records_->Records().Pressures().SetRepeat(button, true);
        });
        connect(step, &QPushButton::released, this, [this, button] {
            if (records_) records_->Records().Pressures().SetRepeat(button, false);
        });
        connect(step, &QPushButton::clicked, this, [this, button] {
            if (!records_) return;
            records_->Records().Pressures().Click(button);
            ShowPressures();
        });
        pressureSteps_[b] = step;
    }
    // A box left (or Enter): both values as shown are stored and checked.
    for (QLineEdit* box : {systolic_, diastolic_})
        connect(box, &QLineEdit::editingFinished, this, [this] { CommitPressures(true); });
    auto* unit = new QLabel(QStringLiteral("mmHg"), this);
    unit->setAlignment(Qt::AlignCenter);
    Place(unit, {920, 674, 176, 22}, 15);
    // Pressures are records of an exam: the bare monitor has none.
    if (!context_.run || !context_.run->header) {
        for (QWidget* w : {static_cast<QWidget*>(pressure_), static_cast<QWidget*>(systolic_),
                           static_cast<QWidget*>(diastolic_), static_cast<QWidget*>(unit)})
            w->hide();
        for (QPushButton* b : pressureSteps_) b->hide();
    }
}

void TfrmExame::BuildCommandPanel() {
    const UiTextTable& texts = context_.monitor.texts;
    const int x = kCommandX, w = kCommandWidth;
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
    connect(auto_, &QCheckBox::clicked, this, [this] {
        if (!exam_) return;
        const ExamWindowRun& run = *context_.run;
        exam_->ToggleAuto(run.settingsFromFile ? run.settingsFromFile() : run.settings);
        // The change holds until the program ends; the file keeps its values.
        if (SystemConfig* c = run.config) {
            const ExamSettings& now = exam_->Settings();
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

    MakeButton(texts.Text(236), "btRapido", {x, 474, third, 40}, 16, ExamCommand::Quick);
    MakeButton(texts.Text(237), "btLongo", {x + third + 3, 474, third, 40}, 16, ExamCommand::Long);
    graph_ = MakeButton(texts.Text(238), "btGrafico", {x + 2 * third + 6, 474, third, 40}, 16, ExamCommand::Graph);
    MakeButton(texts.Text(233), "btMedidas", {x, 520, third, 40}, 16, ExamCommand::Measure);
    text_ = MakeButton(texts.Text(239), "btTexto", {x + third + 3, 520, third - 20, 40}, 16, ExamCommand::Text);
    // The text report's format, chosen before it opens.
    textMenu_ = MakeButton(QStringLiteral("\u25BE"), "btTextoFormato", {x + 2 * third - 17, 520, 20, 40}, 14,
                           ExamCommand::None);
    auto* menu = new QMenu(textMenu_);
    for (const auto& [uiText, kind] : {std::pair{696, 0}, std::pair{697, 2}}) {
        menu->addAction(texts.Text(uiText), this, [this, kind = kind] {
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

void TfrmExame::BuildProtocolPanel() {
    protocolPanel_ = new QFrame(this);
    protocolPanel_->setObjectName(QStringLiteral("pnProtocolo"));
    protocolPanel_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    protocolPanel_->setAutoFillBackground(true);
    Place(protocolPanel_, {604, 30, 496, 499}, 14);
    protocolGrid_ = new QTableWidget(15, 2, this);
    protocolGrid_->setObjectName(QStringLiteral("sgProtocolo"));
    protocolGrid_->verticalHeader()->hide();
    protocolGrid_->horizontalHeader()->hide();
    protocolGrid_->horizontalHeader()->setStretchLastSection(true);
    protocolGrid_->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    protocolGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    protocolGrid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    Place(protocolGrid_, {612, 38, 480, 440}, 18);
    protocolClose_ = MakeButton(QStringLiteral("FECHAR"), "btFechar", {612, 484, 480, 38}, 17, ExamCommand::None);
    connect(protocolClose_, &QPushButton::clicked, this, [this] { ShowProtocolPanel(false); });
    ShowProtocolPanel(false);
}

// The protocol's stages: number and label (in km/h when that unit is chosen).
void TfrmExame::FillProtocolGrid() {
    const ExamSetup& setup = exam_->Setup();
    const bool kmh = exam_->Settings().speedKmh;
    for (int row = 0; row < 15; ++row) {
        const std::string_view bytes = setup.labels.Get(row);
        QString label = Cp1252Decode(bytes.data(), bytes.size()).trimmed();
        if (kmh) label = StageLabelToKmh(label);
        auto* number = new QTableWidgetItem(label.isEmpty() ? QString() : QString::number(row + 1));
        number->setTextAlignment(Qt::AlignCenter);
        protocolGrid_->setItem(row, 0, number);
        protocolGrid_->setItem(row, 1, new QTableWidgetItem(label));
    }
    protocolGrid_->setColumnWidth(0, protocolGrid_->width() / 5);
}

void TfrmExame::ShowProtocolPanel(bool show) {
    for (QWidget* w : {static_cast<QWidget*>(protocolPanel_), static_cast<QWidget*>(protocolGrid_),
                       static_cast<QWidget*>(protocolClose_)}) {
        w->setVisible(show);
        if (show) w->raise();
    }
}

void TfrmExame::BuildToolbar() {
    const UiTextTable& texts = context_.monitor.texts;
    const int y = kToolbarY, h = kToolbarHeight;
    MakeButton(QStringLiteral(" volta "), "btVolta", {4, y, 110, h}, 18, ExamCommand::Back);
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
    beep_ = toggle("sbtBip", QStringLiteral("Bip"), {898, y, 64, h},
                   context_.run ? context_.run->settings.qrsBeep : context_.exam.qrsBeep.load(), [this](bool on) {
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
    const int deriv13 = session_->Controls().Deriv13();
    for (int p = 0; p < kLeadPositions; ++p) {
        const bool usable = !three || ShownInThreeLeadMode(p) || p == kThirteenthPosition;
        const QString name = QString::fromStdString(LeadName(p, three, deriv13)).trimmed();
        sensitivity_[p]->setText(usable ? name + QLatin1Char(' ') + SensitivityLabel(leads_.sensitivity[p])
                                        : QString());
        sensitivity_[p]->setEnabled(usable);
        for (QPushButton* arrow : offsetButtons_[p]) arrow->setEnabled(!three || p == 0);
        if (p < 12) {
            const QSignalBlocker block(shown_[p]);
            shown_[p]->setChecked(three || leads_.shown[p]);
            shown_[p]->setEnabled(!three);
        }
    }
    {
        const QSignalBlocker block(baseline_);
        baseline_->setChecked(leads_.baselineDown);
        // Down but disabled while the rate rule holds the filter back.
        baseline_->setEnabled(leads_.baselineEnabled);
    }
    {
        const QSignalBlocker block(leadCount_);
        leadCount_->clear();
        if (!exam_ || exam_->LeadCountOffersThirteen()) leadCount_->addItem(QStringLiteral("13"));
        leadCount_->addItem(QStringLiteral(" 3"));
        leadCount_->setCurrentIndex(
            std::max(0, leadCount_->findText(three ? QStringLiteral(" 3") : QStringLiteral("13"))));
    }
    const QSignalBlocker block(rateLead_);
    rateLead_->clear();
    for (const std::string& item : session_->Controls().RateItems()) rateLead_->addItem(QString::fromStdString(item));
    rateLead_->setCurrentIndex(session_->Controls().RateItemIndex());
    PlaceTraceControls();
}

// The controls of the phase: which show, their captions, the stage panel's
// shape.
void TfrmExame::ApplyLayout() {
    const UiTextTable& texts = context_.monitor.texts;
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
    if (!l.protocolButton) ShowProtocolPanel(false);
    treadmill_->setVisible(l.treadmill);
    f1_->setVisible(l.treadmill);
    f5_->setVisible(l.treadmill);
    f2_->setVisible(l.f2);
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
    if (state_.phase == phase) ApplyLayout();  // settings changed by the command
    RefreshExam();
}

// The "Congela" button and the side beat panels follow the display's freeze,
// whoever changed it.
void TfrmExame::SyncFreeze() {
    const bool frozen = session_->Frozen();
    if (frozen && !frozenShown_) {
        // The side beat panels keep what they show now.
        std::memcpy(frozenSamples_, session_->BeatSamples(), sizeof frozenSamples_);
        std::memcpy(frozenValues_, session_->BeatValues(), sizeof frozenValues_);
        frozenHaveBeats_ = session_->HaveBeats();
        frozenHaveValues_ = session_->HaveBeatValues();
    }
    if (frozen != frozenShown_) update();
    frozenShown_ = frozen;
    const QSignalBlocker block(freeze_);
    freeze_->setChecked(frozen);
}

// PS and PD as the records hold them. What a box showed was stored before
// anything changed them; a box with the focus has its new text selected,
// so that typing replaces it.
void TfrmExame::ShowPressures() {
    if (!records_) return;
    const ExamHeader& h = *context_.run->header;
    auto show = [](QLineEdit* box, const char* field, std::size_t size) {
        const QString value = QString::fromLatin1(field, static_cast<qsizetype>(strnlen(field, size)));
        if (box->text() == value) return;
        box->setText(value);
        if (box->hasFocus()) box->selectAll();
    };
    show(systolic_, h.PS, sizeof h.PS);
    show(diastolic_, h.PD, sizeof h.PD);
}

// Both boxes as they show into PS and PD; `check`: a box was left, the
// order is checked even when nothing changed.
void TfrmExame::CommitPressures(bool check) {
    if (!records_ || !exam_ || exam_->Result() != ExamResult::Open) return;
    records_->EnterShownPressures(systolic_->text(), diastolic_->text(), check);
}

void TfrmExame::Refuse(int uiText) { context_.monitor.errors.ShowErrorMessage(context_.monitor.texts.Text(uiText)); }

void TfrmExame::NotYetAvailable() {
    context_.monitor.errors.ShowMessage(context_.monitor.texts.Text(47), NotYetAvailableText(context_.monitor.texts));
}

void TfrmExame::ChooseLeadCount(const QString& offer) {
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
            paperSpeed_ = paperSpeed_ == QStringLiteral("25") ? QStringLiteral("50") : QStringLiteral("25");
            paperSpeedLabel_->setText(paperSpeed_);
            if (records_) records_->SetPaperSpeed50(paperSpeed_ == QStringLiteral("50"));
            break;
        case ExamCommand::Zero: session_->Controls().PressZero(); break;
        case ExamCommand::Calibrate: session_->Controls().PressCalibrate(); break;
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

void TfrmExame::keyPressEvent(QKeyEvent* event) {
    const ExamCommand c = KeyCommand(event->key(), event->modifiers() & Qt::ShiftModifier, false);
    if (c == ExamCommand::None) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A key held down acts once: a held "F" must not run through the phases.
    if (!event->isAutoRepeat()) Command(c);
}

// F1 stops the ergometer from every window while the exam is open, dialogs
// included; the other keys act from any control of this window except the
// stage-name box, once per press. A dialog or window closed over this one
// gives the keyboard back to it.
bool TfrmExame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched != this && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        const Qt::WindowType type = w->windowType();
        if (w->isWindow() && (type == Qt::Dialog || type == Qt::Window || type == Qt::Sheet) && started_)
            QTimer::singleShot(0, this, [this] { ReturnFocus(); });
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::FocusIn && (watched == systolic_ || watched == diastolic_)) {
        // Entering a pressure box selects its text, so typing replaces it
        // (after a click has placed the cursor).
        auto* box = static_cast<QLineEdit*>(watched);
        QTimer::singleShot(0, box, [box] {
            if (box->hasFocus()) box->selectAll();
        });
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F1 && exam_) {
        if (!key->isAutoRepeat()) Command(ExamCommand::Stop);
        return true;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget == this || widget->window() != this) return QWidget::eventFilter(watched, event);
    if (PressureBoxKey(watched, key)) return true;
    const ExamCommand c =
        KeyCommand(key->key(), key->modifiers() & Qt::ShiftModifier, QApplication::focusWidget() == stageName_);
    // The pressure boxes take digits; another printable key is refused with a beep.
    if (c == ExamCommand::None && records_ && (widget == systolic_ || widget == diastolic_) &&
        key->text().size() == 1 && key->text().at(0).isPrint() &&
        !records_->Records().Pressures().AcceptKey(key->text().at(0).unicode()))
        return true;
    if (c == ExamCommand::None) return QWidget::eventFilter(watched, event);
    if (!key->isAutoRepeat()) Command(c);
    return true;
}

// Tab or Enter in the systolic box goes on to the diastolic box, its text
// selected; in the diastolic box they end the entry (the window takes the
// keys again), Shift+Tab goes back. Leaving a box stores both values.
bool TfrmExame::PressureBoxKey(QObject* watched, QKeyEvent* key) {
    if (watched != systolic_ && watched != diastolic_) return false;
    const int k = key->key();
    const bool forward = k == Qt::Key_Tab || k == Qt::Key_Return || k == Qt::Key_Enter;
    if (!forward && k != Qt::Key_Backtab) return false;
    if (watched == systolic_ && forward) {
        diastolic_->setFocus(Qt::TabFocusReason);
    } else if (watched == diastolic_ && !forward) {
        systolic_->setFocus(Qt::BacktabFocusReason);
    } else if (watched == diastolic_) {
        setFocus(Qt::TabFocusReason);
    } else {
        setFocus(Qt::BacktabFocusReason);
    }
    return true;
}

// After a dialog over the exam window has closed: the window is active
// again and has the keyboard (a control of it that had it keeps it).
void TfrmExame::ReturnFocus() {
    if (!isVisible() || !started_) return;
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) return;
    if (QWidget* popup = QApplication::activePopupWidget(); popup) return;
    activateWindow();
    QWidget* f = focusWidget();
    if (!f || !f->isVisible()) setFocus(Qt::ActiveWindowFocusReason);
}

void TfrmExame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ApplyGeometry();
    if (!started_) {
        qApp->installEventFilter(this);
        StartMonitoring();
    }
    activateWindow();
}

void TfrmExame::closeEvent(QCloseEvent* event) {
    if (exam_ && started_ && context_.run->closing) context_.run->closing(*exam_);
    StopMonitoring();
    qApp->removeEventFilter(this);
    event->accept();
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
        if (records_ && context_.run->printer) {
            printCaller_ = std::make_unique<QtUiThreadCaller>(this);
            records_->StartPrinting(*context_.run->printer, *printCaller_, context_.run->printDuringExam);
        }
        ShowPressures();
    }
    RefreshControls();
    RefreshExam();
    timer_->start(100);
    repaint_->start(16);
    if (onMonitoringStarted) onMonitoringStarted();
}

void TfrmExame::StopMonitoring() {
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
    const bool baselineEnabled = leads_.baselineEnabled;
    if (exam_)
        exam_->Tick();
    else
        session_->Tick();
    if (leads_.baselineEnabled != baselineEnabled) RefreshControls();
    SyncFreeze();
    if (exam_ && exam_->Result() != ExamResult::Open) AfterCommand();
    // The meter, electrodes and beat panels are repainted; the traces only
    // where they changed.
    const QTransform t = CanvasTransform();
    update(t.mapRect(QRectF(kMeterRect)).toAlignedRect().adjusted(-2, -2, 2, 2));
    update(t.mapRect(QRectF(0, kHeaderHeight, kLeftX - 1, kStripY + kCanvasDy - kHeaderHeight)).toAlignedRect());
    if (slot >= 24) update();
}

void TfrmExame::RepaintChanged() {
    const LiveDisplay::Changed changed = display_->CopyChanged(front_);
    QTransform t = CanvasTransform();
    t.translate(0, kCanvasDy);
    auto area = [&t](const QRect& r, int x, int y) {
        if (r.isEmpty()) return QRect();
        return t.mapRect(QRectF(r.translated(x, y))).toAlignedRect().adjusted(-1, -1, 1, 1);
    };
    QRegion region;
    if (!session_->Frozen()) {
        region += area(changed.left, kLeftX, kPanelY);
        if (!front_.threeLead) region += area(changed.right, kRightX, kPanelY);
    }
    region += area(changed.strip, kStripX, kStripY);
    if (!region.isEmpty()) repaint(region);
}
void TfrmExame::PaintBeats(QPainter& p, int panel, int x, int y, int height) {
    const DisplayColours colours = DisplayColours::ForCorMonit(context_.corMonit);
    // The panel's background and grid, made once per height.
    QImage& background = beatBackground_[panel == 2 ? 1 : 0];
    if (background.isNull()) {
        background = QImage(kBeatWidth, height, QImage::Format_RGB32);
        background.fill(colours.background);
        for (int c = 0; c < kBeatWidth; ++c) DrawGridColumn(background, c, height, kGridColour);
    }
    p.drawImage(x, y, background);

    const bool frozenSide = session_->Frozen() && panel != 2;
    const bool haveBeats = frozenSide ? frozenHaveBeats_ : session_->HaveBeats();
    const bool haveValues = frozenSide ? frozenHaveValues_ : session_->HaveBeatValues();
    const auto& samples = frozenSide ? frozenSamples_ : session_->BeatSamples();
    const auto& values = frozenSide ? frozenValues_ : session_->BeatValues();
    if (!haveBeats) return;
    const bool three = leads_.threeLead;
    std::vector<int> channels;
    if (panel == 2)
        channels = {0};
    else if (three)
        channels = panel == 0 ? std::vector<int>{1, 2, 3} : std::vector<int>{};
    else
        for (int c = panel == 0 ? 1 : 7; c <= (panel == 0 ? 6 : 12); ++c)
            if (leads_.shown[c - 1]) channels.push_back(c);
    const auto [first, last] = BeatWindow(session_->LastMeasuredHeartRate());
    QFont small = p.font();
    small.setPixelSize(9);
    p.setFont(small);
    for (const int c : channels) {
        const int base = BaseRow(c, three);
        const int offset = three ? 0 : session_->Offsets().offset[c == 0 ? kThirteenthPosition : c - 1];
        p.setPen(colours.channel[c]);
        for (int s = first; s <= last; ++s) {
            const int y0 = ValueRow(samples[c][s - 1], base, offset, height);
            const int y1 = ValueRow(samples[c][s], base, offset, height);
            p.drawLine(x + s + 10, y + y0, x + s + 10, y + y1);
        }
        if (haveValues) {
            // In 3-lead mode the third trace's values are V2M's, measured on channel 8.
            const int measured = three && c == 3 ? 8 : c;
            const int ty = y + std::clamp(base - 128 - 40, 0, height - 24);
            p.drawText(x + 60, ty + 10, QString::asprintf("D%+4.1f", values[measured][0] * 0.1));
            p.drawText(x + 60, ty + 21, QString::asprintf("I%+4.1f", values[measured][1] * 0.1));
        }
    }
}

void TfrmExame::Measure() {
    const std::int64_t readNs = display_->LastBlockReadNs();
    if (readNs == 0 || readNs == measuredReadNs_) return;
    measuredReadNs_ = readNs;
    const std::int64_t nowNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (latenciesMs_.size() < latenciesMs_.capacity()) latenciesMs_.push_back((nowNs - readNs) / 1e6);
    const std::int64_t nowMs = nowNs / 1000000;
    if (lastReportMs_ == 0) lastReportMs_ = nowMs;
    if (nowMs - lastReportMs_ < 60000 || latenciesMs_.empty()) return;
    lastReportMs_ = nowMs;
    std::vector<double> sorted = latenciesMs_;
    std::sort(sorted.begin(), sorted.end());
    const LinkCounters& counters = context_.monitor.connection.Counters();
    qInfo(
        "monitor latency over %zu blocks: median %.1f ms, 99th percentile %.1f ms; frames %llu, ring overruns %llu, "
        "gap frames %llu, recoveries %d",
        sorted.size(), sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100],
        static_cast<unsigned long long>(session_->Thread().FramesHandled()),
        static_cast<unsigned long long>(counters.framesOverrun.load()),
        static_cast<unsigned long long>(counters.gapFrames.load()), counters.recoveries.load());
}

void TfrmExame::paintEvent(QPaintEvent* event) {
    if (measure_) Measure();
    QPainter p(this);
    p.setClipRegion(event->region());
    p.fillRect(event->rect(), kButtonFace);
    const QTransform design = CanvasTransform();
    // Only what the repaint asked for is drawn.
    p.setTransform(design);
    const QRegion dirtyDesign = design.inverted().map(event->region());
    if (dirtyDesign.intersects(kMeterRect)) PaintIndicators(p);
    p.translate(0, kCanvasDy);
    if (front_.left.isNull()) display_->CopyChanged(front_);
    const bool three = front_.threeLead;
    const QRegion dirty = p.transform().inverted().map(event->region());
    auto wanted = [&dirty](int x, int y, int w, int h) { return dirty.intersects(QRect(x, y, w, h)); };
    const int leftWidth = three ? kWidePanelWidth : kPanelWidth;
    if (wanted(kLeftX, kPanelY, leftWidth, kPanelHeight))
        p.drawImage(kLeftX, kPanelY, front_.left, 0, 0, leftWidth, kPanelHeight);
    if (!three && wanted(kRightX, kPanelY, kPanelWidth, kPanelHeight)) p.drawImage(kRightX, kPanelY, front_.right);
    if (wanted(kStripX, kStripY, kStripWidth, kStripHeight)) p.drawImage(kStripX, kStripY, front_.strip);
    if (wanted(kLeftX + leftWidth, kPanelY, kBeatWidth, kPanelHeight))
        PaintBeats(p, 0, kLeftX + leftWidth, kPanelY, kPanelHeight);
    if (!three && wanted(kRightX + kPanelWidth, kPanelY, kBeatWidth, kPanelHeight))
        PaintBeats(p, 1, kRightX + kPanelWidth, kPanelY, kPanelHeight);
    if (wanted(kStripX + kStripWidth + 3, kStripY, kBeatWidth, kLowerBeatHeight))
        PaintBeats(p, 2, kStripX + kStripWidth + 3, kStripY, kLowerBeatHeight);
    if (!wanted(0, kPanelY, kLeftX - 1, kStripY - kPanelY)) return;

    // Electrode picture, in the left column.
    QFont label = p.font();
    label.setPixelSize(13);
    label.setBold(true);
    p.setFont(label);
    const LeadOffView& off = session_->LeadOff();
    const int ex = 3, ey = kPanelY + 4;
    for (int i = 0; i < 10; ++i) {
        const QRect r(ex + (i % 2) * 44, ey + (i / 2) * 30, 42, 26);
        const ElectrodeColour c = off.colours[i];
        p.fillRect(r, c == ElectrodeColour::Off  ? QColor(Qt::yellow)
                      : c == ElectrodeColour::On ? QColor(Qt::white)
                                                 : kButtonFace);
        p.setPen(Qt::black);
        p.drawRect(r);
        p.drawText(r, Qt::AlignCenter, QString::fromLatin1(kElectrodeNames[i]));
    }
    if (off.notice) {
        p.setPen(Qt::red);
        label.setPixelSize(14);
        p.setFont(label);
        p.drawText(QRect(0, ey + 156, 92, 60), Qt::AlignCenter | Qt::TextWordWrap, context_.monitor.texts.Text(250));
    }
}

// Heart-rate meter: lime on black; in an exercise test yellow with red text
// from the submaximal rate and red with white text from the maximal. Large
// enough to be read from across the room.
void TfrmExame::PaintIndicators(QPainter& p) {
    const int hr = session_->HeartRateShown();
    const auto [meterBack, meterText] = HeartRateMeterColours(
        hr, context_.exam.examKind.load(), context_.exam.fcSubmaxima.load(), context_.exam.fcMaxima.load());
    p.fillRect(kMeterRect, meterBack);
    QFont big = p.font();
    big.setPixelSize(100);
    big.setBold(true);
    p.setFont(big);
    p.setPen(meterText);
    p.drawText(kMeterRect.adjusted(0, 8, 0, 0), Qt::AlignCenter, QString::number(hr));
    QFont small = big;
    small.setPixelSize(14);
    p.setFont(small);
    p.drawText(kMeterRect.adjusted(6, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("bpm"));
}

}  // namespace zorv
