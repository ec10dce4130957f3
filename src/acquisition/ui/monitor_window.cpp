#include "acquisition/ui/monitor_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "acquisition/link_settings.h"
#include "app/workstation.h"
#include "common/clock.h"
#include "common/ui_text.h"
#include "link/connection.h"

namespace zorv {
namespace {

constexpr int kCanvasWidth = 1020, kCanvasHeight = 690;
constexpr int kLeftX = 93, kRightX = 604, kPanelY = 21, kStripX = 3, kStripY = 527;
const QColor kButtonFace(0xD4, 0xD0, 0xC8);

QString SensitivityLabel(const SensitivityText& s) { return QString::fromLatin1(s.data(), 3).trimmed(); }

}  // namespace

TfrmExame::TfrmExame(Workstation& ws, AmplifierConnection& connection, LinkSettings& settings, QWidget* parent)
    : QWidget(parent), ws_(ws), connection_(connection), settings_(settings) {
    setObjectName(QStringLiteral("frmExame"));
    setWindowTitle(QStringLiteral("ZORV88"));
    display_ = std::make_unique<LiveDisplay>(ws_.leads, offsets_, ws_.config.CorMonit);
    controls_ =
        std::make_unique<LeadControls>(ws_.leads, ws_.protocol, ws_.services.errors, ws_.texts, ws_.services.clock);
    controls_->SetDeriv13(ws_.config.Deriv13);
    monitor_ =
        std::make_unique<TMonThread>(connection_, recording_, *display_, ws_.leads, flags_, ws_.services.sleeper);
    BuildControls();
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("tmrExame"));
    connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
    // New columns are painted within a frame of the screen: the acquisition
    // thread only raises a flag, this timer turns it into a repaint.
    repaint_ = new QTimer(this);
    repaint_->setTimerType(Qt::PreciseTimer);
    connect(repaint_, &QTimer::timeout, this, [this] {
        if (display_->TakePresented()) repaint();
    });
    measure_ = qEnvironmentVariableIsSet("ZORV88_MEASURE");
    latenciesMs_.reserve(100000);
    resize(1364, 724);
}

TfrmExame::~TfrmExame() { StopMonitoring(); }

void TfrmExame::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* bar = new QHBoxLayout;
    layout->addLayout(bar);
    const bool three = ws_.leads.threeLead;
    for (int k = 0; k < kLeadPositions; ++k) {
        auto* b = new QPushButton(this);
        b->setObjectName(QStringLiteral("sbtSens%1").arg(k));
        b->setFixedWidth(62);
        const QString name = QString::fromStdString(LeadName(k, three, ws_.config.Deriv13)).trimmed();
        b->setText(name + QLatin1Char(' ') + SensitivityLabel(ws_.leads.sensitivity[k]));
        connect(b, &QPushButton::clicked, this, [this, k] {
            controls_->PressSensitivity(k);
            for (int p = 0; p < kLeadPositions; ++p) {
                const QString n =
                    QString::fromStdString(LeadName(p, ws_.leads.threeLead, ws_.config.Deriv13)).trimmed();
                sensitivity_[p]->setText(n + QLatin1Char(' ') + SensitivityLabel(ws_.leads.sensitivity[p]));
            }
        });
        bar->addWidget(b);
        sensitivity_[k] = b;
        // The trace's offset: up and down, -14..14, 4 pixels a step.
        auto* updown = new QVBoxLayout;
        updown->setSpacing(0);
        for (int dir : {+1, -1}) {
            auto* arrow = new QPushButton(dir > 0 ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC"), this);
            arrow->setObjectName(
                QStringLiteral("sbtOffset%1%2").arg(dir > 0 ? QStringLiteral("Up") : QStringLiteral("Down")).arg(k));
            arrow->setFixedSize(16, 12);
            QFont f = arrow->font();
            f.setPixelSize(7);
            arrow->setFont(f);
            connect(arrow, &QPushButton::clicked, this,
                    [this, k, dir] { offsets_.offset[k] = std::clamp(offsets_.offset[k] + dir, -14, 14); });
            updown->addWidget(arrow);
        }
        bar->addLayout(updown);
    }
    auto* second = new QHBoxLayout;
    layout->addLayout(second);
    const char* leadNames[12] = {"D1", "D2", "D3", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"};
    for (int k = 0; k < 12; ++k) {
        auto* c = new QCheckBox(QString::fromLatin1(leadNames[k]), this);
        c->setObjectName(QStringLiteral("ck%1").arg(QString::fromLatin1(leadNames[k])));
        c->setChecked(ws_.leads.shown[k]);
        connect(c, &QCheckBox::toggled, this, [this, k, c](bool on) {
            if (ws_.leads.threeLead && !on) {  // boxes cannot be cleared in 3-lead display
                c->setChecked(true);
                return;
            }
            ws_.leads.shown[k] = on;
        });
        second->addWidget(c);
        shown_[k] = c;
    }
    auto toggle = [&](const char* name, const QString& text, bool on, auto handler) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setCheckable(true);
        b->setChecked(on);
        connect(b, &QPushButton::toggled, this, handler);
        second->addWidget(b);
        return b;
    };
    toggle("sbtRede", ws_.texts.Text(241), ws_.leads.filters.mains, [this](bool on) { controls_->SetMainsFilter(on); });
    toggle("sbtBase", ws_.texts.Text(242), ws_.leads.filters.baseline,
           [this](bool on) { controls_->SetBaselineButton(on, heartRateShown_); });
    toggle("sbtMusc", ws_.texts.Text(243), ws_.leads.filters.muscle,
           [this](bool on) { controls_->SetMuscleFilter(on); });
    auto* zero = new QPushButton(QStringLiteral("O"), this);
    zero->setObjectName(QStringLiteral("sbtZero"));
    connect(zero, &QPushButton::clicked, this, [this] { controls_->PressZero(); });
    second->addWidget(zero);
    auto* cal = new QPushButton(QStringLiteral("Q"), this);
    cal->setObjectName(QStringLiteral("sbtCalibra"));
    connect(cal, &QPushButton::clicked, this, [this] { controls_->PressCalibrate(); });
    second->addWidget(cal);
    freeze_ = toggle("sbtCongela", ws_.texts.Text(232), false, [this](bool on) { flags_.freeze = on; });
    leadCount_ = new QComboBox(this);
    leadCount_->setObjectName(QStringLiteral("cbDerivacoes"));
    leadCount_->addItems({QStringLiteral(" 3"), QStringLiteral("13")});
    leadCount_->setCurrentIndex(ws_.leads.threeLead ? 0 : 1);
    connect(leadCount_, &QComboBox::activated, this, [this](int index) {
        controls_->SetLeadMode(index == 0, true);
        rateLead_->clear();
        for (const std::string& item : controls_->RateItems()) rateLead_->addItem(QString::fromStdString(item));
        rateLead_->setCurrentIndex(controls_->RateItemIndex());
        display_->Start();
    });
    second->addWidget(leadCount_);
    rateLead_ = new QComboBox(this);
    rateLead_->setObjectName(QStringLiteral("cbFrequencimetro"));
    for (const std::string& item : controls_->RateItems()) rateLead_->addItem(QString::fromStdString(item));
    rateLead_->setCurrentIndex(controls_->RateItemIndex());
    connect(rateLead_, &QComboBox::activated, this, [this](int index) { controls_->ChooseRateItem(index); });
    second->addWidget(rateLead_);
    second->addStretch(1);
}

