/*
 * Paints the live monitor's canvas for the exam window from a LiveDisplay front copy and from the
 * session's beat, rate and lead-off state. TakeChanged pulls newly drawn columns into front_ and
 * turns them into window regions. Paint then draws only the parts of the sweep pictures, beat
 * panels, meter and electrode column that the repaint region touches. The meter and the electrode
 * picture record what they last painted in full, so TickAreas asks for them again only when the
 * session's values differ. FollowFreeze snapshots the side beat panels when the freeze begins, and
 * Measure, when enabled, runs at the start of each Paint.
 */
#include "acquisition/ui/monitor_panels.h"

#include <QPainter>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "acquisition/leads.h"
#include "common/ui_text.h"
#include "link/beat_log.h"
#include "link/connection.h"

namespace zorv {

using namespace monitor_canvas;

MonitorPanels::MonitorPanels(MonitorSession& session, LiveDisplay& display, const MonitorContext& context,
                             const LiveExamStatus& exam, int corMonit, bool measure)
    : session_(session), display_(display), context_(context), exam_(exam), corMonit_(corMonit), measure_(measure) {
    // Measure appends only while size is below capacity, so this reserve caps the latency record
    // at the reserved capacity and the vector never reallocates while painting.
    latenciesMs_.reserve(100000);
}

QRegion MonitorPanels::TakeChanged(const QTransform& design) {
    // CopyChanged brings front_ up to date and gives the changed rectangle of each picture in that
    // picture's own coordinates; the panel offsets are added below.
    const LiveDisplay::Changed changed = display_.CopyChanged(front_);
    QTransform t = design;
    // Canvas units sit kCanvasDy below design units, so the shift goes in before the panel
    // offsets.
    t.translate(0, kCanvasDy);
    auto area = [&t](const QRect& r, int x, int y) {
        if (r.isEmpty()) return QRect();
        // With an identity design, a change at (10,0,4,100) in the left picture becomes
        // (103,30,4,100) after the offsets and the shift, then (102,29,6,102) once grown by a
        // pixel on each side for the rounding of scaled edges.
        return t.mapRect(QRectF(r.translated(x, y))).toAlignedRect().adjusted(-1, -1, 1, 1);
    };
    QRegion region;
    // While frozen, the sweep panels keep their picture, so their changes are not asked for; the
    // strip always is. In 3-lead mode the wide left picture takes the right panel's place, so the
    // right panel is skipped.
    if (!session_.Frozen()) {
        region += area(changed.left, kLeftX, kPanelY);
        if (!front_.threeLead) region += area(changed.right, kRightX, kPanelY);
    }
    region += area(changed.strip, kStripX, kStripY);
    return region;
}

MonitorPanels::MeterView MonitorPanels::MeterNow() const {
    // The number and the colours both come from HeartRateShown, and TickAreas compares the whole
    // MeterView against paintedMeter_.
    const int hr = session_.HeartRateShown();
    const auto [back, text] =
        HeartRateMeterColours(hr, exam_.examKind.load(), exam_.fcSubmaxima.load(), exam_.fcMaxima.load());
    return MeterView{hr, back, text};
}

QRegion MonitorPanels::OpaqueArea(const QTransform& design) const {
    QTransform t = design;
    t.translate(0, kCanvasDy);
    // Inside the pictures by a pixel, for the rounding of the scaled edges.
    auto inside = [&t](int x, int y, int w, int h) {
        return t.mapRect(QRectF(x, y, w, h)).toAlignedRect().adjusted(1, 1, -1, -1);
    };
    // A null left picture means no front has been copied yet, so nothing is reported as opaque.
    if (front_.left.isNull()) return QRegion();
    QRegion region;
    // In 3-lead mode the left picture is kWidePanelWidth wide and no right panel is drawn.
    region += inside(kLeftX, kPanelY, front_.threeLead ? kWidePanelWidth : kPanelWidth, kPanelHeight);
    if (!front_.threeLead) region += inside(kRightX, kPanelY, kPanelWidth, kPanelHeight);
    region += inside(kStripX, kStripY, kStripWidth, kStripHeight);
    return region;
}

std::vector<QRect> MonitorPanels::TickAreas(const QTransform& t) const {
    std::vector<QRect> areas;
    // The meter rectangle is in unshifted design units, the same ones Paint uses for it, and is
    // grown by two pixels for scaled edge rounding.
    if (!(MeterNow() == paintedMeter_)) areas.push_back(t.mapRect(QRectF(kMeterRect)).toAlignedRect().adjusted(-2, -2, 2, 2));
    // Until one full electrode paint has happened, or whenever the lead-off view differs, the left
    // column from under the header down to the strip's top is asked for.
    if (!paintedElectrodes_ || !(session_.LeadOff() == paintedLeadOff_))
        areas.push_back(
            t.mapRect(QRectF(0, kHeaderHeight, kLeftX - 1, kStripY + kCanvasDy - kHeaderHeight)).toAlignedRect());
    return areas;
}

bool MonitorPanels::FollowFreeze() {
    const bool frozen = session_.Frozen();
    // The snapshot is taken only on the edge into freeze; staying frozen keeps it, and after
    // unfreezing PaintBeats reads the session again.
    if (frozen && !frozenShown_) {
        // The side beat panels keep what they show now.
        std::memcpy(frozenSamples_, session_.BeatSamples(), sizeof frozenSamples_);
        std::memcpy(frozenValues_, session_.BeatValues(), sizeof frozenValues_);
        frozenHaveBeats_ = session_.HaveBeats();
        frozenHaveValues_ = session_.HaveBeatValues();
    }
    // Both edges are reported, so the caller can repaint the side panels when a freeze starts and
    // when it ends.
    const bool changed = frozen != frozenShown_;
    frozenShown_ = frozen;
    return changed;
}

void MonitorPanels::PaintBeats(QPainter& p, int panel, int x, int y, int height) {
    const DisplayColours colours = DisplayColours::ForCorMonit(corMonit_);
    // The panel's background and grid, made once per height.
    QImage& background = beatBackground_[panel == 2 ? 1 : 0];
    // Slot 0 serves both side panels and slot 1 the lower one. The image is never rebuilt, so each
    // slot must always be painted at the same height.
    if (background.isNull()) {
        background = QImage(kBeatWidth, height, QImage::Format_RGB32);
        background.fill(colours.background);
        for (int c = 0; c < kBeatWidth; ++c) DrawGridColumn(background, c, height, kGridColour);
    }
    p.drawImage(x, y, background);

    // The lower panel (2) never freezes; only the side panels read the snapshot.
    const bool frozenSide = session_.Frozen() && panel != 2;
    const bool haveBeats = frozenSide ? frozenHaveBeats_ : session_.HaveBeats();
    const bool haveValues = frozenSide ? frozenHaveValues_ : session_.HaveBeatValues();
    const auto& samples = frozenSide ? frozenSamples_ : session_.BeatSamples();
    const auto& values = frozenSide ? frozenValues_ : session_.BeatValues();
    if (!haveBeats) return;
    const LeadDisplayState& leads = context_.leads;
    const bool three = leads.threeLead;
    std::vector<int> channels;
    // Panel 2 draws channel 0. In 3-lead mode panel 0 draws channels 1-3 and panel 1 draws none.
    // Otherwise panel 0 covers channels 1-6 and panel 1 covers 7-12, each only if its box is
    // ticked (shown[c-1]).
    if (panel == 2)
        channels = {0};
    else if (three)
        channels = panel == 0 ? std::vector<int>{1, 2, 3} : std::vector<int>{};
    else
        for (int c = panel == 0 ? 1 : 7; c <= (panel == 0 ? 6 : 12); ++c)
            if (leads.shown[c - 1]) channels.push_back(c);
    // Each step below joins sample s-1 to s, so BeatWindow's first must be at least 1 and its last
    // below 80.
    const auto [first, last] = BeatWindow(session_.LastMeasuredHeartRate());
    QFont small = p.font();
    small.setPixelSize(9);
    p.setFont(small);
    for (const int c : channels) {
        const int base = BaseRow(c, three);
        // Channel 0 takes the thirteenth position's offset; 3-lead traces are drawn without one.
        const int offset = three ? 0 : session_.Offsets().offset[c == 0 ? kThirteenthPosition : c - 1];
        p.setPen(colours.channel[c]);
        for (int s = first; s <= last; ++s) {
            const int y0 = ValueRow(samples[c][s - 1], base, offset, height);
            const int y1 = ValueRow(samples[c][s], base, offset, height);
            // Each sample pair becomes a vertical segment in column s+10 of the panel, and these
            // join into a continuous trace one unit at a time.
            p.drawLine(x + s + 10, y + y0, x + s + 10, y + y1);
        }
        if (haveValues) {
            // In 3-lead mode the third trace's values are V2M's, measured on channel 8.
            const int measured = three && c == 3 ? 8 : c;
            // The text sits 168 rows above the trace's base row, held inside the panel: base 200
            // gives 32, base 100 gives 0, and anything past height-24 stops there so both lines
            // fit.
            const int ty = y + std::clamp(base - 128 - 40, 0, height - 24);
            // Stored values are tenths: 15 prints as D+1.5, -7 as I-0.7.
            p.drawText(x + 60, ty + 10, QString::asprintf("D%+4.1f", values[measured][0] * 0.1));
            p.drawText(x + 60, ty + 21, QString::asprintf("I%+4.1f", values[measured][1] * 0.1));
        }
    }
}

void MonitorPanels::Measure() {
    const std::int64_t readNs = display_.LastBlockReadNs();
    // A zero read time, or the same block as the last one, adds nothing, so each block is timed
    // once, at its first paint.
    if (readNs == 0 || readNs == measuredReadNs_) return;
    measuredReadNs_ = readNs;
    const std::int64_t nowNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // Past the reserved capacity new latencies are dropped, but reports go on over the kept ones;
    // the record is never cleared, so each report covers every kept block since the start.
    if (latenciesMs_.size() < latenciesMs_.capacity()) latenciesMs_.push_back((nowNs - readNs) / 1e6);
    const std::int64_t nowMs = nowNs / 1000000;
    // The first timed block starts the first 60 s period.
    if (lastReportMs_ == 0) lastReportMs_ = nowMs;
    if (nowMs - lastReportMs_ < 60000 || latenciesMs_.empty()) return;
    lastReportMs_ = nowMs;
    std::vector<double> sorted = latenciesMs_;
    std::sort(sorted.begin(), sorted.end());
    const LinkCounters& counters = context_.connection.Counters();
    // The median is taken at index size/2 and the 99th percentile at size*99/100: with 100 samples
    // those are 50 and 99, and with one sample both are 0.
    qInfo(
        "monitor latency over %zu blocks: median %.1f ms, 99th percentile %.1f ms; frames %llu, ring overruns %llu, "
        "gap frames %llu, recoveries %d",
        sorted.size(), sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100],
        static_cast<unsigned long long>(session_.Thread().FramesHandled()),
        static_cast<unsigned long long>(counters.framesOverrun.load()),
        static_cast<unsigned long long>(counters.gapFrames.load()), counters.recoveries.load());
}

