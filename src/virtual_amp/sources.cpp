#include "sources.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <sstream>

#include "qrs_detector.h"
#include "resample.h"
#include "wfdb.h"

namespace zorv::vamp {
namespace {

constexpr const char* kLabels[kLeads] = {"I",  "II", "III", "aVR", "aVL", "aVF", "V1", "V2",
                                         "V3", "V4", "V5",  "V6",  "X",   "Y",   "Z"};

double Bazett(double rr) { return 0.40 * std::sqrt(std::clamp(rr, 0.25, 2.0)); }

// Projection of the heart vector (x left, y down, z front) on each lead.
struct Axis {
    double x, y, z;
};
Axis LeadAxis(int lead) {
    auto frontal = [](double deg, double gain) {
        const double r = deg * M_PI / 180;
        return Axis{gain * std::cos(r), gain * std::sin(r), 0};
    };
    auto chest = [](double deg, double down) {
        const double r = deg * M_PI / 180;
        return Axis{std::cos(r), down, std::sin(r)};
    };
    switch (lead) {
        case I: return frontal(0, 1);
        case II: return frontal(60, 1);
        case III: return frontal(120, 1);
        case aVR: return frontal(-150, 0.87);
        case aVL: return frontal(-30, 0.87);
        case aVF: return frontal(90, 0.87);
        case V1: return chest(118, 0.05);
        case V2: return chest(95, 0.05);
        case V3: return chest(72, 0.1);
        case V4: return chest(50, 0.15);
        case V5: return chest(22, 0.15);
        case V6: return chest(0, 0.15);
        case X: return {1, 0, 0};
        case Y: return {0, 1, 0};
        default: return {0, 0, 1};
    }
}

struct Wave {
    double at;     // seconds from R (negative: before)
    double width;  // Gaussian sigma, seconds
    Axis dipole;   // mV
};

class SyntheticSource final : public SignalSource {
  public:
    explicit SyntheticSource(unsigned seed) : rng_(seed) {
        for (int l = 0; l < kLeads; ++l) axes_[l] = LeadAxis(l);
        nextR_ = 0.5;
    }

    void Next(double targetRr, const std::array<float, 12>& stMv, LeadSample& out) override {
        const double t = n_++ / kRate;
        if (targetRr <= 0) targetRr = NativeRr();
        // Keep the schedule one second ahead.
        while (beats_.empty() || beats_.back().r < t + 1.0) ScheduleBeat(targetRr);
        while (beats_.size() > 2 && beats_[1].r + 0.7 < t) beats_.pop_front();
        out.fill(0);
        double stWeight = 0;
        for (const Beat& b : beats_) {
            const double u = t - b.r;
            if (u < -0.4 || u > 0.9) continue;
            for (const Wave& w : b.waves) {
                const double g = std::exp(-0.5 * (u - w.at) * (u - w.at) / (w.width * w.width));
                if (g < 1e-6) continue;
                for (int l = 0; l < kLeads; ++l)
                    out[l] += static_cast<float>(
                        g * b.gain * (axes_[l].x * w.dipole.x + axes_[l].y * w.dipole.y + axes_[l].z * w.dipole.z));
            }
            if (u >= 0) stWeight = std::max(stWeight, StWindow(u, Bazett(b.rr)));
        }
        for (int l = 0; l < 12; ++l) out[l] += static_cast<float>(stMv[l] * stWeight);
    }

    std::string Describe() const override { return "synthetic 12-lead heart"; }
    double NativeRr() const override { return 60.0 / 70.0; }

  private:
    struct Beat {
        double r, rr, gain;
        std::array<Wave, 6> waves;
    };

