/*
 * Zeroes the ergometer's load, speed and grade, sends that command, and always ends with Aux1F.
 */
#include "app/emergency_stop.h"

#include <cstring>

#include "link/link_protocol.h"

namespace zorv {

void EmergencyStop(LinkProtocol& protocol, ErgometerState& s, int tipoEsteira) {
    std::memcpy(s.loadDigits, "000", 3);
    std::memcpy(s.speedDigits, "0000", 4);
    std::memcpy(s.gradeDigits, "0000", 4);
    s.targetSpeed = s.rampSpeed = 0;
    s.gradeCode = 0;
    // Aux1E follows the command only when the run mode was already zero.
    if (s.runMode != 0) {
        s.runMode = 0;
        protocol.SendErgometerCommand(tipoEsteira, s);
    } else {
        protocol.SendErgometerCommand(tipoEsteira, s);
        protocol.Aux1E();
    }
    protocol.Aux1F();
}

}  // namespace zorv
