#pragma once
// Small IIR filters (RBJ biquads) used by the amplifier's signal chain and
// its beat detector.

#include <cmath>

namespace zorv::vamp {

class Biquad {
  public:
    static Biquad LowPass(double fs, double f0, double q = M_SQRT1_2);
    static Biquad HighPass(double fs, double f0, double q = M_SQRT1_2);
    static Biquad Notch(double fs, double f0, double q);
    double Step(double x) {
        const double y = b0_ * x + z1_;
        z1_ = b1_ * x - a1_ * y + z2_;
        z2_ = b2_ * x - a2_ * y;
        return y;
    }
    void Reset() { z1_ = z2_ = 0; }

  private:
    Biquad(double b0, double b1, double b2, double a0, double a1, double a2)
        : b0_(b0 / a0), b1_(b1 / a0), b2_(b2 / a0), a1_(a1 / a0), a2_(a2 / a0) {}
    double b0_, b1_, b2_, a1_, a2_;
    double z1_ = 0, z2_ = 0;
};

inline Biquad Biquad::LowPass(double fs, double f0, double q) {
    const double w = 2 * M_PI * f0 / fs, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    return Biquad((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}
inline Biquad Biquad::HighPass(double fs, double f0, double q) {
    const double w = 2 * M_PI * f0 / fs, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    return Biquad((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}
inline Biquad Biquad::Notch(double fs, double f0, double q) {
    const double w = 2 * M_PI * f0 / fs, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    return Biquad(1, -2 * c, 1, 1 + alpha, -2 * c, 1 - alpha);
}

}  // namespace zorv::vamp