    void ScheduleBeat(double targetRr) {
        const double t = nextR_;
        // Respiratory sinus arrhythmia (0.25 Hz), Mayer waves (0.1 Hz) and a
        // little noise, smaller at high rates.
        const double spread = std::clamp(targetRr, 0.3, 1.5) / 1.0;
        const double rr = targetRr * (1 + spread * (0.025 * std::sin(2 * M_PI * 0.25 * t) +
                                                    0.015 * std::sin(2 * M_PI * 0.1 * t) + 0.006 * noise_(rng_)));
        const double qt = Bazett(rr);
        const double pr = 0.16 - 0.03 * std::clamp((0.8 - rr) / 0.45, 0.0, 1.0);
        // The heart vector swings a little with breathing.
        const double swing = 0.06 * std::sin(2 * M_PI * 0.25 * t);
        auto rot = [&](Axis a) {
            const double c = std::cos(swing), s = std::sin(swing);
            return Axis{c * a.x - s * a.y, s * a.x + c * a.y, a.z};
        };
        Beat b;
        b.r = t;
        b.rr = rr;
        b.gain = 1 + 0.02 * noise_(rng_);
        b.waves = {{
            {-pr, 0.022, rot({0.09, 0.11, 0.02})},                           // P
            {-0.028, 0.008, rot({-0.10, 0.04, 0.16})},                       // Q (septal)
            {0.0, 0.0105, rot({1.05, 0.70, -0.28})},                         // R
            {0.030, 0.010, rot({-0.30, -0.22, -0.42})},                      // S
            {qt - 0.115, 0.045 * qt / 0.4 + 0.01, rot({0.22, 0.18, 0.16})},  // T
            {qt + 0.02, 0.02, rot({0.01, 0.01, 0.01})},                      // U
        }};
        beats_.push_back(b);
        nextR_ = t + rr;
    }

    std::mt19937 rng_;
    std::normal_distribution<double> noise_{0, 1};
    std::array<Axis, kLeads> axes_;
    std::deque<Beat> beats_;
    double nextR_;
    long long n_ = 0;
};

// Plays a recording beat by beat. Output beat k spans output R_k .. R_k+1
// and takes source R_j .. R_j+1 (R: each QRS's dominant peak on lead II); a
// piecewise-linear time map keeps the QRS, scales the ST-T segment by
// sqrt(RR'/RR), shortens P-R a little and lets the T-P segment take up the
// rest, or lays P over the end of T when there is none (StartBeat).
class RecordSource final : public SignalSource {
  public:
    RecordSource(std::vector<std::vector<float>> leads, std::vector<std::int64_t> r, std::string description)
        : leads_(std::move(leads)), r_(std::move(r)), description_(std::move(description)) {
        double sum = 0;
        for (std::size_t k = 1; k < r_.size(); ++k) sum += static_cast<double>(r_[k] - r_[k - 1]);
        nativeRr_ = sum / (r_.size() - 1) / kRate;
        StartBeat(0, -1);
    }

    void Next(double targetRr, const std::array<float, 12>& stMv, LeadSample& out) override {
        if (u_ >= outRr_) {
            u_ -= outRr_;
            // Carry the level at the join so a jump back to the start of the
            // record does not step the baseline.
            LeadSample endValue;
            Value(outRr_, endValue);
            StartBeat(j_ + 1, targetRr);
            LeadSample startValue;
            Value(0, startValue);
            for (int l = 0; l < kLeads; ++l) joinOffset_[l] += endValue[l] - startValue[l];
        }
        Value(u_, out);
        const double decay = std::exp(-1.0 / (0.3 * kRate));
        for (int l = 0; l < kLeads; ++l) {
            out[l] += joinOffset_[l];
            joinOffset_[l] *= decay;
        }
        const double w = StWindow(u_, Bazett(outRr_));
        for (int l = 0; l < 12; ++l) out[l] += static_cast<float>(stMv[l] * w);
        u_ += 1.0 / kRate;
    }

    std::string Describe() const override { return description_; }
    double NativeRr() const override { return nativeRr_; }

  private:
    void StartBeat(std::size_t j, double targetRr) {
        if (j + 1 >= r_.size()) j = 0;
        j_ = j;
        srcRr_ = static_cast<double>(r_[j + 1] - r_[j]) / kRate;
        outRr_ = targetRr > 0 ? targetRr : srcRr_;
        // Knots of the map, seconds from R (the QRS's dominant peak): the
        // QRS (60 ms before the next R, 80 ms after this one) is kept; the
        // ST-T segment (to a generous end of T) is scaled by sqrt(RR'/RR),
        // ending 20 ms before the next QRS at the latest; the P wave and PR
        // shorten a little with rate; the T-P segment takes up the rest. At
        // exercise rates there is no T-P segment left: the next P wave then
        // rides on the end of the T wave, as it does in a real heart, rather
        // than either being squeezed into a steep step.
        q_ = std::min(0.08, 0.12 * srcRr_);
        qPre_ = std::min(0.06, 0.08 * srcRr_);
        preSrc_ = std::min(0.18, 0.25 * srcRr_);
        const double tEnd = std::clamp(1.25 * Bazett(srcRr_), q_, srcRr_ - qPre_ - preSrc_ - 0.01);
        stSrc_ = tEnd - q_;
        const double ratio = outRr_ / srcRr_;
        const double span = std::max(0.0, outRr_ - q_ - qPre_);  // between the two QRS
        stOut_ = std::min(stSrc_ * std::sqrt(ratio), std::max(0.5 * span, span - 0.02));
        preOut_ = std::min(preSrc_ * std::pow(ratio, 0.25), std::max(0.4 * span, span - 0.04));
    }

