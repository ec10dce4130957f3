#pragma once
// The virtual patient: how the virtual amplifier's heart answers the work
// its own ergometer makes it do. Oxygen uptake comes from the ACSM metabolic
// equations (treadmill walking and running, leg cycling); the heart-rate
// reserve used is the fraction of the VO2 reserve (Swain), reached with a
// first-order lag on the way up and left with a fast then a slow exponential
// fall in recovery. Maximum heart rate is age-predicted: 220 - age for men
// (Fox), 206 - 0.88 x age for women (Gulati). Systolic pressure rises about
// 10 mmHg per MET, diastolic stays near its resting value. Simulated time
// only; no widgets.

#include <array>
#include <string>

namespace zorv::vamp {

struct ErgometerView;

struct PatientSettings {
    double age = 55;        // years
    double restHr = 70;     // bpm
    double vo2max = 40;     // ml/kg/min
    bool female = false;
    double weightKg = 80;   // for the cycle ergometer
    double maxHr = 0;       // bpm; 0: age-predicted
    double restSystolic = 0, restDiastolic = 0;  // mmHg; 0: 125/80 (men), 120/78 (women)

    double MaxHeartRate() const;
    double RestSystolic() const { return restSystolic > 0 ? restSystolic : female ? 120 : 125; }
    double RestDiastolic() const { return restDiastolic > 0 ? restDiastolic : female ? 78 : 80; }
    // Sets one setting from "key", "value" (age, rest, max, vo2max, sex,
    // weight, sbp, dbp); false with a reason in *error.
    bool Set(const std::string& key, const std::string& value, std::string* error);
    std::string Describe() const;
};

// What the ergometer makes the patient do at one moment.
struct Workload {
    double speedKmh = 0, gradePercent = 0;  // treadmill
    double watts = -1;                       // cycle (>= 0: pedalling)
};
Workload WorkloadOf(const ErgometerView& ergometer);

// ACSM oxygen uptake in ml/kg/min for a workload (3.5 at rest).
double OxygenUptake(const Workload& w, double weightKg);
inline double Mets(double vo2) { return vo2 / 3.5; }

class VirtualPatient {
  public:
    explicit VirtualPatient(PatientSettings settings = {});

    // Lets `seconds` of simulated time pass under a workload.
    void Advance(double seconds, const Workload& w);

    const PatientSettings& Settings() const { return settings_; }
    // Heart rate the patient settles at for an oxygen uptake.
    double SteadyHeartRate(double vo2) const;
    double HeartRate() const { return settings_.restHr + fast_ + slow_; }
    // Oxygen uptake the workload asks for now, and the METs the heart is
    // working at (from the heart rate, so it lags and recovers with it).
    double DemandVo2() const { return demandVo2_; }
    double EffectiveMets() const;
    double ExpectedSystolic() const { return SystolicAt(EffectiveMets()); }
    double ExpectedDiastolic() const { return DiastolicAt(EffectiveMets()); }
    double SystolicAt(double mets) const;
    double DiastolicAt(double mets) const;
    std::string Describe() const;

    // Time constants (seconds) and the share of the rise that recovers fast.
    static constexpr double kRiseTau = 40;
    static constexpr double kFastTau = 20, kSlowTau = 400, kFastShare = 0.15;

  private:
    PatientSettings settings_;
    double fast_ = 0, slow_ = 0;  // rate above rest, in bpm, in the two compartments
    double demandVo2_ = 3.5;
};

// Reads settings "key=value" separated by '&' or ',' (age=62&vo2max=45);
// "patient=off" (or on) turns the patient off (or on). False with a reason
// in *error; *on and *s change only on success.
bool ParsePatientOptions(const std::string& text, bool* on, PatientSettings* s, std::string* error);

// A table of what the patient is expected to do at each stage of a Bruce
// treadmill test and at a few cycle loads, for --explain.
std::string ExplainPatient(const PatientSettings& s);

}  // namespace zorv::vamp
