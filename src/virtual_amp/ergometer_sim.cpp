#include "ergometer_sim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zorv::vamp {
namespace {

constexpr double kKmhPerMph = 1.60935;
constexpr double kBeltAcceleration = 1.2;  // km/h per second
constexpr double kGradeRate = 0.8;         // % per second

bool Digits(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t count, int& value) {
    if (from + count > b.size()) return false;
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (b[i] < '0' || b[i] > '9') return false;
        value = value * 10 + (b[i] - '0');
    }
    return true;
}

}  // namespace

int ErgometerSim::ModelBaud() const {
    const int m = view_.model;
    return (m == 1 || m == 3 || m == 8) ? 4800 : 9600;
}

void ErgometerSim::Receive(const std::vector<std::uint8_t>& b) {
    if (view_.model < 0 || b.empty()) return;
    if (portBaud_ != ModelBaud()) {  // wrong line speed: nothing but noise arrives
        view_.rejected += static_cast<int>(b.size());
        return;
    }
    const int m = view_.model;
    const std::uint8_t op = b[0];
    int v = 0, g = 0;
    bool ok = false;
    switch (m) {
        case 7:
            if (op == 0xAA && b.size() == 1) {
                Run(false);
                view_.loadWatts = 0;
                ok = true;
            } else if (op == 0xA0 && b.size() == 5 && b[1] == 0x30 && Digits(b, 2, 3, v)) {
                Run(true);
                view_.loadWatts = v;
                ok = true;
            }
            break;
        case 8:
            if (b.size() == 2 && b[1] == 0x0D && (op == 's' || op == 'F')) {
                view_.mode = op == 's' ? BeltMode::Running : BeltMode::Stopped;
                if (op == 'F') view_.loadWatts = 0;
                ok = true;
            } else if (op == 'W' && b.size() == 5 && b[4] == 0x0D && Digits(b, 1, 3, v)) {
                if (view_.mode == BeltMode::Running) view_.loadWatts = v;
                ok = true;
            }
            break;
        case 1:
        case 3:
            if (b.size() == 1 && (op == 0xA0 || op == 0xA1 || op == 0xA2 || op == 0xAA)) {
                if (op == 0xA2)
                    view_.mode = BeltMode::Paused;
                else
                    view_.mode = op == 0xAA ? BeltMode::Stopped : BeltMode::Running;
                if (op == 0xAA) view_.targetKmh = view_.targetGrade = 0;
                ok = (op != 0xA0 || m == 1) && (op != 0xA1 || m == 3);
            } else if (b.size() == 10 && op == 0xA3 && b[5] == 0xA4 && Digits(b, 1, 4, v) && Digits(b, 6, 4, g)) {
                view_.targetKmh = v / 10.0 * kKmhPerMph;
                view_.targetGrade = g / 10.0;
                ok = true;
            }
            break;
        case 6:
            if (op == 0xAA && b.size() == 1) {
                Run(false);
                ok = true;
            } else if (op == 0xA0 && b.size() == 4) {
                Run(true);
                view_.targetKmh = ((b[1] << 8) | b[2]) / 10.0;
                view_.targetGrade = b[3] * 0.5;
                ok = true;
            }
            break;
        case 0:
        case 2:
        case 4:
        case 5:
            if (op == 0xAA && b.size() == 1) {
                Run(false);
                ok = true;
            } else if (op == 0xA0 && b.size() == 3) {
                Run(true);
                view_.targetKmh = m == 5 ? b[1] / 10.0 : b[1] / 15.0;
                view_.targetGrade = b[2] * 0.5;
                ok = true;
            }
            break;
        default: break;
    }
    if (ok)
        ++view_.commands;
    else
        view_.rejected += static_cast<int>(b.size());
}

void ErgometerSim::Advance(double seconds) {
    if (view_.cycle || view_.model < 0) return;
    const bool moving = view_.mode == BeltMode::Running;
    const double speedGoal = moving ? view_.targetKmh : 0;
    const double gradeGoal = view_.mode == BeltMode::Stopped ? 0 : view_.targetGrade;
    auto approach = [seconds](double value, double goal, double rate) {
        const double step = rate * seconds;
        return value < goal ? std::min(goal, value + step) : std::max(goal, value - step);
    };
    view_.speedKmh = approach(view_.speedKmh, speedGoal, kBeltAcceleration);
    view_.grade = approach(view_.grade, gradeGoal, kGradeRate);
}

std::string ErgometerSim::Describe() const {
    if (view_.model < 0) return "no ergometer";
    const char* mode = view_.mode == BeltMode::Running  ? "running"
                       : view_.mode == BeltMode::Paused ? "paused"
                                                        : "stopped";
    char buf[200];
    if (view_.cycle)
        std::snprintf(buf, sizeof buf, "cycle ergometer model %d: %s, %d W", view_.model, mode, view_.loadWatts);
    else
        std::snprintf(buf, sizeof buf, "treadmill model %d: %s, %.1f km/h (target %.1f), grade %.1f %% (target %.1f)",
                      view_.model, mode, view_.speedKmh, view_.targetKmh, view_.grade, view_.targetGrade);
    return buf;
}

}  // namespace zorv::vamp
