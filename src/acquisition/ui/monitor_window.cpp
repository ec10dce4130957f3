/*
 * Runs the exam window. It owns a LiveDisplay and the MonitorSession that draws into it, lays out
 * the per-trace and global controls along the bottom, and paints the canvas scaled to fit above
 * them. Monitoring starts at the first show and stops on close or destruction. While it runs, a
 * re-armed 100 ms single-shot timer drives Tick and repaints the left column, and a 16 ms timer
 * repaints only the trace areas the acquisition thread changed. Control handlers change the
 * session's controls, publish the display settings and refresh the controls so that names, lists
 * and enabled states follow.
 */
#include "acquisition/ui/monitor_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/ui_text.h"
#include "link/beat_log.h"
#include "link/connection.h"

namespace zorv {
namespace {

// The canvas size in design units, which Scale fits into the space above the controls.
constexpr int kCanvasWidth = 1020, kCanvasHeight = 690;
constexpr int kLeftX = 93, kRightX = 604, kPanelY = 21, kStripX = 3, kStripY = 527;
constexpr int kBeatWidth = 100, kLowerBeatHeight = 150;
const QColor kButtonFace(0xD4, 0xD0, 0xC8);

// Takes the first three characters of the sensitivity text, so the text must hold at least three,
// and trims their padding.
QString SensitivityLabel(const SensitivityText& s) { return QString::fromLatin1(s.data(), 3).trimmed(); }

}  // namespace

TfrmExame::TfrmExame(const ExamWindowContext& context, QWidget* parent)
    : QWidget(parent), context_(context), leads_(context_.monitor.leads) {
    setObjectName(QStringLiteral("frmExame"));
    setWindowTitle(QStringLiteral("ZORV88"));
    display_ = std::make_unique<LiveDisplay>(context_.corMonit);
    // The session draws into the display through this raw pointer, so display_ must live as long
    // as session_.
    session_ = std::make_unique<MonitorSession>(context_.monitor, display_.get());
    // A lead-mode change made inside the session restarts the display and relabels the controls,
    // as the lead-count box does for a user choice.
    session_->onLeadModeChanged = [this] {
        display_->Start();
        RefreshControls();
    };
    BuildControls();
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("tmrExame"));
    // Re-armed at the start of every tick: Qt does not fire a timer again
    // while its own slot runs, so a red bar shown from a tick would
    // otherwise stop the meter, lead-off and beats for its 5 s. The session
    // is safe to re-enter.
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        // The timer is re-armed only while started, so a tick already queued when monitoring stops
        // does not start it again.
        if (started_) timer_->start(100);
        Tick();
    });
    // New columns are painted within a frame of a 60 Hz screen: the
    // acquisition thread only raises a flag, this timer copies what changed
    // and asks for a repaint of those areas. Faster than the screen would
    // only repaint the strip more often than anyone can see.
    repaint_ = new QTimer(this);
    // PreciseTimer keeps the 16 ms interval close to one screen frame.
    repaint_->setTimerType(Qt::PreciseTimer);
    connect(repaint_, &QTimer::timeout, this, [this] {
        // TakePresented says whether new columns were drawn since the last check; without them
        // there is no copy and no repaint.
        if (display_->TakePresented()) RepaintChanged();
    });
    // Read once here; when it is set, Measure runs at the start of every paintEvent.
    measure_ = qEnvironmentVariableIsSet("ZORV88_MEASURE");
    latenciesMs_.reserve(100000);
    resize(1364, 724);
}

// StopMonitoring does nothing when monitoring is not running, so a close followed by destruction
// stops the session only once.
TfrmExame::~TfrmExame() { StopMonitoring(); }

