#include "patient.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ergometer_sim.h"

namespace zorv::vamp {
namespace {

constexpr double kRestVo2 = 3.5;               // ml/kg/min, one MET
constexpr double kRunningFrom = 134;           // m/min: above this the patient runs
constexpr double kKgmPerWatt = 6.12;           // kg·m/min per watt
constexpr double kSystolicPerMet = 10;         // mmHg
constexpr double kDiastolicPerMet = -0.5;      // mmHg: diastolic stays about flat

bool ParseNumber(const std::string& text, double lo, double hi, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !(v >= lo && v <= hi)) return false;
    out = v;
    return true;
}

}  // namespace

double PatientSettings::MaxHeartRate() const {
    if (maxHr > 0) return maxHr;
    return female ? 206 - 0.88 * age : 220 - age;
}

bool PatientSettings::Set(const std::string& key, const std::string& value, std::string* error) {
    auto bad = [&](const char* range) {
        if (error) *error = "patient " + key + " must be " + range + ", not '" + value + "'";
        return false;
    };
    const PatientSettings before = *this;
    double v = 0;
    if (key == "age") {
        if (!ParseNumber(value, 10, 100, v)) return bad("10..100 years");
        age = v;
    } else if (key == "rest" || key == "resthr") {
        if (!ParseNumber(value, 35, 120, v)) return bad("35..120 bpm");
        restHr = v;
    } else if (key == "max" || key == "maxhr") {
        if (!ParseNumber(value, 80, 230, v)) return bad("80..230 bpm");
        maxHr = v;
    } else if (key == "vo2max") {
        if (!ParseNumber(value, 10, 90, v)) return bad("10..90 ml/kg/min");
        vo2max = v;
    } else if (key == "sex") {
        if (value == "m" || value == "M" || value == "male")
            female = false;
        else if (value == "f" || value == "F" || value == "female")
            female = true;
        else
            return bad("m or f");
    } else if (key == "weight") {
        if (!ParseNumber(value, 20, 250, v)) return bad("20..250 kg");
        weightKg = v;
    } else if (key == "sbp") {
        if (!ParseNumber(value, 70, 220, v)) return bad("70..220 mmHg");
        restSystolic = v;
    } else if (key == "dbp") {
        if (!ParseNumber(value, 40, 130, v)) return bad("40..130 mmHg");
        restDiastolic = v;
    } else {
        if (error) *error = "unknown patient setting '" + key + "' (age, rest, max, vo2max, sex, weight, sbp, dbp)";
        return false;
    }
    if (MaxHeartRate() <= restHr + 10) {
        *this = before;
        if (error) *error = "patient maximum heart rate must be above the resting rate";
        return false;
    }
    return true;
}

std::string PatientSettings::Describe() const {
    char buf[240];
    std::snprintf(buf, sizeof buf,
                  "virtual patient: %s, %.0f years, %.0f kg, rest %.0f bpm, maximum %.0f bpm (%s), VO2max %.1f "
                  "ml/kg/min (%.1f METs), rest BP %.0f/%.0f mmHg",
                  female ? "female" : "male", age, weightKg, restHr, MaxHeartRate(),
                  maxHr > 0 ? "given" : female ? "206 - 0.88 x age" : "220 - age", vo2max, Mets(vo2max),
                  RestSystolic(), RestDiastolic());
    return buf;
}

bool ParsePatientOptions(const std::string& text, bool* on, PatientSettings* s, std::string* error) {
    PatientSettings settings = *s;
    bool enabled = *on;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t to = text.find_first_of("&,", from);
        if (to == std::string::npos) to = text.size();
        const std::string item = text.substr(from, to - from);
        from = to + 1;
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            if (error) *error = "patient setting '" + item + "' wants key=value";
            return false;
        }
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        if (key == "patient") {
            if (value != "on" && value != "off") {
                if (error) *error = "patient must be on or off, not '" + value + "'";
                return false;
            }
            enabled = value == "on";
        } else if (!settings.Set(key, value, error)) {
            return false;
        }
    }
    *s = settings;
    *on = enabled;
    return true;
}

Workload WorkloadOf(const ErgometerView& e) {
    Workload w;
    if (e.model < 0) return w;
    if (e.cycle) {
        if (e.mode == BeltMode::Running) w.watts = e.loadWatts;
        return w;
    }
    w.speedKmh = e.speedKmh;
    w.gradePercent = e.grade;
    return w;
}

double OxygenUptake(const Workload& w, double weightKg) {
    if (w.watts >= 0) {
        // ACSM leg cycling: 1.8 x work rate / body mass + 3.5 rest + 3.5 unloaded pedalling.
        return 1.8 * w.watts * kKgmPerWatt / std::max(weightKg, 20.0) + 2 * kRestVo2;
    }
    const double s = w.speedKmh * 1000 / 60;  // m/min
    if (s <= 0) return kRestVo2;
    const double g = std::max(0.0, w.gradePercent / 100);
    // ACSM walking (horizontal 0.1, vertical 1.8) and running (0.2, 0.9).
    if (s > kRunningFrom) return kRestVo2 + 0.2 * s + 0.9 * s * g;
    return kRestVo2 + 0.1 * s + 1.8 * s * g;
}

