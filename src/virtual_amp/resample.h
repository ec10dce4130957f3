#pragma once
// Rational-ratio resampling with a polyphase Kaiser-windowed sinc low-pass,
// so content above the new Nyquist frequency is removed rather than folded.

#include <vector>

namespace zorv::vamp {

// Resamples x from rateIn to rateOut samples per second (integer rates).
std::vector<float> Resample(const std::vector<float>& x, int rateIn, int rateOut);

}  // namespace zorv::vamp