void MonitorPanels::Paint(QPainter& p, const QRegion& region, const QTransform& design) {
    // Measuring here times a block against the moment its first paint begins.
    if (measure_) Measure();
    // Only what the repaint asked for is drawn.
    p.setTransform(design);
    // The window-pixel region is mapped back to design units so it can be tested against the
    // design rectangles.
    const QRegion dirtyDesign = design.inverted().map(region);
    // Whether a repaint covers a whole area (a pixel short at the edges, for
    // the rounding of the scaled region): then the area shows what is painted now.
    auto covers = [](const QRegion& dirty, const QRect& area) {
        // For example, the meter counts as fully painted only when its inner 206 x 120 rectangle
        // (kMeterRect shrunk by 2 on each side) lies inside the dirty region.
        return (QRegion(area.adjusted(2, 2, -2, -2)) - dirty).isEmpty();
    };
    if (dirtyDesign.intersects(kMeterRect)) {
        PaintMeter(p);
        // Only a full paint updates paintedMeter_, so after a partial one TickAreas keeps asking
        // for the meter.
        if (covers(dirtyDesign, kMeterRect)) paintedMeter_ = MeterNow();
    }
    // The meter was drawn in unshifted design units; everything from here on is in canvas units,
    // kCanvasDy lower.
    p.translate(0, kCanvasDy);
    // If no front has been copied yet, one is taken here so the first paint has pictures; its
    // changed rectangles are not used.
    if (front_.left.isNull()) display_.CopyChanged(front_);
    const bool three = front_.threeLead;
    const QRegion dirty = p.transform().inverted().map(region);
    auto wanted = [&dirty](int x, int y, int w, int h) { return dirty.intersects(QRect(x, y, w, h)); };
    const int leftWidth = three ? kWidePanelWidth : kPanelWidth;
    // The pictures go out in bands of rows: a scaled picture drawn in one
    // call is spread over Qt's worker threads once it is tall, which for
    // the few columns a repaint usually covers costs more in thread wake-ups
    // than the drawing itself.
    auto banded = [&p, &dirty](int x, int y, const QImage& image, int width, int height) {
        constexpr int kBand = 48;
        for (int top = 0; top < height; top += kBand) {
            // With 100 rows the bands are 0-47, 48-95 and 96-99, and each is drawn only if it
            // meets the dirty region.
            const int rows = std::min(kBand, height - top);
            if (dirty.intersects(QRect(x, y + top, width, rows)))
                p.drawImage(QRect(x, y + top, width, rows), image, QRect(0, top, width, rows));
        }
    };
    if (wanted(kLeftX, kPanelY, leftWidth, kPanelHeight)) banded(kLeftX, kPanelY, front_.left, leftWidth, kPanelHeight);
    if (!three && wanted(kRightX, kPanelY, kPanelWidth, kPanelHeight))
        banded(kRightX, kPanelY, front_.right, kPanelWidth, kPanelHeight);
    if (wanted(kStripX, kStripY, kStripWidth, kStripHeight))
        banded(kStripX, kStripY, front_.strip, kStripWidth, kStripHeight);
    // Each beat panel sits just right of its sweep panel; in 3-lead mode that is after the wide
    // left picture.
    if (wanted(kLeftX + leftWidth, kPanelY, kBeatWidth, kPanelHeight))
        PaintBeats(p, 0, kLeftX + leftWidth, kPanelY, kPanelHeight);
    if (!three && wanted(kRightX + kPanelWidth, kPanelY, kBeatWidth, kPanelHeight))
        PaintBeats(p, 1, kRightX + kPanelWidth, kPanelY, kPanelHeight);
    // The lower beat panel sits 3 units right of the strip and is kLowerBeatHeight tall.
    if (wanted(kStripX + kStripWidth + 3, kStripY, kBeatWidth, kLowerBeatHeight))
        PaintBeats(p, 2, kStripX + kStripWidth + 3, kStripY, kLowerBeatHeight);
    // The electrode column runs from the panels' top to the strip's top, left of the sweep panels.
    // As with the meter, only a full cover records what was painted.
    if (wanted(0, kPanelY, kLeftX - 1, kStripY - kPanelY)) {
        PaintElectrodes(p);
        if (covers(dirty, QRect(0, kPanelY, kLeftX - 1, kStripY - kPanelY))) {
            paintedLeadOff_ = session_.LeadOff();
            paintedElectrodes_ = true;
        }
    }
}