VirtualPatient::VirtualPatient(PatientSettings settings) : settings_(settings) {}

double VirtualPatient::SteadyHeartRate(double vo2) const {
    const double rest = settings_.restHr, max = settings_.MaxHeartRate();
    const double reserve = std::max(settings_.vo2max - kRestVo2, 1.0);
    return rest + (max - rest) * std::clamp((vo2 - kRestVo2) / reserve, 0.0, 1.0);
}

void VirtualPatient::Advance(double seconds, const Workload& w) {
    if (!(seconds > 0)) return;
    demandVo2_ = OxygenUptake(w, settings_.weightKg);
    const double above = SteadyHeartRate(demandVo2_) - settings_.restHr;
    // Each compartment moves exactly along its exponential, whatever the
    // step, so long and short steps give the same course.
    auto approach = [seconds](double value, double goal, double fallTau) {
        const double tau = goal > value ? kRiseTau : fallTau;
        return goal + (value - goal) * std::exp(-seconds / tau);
    };
    fast_ = approach(fast_, kFastShare * above, kFastTau);
    slow_ = approach(slow_, (1 - kFastShare) * above, kSlowTau);
    const double ceiling = settings_.MaxHeartRate() - settings_.restHr;
    if (fast_ + slow_ > ceiling) {
        const double scale = ceiling / (fast_ + slow_);
        fast_ *= scale;
        slow_ *= scale;
    }
}

double VirtualPatient::EffectiveMets() const {
    const double rest = settings_.restHr, max = settings_.MaxHeartRate();
    const double fraction = std::clamp((HeartRate() - rest) / (max - rest), 0.0, 1.0);
    return Mets(kRestVo2 + fraction * (settings_.vo2max - kRestVo2));
}

double VirtualPatient::SystolicAt(double mets) const {
    return settings_.RestSystolic() + kSystolicPerMet * std::max(0.0, mets - 1);
}

double VirtualPatient::DiastolicAt(double mets) const {
    return settings_.RestDiastolic() + kDiastolicPerMet * std::max(0.0, mets - 1);
}

std::string VirtualPatient::Describe() const {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "virtual patient: workload %.1f METs, heart at %.1f METs, %.0f bpm (maximum %.0f), expected BP "
                  "%.0f/%.0f mmHg",
                  Mets(demandVo2_), EffectiveMets(), HeartRate(), settings_.MaxHeartRate(), ExpectedSystolic(),
                  ExpectedDiastolic());
    return buf;
}

std::string ExplainPatient(const PatientSettings& s) {
    const VirtualPatient p(s);
    std::string out = s.Describe() + "\n";
    char buf[200];
    auto row = [&](const char* what, double vo2) {
        const double hr = p.SteadyHeartRate(vo2);
        const double fraction = std::clamp((vo2 - kRestVo2) / std::max(s.vo2max - kRestVo2, 1.0), 0.0, 1.0);
        const double mets = Mets(kRestVo2 + fraction * (s.vo2max - kRestVo2));
        std::snprintf(buf, sizeof buf, "  %-30s VO2 %5.1f ml/kg/min %5.1f METs  HR %3.0f bpm (%3.0f %%)  BP %3.0f/%2.0f\n",
                      what, vo2, Mets(vo2), hr, 100 * hr / s.MaxHeartRate(), p.SystolicAt(mets), p.DiastolicAt(mets));
        out += buf;
    };
    out += "steady state (the heart reaches it with a " + std::to_string(static_cast<int>(VirtualPatient::kRiseTau)) +
           " s lag; BP is the expected value to type):\n";
    row("rest", kRestVo2);
    static const double kBruce[][2] = {{1.7, 10}, {2.5, 12}, {3.4, 14}, {4.2, 16}, {5.0, 18}, {5.5, 20}, {6.0, 22}};
    for (int i = 0; i < 7; ++i) {
        char what[60];
        std::snprintf(what, sizeof what, "Bruce %d (%.1f mph, %.0f %%)", i + 1, kBruce[i][0], kBruce[i][1]);
        Workload w;
        w.speedKmh = kBruce[i][0] * 1.60934;
        w.gradePercent = kBruce[i][1];
        row(what, OxygenUptake(w, s.weightKg));
    }
    for (int watts : {25, 50, 100, 150, 200}) {
        char what[60];
        std::snprintf(what, sizeof what, "cycle %d W", watts);
        Workload w;
        w.watts = watts;
        row(what, OxygenUptake(w, s.weightKg));
    }
    std::snprintf(buf, sizeof buf,
                  "recovery: %.0f %% of the rise falls with a %.0f s time constant, the rest with %.0f s\n",
                  100 * VirtualPatient::kFastShare, VirtualPatient::kFastTau, VirtualPatient::kSlowTau);
    out += buf;
    return out;
}

}  // namespace zorv::vamp
