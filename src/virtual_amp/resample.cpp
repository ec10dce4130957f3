#include "resample.h"

#include <cmath>
#include <numeric>

namespace zorv::vamp {
namespace {

double BesselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

}  // namespace

std::vector<float> Resample(const std::vector<float>& x, int rateIn, int rateOut) {
    if (rateIn == rateOut || x.empty()) return x;
    const int g = std::gcd(rateIn, rateOut);
    const int up = rateOut / g, down = rateIn / g;
    // Cut-off at the lower of the two Nyquist frequencies, a little inside it.
    const double cutoff = 0.45 / std::max(up, down);  // cycles per upsampled sample
    const int halfTaps = 16 * std::max(up, down);
    const double beta = 8.0;
    std::vector<double> h(2 * halfTaps + 1);
    for (int i = -halfTaps; i <= halfTaps; ++i) {
        const double t = i;
        const double sinc = i == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * t) / (M_PI * t);
        const double r = t / halfTaps;
        const double w = BesselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / BesselI0(beta);
        h[i + halfTaps] = sinc * w * up;  // gain `up` restores the amplitude after zero stuffing
    }
    const long n = static_cast<long>(x.size());
    const long outCount = static_cast<long>((static_cast<long long>(n) * up) / down);
    std::vector<float> y(outCount);
    for (long m = 0; m < outCount; ++m) {
        // Output m sits at upsampled index m*down; input k sits at k*up.
        const long long centre = static_cast<long long>(m) * down;
        const long long kMin = (centre - halfTaps + up - 1) / up;
        const long long kMax = (centre + halfTaps) / up;
        double acc = 0;
        for (long long k = std::max(0LL, kMin); k <= std::min<long long>(n - 1, kMax); ++k)
            acc += x[k] * h[static_cast<std::size_t>(centre - k * up + halfTaps)];
        y[m] = static_cast<float>(acc);
    }
    return y;
}

}  // namespace zorv::vamp