void TfrmExame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!started_) StartMonitoring();
}

void TfrmExame::closeEvent(QCloseEvent* event) {
    StopMonitoring();
    event->accept();
}

void TfrmExame::StartMonitoring() {
    started_ = true;
    settings_.SetConfiguration(ws_.config.CriterioY, ws_.config.Deriv13);
    settings_.InitialSettings();
    controls_->OnExamActivate();
    ws_.protocol.Zero(false);
    ws_.protocol.StartAcquisition();
    recording_.Open(ws_.paths.WorkingSet());
    ws_.link.failureReported = true;
    flags_.windowActive = true;
    flags_.windowClosing = false;
    monitor_->Start();
    timer_->start(100);
    repaint_->start(8);
}

void TfrmExame::StopMonitoring() {
    if (!started_) return;
    started_ = false;
    timer_->stop();
    repaint_->stop();
    flags_.windowClosing = true;
    flags_.windowActive = false;
    monitor_->Join();
    ws_.protocol.StopAcquisition();
    recording_.Close();
}

void TfrmExame::Tick() {
    const int t = tick_;
    if (t % 2 == 0 && t <= 22) {
        const int hr = ws_.protocol.CurrentHeartRate();
        const std::int64_t now = ws_.services.clock.NowMs();
        if (hr == 0) {
            if (heartRateShown_ != 0 && now - heartRateSeenMs_ > 4000) heartRateShown_ = 0;
        } else {
            heartRateSeenMs_ = now;
            heartRateShown_ = hr;
            controls_->OnHeartRate(hr);
        }
        controls_->Tick(t);
        leadOff_ = EvaluateLeadOff(static_cast<std::uint16_t>(ws_.protocol.CurrentStatusWord()), ws_.leads.threeLead,
                                   ws_.leads.shown);
    }
    if (t == 1 || t == 13) connection_.LinkSupervisor();
    if (t == 23) ws_.protocol.RequestSummaries();
    if (t == 24 && ws_.protocol.FetchSummarySamples(beatSamples_)) haveBeats_ = true;
    if (t == 25 && ws_.protocol.FetchSummaryValues(beatValues_)) haveValues_ = true;
    tick_ = (t + 1) % 26;
    update();
}