void TfrmExame::BuildControls() {
    const UiTextTable& texts = context_.monitor.texts;
    auto* layout = new QVBoxLayout(this);
    // The stretch pushes both control rows to the bottom and leaves the top for the painted
    // canvas; Scale treats the first sensitivity button's top as the boundary.
    layout->addStretch(1);
    auto* bar = new QHBoxLayout;
    layout->addLayout(bar);
    for (int k = 0; k < kLeadPositions; ++k) {
        auto* b = new QPushButton(this);
        b->setObjectName(QStringLiteral("sbtSens%1").arg(k));
        b->setFixedWidth(62);
        // A press steps this position's sensitivity, and the refresh shows the new value in the
        // button's label.
        connect(b, &QPushButton::clicked, this, [this, k] {
            session_->Controls().PressSensitivity(k);
            session_->PublishDisplaySettings();
            RefreshControls();
        });
        bar->addWidget(b);
        sensitivity_[k] = b;
        // The trace's offset: up and down, -14..14, 4 pixels a step.
        auto* updown = new QVBoxLayout;
        updown->setSpacing(0);
        for (int i = 0; i < 2; ++i) {
            const int dir = i == 0 ? +1 : -1;
            auto* arrow = new QPushButton(dir > 0 ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC"), this);
            arrow->setObjectName(
                QStringLiteral("sbtOffset%1%2").arg(dir > 0 ? QStringLiteral("Up") : QStringLiteral("Down")).arg(k));
            arrow->setFixedSize(16, 12);
            QFont f = arrow->font();
            f.setPixelSize(7);
            arrow->setFont(f);
            connect(arrow, &QPushButton::clicked, this, [this, k, dir] {
                int& o = session_->Offsets().offset[k];
                // Clamped at both ends: at 14 another up press leaves 14, and at -14 another down
                // press leaves -14. No label changes, so no refresh follows.
                o = std::clamp(o + dir, -14, 14);
                session_->PublishDisplaySettings();
            });
            updown->addWidget(arrow);
            offsetButtons_[k][i] = arrow;
        }
        bar->addLayout(updown);
    }
    auto* second = new QHBoxLayout;
    layout->addLayout(second);
    const char* leadNames[12] = {"D1", "D2", "D3", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"};
    for (int k = 0; k < 12; ++k) {
        auto* c = new QCheckBox(QString::fromLatin1(leadNames[k]), this);
        c->setObjectName(QStringLiteral("ck%1").arg(QString::fromLatin1(leadNames[k])));
        c->setChecked(leads_.shown[k]);
        connect(c, &QCheckBox::toggled, this, [this, k, c](bool on) {
            // Qt emits toggled(true) from this setChecked, which re-enters the handler and stores
            // shown[k] as true.
            if (leads_.threeLead && !on) {  // boxes cannot be cleared in 3-lead display
                c->setChecked(true);
                return;
            }
            leads_.shown[k] = on;
            session_->PublishDisplaySettings();
            update();
        });
        second->addWidget(c);
        shown_[k] = c;
    }
    // Each button starts in the given checked state, and its handler receives the new state from
    // toggled. The lambda holds the local layout by reference, so it is used only inside this
    // function.
    auto toggle = [&](const char* name, const QString& text, bool on, auto handler) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setCheckable(true);
        b->setChecked(on);
        connect(b, &QPushButton::toggled, this, handler);
        second->addWidget(b);
        return b;
    };
    toggle("sbtRede", texts.Text(241), leads_.filters.mains, [this](bool on) {
        session_->Controls().SetMainsFilter(on);
        session_->PublishDisplaySettings();
    });
    // Judged on the last measured rate, not on the meter (which reads 0 once
    // beats have been missing for 4 s).
    baseline_ = toggle("sbtBase", texts.Text(242), leads_.baselineDown, [this](bool on) {
        // The session may hold the baseline filter back by the rate rule, so RefreshControls
        // writes back its checked and enabled state.
        session_->Controls().SetBaselineButton(on, session_->LastMeasuredHeartRate());
        session_->PublishDisplaySettings();
        RefreshControls();
    });
    toggle("sbtMusc", texts.Text(243), leads_.filters.muscle, [this](bool on) {
        session_->Controls().SetMuscleFilter(on);
        session_->PublishDisplaySettings();
    });
    auto* zero = new QPushButton(QStringLiteral("O"), this);
    zero->setObjectName(QStringLiteral("sbtZero"));
    connect(zero, &QPushButton::clicked, this, [this] { session_->Controls().PressZero(); });
    second->addWidget(zero);
    auto* cal = new QPushButton(QStringLiteral("Q"), this);
    cal->setObjectName(QStringLiteral("sbtCalibra"));
    connect(cal, &QPushButton::clicked, this, [this] { session_->Controls().PressCalibrate(); });
    second->addWidget(cal);
    freeze_ = toggle("sbtCongela", texts.Text(232), false, [this](bool on) {
        if (on) {
            // The side beat panels keep what they show now.
            std::memcpy(frozenSamples_, session_->BeatSamples(), sizeof frozenSamples_);
            std::memcpy(frozenValues_, session_->BeatValues(), sizeof frozenValues_);
            frozenHaveBeats_ = session_->HaveBeats();
            frozenHaveValues_ = session_->HaveBeatValues();
        }
        // The snapshot is taken before SetFreeze so that the first frozen paint already finds it;
        // update repaints the whole window on both edges.
        session_->SetFreeze(on);
        update();
    });
    leadCount_ = new QComboBox(this);
    leadCount_->setObjectName(QStringLiteral("cbDerivacoes"));
    // Item 0 selects the 3-lead display and item 1 the 13-lead one.
    leadCount_->addItems({QStringLiteral(" 3"), QStringLiteral("13")});
    connect(leadCount_, &QComboBox::activated, this, [this](int index) {
        // activated fires only on a user choice, so the setCurrentIndex in RefreshControls does
        // not lead back here.
        session_->Controls().SetLeadMode(index == 0, true);
        session_->PublishDisplaySettings();
        // The display restarts for the new layout before the controls are relabelled.
        display_->Start();
        RefreshControls();
    });
    second->addWidget(leadCount_);
    rateLead_ = new QComboBox(this);
    rateLead_->setObjectName(QStringLiteral("cbFrequencimetro"));
    connect(rateLead_, &QComboBox::activated, this, [this](int index) {
        // The index goes straight to the session, whose rate item list RefreshControls loads into
        // this box in the same order.
        session_->Controls().ChooseRateItem(index);
        session_->PublishDisplaySettings();
    });
    second->addWidget(rateLead_);
    second->addStretch(1);
    RefreshControls();
}

// Names, enabled states and lists follow the lead state at once.
void TfrmExame::RefreshControls() {
    const bool three = leads_.threeLead;
    const int deriv13 = session_->Controls().Deriv13();
    for (int p = 0; p < kLeadPositions; ++p) {
        // In 3-lead mode only the positions drawn there and the thirteenth keep a label and an
        // enabled button, and the rest go blank and disabled. In 13-lead mode every position is
        // usable.
        const bool usable = !three || ShownInThreeLeadMode(p) || p == kThirteenthPosition;
        const QString name = QString::fromStdString(LeadName(p, three, deriv13)).trimmed();
        sensitivity_[p]->setText(usable ? name + QLatin1Char(' ') + SensitivityLabel(leads_.sensitivity[p])
                                        : QString());
        sensitivity_[p]->setEnabled(usable);
        // In 13-lead mode the offset arrows work on every position, but in 3-lead mode only on
        // position 0.
        for (QPushButton* arrow : offsetButtons_[p]) arrow->setEnabled(!three || p == 0);
    }
    for (int k = 0; k < 12; ++k) {
        // Blocking signals keeps the box handlers from publishing or reverting while the state is
        // written back; in 3-lead mode every box shows ticked.
        const QSignalBlocker block(shown_[k]);
        shown_[k]->setChecked(three || leads_.shown[k]);
    }
    {
        const QSignalBlocker block(baseline_);
        baseline_->setChecked(leads_.baselineDown);
        // Down but disabled while the rate rule holds the filter back.
        baseline_->setEnabled(leads_.baselineEnabled);
    }
    // setCurrentIndex does not emit activated, so no blocker is needed here.
    leadCount_->setCurrentIndex(three ? 0 : 1);
    const QSignalBlocker block(rateLead_);
    // The rate list is rebuilt from the session with its signals blocked, then reselected at the
    // session's index.
    rateLead_->clear();
    for (const std::string& item : session_->Controls().RateItems()) rateLead_->addItem(QString::fromStdString(item));
    rateLead_->setCurrentIndex(session_->Controls().RateItemIndex());
}

void TfrmExame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Monitoring starts at the first show, and again at a show after a close, because
    // StopMonitoring clears started_.
    if (!started_) StartMonitoring();
}

