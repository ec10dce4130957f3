#pragma once
// The exam window's lead controls as logic: sensitivity buttons, the three
// filter toggles with the baseline-filter heart-rate rule, zero with its
// deadline, calibration, the heart-rate lead choice and the lead mode. The
// window binds its buttons to these methods and redraws from the state.
// Runs on the window thread.

#include <string>
#include <vector>

#include "acquisition/leads.h"

namespace zorv {

class Clock;
class ErrorDisplay;
class LinkProtocol;
class UiTextTable;

class LeadControls {
  public:
    LeadControls(LeadDisplayState& state, LinkProtocol& link, ErrorDisplay& errors, const UiTextTable& texts,
                 const Clock& clock);

    // The configured 13th lead; renames the heart-rate items.
    void SetDeriv13(int deriv13) {
        deriv13_ = deriv13;
        rateItems_ = RateLeadItems(state_.threeLead, deriv13_);
    }
    int Deriv13() const { return deriv13_; }

    void PressSensitivity(int position);

    void SetMainsFilter(bool on);
    void SetMuscleFilter(bool on);
    // The "Base" button pressed down (on) or released (off). Switching on is
    // accepted only at 72 bpm or more; below that the button stays down but
    // disabled, the filter stays off and the operator is told why.
    void SetBaselineButton(bool down, int lastHeartRate);
    // A new value on the heart-rate display: re-enables a held-back baseline
    // filter once the rate reaches 72.
    void OnHeartRate(int heartRate);
    // The exam window activates: a "Base" button that is down is disabled
    // and the filter sent off, so it returns only through the heart-rate rule.
    void OnExamActivate();

    // "O": toggles zero and sets a deadline 2600 ms ahead.
    void PressZero();
    // Exam timer tick (0..25): at even ticks up to 22 an expired zero is ended.
    void Tick(int tick);

    void PressCalibrate();

    // Heart-rate lead choice.
    const std::vector<std::string>& RateItems() const { return rateItems_; }
    int RateItemIndex() const { return rateIndex_; }
    void ChooseRateItem(int index);

    // Turns the window to 3- or 13-lead display; with sendCommand the
    // amplifier is told (the operator's "Derivações" choice).
    void SetLeadMode(bool threeLead, bool sendCommand);

    static constexpr int kBaselineMinHeartRate = 72;
    static constexpr int kZeroHoldMs = 2600;

  private:
    void RebuildRateList();

    LeadDisplayState& state_;
    LinkProtocol& link_;
    ErrorDisplay& errors_;
    const UiTextTable& texts_;
    const Clock& clock_;
    int deriv13_ = 0;
    std::vector<std::string> rateItems_;
    int rateIndex_ = 0;
};

}  // namespace zorv
