#include "averager.h"

#include <algorithm>
#include <cmath>

namespace zorv::vamp {

void BeatAverager::Reset() {
    for (auto& h : history_) h.assign(kHistory, 0.0);
    frames_ = 0;
    waiting_.clear();
    for (auto& t : template_) t.fill(0);
    centre_ = 0;
    averaged_ = rejected_ = 0;
    lastR_ = -1;
    meanRr_ = 0;
}

void BeatAverager::PushFrame(const std::array<double, kAvgChannels>& channels) {
    if (history_[0].empty()) Reset();
    for (int c = 0; c < kAvgChannels; ++c) history_[c][static_cast<std::size_t>(frames_ % kHistory)] = channels[c];
    ++frames_;
    while (!waiting_.empty() && waiting_.front().first + (kSpan - kAt) + 8 <= frames_) {
        const auto [r, ch] = waiting_.front();
        waiting_.pop_front();
        TakeIn(r, ch);
    }
}

void BeatAverager::AddBeat(std::int64_t r, int rateChannel) {
    if (history_[0].empty()) Reset();
    if (r < kAt + 8 || r + kHistory - kSpan < frames_) return;  // too early or already gone
    waiting_.emplace_back(r, std::clamp(rateChannel, 0, kAvgChannels - 1));
}

void BeatAverager::TakeIn(std::int64_t r, int ch) {
    const double rr = lastR_ >= 0 ? static_cast<double>(r - lastR_) : 0;
    lastR_ = r;
    const bool premature = meanRr_ > 0 && rr > 0 && rr < 0.8 * meanRr_;
    if (rr > 0 && !premature) meanRr_ = meanRr_ > 0 ? 0.9 * meanRr_ + 0.1 * rr : rr;

    // Align on the rate lead: the shift within +/-6 samples whose QRS (80 ms
    // before to 120 ms after the fiducial point) best matches the template's
    // (from the fourth beat on). Only the QRS is compared: at exercise rates
    // the 800 ms of a complex hold the neighbouring beats too.
    int shift = 0;
    double bestCorr = 1;
    if (averaged_ >= 4) {
        bestCorr = -2;
        const auto& t = template_[ch];
        double tMean = 0;
        for (int i = kCorrFrom; i < kCorrTo; ++i) tMean += t[i];
        tMean /= kCorrTo - kCorrFrom;
        for (int s = -kMaxShift; s <= kMaxShift; ++s) {
            double bMean = 0;
            for (int i = kCorrFrom; i < kCorrTo; ++i) bMean += At(ch, r - kAt + i + s);
            bMean /= kCorrTo - kCorrFrom;
            double num = 0, dt = 0, db = 0;
            for (int i = kCorrFrom; i < kCorrTo; ++i) {
                const double a = t[i] - tMean, b = At(ch, r - kAt + i + s) - bMean;
                num += a * b;
                dt += a * a;
                db += b * b;
            }
            const double corr = (dt > 0 && db > 0) ? num / std::sqrt(dt * db) : 0;
            if (corr > bestCorr) {
                bestCorr = corr;
                shift = s;
            }
        }
    }
    if (premature || (averaged_ >= 4 && bestCorr < 0.85)) {
        ++rejected_;
        return;
    }
    // Running mean over the first 16 beats, then an exponential average that
    // follows ST changes within some 16 beats and keeps baseline wander and
    // noise below 0.1 mm.
    const double w = 1.0 / std::min(averaged_ + 1, 16);
    for (int c = 0; c < kAvgChannels; ++c)
        for (int i = 0; i < kSpan; ++i) template_[c][i] += w * (At(c, r - kAt + i + shift) - template_[c][i]);
    ++averaged_;
    // Beats whose fiducial points fall a few samples off the QRS's dominant
    // peak, the same way each time, leave the template's peak off kAt: the
    // complex is cut around the template's own dominant peak instead.
    centre_ = DominantPeak(ch) - kAt;
}

int BeatAverager::DominantPeak(int channel) const {
    // The largest departure from the level before the QRS (the mean of 40 ms
    // some 120 ms before the fiducial point) among the template's turning
    // points near it.
    const auto& t = template_[channel];
    const int lo = kAt - kMargin, hi = kAt + kMargin;
    double base = 0;
    for (int i = kAt - 42; i < kAt - 30; ++i) base += t[i];
    base /= 12;
    const int current = kAt + centre_;
    int best = current;
    double dev = std::fabs(t[current] - base);
    for (int i = lo; i <= hi; ++i) {
        const bool turning = (t[i] >= t[i - 1] && t[i] >= t[i + 1]) || (t[i] <= t[i - 1] && t[i] <= t[i + 1]);
        // A complex with two near-equal peaks keeps the one it has.
        if (turning && std::fabs(t[i] - base) > 1.1 * dev) {
            dev = std::fabs(t[i] - base) / 1.1;
            best = i;
        }
    }
    return best;
}

std::array<std::int16_t, kComplexLength> BeatAverager::Complex(int channel) const {
    std::array<std::int16_t, kComplexLength> out{};
    for (int i = 0; i < kComplexLength; ++i)
        out[i] = static_cast<std::int16_t>(std::clamp(std::lround(T(channel, i)), -32768L, 32767L));
    return out;
}

int BeatAverager::YPoint(const StSettings& s) const {
    const int j = kRAt + s.jOffset;
    int y = j + 24;
    if (s.yCriterion == 1)
        y = j + 18;
    else if (s.yCriterion == 2)
        y = j + static_cast<int>(2 * (meanRr_ > 0 ? meanRr_ : 240) / 16);
    return std::clamp(y, 0, kComplexLength - 1);
}

Measurements BeatAverager::Measure(int channel, const StSettings& s) const {
    const int iso = std::clamp(kRAt - s.isoOffset, 0, kComplexLength - 1);
    const int j = std::clamp(kRAt + s.jOffset, 0, kComplexLength - 1);
    const int y = YPoint(s);
    const double b = T(channel, iso);
    Measurements m;
    m.stLevel = static_cast<std::int16_t>(std::trunc(0.14129638 * (T(channel, y) - b)));
    if (y > j)
        m.stSlope =
            static_cast<std::int16_t>(std::trunc(0.014129638 * (T(channel, y) - T(channel, j)) * 1000 / ((y - j) * (10.0 / 3))));
    m.rAmplitude = static_cast<std::int16_t>(std::trunc(0.014129638 * std::fabs(T(channel, kRAt) - b)));
    return m;
}

}  // namespace zorv::vamp