void TfrmExame::closeEvent(QCloseEvent* event) {
    StopMonitoring();
    event->accept();
}

void TfrmExame::StartMonitoring() {
    // started_ is set before the timers start so that the first tick re-arms itself; the controls
    // are refreshed after Start so they match the started session.
    started_ = true;
    session_->Start();
    RefreshControls();
    timer_->start(100);
    repaint_->start(16);
    // The callback runs once the session and both timers are going.
    if (onMonitoringStarted) onMonitoringStarted();
}

void TfrmExame::StopMonitoring() {
    if (!started_) return;
    started_ = false;
    // Both timers stop before the callback and the session's Stop, so no later tick or repaint
    // timeout reaches a stopped session.
    timer_->stop();
    repaint_->stop();
    if (onMonitoringStopping) onMonitoringStopping();
    session_->Stop();
}

void TfrmExame::Tick() {
    // The slot is read before Tick advances the session.
    const int slot = session_->NextSlot();
    const bool baselineEnabled = leads_.baselineEnabled;
    session_->Tick();
    // The controls are refreshed only when the tick changed the baseline button's enabled state,
    // which keeps a full refresh out of most ticks.
    if (leads_.baselineEnabled != baselineEnabled) RefreshControls();
    // The meter, electrodes and beat panels are repainted; the traces only
    // where they changed.
    const double s = Scale();
    // The left column holds the meter and the electrodes. At scale 1.2, for example, its width is
    // 92 x 1.2 = 110 pixels, over the full window height.
    update(QRect(0, 0, static_cast<int>((kLeftX - 1) * s), height()));
    // From slot 24 on, the whole window is repainted, beat panels included.
    if (slot >= 24) update();
}

