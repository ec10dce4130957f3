#include "amplifier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "link/inbound_packets.h"

namespace zorv::vamp {
namespace {

constexpr double kUnitsPerMv = 1000.0 / 1.4129638;  // 1 unit = 1.4129638 uV
constexpr double kFrame = 1.0 / 300.0;

// Words of parameters per command code (the pass-through is handled apart).
int ParamWords(std::uint8_t code) {
    switch (code) {
        case 0x06:
        case 0x0D:
        case 0x0E:
        case 0x0F:
        case 0x20: return 1;
        case 0x10: return 2;
        default: return 0;
    }
}
bool KnownCode(std::uint8_t code) { return code >= 0x01 && code <= 0x21 && code != 0x16; }

// Electrodes (status bits) each channel's lead depends on in 13-lead mode.
constexpr unsigned kRA = 1u << 0, kLA = 1u << 1, kLL = 1u << 2, kRL = 1u << 13;
constexpr unsigned kLimbs = kRA | kLA | kLL;
unsigned ElectrodesOfChannel(int c, bool threeLead, int lead13Ref) {
    const unsigned c5 = 1u << 7;
    const unsigned ref13 = lead13Ref == 0x19 ? (c5 | kRA) : (c5 | kLimbs);
    if (c == 0) return ref13;
    if (threeLead) {
        if (c == 1) return ref13;
        if (c == 2) return kRA | kLL;
        if (c == 3 || c == 8) return (1u << 4) | kLimbs;
        return 0;
    }
    switch (c) {
        case 1: return kRA | kLA;
        case 2: return kRA | kLL;
        case 3: return kLA | kLL;
        case 4:
        case 5:
        case 6: return kLimbs;
        default: return c >= 7 && c <= 12 ? (kLimbs | (1u << (c - 4))) : 0;
    }
}

constexpr char kSignature[] = "ZORV88 virtual DSP program v1";

}  // namespace

std::vector<std::uint8_t> VirtualProgramImage() {
    // 2048 words: the signature, then a deterministic body standing for code.
    std::vector<std::uint8_t> image(4096, 0);
    std::memcpy(image.data(), kSignature, sizeof kSignature);
    std::uint32_t x = 0x2545F491;
    for (std::size_t i = 64; i < image.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[i] = static_cast<std::uint8_t>(x);
    }
    return image;
}

bool IsVirtualProgramImage(const std::uint8_t* words, std::size_t bytes) {
    return bytes >= sizeof kSignature && std::memcmp(words, kSignature, sizeof kSignature) == 0;
}

VirtualAmplifier::VirtualAmplifier(std::unique_ptr<SignalSource> source, PhysiologyScript script, AmpOptions options)
    : source_(std::move(source)),
      script_(std::move(script)),
      options_(options),
      ergometer_(options.ergometerModel),
      patient_(options.patientSettings),
      rng_(options.seed) {
    view_.gainCodes.fill(1);
    view_.patientDrivesRate = options_.patient && !script_.SetsHeartRate();
    if (options_.patient && options_.log) options_.log(options_.patientSettings.Describe());
    ResetSignalChain();
    // Power-up: the loader announces that it waits for its program.
    scratch_.clear();
    AppendHeader(scratch_, PacketType::AwaitingProgram);
    Emit(scratch_);
}

void VirtualAmplifier::ResetSignalChain() {
    chain_.clear();
    std::uniform_real_distribution<double> phase(0, 2 * M_PI), coupling(0.6, 1.4);
    for (int c = 0; c < 17; ++c) {
        Channel ch{Biquad::Notch(300, options_.mainsHz, 4), Biquad::LowPass(300, 35), Biquad::HighPass(300, 0.5),
                   Biquad::HighPass(300, 20)};
        ch.wanderPhase1 = phase(rng_);
        ch.wanderPhase2 = phase(rng_);
        ch.mainsCoupling = coupling(rng_);
        chain_.push_back(ch);
    }
    detector_ = std::make_unique<QrsDetector>(300);
    averager_.Reset();
    lastBeat_ = -1;
}

void VirtualAmplifier::Receive(const std::uint8_t* data, std::size_t n, double now, bool endOfWrite) {
    AdvanceTo(now);
    if (Condition().unplugged) return;  // nothing reaches a device that is not there
    if (view_.mode != AmpMode::Running) {
        burst_.insert(burst_.end(), data, data + n);
        if (endOfWrite) HandleBurst();
        return;
    }
    for (std::size_t i = 0; i < n; ++i) ParseCommandByte(data[i]);
}

void VirtualAmplifier::HandleBurst() {
    std::vector<std::uint8_t> b;
    b.swap(burst_);
    if (b.empty() || view_.mode == AmpMode::Booting) return;
    const bool allZero = std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
    static const std::uint8_t kEnterLoader[] = {0x00, 0x55, 0xAA, 0x01, 0x90, 0x00};
    const bool enterLoader =
        std::search(b.begin(), b.end(), std::begin(kEnterLoader), std::end(kEnterLoader)) != b.end();
    if ((allZero && b.size() <= 8) || enterLoader) {
        scratch_.clear();
        AppendHeader(scratch_, PacketType::AwaitingProgram);
        Emit(scratch_);
    } else if (b[0] == 0x00 && b.size() >= 3 && b.size() <= 1 + 2 * 16384) {
        ++view_.uploads;
        if (!IsVirtualProgramImage(b.data() + 1, b.size() - 1)) {
            ++view_.rejectedImages;  // not our program: the loader keeps waiting
            return;
        }
        view_.programWords = static_cast<int>((b.size() - 1) / 2);
        view_.mode = AmpMode::Booting;
        bootDoneAt_ = now_ + 0.06;
    } else {
        ++view_.malformedCommands;
    }
}

void VirtualAmplifier::ParseCommandByte(std::uint8_t b) {
    switch (cmdState_) {
        case 0:
            if (b == 0x00) cmdState_ = 1;
            return;
        case 1:
            if (b == 0x55)
                cmdState_ = 2;
            else if (b != 0x00)
                cmdState_ = 0;
            return;
        case 2:
            if (b == 0xAA) {
                cmdState_ = 3;
            } else {
                ++view_.malformedCommands;
                cmdState_ = b == 0x00 ? 1 : 0;
            }
            return;
        case 3:
            cmdCode_ = b;
            cmdState_ = 4;
            return;
        case 4:
            if (b != 0x90) {
                ++view_.malformedCommands;
                cmdState_ = b == 0x00 ? 1 : 0;
                return;
            }
            cmdBytes_.clear();
            ergoBytes_.clear();
            if (cmdCode_ == 0x21) {
                cmdState_ = 7;
            } else {
                cmdNeed_ = 2 * static_cast<std::size_t>(ParamWords(cmdCode_));
                cmdState_ = cmdNeed_ ? 5 : 6;
            }
            return;
        case 5:
            cmdBytes_.push_back(b);
            if (cmdBytes_.size() == cmdNeed_) cmdState_ = 6;
            return;
        case 6: {
            cmdState_ = 0;
            if (b != 0x00) {
                ++view_.malformedCommands;
                return;
            }
            std::vector<std::uint16_t> params;
            for (std::size_t i = 0; i + 1 < cmdBytes_.size(); i += 2)
                params.push_back(static_cast<std::uint16_t>(cmdBytes_[i] | (cmdBytes_[i + 1] << 8)));
            Execute(cmdCode_, params);
            return;
        }
        case 7:  // pass-through: count word low byte, or the terminator
            if (b == 0x00) {
                cmdState_ = 0;
                Execute(0x21, {});
            } else {
                cmdNeed_ = b;
                cmdState_ = 8;
            }
            return;
        case 8:
            if (b != 0x00) {
                ++view_.malformedCommands;
                cmdState_ = 0;
            } else {
                cmdState_ = 9;
            }
            return;
        case 9:
            ergoBytes_.push_back(b);
            cmdState_ = 10;
            return;
        case 10:
            if (b != 0x00) {
                ++view_.malformedCommands;
                cmdState_ = 0;
                return;
            }
            cmdState_ = --cmdNeed_ == 0 ? 7 : 9;
            return;
        default: cmdState_ = 0; return;
    }
}

void VirtualAmplifier::Execute(std::uint8_t code, const std::vector<std::uint16_t>& p) {
    if (!KnownCode(code)) {
        ++view_.unknownCommands;
        return;
    }
    ++view_.commands;
    switch (code) {
        case 0x01: Reboot(); break;
        case 0x02: StartAcquisition(); break;
        case 0x03: view_.acquiring = false; break;
        case 0x04: SendComplexes(); break;
        case 0x05: SendSummaries(); break;
        case 0x06: view_.rateChannel = std::min<int>(p[0] & 0xFF, 12); break;
        case 0x07: view_.mainsFilter = true; break;
        case 0x08: view_.mainsFilter = false; break;
        case 0x09: view_.muscleFilter = true; break;
        case 0x0A: view_.muscleFilter = false; break;
        case 0x0B: view_.baselineFilter = true; break;
        case 0x0C: view_.baselineFilter = false; break;
        case 0x0D: view_.st.isoOffset = std::min<int>(p[0], kRAt); break;
        case 0x0E: view_.st.jOffset = std::min<int>(p[0], kComplexLength - 1 - kRAt); break;
        case 0x0F: view_.st.yCriterion = p[0] <= 2 ? p[0] : 0; break;
        case 0x10:
            if ((p[0] & 0xFF) < 13 && (p[1] & 0xFF) <= 2)
                view_.gainCodes[p[0] & 0xFF] = p[1] & 0xFF;
            else
                ++view_.malformedCommands;
            break;
        case 0x11: view_.zero = true; break;
        case 0x12: view_.zero = false; break;
        case 0x13: calibrateUntil_ = now_ + 0.4; break;
        case 0x14:
        case 0x15:
        case 0x1E:
        case 0x1F: break;  // housekeeping commands without a visible effect here
        case 0x17: view_.threeLeadMode = true; break;
        case 0x18: view_.threeLeadMode = false; break;
        case 0x19:
        case 0x1A:
        case 0x1B: view_.lead13Reference = code; break;
        case 0x1C: view_.beep = true; break;
        case 0x1D: view_.beep = false; break;
        case 0x20:
            view_.portBaud = p[0];
            ergometer_.SetPortBaud(p[0]);
            break;
        case 0x21:
            ergometer_.Receive(ergoBytes_);
            LogWorkload();
            break;
        default: break;
    }
}

void VirtualAmplifier::LogWorkload() {
    const ErgometerView& e = ergometer_.View();
    if (!options_.patient || !options_.log || e.commands == loggedCommands_) return;
    loggedCommands_ = e.commands;
    // The workload the ergometer is heading for, and where the patient settles there.
    Workload w;
    if (e.cycle) {
        if (e.mode == BeltMode::Running) w.watts = e.loadWatts;
    } else if (e.mode == BeltMode::Running) {
        w.speedKmh = e.targetKmh;
        w.gradePercent = e.targetGrade;
    }
    const double vo2 = OxygenUptake(w, patient_.Settings().weightKg);
    const double hr = patient_.SteadyHeartRate(vo2);
    const PatientSettings& p = patient_.Settings();
    const double fraction = (hr - p.restHr) / (p.MaxHeartRate() - p.restHr);
    const double mets = Mets(3.5 + fraction * (p.vo2max - 3.5));
    char buf[240];
    std::snprintf(buf, sizeof buf,
                  "virtual patient at %.0f s: %s; workload %.1f METs, heart settling at %.0f bpm, expected BP "
                  "%.0f/%.0f mmHg",
                  now_, ergometer_.Describe().c_str(), Mets(vo2), hr, patient_.SystolicAt(mets),
                  patient_.DiastolicAt(mets));
    options_.log(buf);
}

void VirtualAmplifier::StartAcquisition() {
    view_.acquiring = true;
    acquisitionStart_ = now_;
    frameIndex_ = 0;
    ResetSignalChain();
}

void VirtualAmplifier::Reboot() {
    view_.mode = AmpMode::Loader;
    view_.acquiring = false;
    cmdState_ = 0;
    burst_.clear();
    scratch_.clear();
    AppendHeader(scratch_, PacketType::AwaitingProgram);
    Emit(scratch_);
}

void VirtualAmplifier::AdvanceTo(double now) {
    if (!(now > now_)) return;
    if (!burst_.empty() && view_.mode != AmpMode::Running) HandleBurst();  // a stream write ended
    while (true) {
        double next = now;
        if (view_.acquiring && view_.mode == AmpMode::Running)
            next = std::min(now, acquisitionStart_ + static_cast<double>(frameIndex_) * kFrame);
        if (next > now_) {
            RunScript(now_, next);
            ergometer_.Advance(next - now_);
            if (options_.patient) patient_.Advance(next - now_, WorkloadOf(ergometer_.View()));
            now_ = next;
        }
        if (view_.mode == AmpMode::Booting && now_ >= bootDoneAt_) {
            view_.mode = AmpMode::Running;
            cmdState_ = 0;
            scratch_.clear();
            AppendHeader(scratch_, PacketType::ProgramRunning);
            Emit(scratch_);
        }
        if (view_.acquiring && view_.mode == AmpMode::Running &&
            acquisitionStart_ + static_cast<double>(frameIndex_) * kFrame <= now_ + 1e-9) {
            ProduceFrame();
            continue;
        }
        if (now_ >= now) break;
    }
}

void VirtualAmplifier::RunScript(double from, double to) {
    const auto& faults = script_.Faults();
    while (nextFault_ < faults.size() && faults[nextFault_].at <= to) {
        const FaultEvent& f = faults[nextFault_++];
        (void)from;
        switch (f.kind) {
            case FaultKind::Unplug:
                Unplug(f.duration);
                unpluggedUntil_ = f.at + f.duration;
                break;
            case FaultKind::Stall: stalledUntil_ = f.at + f.duration; break;
            case FaultKind::Garbage: InjectGarbage(static_cast<std::size_t>(f.amount)); break;
            case FaultKind::Drop:
                dropFraction_ = f.amount;
                dropUntil_ = f.at + f.duration;
                break;
            case FaultKind::Bursty:
                burstPeriodMs_ = f.amount;
                burstyUntil_ = f.at + f.duration;
                break;
            case FaultKind::Reboot: Reboot(); break;
            case FaultKind::PowerOff:
                PowerOff(f.duration);
                unpluggedUntil_ = f.at + f.duration;
                break;
        }
    }
}

void VirtualAmplifier::ProduceFrame() {
    const double t = now_;
    const double hr = view_.patientDrivesRate ? patient_.HeartRate() : script_.HeartRate(t);
    view_.targetHeartRate = hr > 0 ? hr : 60.0 / source_->NativeRr();
    std::array<float, 12> st = script_.St(t);
    if (options_.patient) {
        const double metsAbove = std::max(0.0, patient_.EffectiveMets() - 1);
        for (int l = 0; l < 12; ++l) st[l] += static_cast<float>(script_.StPerMet()[l] * metsAbove);
    }
    LeadSample s;
    source_->Next(hr > 0 ? 60.0 / hr : -1, st, s);
    const unsigned off = script_.ElectrodesOff(t);
    view_.electrodesOff = off;
    const NoiseLevels noise = script_.Noise(t);

    // Leads to channels.
    double lead13 = s[V5];
    if (view_.lead13Reference == 0x19)
        lead13 = s[V5] - 2.0 / 3.0 * s[aVR];  // C5 against RA
    else if (view_.lead13Reference == 0x1B)
        lead13 = s[V5] - 1.0 / 3.0 * s[aVR];  // C5 against a real neutral
    std::array<double, 17> mv{};
    mv[0] = lead13;
    if (view_.threeLeadMode) {
        mv[1] = lead13;
        mv[2] = s[II];
        mv[3] = mv[8] = s[V2];
    } else {
        for (int c = 1; c <= 12; ++c) mv[c] = s[c - 1];
    }
    mv[13] = s[X];
    mv[14] = s[X];
    mv[15] = s[Y];
    mv[16] = s[Z];

    std::array<std::int16_t, 17> sample{};
    std::array<double, kAvgChannels> forAverage{};
    const double mainsWave = std::sin(2 * M_PI * options_.mainsHz * t);
    for (int c = 0; c < 17; ++c) {
        Channel& ch = chain_[c];
        double v = mv[c];
        if (c <= 13) {
            v += noise.mains * ch.mainsCoupling * mainsWave;
            v += noise.baseline * (0.6 * std::sin(2 * M_PI * 0.23 * t + ch.wanderPhase1) +
                                   0.4 * std::sin(2 * M_PI * 0.07 * t + ch.wanderPhase2));
            v += noise.muscle * 2.5 * ch.muscleBand.Step(gauss_(rng_));
            const unsigned uses = ElectrodesOfChannel(c, view_.threeLeadMode, view_.lead13Reference);
            if ((off & kRL) || (uses & off)) {
                // A loose electrode: the input floats, picks up mains and drifts.
                ch.drift = std::clamp(ch.drift + 0.02 * gauss_(rng_), -4.0, 4.0);
                v = 1.5 * ch.mainsCoupling * mainsWave + ch.drift + 0.1 * gauss_(rng_);
            }
        }
        double units = v * kUnitsPerMv;
        if (c <= 13 && t < calibrateUntil_) units += kUnitsPerMv;  // 1 mV calibration pulse
        if (c <= 13) {
            if (view_.baselineFilter) units = ch.highPass.Step(units);
            if (view_.mainsFilter) units = ch.notch.Step(units);
            if (view_.muscleFilter) units = ch.lowPass.Step(units);
        }
        if (view_.zero) units = 0;
        // The 2N front end reaches the converter's limit at half the input.
        const int gainCode = c <= 12 ? view_.gainCodes[c] : 1;
        const double limit = gainCode == 0 ? 16383 : 32767;
        units = std::clamp(units, -limit - 1, limit);
        sample[c] = static_cast<std::int16_t>(std::lround(units));
        if (c < kAvgChannels) forAverage[c] = sample[c];
    }
    view_.calibrating = t < calibrateUntil_;

    scratch_.clear();
    AppendFullFrame(scratch_, sample, static_cast<std::uint16_t>(off & 0x7FFF));
    Emit(scratch_);
    if (tap_) tap_->OnFrame(sample);
    ++view_.framesSent;

    // The amplifier's own DSP: beats on the rate lead, averaging on all.
    averager_.PushFrame(forAverage);
    detector_->Push(sample[view_.rateChannel] / kUnitsPerMv);
    std::int64_t r;
    while (detector_->Pop(r)) {
        ++view_.beatsDetected;
        if (view_.beep) ++view_.beeps;
        averager_.AddBeat(r, view_.rateChannel);
        if (lastBeat_ >= 0 && r > lastBeat_) {
            scratch_.clear();
            AppendBeatInterval(scratch_, static_cast<std::uint16_t>(std::min<std::int64_t>(r - lastBeat_, 65535)));
            Emit(scratch_);
        }
        lastBeat_ = r;
    }
    ++frameIndex_;
}

void VirtualAmplifier::SendComplexes() {
    for (int c = 0; c < 13; ++c) {
        const auto complex = averager_.Complex(c);
        const Measurements m = averager_.Measure(c, view_.st);
        const std::array<std::int16_t, 3> values{m.stLevel, m.stSlope, m.rAmplitude};
        scratch_.clear();
        AppendAveragedComplex(scratch_, static_cast<std::uint16_t>(c), complex, values);
        Emit(scratch_);
        if (tap_) tap_->OnComplex(c, complex, values);
    }
}

void VirtualAmplifier::SendSummaries() {
    static constexpr int kDivisor[3] = {9, 18, 36};
    for (int c = 0; c < 13; ++c) {
        const auto complex = averager_.Complex(c);
        const Measurements m = averager_.Measure(c, view_.st);
        std::array<std::uint8_t, 80> bytes{};
        const int divisor = kDivisor[std::clamp(view_.gainCodes[c], 0, 2)];
        for (int i = 0; i < 80; ++i)
            bytes[i] = static_cast<std::uint8_t>(std::clamp(complex[3 * i] / divisor + 128, 0, 255));
        const std::array<std::int16_t, 3> values{m.stLevel, m.stSlope, m.rAmplitude};
        scratch_.clear();
        AppendComplexSummary(scratch_, static_cast<std::uint16_t>(c), bytes, values);
        Emit(scratch_);
    }
}

void VirtualAmplifier::Emit(const std::vector<std::uint8_t>& bytes) {
    const LinkCondition cond = Condition();
    if (cond.unplugged || cond.stalled) {
        view_.bytesDropped += bytes.size();
        return;
    }
    const bool dropping = now_ < dropUntil_;
    std::uniform_real_distribution<double> u(0, 1);
    if (outHead_ > (1 << 16) && outHead_ * 2 > out_.size()) {
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(outHead_));
        outHead_ = 0;
    }
    for (std::uint8_t b : bytes) {
        if ((dropping && u(rng_) < dropFraction_) || Pending() >= options_.outputLimit) {
            ++view_.bytesDropped;
            continue;
        }
        out_.push_back(b);
    }
}

