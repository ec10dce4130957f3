#include "qrs_detector.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zorv::vamp {
namespace {
constexpr std::size_t kRing = 2048;
}

QrsDetector::QrsDetector(double fs)
    : fs_(fs),
      hp_(Biquad::HighPass(fs, 5.0)),
      lp_(Biquad::LowPass(fs, 15.0)),
      window_(static_cast<int>(std::lround(0.15 * fs))),
      half_(static_cast<int>(std::lround(0.1 * fs))),
      refractory_(static_cast<int>(std::lround(0.2 * fs))),
      tWaveLimit_(static_cast<int>(std::lround(0.36 * fs))),
      learn_(static_cast<int>(std::lround(2.0 * fs))),
      raw_(kRing),
      bp_(kRing),
      slope_(kRing),
      mwi_(kRing) {}

bool QrsDetector::Pop(std::int64_t& r) {
    if (found_.empty()) return false;
    r = found_.front();
    found_.pop_front();
    return true;
}

void QrsDetector::Push(double x) {
    const std::int64_t n = n_++;
    const std::size_t i = static_cast<std::size_t>(n % kRing);
    raw_[i] = x;
    const double bp = lp_.Step(hp_.Step(x));
    bp_[i] = bp;
    for (std::size_t k = dx_.size() - 1; k > 0; --k) dx_[k] = dx_[k - 1];
    dx_[0] = bp;
    const double d = (2 * dx_[0] + dx_[1] - dx_[3] - 2 * dx_[4]) * fs_ / 8;
    slope_[i] = std::fabs(d);
    const double sq = d * d;
    sq_.push_back(sq);
    mwiSum_ += sq;
    if (static_cast<int>(sq_.size()) > window_) {
        mwiSum_ -= sq_.front();
        sq_.pop_front();
    }
    mwi_[i] = std::max(0.0, mwiSum_ / window_);

    if (!learned_ && n > window_) {  // skip the filters' start-up
        learnMax_ = std::max(learnMax_, mwi_[i]);
        learnSum_ += mwi_[i];
    }

    // Is the sample half a window back the highest of its neighbourhood?
    const std::int64_t c = n - half_;
    if (c - half_ > window_) {
        const double v = History(mwi_, c);
        bool peak = v > 0;
        for (std::int64_t k = c - half_; k < c && peak; ++k) peak = History(mwi_, k) < v;
        for (std::int64_t k = c + 1; k <= n && peak; ++k) peak = History(mwi_, k) <= v;
        if (peak) {
            double s = 0;
            for (std::int64_t k = c - window_; k <= c; ++k) s = std::max(s, History(slope_, k));
            if (learned_)
                Classify({c, v, s});
            else
                learning_.push_back({c, v, s});
        }
    }

    if (!learned_) {
        if (n == learn_) {
            spki_ = learnMax_ / 3;
            npki_ = learnSum_ / (learn_ - window_) / 2;
            threshold_ = npki_ + 0.25 * (spki_ - npki_);
            learned_ = true;
            for (const Peak& p : learning_) Classify(p);
            learning_.clear();
        }
        return;
    }

    // Search back for a beat missed when none came for 1.66 average RR.
    if (lastQrs_ >= 0 && !rr_.empty() && !candidates_.empty()) {
        const double rrAvg = std::accumulate(rr_.begin(), rr_.end(), 0.0) / rr_.size();
        if (n - half_ - lastQrs_ > 1.66 * rrAvg) {
            const Peak* best = nullptr;
            for (const Peak& p : candidates_)
                if (p.value > 0.5 * threshold_ && (!best || p.value > best->value)) best = &p;
            if (best)
                Accept(*best, true);
            else
                candidates_.clear();
        }
    }
}

void QrsDetector::Classify(const Peak& p) {
    const bool aboveThreshold = p.value > threshold_;
    const std::int64_t since = lastQrs_ < 0 ? INT64_MAX : p.at - lastQrs_;
    if (aboveThreshold && since >= refractory_) {
        const bool tWave = since < tWaveLimit_ && p.slope < 0.5 * lastQrsSlope_;
        if (!tWave) {
            Accept(p, false);
            return;
        }
    }
    npki_ = 0.125 * p.value + 0.875 * npki_;
    threshold_ = npki_ + 0.25 * (spki_ - npki_);
    if (since >= refractory_ && candidates_.size() < 64) candidates_.push_back(p);
}

void QrsDetector::Accept(const Peak& p, bool searchBack) {
    const std::int64_t r = LocateR(p.at);
    if (lastR_ >= 0 && r > lastR_) {
        rr_.push_back(static_cast<double>(r - lastR_));
        if (rr_.size() > 8) rr_.pop_front();
    }
    spki_ = searchBack ? 0.25 * p.value + 0.75 * spki_ : 0.125 * p.value + 0.875 * spki_;
    threshold_ = npki_ + 0.25 * (spki_ - npki_);
    lastQrs_ = p.at;
    lastQrsSlope_ = p.slope;
    candidates_.clear();
    if (r > lastR_) {
        lastR_ = r;
        found_.push_back(r);
    }
}

std::int64_t QrsDetector::LocateR(std::int64_t at) const {
    // The integrated energy peaks at the end of the QRS; the R peak is the
    // largest band-passed deflection in the window before it, corrected by
    // the band-pass delay.
    const std::int64_t from = std::max<std::int64_t>(0, at - window_ - static_cast<std::int64_t>(0.03 * fs_));
    std::int64_t best = at;
    double bestAbs = -1;
    for (std::int64_t k = from; k <= at; ++k) {
        const double a = std::fabs(History(bp_, k));
        if (a > bestAbs) {
            bestAbs = a;
            best = k;
        }
    }
    // Refine on the raw signal: the extreme within 40 ms, in the direction
    // the raw signal departs most from its level 100 ms earlier.
    const std::int64_t lo = std::max<std::int64_t>(0, best - static_cast<std::int64_t>(0.04 * fs_));
    const std::int64_t hi = std::min<std::int64_t>(n_ - 1, best + static_cast<std::int64_t>(0.01 * fs_));
    const double ref = History(raw_, std::max<std::int64_t>(0, lo - static_cast<std::int64_t>(0.06 * fs_)));
    std::int64_t r = best;
    double dev = -1;
    for (std::int64_t k = lo; k <= hi; ++k) {
        const double v = std::fabs(History(raw_, k) - ref);
        if (v > dev) {
            dev = v;
            r = k;
        }
    }
    return r;
}

std::vector<std::int64_t> DetectBeats(const std::vector<float>& signal, double fs) {
    QrsDetector d(fs);
    std::vector<std::int64_t> beats;
    std::int64_t r;
    for (float x : signal) {
        d.Push(x);
        while (d.Pop(r)) beats.push_back(r);
    }
    // Let the last beats through: hold the final value for two seconds.
    const float last = signal.empty() ? 0.f : signal.back();
    for (int i = 0; i < static_cast<int>(2 * fs); ++i) {
        d.Push(last);
        while (d.Pop(r)) beats.push_back(r);
    }
    std::erase_if(beats, [&](std::int64_t b) { return b >= static_cast<std::int64_t>(signal.size()); });
    return beats;
}

}  // namespace zorv::vamp
