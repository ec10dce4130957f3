#pragma once
// Streaming QRS detector in the manner of Pan and Tompkins: a 9-tap
// triangular smoother (muscle noise and 60 Hz out), a 15-30 Hz band pass
// (the QRS's sharp edges kept, P and T waves, which at exercise rates crowd
// around the QRS, left out), derivative, squaring and a 150 ms moving-window
// integral, with adaptive signal and noise levels, a 200 ms refractory
// period, T-wave discrimination by slope below 360 ms or 70 % of the recent
// RR, and search-back for missed beats.
// Each beat's time is its QRS's dominant peak: the largest deflection from
// the isoelectric level, whether positive, negative, notched or wide.
// Push one sample at a time; detections come out of Pop with that sample
// index, some 100 ms to one RR interval later (the beats of the first
// two seconds, while the levels are learnt, come out at its end).

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "filters.h"

namespace zorv::vamp {

class QrsDetector {
  public:
    explicit QrsDetector(double fs = 300);

    // Feeds the next sample (indices count from 0).
    void Push(double input);
    // Takes the oldest R peak found so far, if any.
    bool Pop(std::int64_t& rSample);
    std::int64_t SamplesSeen() const { return n_; }

  private:
    struct Peak {
        std::int64_t at;  // index in the integrated signal
        double value;
        double slope;
    };
    void Classify(const Peak& p);
    void Accept(const Peak& p, bool searchBack);
    std::int64_t LocateR(std::int64_t mwiIndex);
    double Isoelectric(std::int64_t qrsFrom) const;
    double History(const std::vector<double>& ring, std::int64_t index) const {
        return ring[static_cast<std::size_t>(index % static_cast<std::int64_t>(ring.size()))];
    }

    static constexpr int kSmooth = 9;
    std::array<double, kSmooth> input_{};
    std::int64_t in_ = 0;
    double fs_;
    Biquad hp_, lp_;
    int window_, half_, refractory_, tWaveLimit_, learn_;
    std::int64_t n_ = 0;
    std::vector<double> raw_, bp_, slope_, mwi_;  // rings
    std::array<double, 5> dx_{};
    double mwiSum_ = 0;
    std::deque<double> sq_;

    double spki_ = 0, npki_ = 0, threshold_ = 0;
    bool learned_ = false;
    double learnMax_ = 0, learnSum_ = 0;
    std::int64_t lastQrs_ = -1;  // mwi index of the last QRS
    std::int64_t lastR_ = -1;    // R sample of the last QRS
    double lastQrsSlope_ = 0;
    double polarity_ = 0;  // recent balance of positive (+1) and negative (-1) dominant peaks
    std::deque<double> rr_;         // recent RR intervals in samples
    std::vector<Peak> candidates_;  // peaks since the last QRS (search-back)
    std::vector<Peak> learning_;    // peaks seen while the levels are learnt
    std::deque<std::int64_t> found_;
    mutable std::vector<double> scratch_;
};

// Runs the detector over a whole signal; returns R-peak sample indices.
std::vector<std::int64_t> DetectBeats(const std::vector<float>& signal, double fs);

}  // namespace zorv::vamp
