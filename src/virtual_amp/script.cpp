#include "script.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "sources.h"

namespace zorv::vamp {

int PhysiologyScript::ElectrodeBit(const std::string& name) {
    std::string n;
    for (char c : name) n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (n == "RA") return 0;
    if (n == "LA") return 1;
    if (n == "LL") return 2;
    if (n == "RL") return 13;
    if (n.size() == 2 && n[0] == 'C' && n[1] >= '1' && n[1] <= '6') return 3 + (n[1] - '1');
    return -1;
}

bool PhysiologyScript::Parse(const std::string& text, std::string* error) {
    *this = PhysiologyScript{};
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        double at;
        std::string what;
        if (!(words >> at)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            return fail("expected a time in seconds");
        }
        if (at < 0) return fail("negative time");
        if (!(words >> what)) return fail("expected an instruction after the time");
        if (what == "hr") {
            std::string v;
            words >> v;
            if (v == "native") {
                native_ = true;
                continue;
            }
            char* end = nullptr;
            const double bpm = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || bpm < 20 || bpm > 250) return fail("heart rate must be 20..250 bpm or native");
            hr_.push_back({at, bpm});
        } else if (what == "st" || what == "st-load" || what == "st-mets") {
            double mv;
            if (!(words >> mv) || std::fabs(mv) > 5) return fail("ST must be a value in mV within +/-5");
            double mets = 0;
            if (what == "st-mets" && (!(words >> mets) || mets <= 1 || mets > 30))
                return fail("st-mets needs the workload in METs (above 1, at most 30) after the ST value");
            std::string lead;
            int count = 0;
            while (words >> lead) {
                const int l = LeadFromLabel(lead);
                if (l < 0 || l > V6) return fail("unknown lead '" + lead + "'");
                if (what == "st")
                    st_[l].push_back({at, mv});
                else if (what == "st-load")
                    stLoad_[l] = mv;
                else
                    stPerMet_[l] = mv / (mets - 1);
                ++count;
            }
            if (!count) return fail("name at least one lead");
        } else if (what == "electrode") {
            std::string name, state;
            words >> name >> state;
            const int bit = ElectrodeBit(name);
            if (bit < 0) return fail("unknown electrode '" + name + "'");
            if (state != "off" && state != "on") return fail("electrode state must be off or on");
            electrodes_.push_back({at, bit, state == "off"});
        } else if (what == "noise") {
            std::string kind;
            double mv;
            if (!(words >> kind >> mv) || mv < 0 || mv > 10) return fail("noise needs a kind and a level in mV");
            if (kind == "mains")
                mains_.push_back({at, mv});
            else if (kind == "muscle")
                muscle_.push_back({at, mv});
            else if (kind == "baseline")
                baseline_.push_back({at, mv});
            else
                return fail("noise kind must be mains, muscle or baseline");
        } else if (what == "fault") {
            std::string kind;
            words >> kind;
            FaultEvent f{at, FaultKind::Reboot};
            if (kind == "unplug" || kind == "stall" || kind == "power") {
                f.kind = kind == "unplug"  ? FaultKind::Unplug
                         : kind == "stall" ? FaultKind::Stall
                                           : FaultKind::PowerOff;
                if (!(words >> f.duration) || f.duration <= 0) return fail(kind + " needs a duration in seconds");
            } else if (kind == "garbage") {
                f.kind = FaultKind::Garbage;
                if (!(words >> f.amount) || f.amount < 1 || f.amount > 1e6) return fail("garbage needs a byte count");
            } else if (kind == "drop") {
                f.kind = FaultKind::Drop;
                if (!(words >> f.amount >> f.duration) || f.amount <= 0 || f.amount > 1 || f.duration <= 0)
                    return fail("drop needs a fraction (0..1] and a duration");
            } else if (kind == "bursty") {
                f.kind = FaultKind::Bursty;
                if (!(words >> f.amount >> f.duration) || f.amount < 1 || f.duration <= 0)
                    return fail("bursty needs a period in ms and a duration");
            } else if (kind != "reboot") {
                return fail("unknown fault '" + kind + "'");
            }
            faults_.push_back(f);
        } else {
            return fail("unknown instruction '" + what + "'");
        }
    }
    auto byTime = [](const auto& a, const auto& b) { return a.at < b.at; };
    std::stable_sort(hr_.begin(), hr_.end(), byTime);
    for (auto& s : st_) std::stable_sort(s.begin(), s.end(), byTime);
    std::stable_sort(electrodes_.begin(), electrodes_.end(), byTime);
    std::stable_sort(faults_.begin(), faults_.end(), byTime);
    for (auto* k : {&mains_, &muscle_, &baseline_}) std::stable_sort(k->begin(), k->end(), byTime);
    return true;
}