// Electrode picture, in the left column.
void MonitorPanels::PaintElectrodes(QPainter& p) {
    QFont label = p.font();
    label.setPixelSize(13);
    label.setBold(true);
    p.setFont(label);
    const LeadOffView& off = session_.LeadOff();
    const int ex = 3, ey = kPanelY + 4;
    // Ten electrodes in two columns of five: i%2 picks the column at a 44-unit pitch and i/2 the
    // row at 30, so electrode 3 sits at (47, ey+30).
    for (int i = 0; i < 10; ++i) {
        const QRect r(ex + (i % 2) * 44, ey + (i / 2) * 30, 42, 26);
        const ElectrodeColour c = off.colours[i];
        // Off fills yellow, On fills white, and any other state takes the button face colour.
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
        // The notice starts 156 units below the first row, under the five 30-unit rows, and wraps
        // within the 92-unit column.
        p.drawText(QRect(0, ey + 156, 92, 60), Qt::AlignCenter | Qt::TextWordWrap, context_.texts.Text(250));
    }
}

// Heart-rate meter: lime on black; in an exercise test yellow with red text
// from the submaximal rate and red with white text from the maximal. Large
// enough to be read from across the room.
void MonitorPanels::PaintMeter(QPainter& p) {
    const MeterView now = MeterNow();
    const int hr = now.heartRate;
    const QColor meterBack = now.back, meterText = now.text;
    p.fillRect(kMeterRect, meterBack);
    QFont big = p.font();
    big.setPixelSize(100);
    big.setBold(true);
    p.setFont(big);
    p.setPen(meterText);
    // The number is centred 8 units lower to leave room for the small bpm label at the top left.
    p.drawText(kMeterRect.adjusted(0, 8, 0, 0), Qt::AlignCenter, QString::number(hr));
    QFont small = big;
    small.setPixelSize(14);
    p.setFont(small);
    p.drawText(kMeterRect.adjusted(6, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("bpm"));
}

}  // namespace zorv
