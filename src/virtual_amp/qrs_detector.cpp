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
      hp_(Biquad::HighPass(fs, 15.0)),
      lp_(Biquad::LowPass(fs, 30.0)),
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

void QrsDetector::Push(double input) {
    // A 9-tap triangular smoother centred on the sample processed (60 Hz
    // and muscle noise above it removed, the QRS kept): the detector runs 4
    // samples behind its input and its indices stay those of the input.
    input_[static_cast<std::size_t>(in_ % kSmooth)] = input;
    ++in_;
    if (in_ <= kSmooth / 2) return;
    const std::int64_t centre = in_ - 1 - kSmooth / 2;
    double x = 0;
    for (int k = -kSmooth / 2; k <= kSmooth / 2; ++k) {
        const std::int64_t at = std::max<std::int64_t>(0, centre + k);
        x += (kSmooth / 2 + 1 - std::abs(k)) * input_[static_cast<std::size_t>(at % kSmooth)];
    }
    x /= (kSmooth / 2 + 1) * (kSmooth / 2 + 1);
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
        // At exercise rates the T wave comes within one integration window
        // of the QRS: its steepness is judged on what follows the last QRS
        // only, or the QRS's own slope would pass the T wave for a beat.
        double slope = 0;
        for (std::int64_t k = std::max(p.at - window_, lastQrs_ + 1); k <= p.at; ++k)
            slope = std::max(slope, History(slope_, k));
        bool tWave = since < tWaveLimit_ && slope < 0.5 * lastQrsSlope_;
        // Earlier than 70 % of the recent RR (a T wave at exercise rates, or
        // a premature beat): only a peak as strong and as steep as a QRS.
        if (!tWave && !rr_.empty() && rr_.size() >= 4) {
            const double rrAvg = std::accumulate(rr_.begin(), rr_.end(), 0.0) / rr_.size();
            if (since < 0.7 * rrAvg) tWave = p.value < 0.6 * spki_ || slope < 0.7 * lastQrsSlope_;
        }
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

std::int64_t QrsDetector::LocateR(std::int64_t at) {
    // The integrated energy peaks at the end of the QRS; the QRS itself is
    // where the band-passed signal holds the most energy over 40 ms in the
    // window before it (a sum, so that a single spike of muscle noise does
    // not win). At exercise rates the energy of the T and P waves before a
    // QRS merges with the QRS's own and the integral may peak before the
    // QRS: look 50 ms past it too.
    const std::int64_t half = std::max<std::int64_t>(1, std::lround(0.02 * fs_));
    const std::int64_t oldest = std::max<std::int64_t>(0, n_ - static_cast<std::int64_t>(bp_.size()) + 1);
    const std::int64_t from = std::max<std::int64_t>(oldest + half, at - window_ - static_cast<std::int64_t>(0.03 * fs_));
    const std::int64_t to = std::min<std::int64_t>(n_ - 1 - half, at + static_cast<std::int64_t>(std::lround(0.05 * fs_)));
    std::int64_t steep = at;
    double bestEnergy = -1;
    for (std::int64_t k = from; k <= to; ++k) {
        double e = 0;
        for (std::int64_t i = k - half; i <= k + half; ++i) e += History(bp_, i) * History(bp_, i);
        if (e > bestEnergy) {
            bestEnergy = e;
            steep = k;
        }
    }
    // The fiducial point is the QRS's dominant peak: the raw sample that
    // departs most from the isoelectric level, among the turning points
    // within 100 ms before and 80 ms after the steepest part (wide, notched
    // and negative complexes included).
    std::int64_t lo = std::max<std::int64_t>(1, steep - static_cast<std::int64_t>(std::lround(0.10 * fs_)));
    if (lastR_ >= 0) lo = std::max(lo, lastR_ + refractory_ / 2);
    const std::int64_t hi = std::min<std::int64_t>(n_ - 4, steep + static_cast<std::int64_t>(std::lround(0.08 * fs_)));
    const double base = Isoelectric(lo);
    std::int64_t up = steep, down = steep;
    double upDev = 0, downDev = 0;
    for (std::int64_t k = lo; k <= hi; ++k) {
        const double v = History(raw_, k), prev = History(raw_, k - 1), next = History(raw_, k + 1);
        if (v >= prev && v >= next && v - base > upDev) {
            upDev = v - base;
            up = k;
        }
        if (v <= prev && v <= next && base - v > downDev) {
            downDev = base - v;
            down = k;
        }
    }
    // A biphasic complex whose two peaks are nearly equal keeps the side
    // that has been the larger one over the recent beats, so that its
    // fiducial point does not jump between them from beat to beat.
    const double favourUp = polarity_ > 0 ? 1.25 : 1.0, favourDown = polarity_ < 0 ? 1.25 : 1.0;
    if (upDev + downDev > 0) polarity_ = 0.8 * polarity_ + 0.2 * (upDev - downDev) / (upDev + downDev);
    return upDev * favourUp >= downDev * favourDown ? up : down;
}

double QrsDetector::Isoelectric(std::int64_t qrsFrom) const {
    // The median of the 600 ms before the QRS window: the level the signal
    // spends most of its time at. At exercise rates there is no flat PR or
    // T-P segment left to read it from, and the previous T wave must not
    // count as the baseline.
    const std::int64_t oldest = std::max<std::int64_t>(0, n_ - static_cast<std::int64_t>(raw_.size()) + 1);
    const std::int64_t first = std::max(oldest, qrsFrom - static_cast<std::int64_t>(std::lround(0.6 * fs_)));
    if (first >= qrsFrom) return History(raw_, std::max<std::int64_t>(0, qrsFrom));
    std::vector<double>& v = scratch_;
    v.clear();
    for (std::int64_t k = first; k < qrsFrom; ++k) v.push_back(History(raw_, k));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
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