PhysiologyScript PhysiologyScript::Constant(double bpm) {
    PhysiologyScript s;
    if (bpm > 0)
        s.hr_.push_back({0, bpm});
    else
        s.native_ = true;
    return s;
}

PhysiologyScript PhysiologyScript::BuiltIn(const std::string& name) {
    PhysiologyScript s;
    if (name == "exercise") {
        s.Parse(
            "0 hr 72\n120 hr 78\n660 hr 165\n720 hr 168\n780 hr 130\n1080 hr 92\n"
            "0 st-load -0.15 V4 V5 V6\n0 st-load -0.08 II III aVF\n"
            "0 noise muscle 0.01\n120 noise muscle 0.01\n660 noise muscle 0.04\n780 noise muscle 0.01\n",
            nullptr);
    } else if (name == "faults") {
        // A fault of another kind every 30 s, for soak runs of the link.
        std::string text = "0 hr 75\n";
        const char* kinds[] = {"unplug 3", "stall 2", "garbage 500", "drop 0.01 3", "reboot", "bursty 200 5"};
        for (int k = 1; k <= 480; ++k) text += std::to_string(30 * k) + " fault " + kinds[(k - 1) % 6] + "\n";
        s.Parse(text, nullptr);
    } else {
        s.hr_.push_back({0, 70});
    }
    return s;
}

double PhysiologyScript::Interpolate(const std::vector<Key>& keys, double t, double otherwise) {
    if (keys.empty()) return otherwise;
    if (t <= keys.front().at) return keys.front().value;
    if (t >= keys.back().at) return keys.back().value;
    const auto next = std::upper_bound(keys.begin(), keys.end(), t, [](double v, const Key& k) { return v < k.at; });
    const auto prev = next - 1;
    if (next->at == prev->at) return next->value;
    return prev->value + (next->value - prev->value) * (t - prev->at) / (next->at - prev->at);
}

double PhysiologyScript::HeartRate(double t) const {
    if (native_ && hr_.empty()) return 0;
    return Interpolate(hr_, t, 70);
}

std::array<float, 12> PhysiologyScript::St(double t) const {
    std::array<float, 12> out{};
    double load = 0;
    if (hr_.size() >= 2) {
        double lo = hr_.front().value, hi = lo;
        for (const Key& k : hr_) {
            lo = std::min(lo, k.value);
            hi = std::max(hi, k.value);
        }
        if (hi > lo) load = std::clamp((HeartRate(t) - lo) / (hi - lo), 0.0, 1.0);
    }
    for (int l = 0; l < 12; ++l) out[l] = static_cast<float>(Interpolate(st_[l], t, 0) + stLoad_[l] * load);
    return out;
}

unsigned PhysiologyScript::ElectrodesOff(double t) const {
    unsigned bits = 0;
    for (const ElectrodeEvent& e : electrodes_) {
        if (e.at > t) break;
        if (e.off)
            bits |= 1u << e.bit;
        else
            bits &= ~(1u << e.bit);
    }
    return bits;
}

NoiseLevels PhysiologyScript::Noise(double t) const {
    NoiseLevels d;
    return {Interpolate(mains_, t, d.mains), Interpolate(muscle_, t, d.muscle), Interpolate(baseline_, t, d.baseline)};
}

}  // namespace zorv::vamp
