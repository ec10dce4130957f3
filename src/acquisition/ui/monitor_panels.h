#pragma once
// The live monitor's panels as the exam window draws them, in design units
// of a 1366 x 768 screen: the two sweep panels and the lower strip (drawn
// by the acquisition thread into a LiveDisplay), the averaged-beat panels
// beside them with their ST values (kept as they were while the display is
// frozen), the heart-rate meter and the electrode picture. The window that
// places them gives its design-to-screen transform; the panels say which
// parts of it changed and paint what a repaint asks for.
//
// Thread contract: window thread (the LiveDisplay is the hand-off from the
// acquisition thread).

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QTransform>
#include <cstdint>
#include <vector>

#include "acquisition/live_display.h"
#include "acquisition/monitor_session.h"

class QPainter;

namespace zorv {

struct LiveExamStatus;

// The canvas: panel positions of the live display, drawn kCanvasDy design
// units down to leave room for the window's header strip.
namespace monitor_canvas {
constexpr int kCanvasDy = 9;
constexpr int kHeaderHeight = 30;
constexpr int kLeftX = 93, kRightX = 604, kPanelY = 21, kStripX = 3, kStripY = 527;
constexpr int kBeatWidth = 100, kLowerBeatHeight = 150;
inline const QRect kMeterRect(704, 540, 210, 124);
inline const QColor kButtonFace(0xD4, 0xD0, 0xC8);
}  // namespace monitor_canvas

class MonitorPanels {
  public:
    // `exam`: exam kind and predicted rates for the meter's colours;
    // `measure`: latency from a block's read to its first paint is logged
    // every minute (ZORV88_MEASURE).
    MonitorPanels(MonitorSession& session, LiveDisplay& display, const MonitorContext& context,
                  const LiveExamStatus& exam, int corMonit, bool measure);

    // Paints the panels inside `region` (window pixels), `design` mapping
    // design units to the window.
    void Paint(QPainter& p, const QRegion& region, const QTransform& design);
    // Window area the panels' pictures cover completely (the background
    // need not be filled under them).
    QRegion OpaqueArea(const QTransform& design) const;
    // Window areas the acquisition thread changed since the last call (the
    // sweep panels only while not frozen, and the strip).
    QRegion TakeChanged(const QTransform& design);
    // Window areas to repaint at a tick: the meter and the electrode column,
    // each only when what it shows differs from what was last painted there
    // (text layout is the dearest part of a repaint; the rate and the
    // electrodes change a few times a minute).
    std::vector<QRect> TickAreas(const QTransform& design) const;
    // Follows the display's freeze: the side beat panels keep what they
    // show when it starts. True when the freeze changed since the last call.
    bool FollowFreeze();

  private:
    void PaintBeats(QPainter& p, int panel, int x, int y, int height);
    void PaintMeter(QPainter& p);
    void PaintElectrodes(QPainter& p);
    void Measure();

    MonitorSession& session_;
    LiveDisplay& display_;
    const MonitorContext& context_;
    const LiveExamStatus& exam_;
    const int corMonit_;
    LiveDisplay::Front front_;
    QImage beatBackground_[2];  // side panels, lower panel
    // Frozen beats: what the side panels show while "Congela" is down.
    std::uint8_t frozenSamples_[13][80] = {};
    std::int16_t frozenValues_[13][3] = {};
    bool frozenHaveBeats_ = false, frozenHaveValues_ = false;
    bool frozenShown_ = false;  // the freeze as the panels show it
    // What the meter and the electrode picture last painted.
    struct MeterView {
        int heartRate = -1;
        QColor back, text;
        bool operator==(const MeterView&) const = default;
    };
    MeterView MeterNow() const;
    MeterView paintedMeter_;
    LeadOffView paintedLeadOff_;
    bool paintedElectrodes_ = false;
    // Latency from a block's read to its first paint, when ZORV88_MEASURE is set.
    bool measure_ = false;
    std::int64_t measuredReadNs_ = 0;
    std::vector<double> latenciesMs_;
    std::int64_t lastReportMs_ = 0;
};

}  // namespace zorv