    // The output at time u within the current beat: the source at the
    // mapped time, or, where the next P wave overlaps the T wave, the two
    // added over a baseline that passes from the one to the other.
    void Value(double u, LeadSample& out) const {
        const double srcStart = static_cast<double>(r_[j_]);
        const double pOut = outRr_ - qPre_ - preOut_, pSrc = srcRr_ - qPre_ - preSrc_;  // P-R starts
        const double tOut = q_ + stOut_, tSrc = q_ + stSrc_;                            // T ends
        auto at = [&](double s) { return srcStart + s * kRate; };
        if (u <= q_) {
            Sample(at(u), out);
        } else if (u >= outRr_ - qPre_) {
            Sample(at(srcRr_ - (outRr_ - u)), out);
        } else if (u >= tOut && u < pOut) {  // T-P
            Sample(at(tSrc + (u - tOut) / (pOut - tOut) * (pSrc - tSrc)), out);
        } else if (u < pOut) {  // ST-T alone
            Sample(at(q_ + (u - q_) / stOut_ * stSrc_), out);
        } else if (u >= tOut) {  // P-R alone
            Sample(at(pSrc + (u - pOut) / preOut_ * preSrc_), out);
        } else {  // the next P-R over the end of ST-T
            LeadSample t, p, tEndValue, pStartValue;
            Sample(at(q_ + (u - q_) / stOut_ * stSrc_), t);
            Sample(at(pSrc + (u - pOut) / preOut_ * preSrc_), p);
            Sample(at(tSrc), tEndValue);
            Sample(at(pSrc), pStartValue);
            const double w = (u - pOut) / (tOut - pOut);
            for (int l = 0; l < kLeads; ++l)
                out[l] = static_cast<float>(t[l] + p[l] - (pStartValue[l] + w * (tEndValue[l] - pStartValue[l])));
        }
    }

    void Sample(double at, LeadSample& out) const {
        const std::size_t n = leads_[0].size();
        const double clamped = std::clamp(at, 0.0, static_cast<double>(n - 1));
        const std::size_t i = static_cast<std::size_t>(clamped);
        const double f = clamped - i;
        const std::size_t k = std::min(i + 1, n - 1);
        for (int l = 0; l < kLeads; ++l) out[l] = static_cast<float>(leads_[l][i] * (1 - f) + leads_[l][k] * f);
    }

    std::vector<std::vector<float>> leads_;  // kLeads x samples at 300 Hz
    std::vector<std::int64_t> r_;
    std::string description_;
    double nativeRr_ = 0.8;
    std::size_t j_ = 0;
    double u_ = 0, outRr_ = 0.8, srcRr_ = 0.8, q_ = 0.06, qPre_ = 0.06, stSrc_ = 0.3, stOut_ = 0.3, preSrc_ = 0.2,
           preOut_ = 0.2;
    LeadSample joinOffset_{};
};

}  // namespace

const char* LeadLabel(int lead) { return lead >= 0 && lead < kLeads ? kLabels[lead] : "?"; }

int LeadFromLabel(std::string label) {
    std::string s;
    for (char c : label)
        if (!std::isspace(static_cast<unsigned char>(c)))
            s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s == "mlii" || s == "ml2") s = "ii";
    if (s == "mli") s = "i";
    if (s == "mliii") s = "iii";
    if (s == "d1") s = "i";
    if (s == "d2") s = "ii";
    if (s == "d3") s = "iii";
    if (s == "vx") s = "x";
    if (s == "vy") s = "y";
    if (s == "vz") s = "z";
    const char* names[kLeads] = {"i",  "ii", "iii", "avr", "avl", "avf", "v1", "v2",
                                 "v3", "v4", "v5",  "v6",  "x",   "y",   "z"};
    for (int l = 0; l < kLeads; ++l)
        if (s == names[l]) return l;
    return -1;
}

