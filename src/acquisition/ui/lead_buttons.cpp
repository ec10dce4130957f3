/*
 * Builds and places the per-lead controls beside the monitor's sweep panels. Each trace position
 * gets a sensitivity button and up and down offset arrows, and each of the twelve standard leads
 * also gets a show box. Clicks change the shared MonitorSession's controls or offsets, or the
 * LeadDisplayState, then publish the display settings and call the owner's callback. Refresh
 * brings texts, checks and enabled states in line with the current mode. Arrange hides the
 * positions unused in three-lead display and moves the rest to their trace's zero line through the
 * given Move function.
 */
#include "acquisition/ui/lead_buttons.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>
#include <utility>

#include "acquisition/live_display.h"
#include "acquisition/ui/monitor_panels.h"

namespace zorv {
namespace {

using namespace monitor_canvas;

// Design columns of the clusters beside the left and right sweep panels.
constexpr int kLeftButtonsX = 500, kRightButtonsX = 1012;

// The first three characters as Latin-1, with surrounding spaces trimmed.
QString SensitivityLabel(const SensitivityText& s) { return QString::fromLatin1(s.data(), 3).trimmed(); }

// Design row of the zero line of a trace position beside its panel.
int TraceRow(int position, bool threeLead) {
    // In three-lead display, position 0 maps to channel 1, position 1 to channel 2 and every other
    // position to channel 3.
    if (threeLead) {
        const int channel = position == 0 ? 1 : position == 1 ? 2 : 3;
        return kCanvasDy + kPanelY + BaseRow(channel, true) - 128;
    }
    return kCanvasDy + kPanelY + BaseRow(ChannelOfPosition(position), false) - 128;
}

}  // namespace

LeadButtons::LeadButtons(QWidget* parent, MonitorSession& session, LeadDisplayState& leads, const Place& place,
                         std::function<void()> sensitivityPressed, std::function<void()> shownChanged)
    : session_(session), leads_(leads) {
    // Names are indexed by positions 0..11; the thirteenth position has no box, so it needs no
    // name here.
    const char* leadNames[12] = {"D1", "D2", "D3", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"};
    for (int k = 0; k < kLeadPositions; ++k) {
        auto* b = new QPushButton(parent);
        b->setObjectName(QStringLiteral("sbtSens%1").arg(k));
        place(b, 14, true);
        // The owner's callback runs only after the changed settings are published.
        QObject::connect(b, &QPushButton::clicked, parent, [this, k, sensitivityPressed] {
            session_.Controls().PressSensitivity(k);
            session_.PublishDisplaySettings();
            sensitivityPressed();
        });
        sensitivity_[k] = b;
        // The trace's offset: up and down, -14..14, 4 pixels a step.
        for (int i = 0; i < 2; ++i) {
            const int dir = i == 0 ? +1 : -1;
            auto* arrow = new QPushButton(dir > 0 ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC"), parent);
            arrow->setObjectName(
                QStringLiteral("sbtOffset%1%2").arg(dir > 0 ? QStringLiteral("Up") : QStringLiteral("Down")).arg(k));
            place(arrow, 12, false);
            QObject::connect(arrow, &QPushButton::clicked, parent, [this, k, dir] {
                int& o = session_.Offsets().offset[k];
                // The offset stays within -14..14, so pressing up at 14 leaves it at 14.
                o = std::clamp(o + dir, -14, 14);
                session_.PublishDisplaySettings();
            });
            offsetButtons_[k][i] = arrow;
        }
        if (k < 12) {
            auto* c = new QCheckBox(parent);
            c->setObjectName(QStringLiteral("ck%1").arg(QString::fromLatin1(leadNames[k])));
            c->setToolTip(QString::fromLatin1(leadNames[k]));
            c->setChecked(leads_.shown[k]);
            place(c, 15, false);
            QObject::connect(c, &QCheckBox::toggled, parent, [this, k, c, shownChanged](bool on) {
                // Re-checking the box fires toggled again with on true, which stores shown[k] as
                // true and publishes again.
                if (leads_.threeLead && !on) {  // boxes cannot be cleared in 3-lead display
                    c->setChecked(true);
                    return;
                }
                leads_.shown[k] = on;
                session_.PublishDisplaySettings();
                shownChanged();
            });
            shown_[k] = c;
        }
    }
}

void LeadButtons::Refresh() {
    const bool three = leads_.threeLead;
    const int deriv13 = session_.Controls().Deriv13();
    for (int p = 0; p < kLeadPositions; ++p) {
        // In three-lead display only the positions it shows, plus the thirteenth, keep a label and
        // stay enabled.
        const bool usable = !three || ShownInThreeLeadMode(p) || p == kThirteenthPosition;
        const QString name = QString::fromStdString(LeadName(p, three, deriv13)).trimmed();
        sensitivity_[p]->setText(usable ? name + QLatin1Char(' ') + SensitivityLabel(leads_.sensitivity[p])
                                        : QString());
        sensitivity_[p]->setEnabled(usable);
        // In three-lead display only position 0's arrows stay enabled.
        for (QPushButton* arrow : offsetButtons_[p]) arrow->setEnabled(!three || p == 0);
        if (p < 12) {
            // The blocker stops this setChecked from running the toggled handler, which would
            // write shown[p] and publish. In three-lead display the box shows checked while
            // leads_.shown keeps its stored value.
            const QSignalBlocker block(shown_[p]);
            shown_[p]->setChecked(three || leads_.shown[p]);
            shown_[p]->setEnabled(!three);
        }
    }
}

void LeadButtons::Arrange(const Move& move) {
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
        // Three-lead display puts every cluster in the right column; otherwise positions 0..5 go
        // left and 6 onwards go right.
        const bool right = three || k >= 6;
        const int x = strip ? 2 : right ? kRightButtonsX : kLeftButtonsX;
        const int w = strip ? 90 : right ? 88 : 100;
        const int row = strip ? 490 : TraceRow(k, three);
        const int box = strip ? 0 : 22;
        // The box and label sit 32 rows above the zero line; the arrows split the width left after
        // the box, with a 2-pixel gap. With w 100 and box 22, each arrow is 38 wide, at x+22 and
        // x+62.
        if (k < 12) move(shown_[k], {x, row - 32, box, 28});
        move(sensitivity_[k], {x + box, row - 32, w - box, 28});
        move(offsetButtons_[k][0], {x + box, row - 2, (w - box) / 2 - 1, 24});
        move(offsetButtons_[k][1], {x + box + (w - box) / 2 + 1, row - 2, (w - box) / 2 - 1, 24});
    }
}

}  // namespace zorv
