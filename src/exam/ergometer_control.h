#pragma once
// Ergometer control of the running exam: the command values a stage needs
// for each model family, the stop/start/pause keys, the recovery values, the
// stepwise speed ramp of the ramped treadmills (models 0 and 5), the speed
// buttons of the recovery and the maintenance counter of the maker's
// treadmills (MANZORV.TXT).
//
// Safety rules kept here, whatever the caller does:
// - only Start() (the F5 key) ever sets runMode to running;
// - preparing a stage, a ramp step or a speed button never starts a
//   stopped or paused belt: the values are sent with the run mode in force;
// - nothing that makes a paused belt move goes out: after F2 the recovery
//   values, the speed buttons, ramp steps and stage changes are kept in the
//   values but not sent until F5 (they are what F5 then starts from);
// - nothing is re-sent by itself: once the link has been down while the
//   belt was driven, no running command goes out (stage changes, ramp
//   steps, recovery values are held back) until the operator presses F5
//   again; stop and pause commands always go out;
// - every speed, grade and load is clamped to the model's range before it
//   is encoded (ErgometerRangeOf): a one-byte speed field never wraps;
// - every command sent is written to the program log (zorv.exam) with the
//   time, the exam phase, the stage and the packet bytes, and offered to the
//   observer `onPacket`.
//
// Thread contract: window thread only (events, the exam timer and the ramp
// steps it runs).

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "link/commands.h"
#include "protocols/stage_table.h"

namespace zorv {

class Clock;
class LinkProtocol;
struct LinkState;

// Value families of the ergometer models.
enum class ErgometerFamily { Codes, Digits, Load, None };
ErgometerFamily ErgometerFamilyOf(int model);
inline bool IsRampedModel(int model) { return model == 0 || model == 5; }
inline bool IsMakerTreadmill(int model) { return model == 0 || model == 4 || model == 5; }

inline constexpr const char* kMaintenanceFile = "C:\\ZORVDAT\\MANZORV.TXT";

// The maintenance counter of the maker's treadmills: warning level, lock
// level and exam count, three lines "%u\n" in C:\ZORVDAT\MANZORV.TXT.
struct MaintenanceCounter {
    unsigned warning = 0;
    unsigned lock = 100;
    unsigned count = 0;

    // Reads the file over the defaults (0, 100, 0); false when the file is
    // missing or a line cannot be read (the values read so far are kept).
    bool Load(const QString& hostPath);
    // Writes the three lines whole (created when missing); false on failure.
    bool Save(const QString& hostPath) const;
    bool Locked() const { return count >= lock; }
    bool WarningDue() const { return count >= warning; }
};

// Clamps the values the model is sent to its range: speed and grade codes
// (code models), speed and grade digits (digit models; a field that is not
// four digits is sent as 0), and the load digits (blanks written as "0", a
// field that is not a number as "000"). True when a value changed.
bool ClampToModelRange(int model, ErgometerState& state);

// One packet sent to the amplifier on the ergometer's behalf.
struct ErgometerPacketSent {
    std::int64_t ms = 0;  // clock reading
    Packet packet;
    bool linkUp = false;  // false: the link was down and nothing went out
};

class ErgometerControl {
  public:
    ErgometerControl(LinkProtocol& protocol, const LinkState& link, ErgometerState& state, const Clock& clock);

    void SetModel(int model) { model_ = model; }
    int Model() const { return model_; }
    ErgometerState& State() { return state_; }
    const ErgometerState& State() const { return state_; }

    // Where the log lines say the exam is (phase number, stage number shown).
    void SetLogContext(int phase, int stage) {
        logPhase_ = phase;
        logStage_ = stage;
    }

    // Sends the current values (the pass-through of the model).
    void Send();
    // Prepare stage k (0-based) of the protocol `name` with its table; false
    // (stop values set, nothing sent) for a name without ergometer values.
    // A cycle stage's load is the number its label begins with ("  5 WATTS"
    // gives "005").
    bool PrepareStage(std::string_view name, const StageTable& table, const StageLabels& labels, int k);
    // The treadmill values of one stage half: digits for the digit models,
    // speed and grade codes for the code models; false for a model without
    // treadmill values. Nothing is sent.
    bool SetTreadmillValues(const StageValues& v);
    // Stop values: all values 0; a running/paused ergometer is set to
    // stopped, sent and given Aux1F; a stopped one is only sent.
    void ApplyStopValues();
    // Start: runMode 1, Send, Aux1E. The only way to set running.
    void Start();
    // F1: zero values; running → stopped and Send; stopped → Send and Aux1E;
    // Aux1F in both cases.
    void EmergencyStop();
    // F2: load and speeds 0 (grade kept); models 1 and 3 pause (runMode 2);
    // Send.
    void Pause();
    // Values of the warm-up (F5 in PreExercise) and of the recovery.
    void SetWarmUpValues();
    void SetRecoveryValues(bool forF5);
    // Speed buttons ▲/▼ of the recovery; returns the speed in 0.1 MPH.
    int SpeedStep(bool up);
    // The speed box text: "%4.1f" in MPH or km/h.
    QString SpeedBoxText(bool kmh) const;
    static QString SpeedBoxTextFor(int tenthsMph, bool kmh);

    // The speed ramp (models 0 and 5), one step every 800 ms while on.
    void StartRamp(bool firstStepNow);
    void StopRamp() { rampOn_ = false; }
    bool RampOn() const { return rampOn_; }
    // Called by the exam timer: runs a step when 800 ms have passed since the
    // last one.
    void RampTimer();
    // One step of the ramp (tmrZORV22Timer); a belt that is not driven ends
    // the ramp without a step.
    void RampStep();
    static constexpr int kRampPeriodMs = 800;

    std::function<void(const ErgometerPacketSent&)> onPacket;
    int PacketsSent() const { return packets_; }
    // The belt (or cycle) is driven: started by F5 and neither stopped nor
    // paused since. A stage change sends its values only then.
    bool Driving() const { return state_.runMode == 1 && !paused_ && !heldBack_; }
    bool Paused() const { return paused_; }
    // The link was down while the belt was driven: running commands are held
    // back until the next Start().
    bool HeldBack() const { return heldBack_; }
    // Values that would set the belt moving are not sent: it is paused, or
    // the link failed under it. Only Start() sends them again.
    bool Holding() const { return state_.runMode != 0 && (paused_ || heldBack_); }
    // Called by the exam timer: notices a link that went down under a driven
    // belt.
    void WatchLink();

  private:
    // Ends the ramp, pause and hold-back, zeroes the values and sends them
    // with the belt stopped; true when it was running.
    bool Halt();
    // Sends the values clamped to the model's range; `haltsBelt` (speed and
    // load 0) goes out even while running commands are held back.
    void SendValues(bool haltsBelt);
    void SendCommand(Command code);
    void Emit(const Packet& p, bool up, const char* what);

    LinkProtocol& protocol_;
    const LinkState& link_;
    ErgometerState& state_;
    const Clock& clock_;
    int model_ = 0;
    int logPhase_ = 0, logStage_ = 0;
    bool rampOn_ = false;
    bool paused_ = false;  // F2 since the last start (code models keep runMode 1)
    bool heldBack_ = false;
    std::int64_t lastRampMs_ = 0;
    int speedTenthsMph_ = 15;
    int packets_ = 0;
};

}  // namespace zorv