double StWindow(double sinceR, double qt) {
    const double j = 0.045, rise = 0.04, fall = std::max(0.08, qt - 0.25);
    if (sinceR <= j || sinceR >= qt) return 0;
    if (sinceR < j + rise) return (sinceR - j) / rise;
    if (sinceR > qt - fall) return (qt - sinceR) / fall;
    return 1;
}

std::unique_ptr<SignalSource> MakeSyntheticSource(unsigned seed) { return std::make_unique<SyntheticSource>(seed); }

std::unique_ptr<SignalSource> MakeRecordSource(const std::string& path, std::string* notes, std::string* error) {
    WfdbRecord rec;
    if (!ReadWfdb(path, rec, error)) return nullptr;
    const int rate = static_cast<int>(std::lround(rec.frequency));
    if (std::fabs(rate - rec.frequency) > 1e-6) {
        if (error) *error = "non-integer sampling frequencies are not supported";
        return nullptr;
    }
    std::vector<std::vector<float>> leads(kLeads);
    std::ostringstream said;
    for (std::size_t s = 0; s < rec.signals.size(); ++s) {
        const int l = LeadFromLabel(rec.signals[s].description);
        if (l >= 0 && leads[l].empty()) leads[l] = Resample(rec.millivolts[s], rate, static_cast<int>(kRate));
    }
    std::size_t n = 0;
    for (const auto& l : leads) n = std::max(n, l.size());
    if (n < kRate * 3) {
        if (error) *error = "record " + path + " has no lead this amplifier knows or is shorter than 3 s";
        return nullptr;
    }
    auto have = [&](int l) { return !leads[l].empty(); };
    auto derive = [&](int target, auto fn, const char* how) {
        if (have(target)) return;
        leads[target].resize(n);
        for (std::size_t i = 0; i < n; ++i) leads[target][i] = fn(i);
        said << LeadLabel(target) << " derived as " << how << "; ";
    };
    // Einthoven and Goldberger relations among the limb leads.
    if (have(I) && have(II))
        derive(
            III, [&](std::size_t i) { return leads[II][i] - leads[I][i]; }, "II - I");
    if (have(I) && have(III))
        derive(
            II, [&](std::size_t i) { return leads[I][i] + leads[III][i]; }, "I + III");
    if (have(II) && have(III))
        derive(
            I, [&](std::size_t i) { return leads[II][i] - leads[III][i]; }, "II - III");
    if (have(I) && have(II)) {
        derive(
            aVR, [&](std::size_t i) { return -(leads[I][i] + leads[II][i]) / 2; }, "-(I + II)/2");
        derive(
            aVL, [&](std::size_t i) { return leads[I][i] - leads[II][i] / 2; }, "I - II/2");
        derive(
            aVF, [&](std::size_t i) { return leads[II][i] - leads[I][i] / 2; }, "II - I/2");
    }
    // Whatever is still missing is a copy of the nearest lead present.
    const int limbOrder[] = {II, I, III, aVF, aVL, aVR, V5, V6, V4};
    const int chestOrder[] = {V5, V4, V6, V3, V2, V1, II, I};
    for (int l = 0; l < kLeads; ++l) {
        if (have(l)) continue;
        const int* order = (l >= V1 && l <= V6) || l >= X ? chestOrder : limbOrder;
        const int count = (l >= V1 && l <= V6) || l >= X ? 8 : 9;
        for (int k = 0; k < count; ++k) {
            if (have(order[k])) {
                leads[l] = leads[order[k]];
                said << LeadLabel(l) << " copied from " << LeadLabel(order[k]) << "; ";
                break;
            }
        }
    }
    for (auto& l : leads) l.resize(n, 0.f);

    const int detectOn = have(II) ? II : I;
    const std::vector<std::int64_t> r = DetectBeats(leads[detectOn], kRate);
    if (r.size() < 3) {
        if (error) *error = "fewer than 3 beats found in " + path;
        return nullptr;
    }
    std::ostringstream desc;
    desc << "record " << rec.name << " (" << rec.signals.size() << " signals, " << rate << " Hz, "
         << rec.samplesPerSignal / rec.frequency << " s, " << r.size() << " beats)";
    if (notes) *notes = said.str();
    return std::make_unique<RecordSource>(std::move(leads), r, desc.str());
}

}  // namespace zorv::vamp