double TfrmExame::Scale() const {
    // The controls take the window height from 4 pixels above the first sensitivity button
    // downward; before the buttons exist that height is 0.
    const int controlsHeight = height() - (sensitivity_[0] ? sensitivity_[0]->geometry().top() - 4 : height());
    // For example, a 1364 x 724 window with the button top at 694 leaves 690 rows, so the scale is
    // min(1364/1020, 690/690) = 1.0.
    return std::min(static_cast<double>(width()) / kCanvasWidth,
                    static_cast<double>(height() - controlsHeight) / kCanvasHeight);
}

void TfrmExame::RepaintChanged() {
    const LiveDisplay::Changed changed = display_->CopyChanged(front_);
    const double s = Scale();
    auto area = [s](const QRect& r, int x, int y) {
        if (r.isEmpty()) return QRect();
        // Picture coordinates are moved to the panel's place, scaled directly and grown by a pixel
        // for rounding.
        return QRectF((r.x() + x) * s, (r.y() + y) * s, r.width() * s, r.height() * s).toAlignedRect().adjusted(-1, -1, 1, 1);
    };
    QRegion region;
    // Frozen sweep panels are not repainted; the strip always is.
    if (!session_->Frozen()) {
        region += area(changed.left, kLeftX, kPanelY);
        if (!front_.threeLead) region += area(changed.right, kRightX, kPanelY);
    }
    region += area(changed.strip, kStripX, kStripY);
    // repaint draws at once rather than queuing, so the new columns appear within this 16 ms
    // period.
    if (!region.isEmpty()) repaint(region);
}

void TfrmExame::PaintBeats(QPainter& p, int panel, int x, int y, int height) {
    const DisplayColours colours = DisplayColours::ForCorMonit(context_.corMonit);
    // The panel's background and grid, made once per height.
    QImage& background = beatBackground_[panel == 2 ? 1 : 0];
    // Index 0 is shared by both side panels and index 1 is used by the lower panel; the first
    // height used fixes the image.
    if (background.isNull()) {
        background = QImage(kBeatWidth, height, QImage::Format_RGB32);
        background.fill(colours.background);
        for (int c = 0; c < kBeatWidth; ++c) DrawGridColumn(background, c, height, kGridColour);
    }
    p.drawImage(x, y, background);

    // Only the side panels use the freeze snapshot.
    const bool frozenSide = session_->Frozen() && panel != 2;
    const bool haveBeats = frozenSide ? frozenHaveBeats_ : session_->HaveBeats();
    const bool haveValues = frozenSide ? frozenHaveValues_ : session_->HaveBeatValues();
    const auto& samples = frozenSide ? frozenSamples_ : session_->BeatSamples();
    const auto& values = frozenSide ? frozenValues_ : session_->BeatValues();
    if (!haveBeats) return;
    const bool three = leads_.threeLead;
    std::vector<int> channels;
    // Channel 0 goes in the lower panel. The side panels take 1-3 (3-lead, left only), or 1-6 and
    // 7-12, each filtered by its box.
    if (panel == 2)
        channels = {0};
    else if (three)
        channels = panel == 0 ? std::vector<int>{1, 2, 3} : std::vector<int>{};
    else
        for (int c = panel == 0 ? 1 : 7; c <= (panel == 0 ? 6 : 12); ++c)
            if (leads_.shown[c - 1]) channels.push_back(c);
    // Segments join sample s-1 to s, so the window must start at 1 or more.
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
            // For example, base 200 puts the text 32 units into the panel; low bases clamp to 0
            // and high ones to height-24.
            const int ty = y + std::clamp(base - 128 - 40, 0, height - 24);
            // Stored in tenths, so 15 prints as D+1.5.
            p.drawText(x + 60, ty + 10, QString::asprintf("D%+4.1f", values[measured][0] * 0.1));
            p.drawText(x + 60, ty + 21, QString::asprintf("I%+4.1f", values[measured][1] * 0.1));
        }
    }
}