std::size_t VirtualAmplifier::Take(std::uint8_t* dst, std::size_t max) {
    const std::size_t n = std::min(max, Pending());
    std::memcpy(dst, out_.data() + outHead_, n);
    outHead_ += n;
    if (outHead_ == out_.size()) {
        out_.clear();
        outHead_ = 0;
    }
    return n;
}

void VirtualAmplifier::DiscardOutput() {
    out_.clear();
    outHead_ = 0;
}

LinkCondition VirtualAmplifier::Condition() const {
    LinkCondition c;
    c.unplugged = now_ < unpluggedUntil_;
    c.stalled = now_ < stalledUntil_;
    c.burstPeriodMs = now_ < burstyUntil_ ? burstPeriodMs_ : 0;
    c.plugGeneration = plugGeneration_;
    return c;
}

void VirtualAmplifier::InjectGarbage(std::size_t bytes) {
    std::uniform_int_distribution<int> byte(0, 255);
    scratch_.clear();
    for (std::size_t i = 0; i < bytes; ++i) scratch_.push_back(static_cast<std::uint8_t>(byte(rng_)));
    Emit(scratch_);
}

void VirtualAmplifier::Unplug(double seconds) {
    unpluggedUntil_ = now_ + seconds;
    ++plugGeneration_;
    DiscardOutput();
    burst_.clear();
}

