#pragma once
// The live ECG display's drawing: two sweep panels (one wide panel in 3-lead
// display), the scrolling lower strip with the 13th lead and channel 13, on
// off-screen images. The drawing thread (DisplayFeed) draws columns (one
// per 3 frames) under a short lock; the window copies the dirty part in its
// paint events. The link-reading thread never takes this lock. Geometry, colours, grid, segment rule and 12-column erase gap are
// those of the monitor of the exam window.

#include <QColor>
#include <QImage>
#include <QRect>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "acquisition/acquisition_thread.h"
#include "acquisition/leads.h"

namespace zorv {

constexpr int kPanelWidth = 306, kWidePanelWidth = 817, kPanelHeight = 499;
constexpr int kStripWidth = 593, kStripHeight = 151, kStripSplit = 381;

struct DisplayColours {
    std::array<QColor, 13> channel;
    QColor background;
    static DisplayColours ForCorMonit(int corMonit);  // 0 colour, otherwise monochrome
};
inline const QColor kChannel13Background(0x00, 0x00, 0xB0);
inline const QColor kGridColour(0x80, 0x80, 0x80);

// Zero-line base row of a channel (13-lead or 3-lead display).
int BaseRow(int channel, bool threeLead);
// Row of display value v: base - v - 4 x offset, clamped into the area.
int ValueRow(int v, int base, int offset, int height);
// Rows (from the top) of the grid dots in column x of an area of a height,
// drawn into a 32-bit image (x inside it).
void DrawGridColumn(QImage& image, int x, int height, const QColor& colour);
// Segment ends of one column from the previous value and three values.
std::pair<int, int> SegmentEnds(int prev, int a, int b, int c);
// First and last summary sample shown in a beat panel for a heart rate
// (0: none measured): one RR interval of the 800 ms beat, centred.
std::pair<int, int> BeatWindow(int heartRate);

// Background and text colours of the heart-rate meter: lime on black; in an
// exercise test (exam kind 2) red on yellow from the submaximal rate and
// white on red from the maximal rate (0: not set).
std::pair<QColor, QColor> HeartRateMeterColours(int heartRate, int examKind, int fcSubmaxima, int fcMaxima);

class LiveDisplay final : public DisplaySink {
  public:
    explicit LiveDisplay(int corMonit);

    // Clears the pictures (window thread, as the drawing starts and on a
    // lead-mode switch; under the picture lock).
    void Start() override;
    // DisplaySink (drawing thread), with the batch's settings snapshot.
    void DrawStrip(const FrameBlock& display, const std::array<std::int16_t, 14>& last,
                   const DisplaySettings& settings) override;
    void DrawPanels(const FrameBlock& display, const std::array<std::int16_t, 14>& last,
                    const DisplaySettings& settings) override;
    void Present(std::int64_t readNs) override;

    // True once since new columns were presented (window thread polls it).
    bool TakePresented() { return newColumns_.exchange(false, std::memory_order_acq_rel); }
    // Read time of the newest presented block.
    std::int64_t LastBlockReadNs() const { return lastReadNs_.load(std::memory_order_acquire); }

    // Copies of the current pictures (window thread); the lock is short.
    QImage LeftPanel() const;
    QImage RightPanel() const;
    QImage Strip() const;  // composition: background, then traces over it
    int Cursor(int panel) const;
    // Columns drawn since the last call, for a partial repaint: full when
    // the cursor wrapped.
    struct Dirty {
        int from = 0, to = 0;
        bool full = false;
    };
    Dirty TakeDirty(int panel);

    // The window's own copies of the pictures, brought up to date by
    // CopyChanged: only the columns drawn since the last copy are copied
    // under the lock; the strip's composition is done outside it.
    struct Front {
        QImage left, right, strip;
        QImage stripTrace;       // the trace layer as last copied
        QImage stripBackground;  // copied again after every Start
        bool threeLead = false;
        int generation = -1;
    };
    // Copies what changed into `front` (window thread) and returns the
    // changed areas in panel coordinates: left panel, right panel, strip
    // (empty when unchanged).
    struct Changed {
        QRect left, right, strip;
    };
    Changed CopyChanged(Front& front);

  private:
    void DrawSegment(QImage& image, int x, int yFrom, int yTo, const QColor& colour);
    void EraseColumn(QImage& image, int x, int height);

    DisplayColours colours_;
    // Guards the pictures, cursors and drawnThreeLead_. Held by the
    // drawing thread while it draws a batch's columns and by the window
    // thread while it copies.
    mutable std::mutex mutex_;
    bool drawnThreeLead_ = false;  // lead mode of the panels as drawn
    QImage left_, right_, stripTrace_, stripBackground_;
    int cursor_[2] = {0, 0};
    int presented_[2] = {0, 0};
    bool wrapped_[2] = {false, false};
    // Since the window's last CopyChanged (window thread reads, both write
    // under the lock).
    int copied_[2] = {0, 0};
    bool copyWrapped_[2] = {true, true};
    bool stripChanged_ = true;
    int generation_ = 0;  // counts Start calls
    std::atomic<bool> newColumns_{false};
    std::atomic<std::int64_t> lastReadNs_{0};
};

}  // namespace zorv
