#pragma once
// The monitor of the exam window (TfrmExame): the live sweep panels and
// lower strip drawn by the acquisition thread, the averaged-beat panels with
// their ST values, the heart-rate meter, the electrode picture, and the
// display controls (sensitivities, offsets, lead boxes, filters, zero,
// calibration, freeze, lead count, heart-rate lead). The live link, its
// 26-slot timer cycle and the acquisition thread are a MonitorSession; this
// window binds buttons to it and paints.

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "acquisition/live_display.h"
#include "acquisition/monitor_session.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QTimer;

namespace zorv {

struct LiveExamStatus;

// What the exam window needs beyond its live link.
struct ExamWindowContext {
    MonitorContext monitor;
    const LiveExamStatus& exam;  // exam kind and predicted rates for the meter
    int corMonit = 0;            // 0 colour, otherwise monochrome
};

class TfrmExame final : public QWidget {
  public:
    explicit TfrmExame(const ExamWindowContext& context, QWidget* parent = nullptr);
    ~TfrmExame() override;

    // One tick of the exam timer; the timer calls it every 100 ms.
    void Tick();
    int HeartRateShown() const { return session_->HeartRateShown(); }
    const LeadOffView& LeadOff() const { return session_->LeadOff(); }
    LiveDisplay& Display() { return *display_; }
    MonitorSession& Session() { return *session_; }

    // Hooks for the remote monitor: called once the live link has started,
    // and when the window closes before the link stops.
    std::function<void()> onMonitoringStarted;
    std::function<void()> onMonitoringStopping;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void BuildControls();
    void RefreshControls();
    void StartMonitoring();
    void StopMonitoring();
    void RepaintChanged();
    void PaintBeats(QPainter& p, int panel, int x, int y, int height);
    double Scale() const;
    void Measure();

    ExamWindowContext context_;
    LeadDisplayState& leads_;
    std::unique_ptr<LiveDisplay> display_;
    std::unique_ptr<MonitorSession> session_;
    LiveDisplay::Front front_;
    QTimer* timer_ = nullptr;
    QTimer* repaint_ = nullptr;
    bool started_ = false;
    // Latency from a block's read to its first paint, when ZORV88_MEASURE is set.
    bool measure_ = false;
    std::int64_t measuredReadNs_ = 0;
    std::vector<double> latenciesMs_;
    std::int64_t lastReportMs_ = 0;
    // Frozen beats: what the side panels show while "Congela" is down.
    std::uint8_t frozenSamples_[13][80] = {};
    std::int16_t frozenValues_[13][3] = {};
    bool frozenHaveBeats_ = false, frozenHaveValues_ = false;
    QImage beatBackground_[2];  // side panels, lower panel
    std::array<QPushButton*, kLeadPositions> sensitivity_{};
    std::array<std::array<QPushButton*, 2>, kLeadPositions> offsetButtons_{};
    std::array<QCheckBox*, 12> shown_{};
    QPushButton* baseline_ = nullptr;
    QPushButton* freeze_ = nullptr;
    QComboBox* leadCount_ = nullptr;
    QComboBox* rateLead_ = nullptr;
};

}  // namespace zorv
