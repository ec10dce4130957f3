#pragma once
// The two sequences of settings commands that put the amplifier in the state
// the exam window shows: the fixed initial set when the window is created,
// and the pass that re-sends the current state after every program reload
// and link recovery. Window thread.

#include "acquisition/leads.h"
#include "link/connection.h"

namespace zorv {

class LinkProtocol;
class Sleeper;

class LinkSettings final : public LinkSettingsSender {
  public:
    LinkSettings(LinkProtocol& protocol, LeadDisplayState& leads, Sleeper& sleeper);

    // From the configuration: CriterioY (0 "J + 80 ms", 1 "J + 60 ms",
    // 2 "J + 2RR/16") and the 13th lead Deriv13.
    void SetConfiguration(int criterioY, int deriv13) {
        criterioY_ = criterioY;
        deriv13_ = deriv13;
    }

    // The configuration dialog changed the Y criterion; yOffset is the new
    // J-to-Y offset (24 or 18), or -1 to keep it ("J + 2RR/16").
    void SetYCriterion(int criterioY, int yOffset) {
        criterioY_ = criterioY;
        if (yOffset >= 0) yOffset_ = yOffset;
    }
    void SetDeriv13(int deriv13) { deriv13_ = deriv13; }
    int CriterioY() const { return criterioY_; }
    int Deriv13() const { return deriv13_; }

    void InitialSettings();
    void SettingsPass() override;

    int IsoOffset() const { return isoOffset_; }
    int JOffset() const { return jOffset_; }
    // Y offset the ECG snapshot uses: 18 samples for "J + 60 ms", else 24.
    int YOffset() const { return yOffset_; }
    void SetOffsets(int iso, int j) {
        isoOffset_ = iso;
        jOffset_ = j;
    }

  private:
    LinkProtocol& protocol_;
    LeadDisplayState& leads_;
    Sleeper& sleeper_;
    int criterioY_ = 0;
    int deriv13_ = 0;
    int isoOffset_ = 24, jOffset_ = 24, yOffset_ = 24;
};

}  // namespace zorv
