#include "acquisition/link_settings.h"

#include "common/clock.h"
#include "link/link_protocol.h"

namespace zorv {

LinkSettings::LinkSettings(LinkProtocol& protocol, LeadDisplayState& leads, Sleeper& sleeper)
    : protocol_(protocol), leads_(leads), sleeper_(sleeper) {}

void LinkSettings::InitialSettings() {
    isoOffset_ = jOffset_ = 24;
    yOffset_ = criterioY_ == 1 ? 18 : 24;
    leads_.rateChannel = 2;
    protocol_.SetIsoOffset(24);
    protocol_.SetJOffset(24);
    protocol_.SetYCriterion(criterioY_);
    for (int c = 0; c <= 12; ++c) protocol_.SetLeadGain(c, 1);
    protocol_.MainsFilter(true);
    protocol_.BaselineFilter(false);
    protocol_.MuscleFilter(true);
    protocol_.Aux14();
    protocol_.Zero(false);
    protocol_.LeadMode(false);
    protocol_.SetRateLead(2);
    protocol_.Aux15();
    protocol_.Send(Lead13Command(deriv13_));
}

void LinkSettings::SettingsPass() {
    sleeper_.SleepMs(1000);
    protocol_.SetIsoOffset(isoOffset_);
    protocol_.SetJOffset(jOffset_);
    protocol_.SetYCriterion(criterioY_);
    for (const GainCommand& g : GainCommandsForAllPositions(leads_)) protocol_.SetLeadGain(g.channel, g.gainCode);
    protocol_.MainsFilter(leads_.filters.mains);
    const bool baseline = leads_.baselineDown && leads_.baselineEnabled;
    protocol_.BaselineFilter(baseline);
    leads_.filters.baseline = baseline;
    protocol_.MuscleFilter(leads_.filters.muscle);
    protocol_.Aux14();
    protocol_.Zero(false);
    protocol_.LeadMode(leads_.threeLead);
    protocol_.SetRateLead(leads_.rateChannel);
    protocol_.Aux15();
    protocol_.Send(Lead13Command(deriv13_));
}

}  // namespace zorv