void TfrmExame::Measure() {
    const std::int64_t readNs = display_->LastBlockReadNs();
    // Each block is timed once, at the first paint after its read; a zero read time is skipped.
    if (readNs == 0 || readNs == measuredReadNs_) return;
    measuredReadNs_ = readNs;
    const std::int64_t nowNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // Latencies are kept only up to the reserved capacity and are never cleared, so reports
    // summarise every kept sample.
    if (latenciesMs_.size() < latenciesMs_.capacity()) latenciesMs_.push_back((nowNs - readNs) / 1e6);
    const std::int64_t nowMs = nowNs / 1000000;
    if (lastReportMs_ == 0) lastReportMs_ = nowMs;
    // A report goes out at most once a minute, with the first minute counted from the first timed
    // block.
    if (nowMs - lastReportMs_ < 60000 || latenciesMs_.empty()) return;
    lastReportMs_ = nowMs;
    std::vector<double> sorted = latenciesMs_;
    std::sort(sorted.begin(), sorted.end());
    const LinkCounters& counters = context_.monitor.connection.Counters();
    // With 100 samples the median is index 50 and the 99th percentile index 99.
    qInfo("monitor latency over %zu blocks: median %.1f ms, 99th percentile %.1f ms; frames %llu, ring overruns %llu, "
          "gap frames %llu, recoveries %d",
          sorted.size(), sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100],
          static_cast<unsigned long long>(session_->Thread().FramesHandled()),
          static_cast<unsigned long long>(counters.framesOverrun.load()),
          static_cast<unsigned long long>(counters.gapFrames.load()), counters.recoveries.load());
}

void TfrmExame::paintEvent(QPaintEvent* event) {
    if (measure_) Measure();
    QPainter p(this);
    // The clip keeps the fill and the pictures inside the asked region.
    p.setClipRegion(event->region());
    // Only the event's bounding rectangle is filled, and the clip narrows that fill to the region
    // before the pictures go over it.
    p.fillRect(event->rect(), kButtonFace);
    // From here on, drawing is in design units.
    p.scale(Scale(), Scale());
    // Before the repaint timer's first copy, this copy gives the first paint its pictures.
    if (front_.left.isNull()) display_->CopyChanged(front_);
    const bool three = front_.threeLead;
    // Only what the repaint asked for is drawn.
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
    // The meter and the electrodes live in the left column, so a repaint that misses it ends here.
    if (!wanted(0, 0, kLeftX - 1, kCanvasHeight)) return;

    // Heart-rate meter: lime on black; in an exercise test yellow with red
    // text from the submaximal rate and red with white text from the maximal.
    const int hr = session_->HeartRateShown();
    const auto [meterBack, meterText] = HeartRateMeterColours(hr, context_.exam.examKind.load(),
                                                              context_.exam.fcSubmaxima.load(),
                                                              context_.exam.fcMaxima.load());
    // The meter box is 86 x 60 at the column's top, with its label in the 14 rows below.
    p.fillRect(3, kPanelY, 86, 60, meterBack);
    QFont big = p.font();
    big.setPixelSize(34);
    big.setBold(true);
    p.setFont(big);
    p.setPen(meterText);
    // %3d pads the rate to three characters so one- and two-digit rates keep the same width.
    p.drawText(QRect(3, kPanelY, 86, 60), Qt::AlignCenter, QString::asprintf("%3d", hr));
    QFont label = p.font();
    label.setPixelSize(11);
    label.setBold(false);
    p.setFont(label);
    p.setPen(Qt::black);
    p.drawText(QRect(3, kPanelY + 62, 86, 14), Qt::AlignCenter, context_.monitor.texts.Text(229));

    // Electrode picture.
    const LeadOffView& off = session_->LeadOff();
    const int ex = 3, ey = 120;
    for (int i = 0; i < 10; ++i) {
        // Two columns of five at a 44 by 26 pitch, each box 40 x 22, so electrode 3 sits at (47,
        // 146).
        const QRect r(ex + (i % 2) * 44, ey + (i / 2) * 26, 40, 22);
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
        QFont bold = label;
        bold.setBold(true);
        p.setFont(bold);
        // The notice starts 134 units below the first row, just under the five rows, which end at
        // ey+126.
        p.drawText(QRect(0, ey + 134, 92, 40), Qt::AlignCenter | Qt::TextWordWrap, context_.monitor.texts.Text(250));
    }
}

}  // namespace zorv
