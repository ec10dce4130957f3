#pragma once
// Where the virtual amplifier's ECG comes from: a real recording played
// beat by beat with its time warped to the scripted heart rate, or a
// synthetic 12-lead heart. Both produce 300 samples per second of 15 leads
// in millivolts: I, II, III, aVR, aVL, aVF, V1..V6 and the Frank leads X, Y, Z.

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zorv::vamp {

constexpr double kRate = 300.0;
constexpr int kLeads = 15;
enum Lead { I, II, III, aVR, aVL, aVF, V1, V2, V3, V4, V5, V6, X, Y, Z };
using LeadSample = std::array<float, kLeads>;
const char* LeadLabel(int lead);
// Index of a lead label as records name them ("ii", "MLII", "V5", "avr"), or -1.
int LeadFromLabel(std::string label);

class SignalSource {
  public:
    virtual ~SignalSource() = default;
    // The next sample. targetRr: seconds per beat for the beats that start
    // from now on (<= 0: the source's own rhythm). stMv: ST displacement per
    // lead in mV, applied over the ST-T segment of each beat.
    virtual void Next(double targetRr, const std::array<float, 12>& stMv, LeadSample& out) = 0;
    virtual std::string Describe() const = 0;
    // Own beat interval of the source at rest, seconds.
    virtual double NativeRr() const = 0;
};

// A physiological model: each beat is the sum of Gaussian P, Q, R, S and T
// waves of a rotating heart vector, projected on each lead's axis. QRS width
// stays with rate, the QT interval follows Bazett, and beat-to-beat
// intervals vary with breathing and Mayer waves.
std::unique_ptr<SignalSource> MakeSyntheticSource(unsigned seed = 88);

// Loads a WFDB record, resamples it to 300 Hz and finds its beats. Leads the
// record lacks are derived (limb leads from two others) or copied; what was
// done is described in *notes. Returns nullptr with *error on failure.
std::unique_ptr<SignalSource> MakeRecordSource(const std::string& path, std::string* notes, std::string* error);

// The ST window of a beat: 0 before J, rising over 40 ms, holding, and
// falling back to 0 at the end of the T wave. sinceR and qt in seconds.
double StWindow(double sinceR, double qt);

}  // namespace zorv::vamp
