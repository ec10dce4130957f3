#pragma once
// The per-trace controls beside the sweep panels: for each trace position
// its box (shown or not, the twelve leads), its name with the sensitivity
// (a press steps it) and the offset arrows (up and down, -14..14). The
// window that places them gives where each control goes (design units) and
// hears when a press changed what it shows.
//
// Thread contract: window thread.

#include <QRect>
#include <array>
#include <functional>

#include "acquisition/leads.h"
#include "acquisition/monitor_session.h"

class QCheckBox;
class QPushButton;
class QWidget;

namespace zorv {

class LeadButtons {
  public:
    // A control and its font (pixels) and weight: the window places it.
    using Place = std::function<void(QWidget* control, int fontPx, bool bold)>;
    // A control moved to a rectangle in design units.
    using Move = std::function<void(QWidget* control, const QRect& rect)>;

    // `sensitivityPressed`: after a sensitivity press (names and lists may
    // follow); `shownChanged`: a trace was shown or hidden.
    LeadButtons(QWidget* parent, MonitorSession& session, LeadDisplayState& leads, const Place& place,
                std::function<void()> sensitivityPressed, std::function<void()> shownChanged);

    // Names, sensitivities and enabled states as the lead state is now.
    void Refresh();
    // Shows the controls of the traces drawn and moves them beside their
    // traces' zero lines (the lower strip's lead in the left column).
    void Arrange(const Move& move);

  private:
    MonitorSession& session_;
    LeadDisplayState& leads_;
    std::array<QPushButton*, kLeadPositions> sensitivity_{};
    std::array<std::array<QPushButton*, 2>, kLeadPositions> offsetButtons_{};
    std::array<QCheckBox*, 12> shown_{};
};

}  // namespace zorv
