#include "acquisition/lead_controls.h"

#include "common/clock.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "link/link_protocol.h"

namespace zorv {

LeadControls::LeadControls(LeadDisplayState& state, LinkProtocol& link, ErrorDisplay& errors, const UiTextTable& texts,
                           const Clock& clock)
    : state_(state), link_(link), errors_(errors), texts_(texts), clock_(clock) {
    RebuildRateList();
}

void LeadControls::PressSensitivity(int position) {
    for (const GainCommand& g : zorv::PressSensitivity(state_, position)) link_.SetLeadGain(g.channel, g.gainCode);
}

void LeadControls::SetMainsFilter(bool on) {
    link_.MainsFilter(on);
    state_.filters.mains = on;
}

void LeadControls::SetMuscleFilter(bool on) {
    link_.MuscleFilter(on);
    state_.filters.muscle = on;
}

void LeadControls::SetBaselineButton(bool down, int lastHeartRate) {
    state_.baselineDown = down;
    if (!down) {
        state_.baselineEnabled = true;
        link_.BaselineFilter(false);
        state_.filters.baseline = false;
        return;
    }
    if (lastHeartRate >= kBaselineMinHeartRate) {
        state_.baselineEnabled = true;
        link_.BaselineFilter(true);
        state_.filters.baseline = true;
    } else {
        state_.baselineEnabled = false;
        state_.filters.baseline = false;
        errors_.ShowErrorMessage(texts_.Text(258));
    }
}

void LeadControls::OnHeartRate(int heartRate) {
    if (heartRate >= kBaselineMinHeartRate && state_.baselineDown && !state_.filters.baseline) {
        state_.baselineEnabled = true;
        link_.BaselineFilter(true);
        state_.filters.baseline = true;
    }
}

void LeadControls::OnExamActivate() {
    if (!state_.baselineDown) return;
    state_.baselineEnabled = false;
    link_.BaselineFilter(false);
    state_.filters.baseline = false;
}

void LeadControls::PressZero() {
    state_.zeroOn = !state_.zeroOn;
    link_.Zero(state_.zeroOn);
    state_.zeroDeadlineMs = clock_.NowMs() + kZeroHoldMs;
}

void LeadControls::Tick(int tick) {
    if (tick % 2 != 0 || tick > 22) return;
    if (state_.zeroOn && clock_.NowMs() > state_.zeroDeadlineMs) {
        link_.Zero(false);
        state_.zeroOn = false;
    }
}

void LeadControls::PressCalibrate() { link_.Calibrate(); }

void LeadControls::ChooseRateItem(int index) {
    if (index < 0 || index >= static_cast<int>(rateItems_.size())) return;
    rateIndex_ = index;
    state_.rateChannel = RateItemChannel(state_.threeLead, index);
    link_.SetRateLead(state_.rateChannel);
}

void LeadControls::SetLeadMode(bool threeLead, bool sendCommand) {
    const bool changed = state_.threeLead != threeLead;
    state_.threeLead = threeLead;
    if (sendCommand) {
        link_.LeadMode(threeLead);
        if (changed)
            for (const GainCommand& g : GainCommandsForLeadModeSwitch(state_)) link_.SetLeadGain(g.channel, g.gainCode);
    }
    RebuildRateList();
}

void LeadControls::RebuildRateList() {
    rateItems_ = RateLeadItems(state_.threeLead, deriv13_);
    const RateSelection sel = SelectRateLead(state_.threeLead, state_.rateChannel);
    rateIndex_ = sel.index;
    state_.rateChannel = sel.channel;
    if (sel.sendRateLead) link_.SetRateLead(sel.channel);
}

}  // namespace zorv
