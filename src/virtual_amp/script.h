#pragma once
// The physiology and event script of the virtual amplifier: heart rate and
// ST course, electrode events, noise levels and faults over time. Text
// form, one instruction per line, '#' starts a comment:
//
//   <time s> hr <bpm>|native        heart-rate keyframe (linear in between)
//   <time s> st <mV> <lead>...       ST keyframe for leads (linear in between)
//   <time s> st-load <mV> <lead>...  ST at peak workload, scaled by the rate's
//                                    rise above its lowest scripted value
//   <time s> st-mets <mV> <METs> <lead>...  ST reached at that workload of the
//                                    virtual patient, in proportion to the METs
//                                    above 1 (time ignored)
//   <time s> electrode <RA|LA|LL|RL|C1..C6> off|on
//   <time s> noise mains|muscle|baseline <mV>
//   <time s> fault unplug|stall <seconds>
//   <time s> fault power <seconds>   switched off that long; back in its loader
//   <time s> fault garbage <bytes>
//   <time s> fault drop <fraction> <seconds>
//   <time s> fault bursty <period ms> <seconds>
//   <time s> fault reboot

#include <array>
#include <string>
#include <vector>

namespace zorv::vamp {

enum class FaultKind { Unplug, Stall, Garbage, Drop, Bursty, Reboot, PowerOff };

struct FaultEvent {
    double at;
    FaultKind kind;
    double duration = 0;  // seconds (unplug, stall, power, drop, bursty)
    double amount = 0;    // bytes (garbage), fraction (drop), period ms (bursty)
};

struct ElectrodeEvent {
    double at;
    int bit;  // status word bit
    bool off;
};

struct NoiseLevels {
    double mains = 0.05, muscle = 0.01, baseline = 0.08;  // mV
};

class PhysiologyScript {
  public:
    // Parses a script; false with "line N: reason" in *error.
    bool Parse(const std::string& text, std::string* error);
    // Built-in scripts: "rest" (70 bpm), "exercise" (rest, ramp to 165,
    // recovery), "faults" (75 bpm and a fault of another kind every 30 s).
    static PhysiologyScript BuiltIn(const std::string& name);
    static PhysiologyScript Constant(double bpm);

    // Whether the script sets the heart rate (hr keyframes or native); if
    // not, a virtual patient may drive it.
    bool SetsHeartRate() const { return native_ || !hr_.empty(); }
    // ST per MET above 1 of the virtual patient's workload, mV per lead.
    const std::array<double, 12>& StPerMet() const { return stPerMet_; }
    // Target heart rate at a time, or <= 0 for the source's own rhythm.
    double HeartRate(double t) const;
    // ST displacement per lead (D1..V6) in mV at a time.
    std::array<float, 12> St(double t) const;
    // Status bits of electrodes off at a time.
    unsigned ElectrodesOff(double t) const;
    NoiseLevels Noise(double t) const;
    const std::vector<FaultEvent>& Faults() const { return faults_; }

    // Electrode names: "RA" -> bit 0 ... "RL" -> bit 13; -1 if unknown.
    static int ElectrodeBit(const std::string& name);

  private:
    struct Key {
        double at, value;
    };
    static double Interpolate(const std::vector<Key>& keys, double t, double otherwise);

    std::vector<Key> hr_;
    bool native_ = false;
    std::array<std::vector<Key>, 12> st_;
    std::array<double, 12> stLoad_{};
    std::array<double, 12> stPerMet_{};
    std::vector<ElectrodeEvent> electrodes_;
    std::vector<Key> mains_, muscle_, baseline_;
    std::vector<FaultEvent> faults_;
};

}  // namespace zorv::vamp
