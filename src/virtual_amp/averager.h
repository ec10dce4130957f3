#pragma once
// The amplifier's beat averaging and ST measurement. Beats found on the
// rate lead are aligned on it by cross-correlation and averaged per channel
// into 240-sample complexes (R at sample 100); premature beats and beats that
// do not match the running template are left out, so ectopic and noisy beats
// do not spoil the average.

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

// ST level at Y against the isoelectric point in tenths of mm (10 mm/mV),
// ST slope from J to Y in tenths of mV/s, R amplitude in tenths of mV.
struct Measurements {
    std::int16_t stLevel = 0;
    std::int16_t stSlope = 0;
    std::int16_t rAmplitude = 0;
};

class BeatAverager {
  public:
    // One frame of channels 0..12 in amplifier units.
    void PushFrame(const std::array<double, kAvgChannels>& channels);
    // A beat whose R peak is frame `r` (an index as counted by PushFrame).
    // It is taken in once 140 frames after it have arrived.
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
    void TakeIn(std::int64_t r, int rateChannel);
    double At(int channel, std::int64_t frame) const {
        return history_[channel][static_cast<std::size_t>(frame % kHistory)];
    }

    static constexpr int kHistory = 2048;
    std::array<std::vector<double>, kAvgChannels> history_{};
    std::int64_t frames_ = 0;
    std::deque<std::pair<std::int64_t, int>> waiting_;
    std::array<std::array<double, kComplexLength>, kAvgChannels> template_{};
    int averaged_ = 0;
    int rejected_ = 0;
    std::int64_t lastR_ = -1;
    double meanRr_ = 0;
};

}  // namespace zorv::vamp
