#pragma once
// F1 stop: the ergometer's stop values and commands, sent at once.

namespace zorv {

class LinkProtocol;
struct ErgometerState;

// Load "000", speed and grade "0000", target and ramp speed and grade code 0;
// a running ergometer is set to stopped and told so, a stopped one is told
// again and sent Aux1E; Aux1F follows in both cases.
void EmergencyStop(LinkProtocol& protocol, ErgometerState& state, int tipoEsteira);

}  // namespace zorv