void VirtualAmplifier::PowerOff(double seconds) {
    Unplug(seconds);
    Reboot();  // its announcement is dropped: nothing is connected
    view_.programWords = 0;
}

void VirtualAmplifier::Stall(double seconds) { stalledUntil_ = now_ + seconds; }

std::string VirtualAmplifier::Describe() const {
    std::ostringstream o;
    const char* mode = view_.mode == AmpMode::Running   ? "program running"
                       : view_.mode == AmpMode::Booting ? "booting"
                                                        : "loader, awaiting program";
    o << "time " << now_ << " s; " << mode << (view_.acquiring ? ", acquiring" : "") << "\n";
    o << "source: " << source_->Describe() << "\n";
    if (options_.patient) o << patient_.Describe() << (view_.patientDrivesRate ? "" : " (rate scripted)") << "\n";
    o << "frames sent " << view_.framesSent << ", beats detected " << view_.beatsDetected << ", target heart rate "
      << std::lround(view_.targetHeartRate) << " bpm\n";
    o << "filters: mains " << (view_.mainsFilter ? "on" : "off") << ", muscle " << (view_.muscleFilter ? "on" : "off")
      << ", baseline " << (view_.baselineFilter ? "on" : "off") << "; zero " << (view_.zero ? "on" : "off") << "; "
      << (view_.threeLeadMode ? "3" : "13") << "-lead mode; rate lead channel " << view_.rateChannel << "\n";
    o << "gains:";
    for (int g : view_.gainCodes) o << ' ' << (g == 0 ? "2N" : g == 2 ? "N/2" : "N");
    o << "\niso " << view_.st.isoOffset << ", J " << view_.st.jOffset << ", Y criterion " << view_.st.yCriterion
      << "; beats averaged " << averager_.BeatsAveraged() << ", rejected " << averager_.BeatsRejected() << "\n";
    o << "uploads " << view_.uploads << " (" << view_.programWords << " words); commands " << view_.commands
      << ", unknown " << view_.unknownCommands << ", malformed " << view_.malformedCommands << "; bytes dropped "
      << view_.bytesDropped << "\n";
    o << "electrodes off: 0x" << std::hex << view_.electrodesOff << std::dec << "; aux port " << view_.portBaud
      << " baud; " << ergometer_.Describe() << "\n";
    return o.str();
}

}  // namespace zorv::vamp
