#pragma once
// The amplifier's beat averaging and ST measurement. Beats found on the
// rate lead (each at its QRS's dominant peak) are aligned on it by
// cross-correlation of the QRS and averaged per channel into 240-sample
// complexes with the rate lead's dominant peak at sample 100; premature beats
// and beats that do not match the running template are left out, so ectopic
// and noisy beats do not spoil the average.

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

namespace zorv::vamp {

constexpr int kAvgChannels = 13;
constexpr int kComplexLength = 240;
constexpr int kRAt = 100;

struct StSettings {
    int isoOffset = 24;  // samples before R
    int jOffset = 24;    // samples after R
    int yCriterion = 0;  // 0 J + 80 ms, 1 J + 60 ms, 2 J + 2RR/16
};

// On the averaged complex, with the isoelectric point B = 100 - iso offset,
// J = 100 + J offset and Y by the Y criterion: ST level at Y against B in
// tenths of mm (10 mm/mV), ST slope from J to Y in tenths of mV/s, and the R
// amplitude (sample 100 against B, unsigned) in tenths of mV.
struct Measurements {
    std::int16_t stLevel = 0;
    std::int16_t stSlope = 0;
    std::int16_t rAmplitude = 0;
};

class BeatAverager {
  public:
    // One frame of channels 0..12 in amplifier units.
    void PushFrame(const std::array<double, kAvgChannels>& channels);
    // A beat whose fiducial point is frame `r` (an index as counted by
    // PushFrame). It is taken in once 160 frames after it have arrived.
    void AddBeat(std::int64_t r, int rateChannel);
    void Reset();

    std::array<std::int16_t, kComplexLength> Complex(int channel) const;
    Measurements Measure(int channel, const StSettings& settings) const;
    // Y point (sample index in the complex) for the settings and the mean RR.
    int YPoint(const StSettings& settings) const;
    int BeatsAveraged() const { return averaged_; }
    int BeatsRejected() const { return rejected_; }
    double MeanRrFrames() const { return meanRr_; }

  private:
    // The templates hold kMargin samples more on each side than a complex,
    // so that the complex can be cut around the template's own dominant peak.
    static constexpr int kHistory = 2048;
    static constexpr int kMargin = 12;
    static constexpr int kSpan = kComplexLength + 2 * kMargin;
    static constexpr int kAt = kRAt + kMargin;  // the beats' fiducial point in a template
    static constexpr int kMaxShift = 6;         // alignment search, samples
    static constexpr int kCorrFrom = kAt - 24, kCorrTo = kAt + 36;  // the QRS compared

    void TakeIn(std::int64_t r, int rateChannel);
    int DominantPeak(int channel) const;
    double At(int channel, std::int64_t frame) const {
        return history_[channel][static_cast<std::size_t>(frame % kHistory)];
    }
    double T(int channel, int i) const { return template_[channel][i + kMargin + centre_]; }

    std::array<std::vector<double>, kAvgChannels> history_{};
    std::int64_t frames_ = 0;
    std::deque<std::pair<std::int64_t, int>> waiting_;
    std::array<std::array<double, kSpan>, kAvgChannels> template_{};
    int centre_ = 0;  // the rate lead's dominant peak in the template, against kAt
    int averaged_ = 0;
    int rejected_ = 0;
    std::int64_t lastR_ = -1;
    double meanRr_ = 0;
};

}  // namespace zorv::vamp