void TfrmExame::PaintBeats(QPainter& p, int panel, int x, int y, int height) {
    p.fillRect(x, y, 100, height, ws_.config.CorMonit == 0 ? QColor(0, 0, 0x80) : QColor(1, 1, 1));
    if (!haveBeats_) return;
    const bool three = ws_.leads.threeLead;
    std::vector<int> channels;
    if (panel == 2)
        channels = {0};
    else if (three)
        channels = panel == 0 ? std::vector<int>{1, 2, 8} : std::vector<int>{};
    else
        for (int c = panel == 0 ? 1 : 7; c <= (panel == 0 ? 6 : 12); ++c) channels.push_back(c);
    const auto [first, last] = BeatWindow(heartRateShown_);
    const DisplayColours colours = DisplayColours::ForCorMonit(ws_.config.CorMonit);
    QFont small = p.font();
    small.setPixelSize(9);
    p.setFont(small);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const int c = channels[i];
        const int drawnAs = three && panel == 0 ? static_cast<int>(i) + 1 : c;  // 3-lead rows: 1, 2, 3
        const int base = BaseRow(drawnAs, three);
        const int offset = three ? 0 : offsets_.offset[c == 0 ? kThirteenthPosition : c - 1];
        p.setPen(colours.channel[c]);
        for (int s = first; s <= last; ++s) {
            const int y0 = ValueRow(beatSamples_[c][s - 1], base, offset, height);
            const int y1 = ValueRow(beatSamples_[c][s], base, offset, height);
            p.drawLine(x + s + 10, y + y0, x + s + 10, y + y1);
        }
        if (haveValues_) {
            const int ty = y + std::clamp(base - 128 - 40, 0, height - 24);
            p.drawText(x + 60, ty + 10, QString::asprintf("D%+4.1f", beatValues_[c][0] * 0.1));
            p.drawText(x + 60, ty + 21, QString::asprintf("I%+4.1f", beatValues_[c][1] * 0.1));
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
    qInfo("monitor latency over %zu blocks: median %.1f ms, 99th percentile %.1f ms; frames %llu, ring overruns %llu",
          sorted.size(), sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100],
          static_cast<unsigned long long>(monitor_->FramesHandled()),
          static_cast<unsigned long long>(connection_.Counters().framesOverrun.load()));
}

void TfrmExame::paintEvent(QPaintEvent*) {
    if (measure_) Measure();
    QPainter p(this);
    p.fillRect(rect(), kButtonFace);
    const int controlsHeight = height() - (sensitivity_[0] ? sensitivity_[0]->geometry().top() - 4 : height());
    const double scale = std::min(static_cast<double>(width()) / kCanvasWidth,
                                  static_cast<double>(height() - controlsHeight) / kCanvasHeight);
    p.scale(scale, scale);
    const bool three = ws_.leads.threeLead;
    p.drawImage(kLeftX, kPanelY, display_->LeftPanel());
    if (!three) p.drawImage(kRightX, kPanelY, display_->RightPanel());
    p.drawImage(kStripX, kStripY, display_->Strip());
    PaintBeats(p, 0, three ? kLeftX + kWidePanelWidth : kLeftX + kPanelWidth, kPanelY, kPanelHeight);
    if (!three) PaintBeats(p, 1, kRightX + kPanelWidth, kPanelY, kPanelHeight);
    PaintBeats(p, 2, kStripX + kStripWidth + 3, kStripY, 150);

    // Heart-rate meter.
    // Lime on black; in an exercise test yellow with red text from the
    // submaximal rate and red with white text from the maximal one.
    const auto [meterBack, meterText] = HeartRateMeterColours(heartRateShown_, ws_.exam.examKind.load(),
                                                              ws_.exam.fcSubmaxima.load(), ws_.exam.fcMaxima.load());
    p.fillRect(3, kPanelY, 86, 60, meterBack);
    QFont big = p.font();
    big.setPixelSize(34);
    big.setBold(true);
    p.setFont(big);
    p.setPen(meterText);
    p.drawText(QRect(3, kPanelY, 86, 60), Qt::AlignCenter, QString::asprintf("%3d", heartRateShown_));
    QFont label = p.font();
    label.setPixelSize(11);
    label.setBold(false);
    p.setFont(label);
    p.setPen(Qt::black);
    p.drawText(QRect(3, kPanelY + 62, 86, 14), Qt::AlignCenter, ws_.texts.Text(229));

    // Electrode picture.
    const int ex = 3, ey = 120;
    for (int i = 0; i < 10; ++i) {
        const QRect r(ex + (i % 2) * 44, ey + (i / 2) * 26, 40, 22);
        const ElectrodeColour c = leadOff_.colours[i];
        p.fillRect(r, c == ElectrodeColour::Off  ? QColor(Qt::yellow)
                      : c == ElectrodeColour::On ? QColor(Qt::white)
                                                 : kButtonFace);
        p.setPen(Qt::black);
        p.drawRect(r);
        p.drawText(r, Qt::AlignCenter, QString::fromLatin1(kElectrodeNames[i]));
    }
    if (leadOff_.notice) {
        p.setPen(Qt::red);
        QFont bold = label;
        bold.setBold(true);
        p.setFont(bold);
        p.drawText(QRect(0, ey + 134, 92, 40), Qt::AlignCenter | Qt::TextWordWrap, ws_.texts.Text(250));
    }
}

}  // namespace zorv
