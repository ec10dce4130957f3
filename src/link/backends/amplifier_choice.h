#pragma once
// Which converter backend the program talks to:
//   ftdi[:IDS]          real converters through libftdi1; IDS lists their
//                       USB ids (0403:6001,0403:6015), else $ZORV88_FTDI_IDS,
//                       else FTDI's own
//   virtual[:RECORD][?PATIENT]
//                       the in-process virtual amplifier (a WFDB record, or
//                       the synthetic heart); PATIENT sets its virtual
//                       patient (age=62&vo2max=45&sex=f, patient=off for a
//                       fixed rate)
//   tcp:HOST:PORT       zorv88-virtual-amp --listen in another process
// Given by --amplifier=..., else $ZORV88_AMPLIFIER; by default ftdi when it
// is built in and a converter is on the bus, else virtual.

#include <functional>
#include <memory>
#include <string>

#include "link/usb_converter.h"

namespace zorv {

class Clock;

struct VirtualAmplifierSettings {
    std::string script;       // script file, "rest" or "exercise"
    int ergometerModel = -1;  // ergometer attached to its auxiliary port
    // Where the virtual patient's lines go (stderr when not given).
    std::function<void(const std::string&)> log;
};

struct AmplifierChoice {
    std::unique_ptr<UsbConverter> converter;  // null when the choice failed
    std::string reason;                       // what was chosen and why, for the log
    std::string error;                        // why the choice failed
};

AmplifierChoice ChooseAmplifier(const std::string& spec, const Clock& clock,
                                const VirtualAmplifierSettings& virtualSettings = {});
bool FtdiBuiltIn();

}  // namespace zorv
