#pragma once
// The monitor of the exam window (TfrmExame): the live sweep panels and
// lower strip drawn by the acquisition thread, the averaged-beat panels with
// their ST values, the heart-rate meter, the electrode picture, and the
// display controls (sensitivities, offsets, lead boxes, filters, zero,
// calibration, freeze, lead count, heart-rate lead). Its 100 ms timer runs
// the 26-tick cycle: link supervision at ticks 1 and 13, averaged beats at
// 23-25, heart rate, zero auto-off and lead-off at the even ticks.

#include <QWidget>
#include <array>
#include <memory>
#include <vector>

#include "acquisition/acquisition_thread.h"
#include "acquisition/lead_controls.h"
#include "acquisition/live_display.h"
#include "acquisition/recording.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace zorv {

class AmplifierConnection;
class ErrorDisplay;
class LinkSettings;
class UiTextTable;
class Workstation;

class TfrmExame final : public QWidget {
  public:
    TfrmExame(Workstation& ws, AmplifierConnection& connection, LinkSettings& settings, QWidget* parent = nullptr);
    ~TfrmExame() override;

    // One tick of the exam timer (0..25); the timer calls it every 100 ms.
    void Tick();
    int HeartRateShown() const { return heartRateShown_; }
    const LeadOffView& LeadOff() const { return leadOff_; }
    LiveDisplay& Display() { return *display_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void BuildControls();
    void StartMonitoring();
    void StopMonitoring();
    void PaintBeats(QPainter& p, int panel, int x, int y, int height);

    Workstation& ws_;
    AmplifierConnection& connection_;
    LinkSettings& settings_;
    TraceOffsets offsets_;
    std::unique_ptr<LiveDisplay> display_;
    std::unique_ptr<LeadControls> controls_;
    RecordingFiles recording_;
    MonitorFlags flags_;
    std::unique_ptr<TMonThread> monitor_;
    QTimer* timer_ = nullptr;
    QTimer* repaint_ = nullptr;
    // Latency from a block's read to its first paint, when ZORV88_MEASURE is set.
    bool measure_ = false;
    std::int64_t measuredReadNs_ = 0;
    std::vector<double> latenciesMs_;
    std::int64_t lastReportMs_ = 0;
    void Measure();
    int tick_ = 0;
    bool started_ = false;
    // Averaged beats and their values (window thread).
    std::uint8_t beatSamples_[13][80] = {};
    std::int16_t beatValues_[13][3] = {};
    bool haveBeats_ = false, haveValues_ = false;
    int heartRateShown_ = 0;
    std::int64_t heartRateSeenMs_ = 0;
    LeadOffView leadOff_;
    std::array<QPushButton*, kLeadPositions> sensitivity_{};
    std::array<QCheckBox*, 12> shown_{};
    QPushButton* freeze_ = nullptr;
    QComboBox* leadCount_ = nullptr;
    QComboBox* rateLead_ = nullptr;
};

}  // namespace zorv
