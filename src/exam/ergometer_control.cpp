/*
 * Drives the exam's ergometer through a shared ErgometerState. Stage preparation, warm-up,
 * recovery and the speed buttons write values into that state, and Send/SendValues clamp them to
 * the model's range, encode them, hand them to LinkProtocol and log each packet through Emit. Key
 * handlers (Start, the Halt-based stops, Pause) set runMode and the paused_/heldBack_ flags before
 * sending, because SendValues asks Holding() whether a running command may go out. The exam timer
 * calls WatchLink and RampTimer, and the ramp raises rampSpeed toward targetSpeed by at most 4
 * codes per step. MaintenanceCounter reads and writes its three-line text file independently of
 * the rest.
 */
#include "exam/ergometer_control.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "common/clock.h"
#include "link/link_protocol.h"
#include "link/link_state.h"
#include "protocols/ergometer_range.h"
#include "protocols/treadmill_protocols.h"

Q_LOGGING_CATEGORY(zorvExam, "zorv.exam")

namespace zorv {
namespace {

// Copies exactly `width` bytes with no terminator, so `text` must be at least that long.
void SetDigits(char* field, std::size_t width, const char* text) { std::memcpy(field, text, width); }

// Zeroes every speed, grade and load value but leaves runMode and the flags alone, so each caller
// decides separately whether the belt stops.
void ZeroValues(ErgometerState& s) {
    SetDigits(s.loadDigits, 3, "000");
    SetDigits(s.speedDigits, 4, "0000");
    SetDigits(s.gradeDigits, 4, "0000");
    s.targetSpeed = 0;
    s.rampSpeed = 0;
    s.gradeCode = 0;
}

// Gives the packet bytes as uppercase two-digit hex separated by blanks, for example bytes 30 and
// 10 give "1E 0A".
QString Hex(const Packet& p) {
    QString s;
    for (std::uint8_t b : p.View()) {
        if (!s.isEmpty()) s += QLatin1Char(' ');
        s += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return s;
}

// The value of `width` ASCII digits; -1 when a character is not a digit.
int DigitsValue(const char* field, int width) {
    int v = 0;
    for (int i = 0; i < width; ++i) {
        if (field[i] < '0' || field[i] > '9') return -1;
        v = v * 10 + (field[i] - '0');
    }
    return v;
}

// Clamps `width` digits to 0..max (not digits: 0); true when they changed.
bool ClampDigits(char* field, int width, int max) {
    // Example: speedDigits "0120" with max 99 gives v 120, clamped to 99 and written "0099",
    // returning true; "ab12" gives v -1, clamped to 0 and written "0000".
    const int v = DigitsValue(field, width);
    const int clamped = std::clamp(v, 0, max);
    if (clamped == v) return false;
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, clamped);
    std::memcpy(field, text, static_cast<std::size_t>(width));
    return true;
}

// A load in watts from the first three characters of a cycle label ("  5",
// " 25", "100"): blanks before the digits are skipped; anything else gives 0.
int LoadOfLabel(std::string_view label) {
    // Example: "  5" skips two blanks and gives 5; "1 0" gives 0 because a blank after a digit is
    // not skipped; a label shorter than three characters is read only as far as it goes.
    int v = 0;
    bool digits = false;
    for (std::size_t i = 0; i < 3 && i < label.size(); ++i) {
        const char c = label[i];
        if (c == ' ' && !digits) continue;
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
        digits = true;
    }
    return v;
}

}  // namespace

bool ClampToModelRange(int model, ErgometerState& s) {
    const ErgometerRange range = ErgometerRangeOf(model);
    bool changed = false;
    // Only lowers a value above max, casting max back to the field's own type so each field keeps
    // its width.
    auto clampCode = [&changed](auto& value, int max) {
        if (value > max) {
            value = static_cast<std::remove_reference_t<decltype(value)>>(max);
            changed = true;
        }
    };
    // Codes are clamped only for treadmills without digit fields; digit models clamp their text
    // digits instead, and cycles leave speed and grade as they are.
    if (range.treadmill && !range.digits) {
        clampCode(s.targetSpeed, range.maxSpeedCode);
        clampCode(s.rampSpeed, range.maxSpeedCode);
        clampCode(s.gradeCode, range.maxGradeCode);
    }
    if (range.digits) {
        changed |= ClampDigits(s.speedDigits, 4, range.maxSpeedTenthsMph);
        changed |= ClampDigits(s.gradeDigits, 4, range.maxGradeTenths);
    }
    // The load is rewritten only when it is not three digits; a numeric load passes unchanged
    // here, and PrepareStage bounds cycle loads to maxLoadWatts when it builds them.
    if (range.cycle && DigitsValue(s.loadDigits, 3) < 0) {
        // A blank is a zero digit ("0 5" is 5 W); anything else is no load.
        for (char& c : s.loadDigits)
            if (c == ' ') c = '0';
        if (DigitsValue(s.loadDigits, 3) < 0) std::memcpy(s.loadDigits, "000", 3);
        changed = true;
    }
    return changed;
}

// Models 0, 2, 4, 5 and 6 take speed and grade codes, models 1 and 3 take text digits, and models
// 7 and 8 take a cycle load; any other number has no values, which PrepareStage treats like a
// protocol without ergometer values.
ErgometerFamily ErgometerFamilyOf(int model) {
    switch (model) {
        case 0:
        case 2:
        case 4:
        case 5:
        case 6: return ErgometerFamily::Codes;
        case 1:
        case 3: return ErgometerFamily::Digits;
        case 7:
        case 8: return ErgometerFamily::Load;
        default: return ErgometerFamily::None;
    }
}

bool MaintenanceCounter::Load(const QString& hostPath) {
    *this = MaintenanceCounter{};
    QFile f(hostPath);
    if (!f.open(QIODevice::ReadOnly)) return false;
    unsigned* fields[3] = {&warning, &lock, &count};
    for (unsigned* field : fields) {
        // readLine(64) reads at most 63 bytes of one line; trimming drops the newline and any
        // blanks around the number.
        const QByteArray line = f.readLine(64).trimmed();
        if (line.isEmpty()) return false;
        char* end = nullptr;
        const unsigned long v = std::strtoul(line.constData(), &end, 10);
        // The whole trimmed line must be the number. strtoul would accept a leading minus and wrap
        // it, so a minus is rejected explicitly, as is anything above 32 bits.
        if (end == line.constData() || *end != '\0' || line.startsWith('-') || v > 0xFFFFFFFFul) return false;
        *field = static_cast<unsigned>(v);
    }
    return true;
}

bool MaintenanceCounter::Save(const QString& hostPath) const {
    // QSaveFile writes to a temporary file that commit() puts in place of the target, so a
    // cancelled or failed write leaves the previous counter file intact.
    QSaveFile f(hostPath);
    if (!f.open(QIODevice::WriteOnly)) return false;
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%u\n%u\n%u\n", warning, lock, count);
    if (f.write(text, n) != n) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

ErgometerControl::ErgometerControl(LinkProtocol& protocol, const LinkState& link, ErgometerState& state,
                                   const Clock& clock)
    : protocol_(protocol), link_(link), state_(state), clock_(clock) {}

void ErgometerControl::Emit(const Packet& p, bool up, const char* what) {
    // The count also includes packets logged while the link was down.
    ++packets_;
    const std::int64_t now = clock_.NowMs();
    qCInfo(zorvExam).noquote() << QStringLiteral(
                                      "ergometer %1 at %2 ms, phase %3, stage %4, model %5, run mode %6%7: %8")
                                      .arg(QLatin1String(what))
                                      .arg(now)
                                      .arg(logPhase_)
                                      .arg(logStage_)
                                      .arg(model_)
                                      .arg(state_.runMode)
                                      .arg(up ? QString() : QStringLiteral(" (link down, not sent)"))
                                      .arg(Hex(p));
    if (onPacket) onPacket(ErgometerPacketSent{now, p, up});
}

void ErgometerControl::WatchLink() {
    // Fires once per failure: an already held-back control, a stopped belt (runMode 0) or a
    // running link returns at once, so a link drop while the belt is stopped holds nothing back.
    if (heldBack_ || state_.runMode == 0 || link_.OpenAndRunning()) return;
    heldBack_ = true;
    // Ends the ramp so RampTimer issues no further steps while running commands are held.
    rampOn_ = false;
    qCWarning(zorvExam) << "ergometer: the link went down under a driven belt; no running command is sent until F5"
                        << "(phase" << logPhase_ << "stage" << logStage_ << ")";
}

void ErgometerControl::Send() { SendValues(false); }

void ErgometerControl::SendValues(bool haltsBelt) {
    const bool up = link_.OpenAndRunning();
    // A down link can set heldBack_ here, so the Holding() check just below already refuses this
    // very command.
    if (!up) WatchLink();
    if (Holding() && !haltsBelt) {
        qCInfo(zorvExam) << "ergometer: running command held back"
                         << (paused_ ? "while the belt is paused" : "after a link failure") << "until F5 (phase"
                         << logPhase_ << "stage" << logStage_ << ")";
        return;
    }
    // Clamping rewrites state_ in place, so the clamped values are also what later steps and the
    // next F5 build on.
    if (ClampToModelRange(model_, state_))
        qCWarning(zorvExam) << "ergometer: a value beyond the range of model" << model_
                            << "was clamped before sending (phase" << logPhase_ << "stage" << logStage_ << ")";
    // The packets for the log are encoded from LastSentMode as read before SendErgometerCommand
    // runs on the next line.
    const ErgometerPackets packets = EncodeErgometer(model_, state_, protocol_.LastSentMode());
    protocol_.SendErgometerCommand(model_, state_);
    if (packets.modeSwitch) Emit(*packets.modeSwitch, up, "mode");
    if (packets.modeSwitch && packets.aux1E) Emit(EncodeCommand(Command::Aux1E), up, "Aux1E");
    if (packets.data) Emit(*packets.data, up, "values");
}

void ErgometerControl::SendCommand(Command code) {
    const bool up = link_.OpenAndRunning();
    // Passed to the protocol whatever the link state; `up` only marks the log line.
    protocol_.Send(code);
    // Only Aux1E and Aux1F reach this method, so every code other than Aux1E is labelled "Aux1F".
    Emit(EncodeCommand(code), up, code == Command::Aux1E ? "Aux1E" : "Aux1F");
}

bool ErgometerControl::SetTreadmillValues(const StageValues& v) {
    const ErgometerFamily values = ErgometerFamilyOf(model_);
    if (values == ErgometerFamily::Digits) {
        std::memcpy(state_.speedDigits, v.speedDigits, 4);
        std::memcpy(state_.gradeDigits, v.gradeDigits, 4);
        return true;
    }
    // Load and None models return false and leave state_ unchanged.
    if (values != ErgometerFamily::Codes) return false;
    state_.targetSpeed = v.speedCode;
    state_.gradeCode = v.gradeCode;
    return true;
}

bool ErgometerControl::PrepareStage(std::string_view name, const StageTable& table, const StageLabels& labels, int k) {
    const ProtocolFamily family = ProtocolFamilyOf(name);
    const bool treadmill = family == ProtocolFamily::FixedTreadmill || family == ProtocolFamily::ProgrammedTreadmill ||
                           family == ProtocolFamily::Ramp;
    // Checked after the family lookup: an out-of-range stage index returns false without zeroing
    // the values, unlike a protocol without ergometer values.
    if (k < 0 || k >= kStageSlots) return false;
    const ErgometerFamily values = ErgometerFamilyOf(model_);
    // A treadmill protocol on a cycle (Load) or an unknown model falls through to the zeroed
    // values below.
    if (treadmill && values != ErgometerFamily::Load && values != ErgometerFamily::None)
        return SetTreadmillValues(table.stage[static_cast<std::size_t>(k)]);
    if (family == ProtocolFamily::Cycle && values == ErgometerFamily::Load) {
        // The load as three digits: a label with two leading blanks (below
        // 10 W) gives "005", never a blank the cycle cannot read.
        char load[16];
        // Example: the label "  5 WATTS" gives 5, formatted "005"; a load above the model's
        // maxLoadWatts is cut to that maximum.
        std::snprintf(load, sizeof load, "%03d",
                      std::clamp(LoadOfLabel(labels.Get(k)), 0, ErgometerRangeOf(model_).maxLoadWatts));
        std::memcpy(state_.loadDigits, load, 3);
        return true;
    }
    // A protocol without ergometer values (or a model that cannot take
    // them): the values fall to zero and nothing is sent.
    ZeroValues(state_);
    return false;
}

bool ErgometerControl::Halt() {
    // The flags are cleared before Send, so Holding() is false and the stop values go out even
    // after a link failure or a pause.
    rampOn_ = false;
    paused_ = false;
    heldBack_ = false;
    ZeroValues(state_);
    // runMode is read before it is zeroed; a paused belt (runMode 2, or 1 with paused_ set) also
    // counts as running.
    const bool wasRunning = state_.runMode != 0;
    state_.runMode = 0;
    Send();
    return wasRunning;
}

void ErgometerControl::ApplyStopValues() {
    // Aux1F follows only when the belt was running or paused; a stopped belt only gets the zero
    // values.
    if (Halt()) SendCommand(Command::Aux1F);
}

void ErgometerControl::Start() {
    // Pause and hold-back are cleared before runMode 1 is set, so Holding() is false and this Send
    // is the one that releases the held values.
    paused_ = false;
    heldBack_ = false;
    state_.runMode = 1;
    Send();
    SendCommand(Command::Aux1E);
}

void ErgometerControl::EmergencyStop() {
    // Halt always sends the zero values first; a belt that was already stopped then gets Aux1E
    // before the Aux1F that every emergency stop ends with.
    if (!Halt()) SendCommand(Command::Aux1E);
    SendCommand(Command::Aux1F);
}

void ErgometerControl::Pause() {
    rampOn_ = false;
    // A stopped belt stays stopped: only a moving one is paused.
    if (state_.runMode != 0) {
        paused_ = true;
        // Only models 1 and 3 get the paused run mode 2; the other models keep runMode 1 and rely
        // on paused_ and the zero speeds.
        if (model_ == 1 || model_ == 3) state_.runMode = 2;
    }
    // Grade and the speed digits are left as they were; only the load and the speed codes are
    // zeroed.
    SetDigits(state_.loadDigits, 3, "000");
    state_.targetSpeed = 0;
    state_.rampSpeed = 0;
    // Speed and load 0 halt the belt: the pause goes out even while running
    // commands are held back after a link failure.
    SendValues(true);
}

void ErgometerControl::SetWarmUpValues() {
    // Speed code 36 and 15 tenths MPH are the same speed under SpeedStep's conversion (15 x 1.5 x
    // 1.609 = 36.2, rounded to 36). rampSpeed 20 lies below 21, so the first ramp step jumps
    // straight to the lowest running speed. Nothing is sent here.
    SetDigits(state_.speedDigits, 4, "0015");
    SetDigits(state_.gradeDigits, 4, "0000");
    state_.targetSpeed = 36;
    state_.rampSpeed = 20;
    state_.gradeCode = 0;
    speedTenthsMph_ = 15;
}

void ErgometerControl::SetRecoveryValues(bool forF5) {
    SetDigits(state_.speedDigits, 4, "0017");
    SetDigits(state_.gradeDigits, 4, "0000");
    // 41 matches 17 tenths MPH (17 x 2.4135 = 41.03). For F5 the ramp starts from 20, as in the
    // warm-up; otherwise rampSpeed already equals the target and no ramp step is needed.
    state_.targetSpeed = 41;
    state_.rampSpeed = forF5 ? 20 : 41;
    state_.gradeCode = 0;
    speedTenthsMph_ = 17;
}

int ErgometerControl::SpeedStep(bool up) {
    // Converts the speed code back to tenths of an MPH: x2/3 undoes the x1.5 below, and 0.62150...
    // is 1/1.609. Example: code 41 gives 27.33 x 0.6215 = 16.99, rounded to 17.
    int n = static_cast<int>(state_.targetSpeed * 2.0 / 3.0 * 0.6215040397762586 + 0.5);
    // Steps stay within 15..99 tenths MPH; a value already outside that range is not pulled back,
    // only kept from moving further out.
    if (up && n < 99) ++n;
    if (!up && n > 15) --n;
    speedTenthsMph_ = n;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", std::clamp(n, 0, 9999));
    std::memcpy(state_.speedDigits, digits, 4);
    // Example: 18 tenths MPH gives 18 x 1.5 x 1.609 = 43.4, rounded to code 43. Target and ramp
    // are set equal, so the new speed goes out in one command, subject to the hold rules of
    // SendValues.
    const auto speed = static_cast<std::uint16_t>(n * 1.5 * 1.609 + 0.5);
    state_.targetSpeed = speed;
    state_.rampSpeed = speed;
    Send();
    return n;
}

QString ErgometerControl::SpeedBoxTextFor(int tenthsMph, bool kmh) {
    char text[16];
    // Example: 17 gives " 1.7" in MPH or " 2.7" in km/h (17 x 0.1609 = 2.74); %4.1f pads the text
    // to four characters.
    std::snprintf(text, sizeof text, "%4.1f", kmh ? tenthsMph * 0.1609 : tenthsMph * 0.1);
    return QString::fromLatin1(text);
}

QString ErgometerControl::SpeedBoxText(bool kmh) const { return SpeedBoxTextFor(speedTenthsMph_, kmh); }

void ErgometerControl::StartRamp(bool firstStepNow) {
    // Models without a ramp ignore the call and keep rampOn_ false.
    if (!IsRampedModel(model_)) return;
    rampOn_ = true;
    // The start time is recorded so that the timer's first step comes 800 ms later, unless
    // firstStepNow runs one at once.
    lastRampMs_ = clock_.NowMs();
    if (firstStepNow) RampStep();
}

void ErgometerControl::RampTimer() {
    if (!rampOn_) return;
    const std::int64_t now = clock_.NowMs();
    if (now - lastRampMs_ < kRampPeriodMs) return;
    // The next period is measured from the tick that ran this step.
    lastRampMs_ = now;
    RampStep();
}

void ErgometerControl::RampStep() {
    if (!Driving()) {
        // A paused or stopped belt is not ramped: the values wait for F5.
        rampOn_ = false;
        return;
    }
    // Example on model 0: target 41 with ramp 20 goes 21, 25, 29, 33, 37 and then 41, where the
    // difference is 4 or less and the ramp ends; model 5 starts from 24 instead. Each step is
    // sent.
    if (state_.targetSpeed > 21 && state_.rampSpeed < 21) {
        state_.rampSpeed = model_ == 5 ? 24 : 21;  // the lowest running speed
    } else {
        // A target below rampSpeed gives a negative difference, so a slowdown is applied in a
        // single step.
        const int d = static_cast<int>(state_.targetSpeed) - static_cast<int>(state_.rampSpeed);
        if (d > 4) {
            state_.rampSpeed = static_cast<std::uint16_t>(state_.rampSpeed + 4);
        } else {
            state_.rampSpeed = state_.targetSpeed;
            rampOn_ = false;
        }
    }
    Send();
}

}  // namespace zorv
