#include "common/sound.h"

namespace zorv {

SystemSound SoundForFrequency(int frequency) {
    if (frequency <= 500) return SystemSound::Exclamation;
    if (frequency <= 700) return SystemSound::Error;
    if (frequency <= 800) return SystemSound::Information;
    if (frequency <= 1000) return SystemSound::Question;
    return SystemSound::DefaultBeep;
}

const char* SystemSoundName(SystemSound sound) {
    switch (sound) {
        case SystemSound::Exclamation: return "exclamation";
        case SystemSound::Error: return "error";
        case SystemSound::Information: return "information";
        case SystemSound::Question: return "question";
        case SystemSound::DefaultBeep: return "default";
    }
    return "default";
}

}  // namespace zorv
