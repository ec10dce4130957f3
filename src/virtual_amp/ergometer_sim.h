#pragma once
// The ergometer on the amplifier's auxiliary port: decodes the bytes the
// pass-through command carries, in the command language of the configured
// model, into a simulated treadmill (belt speed and grade moving towards
// their targets at a treadmill's pace) or cycle ergometer (load).

#include <cstdint>
#include <string>
#include <vector>

namespace zorv::vamp {

enum class BeltMode { Stopped, Running, Paused };

struct ErgometerView {
    int model = -1;      // -1: none attached
    bool cycle = false;  // models 7 and 8
    BeltMode mode = BeltMode::Stopped;
    double targetKmh = 0, speedKmh = 0;  // treadmill
    double targetGrade = 0, grade = 0;   // percent
    int loadWatts = 0;                   // cycle
    int commands = 0;                    // understood
    int rejected = 0;                    // bytes it could not make sense of
};

class ErgometerSim {
  public:
    // model: the ergometer attached (the workstation's TipoEsteira), or -1.
    explicit ErgometerSim(int model = -1) {
        view_.model = model;
        view_.cycle = model == 7 || model == 8;
    }

    // Baud rate the model speaks (4800 for 1, 3 and 8, else 9600).
    int ModelBaud() const;
    // The amplifier's port speed; bytes at a different speed arrive garbled.
    void SetPortBaud(int baud) { portBaud_ = baud; }
    int PortBaud() const { return portBaud_; }

    // One pass-through packet's bytes for the ergometer, in order.
    void Receive(const std::vector<std::uint8_t>& bytes);
    // Moves the belt for `seconds` of time.
    void Advance(double seconds);

    const ErgometerView& View() const { return view_; }
    std::string Describe() const;

  private:
    void Run(bool run) { view_.mode = run ? BeltMode::Running : BeltMode::Stopped; }
    ErgometerView view_;
    int portBaud_ = 9600;
};

}  // namespace zorv::vamp
