#pragma once
// The virtual ZORV88 amplifier: the device side of the byte protocol. It
// waits in its loader for a program, runs it, streams full frames at 300 per
// second while acquiring, detects beats and averages complexes with its own
// DSP, obeys every command, drives a simulated ergometer on its auxiliary
// port and plays the faults its script asks for.
//
// Not thread-safe: VirtualAmpPort serialises access and maps wall time onto
// the amplifier's time (seconds since power-up).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "averager.h"
#include "ergometer_sim.h"
#include "filters.h"
#include "patient.h"
#include "qrs_detector.h"
#include "script.h"
#include "sources.h"

namespace zorv::vamp {

struct AmpOptions {
    int ergometerModel = -1;  // ergometer attached to the auxiliary port (-1 none)
    double mainsHz = 60;      // mains frequency of the interference
    unsigned seed = 88;
    std::size_t outputLimit = 4 << 20;  // bytes kept for a host that does not read
    // The virtual patient drives the heart rate from the ergometer's work
    // when the script sets no rate; off keeps the script's fixed rate.
    bool patient = true;
    PatientSettings patientSettings;
    // Told each new workload the ergometer is given, with the patient's
    // expected rate and blood pressure there (for a log).
    std::function<void(const std::string&)> log;
};

enum class AmpMode { Loader, Booting, Running };

// Everything a test or the --describe option may want to see.
struct AmpView {
    AmpMode mode = AmpMode::Loader;
    bool acquiring = false;
    std::uint64_t framesSent = 0;
    std::array<int, 13> gainCodes{};  // 0 2N, 1 N, 2 N/2
    bool mainsFilter = false, muscleFilter = false, baselineFilter = false;
    bool zero = false;
    bool calibrating = false;
    bool threeLeadMode = false;
    int lead13Reference = 0x1A;  // command code in force
    StSettings st;
    int rateChannel = 2;
    bool beep = false;
    std::uint64_t beeps = 0;
    int portBaud = 9600;
    int uploads = 0;
    int rejectedImages = 0;  // uploads that were not this amplifier's program
    int programWords = 0;
    int unknownCommands = 0;
    int malformedCommands = 0;
    std::uint64_t beatsDetected = 0;
    double targetHeartRate = 0;
    bool patientDrivesRate = false;
    unsigned electrodesOff = 0;
    std::uint64_t bytesDropped = 0;
    std::uint64_t commands = 0;
};

// The link conditions the port applies (from the fault script).
struct LinkCondition {
    bool unplugged = false;
    bool stalled = false;
    double burstPeriodMs = 0;  // 0: bytes flow as they come
    int plugGeneration = 0;    // bumps at every replug
};

// The signal-processor program image the virtual amplifier runs: the file
// the workstation uploads as "zorv88V2.bin" when it drives this amplifier.
// It starts with a signature the loader checks; a real amplifier's image
// comes from its maker and is not this one.
std::vector<std::uint8_t> VirtualProgramImage();
bool IsVirtualProgramImage(const std::uint8_t* words, std::size_t bytes);

// What the amplifier sends, as it produces it (before any encoding): lets a
// test compare what the host stored with what was sent.
class AmpTap {
  public:
    virtual ~AmpTap() = default;
    // One frame of channels 0..16, while acquiring.
    virtual void OnFrame(const std::array<std::int16_t, 17>& /*channels*/) {}
    // One averaged complex (time order) and its three measurements.
    virtual void OnComplex(int /*channel*/, const std::array<std::int16_t, 240>& /*complex*/,
                           const std::array<std::int16_t, 3>& /*values*/) {}
};

class VirtualAmplifier {
  public:
    VirtualAmplifier(std::unique_ptr<SignalSource> source, PhysiologyScript script, AmpOptions options = {});

    // Bytes written by the host at amplifier time `now`; endOfWrite marks
    // the end of one host write (a converter write call).
    void Receive(const std::uint8_t* data, std::size_t n, double now, bool endOfWrite = true);
    // Runs the amplifier up to `now` seconds since power-up.
    void AdvanceTo(double now);
    double Now() const { return now_; }

    std::size_t Pending() const { return out_.size() - outHead_; }
    std::size_t Take(std::uint8_t* dst, std::size_t max);
    void DiscardOutput();

    LinkCondition Condition() const;
    // Fault actions (also run by the script).
    void Reboot();
    void InjectGarbage(std::size_t bytes);
    void Unplug(double seconds);
    // Switched off for `seconds`: gone from the bus meanwhile, and back in
    // its loader with the program lost. Its power-up announcement reaches
    // nobody, as the host is not connected yet.
    void PowerOff(double seconds);
    void Stall(double seconds);

    const AmpView& View() const { return view_; }
    const ErgometerSim& Ergometer() const { return ergometer_; }
    const BeatAverager& Averager() const { return averager_; }
    // The virtual patient, or null when it is off.
    const VirtualPatient* Patient() const { return options_.patient ? &patient_ : nullptr; }
    const SignalSource& Source() const { return *source_; }
    std::string Describe() const;
    void SetTap(AmpTap* tap) { tap_ = tap; }

  private:
    void HandleBurst();
    void ParseCommandByte(std::uint8_t b);
    void Execute(std::uint8_t code, const std::vector<std::uint16_t>& params);
    void ProduceFrame();
    void RunScript(double from, double to);
    void Emit(const std::vector<std::uint8_t>& bytes);
    void SendComplexes();
    void SendSummaries();
    void StartAcquisition();
    void ResetSignalChain();
    void LogWorkload();

    std::unique_ptr<SignalSource> source_;
    AmpTap* tap_ = nullptr;
    PhysiologyScript script_;
    AmpOptions options_;
    AmpView view_;
    ErgometerSim ergometer_;
    VirtualPatient patient_;
    int loggedCommands_ = 0;
    BeatAverager averager_;
    std::unique_ptr<QrsDetector> detector_;
    std::mt19937 rng_;
    std::normal_distribution<double> gauss_{0, 1};

    double now_ = 0;
    double bootDoneAt_ = 0;
    double acquisitionStart_ = 0;
    std::uint64_t frameIndex_ = 0;  // frames produced since StartAcquisition
    double calibrateUntil_ = -1;
    std::int64_t lastBeat_ = -1;

    // Output to the host.
    std::vector<std::uint8_t> out_;
    std::size_t outHead_ = 0;
    std::vector<std::uint8_t> scratch_;

    // Input: the loader works on whole host writes; the running program
    // parses a stream of command packets.
    std::vector<std::uint8_t> burst_;
    int cmdState_ = 0;
    std::uint8_t cmdCode_ = 0;
    std::vector<std::uint8_t> cmdBytes_;
    std::size_t cmdNeed_ = 0;
    std::vector<std::uint8_t> ergoBytes_;

    // Faults.
    double unpluggedUntil_ = -1, stalledUntil_ = -1, dropUntil_ = -1, burstyUntil_ = -1;
    double dropFraction_ = 0, burstPeriodMs_ = 0;
    int plugGeneration_ = 0;
    std::size_t nextFault_ = 0;

    // Signal chain per channel 0..16.
    struct Channel {
        Biquad notch, lowPass, highPass, muscleBand;
        double wanderPhase1 = 0, wanderPhase2 = 0, mainsCoupling = 1, drift = 0;
    };
    std::vector<Channel> chain_;
};

}  // namespace zorv::vamp
