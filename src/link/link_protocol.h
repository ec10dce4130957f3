#pragma once
// The workstation side of the amplifier protocol above the parser: one
// sender per command, the ergometer pass-through, and the request-and-wait
// reads of the stores.
//
// Thread contract: senders and the request-and-wait operations run on the
// window thread. They poll flags that the feeding thread releases, sleeping
// through the Sleeper seam with bounded poll counts.

#include <cstdint>

#include "link/commands.h"
#include "link/link_state.h"
#include "link/packet_parser.h"
#include "link/stores.h"

namespace zorv {

class Sleeper;

// D2XX-style write: returns the status (0 OK) and the count written.
class PacketWriter {
  public:
    virtual ~PacketWriter() = default;
    virtual int Write(const std::uint8_t* data, std::uint32_t length, std::uint32_t* written) = 0;
};

// Receives failed writes: the D2XX status, or 0 when only the count was short.
class LinkErrorReporter {
  public:
    virtual ~LinkErrorReporter() = default;
    virtual void ReportLinkError(int status) = 0;
};

constexpr int kLeadRecordSamples = 1743;  // 1500 signal + 240 complex + 3 measurements
// Per channel 0..12: 1500 samples of signal, the 240-sample averaged
// complex and its three measurements.
struct LeadRecordBlock {
    std::int16_t lead[13][kLeadRecordSamples];
};

class LinkProtocol {
  public:
    LinkProtocol(LinkState& link, LinkStores& stores, PacketParser& parser, Sleeper& sleeper);

    void SetWriter(PacketWriter* writer) { writer_ = writer; }
    void SetErrorReporter(LinkErrorReporter* reporter) { reporter_ = reporter; }

    // Sends a packet when the link is open and the program runs; a silent
    // no-op (false) otherwise. Failed or short writes go to the reporter.
    bool Send(const Packet& packet);
    bool Send(Command code, std::initializer_list<std::uint16_t> params = {}) {
        return Send(EncodeCommand(code, params));
    }

    bool EnterLoader() { return Send(Command::EnterLoader); }
    // Clears the ring, its counters and the parser state, then sends.
    bool StartAcquisition();
    bool StopAcquisition() { return Send(Command::StopAcquisition); }
    bool RequestComplexes() { return Send(Command::RequestComplexes); }
    // Clears the 16 summary ready flags, then sends.
    bool RequestSummaries();
    bool SetRateLead(int channel) { return Send(Command::SetRateLead, {Byte(channel)}); }
    bool MainsFilter(bool on) { return Send(on ? Command::MainsFilterOn : Command::MainsFilterOff); }
    bool MuscleFilter(bool on) { return Send(on ? Command::MuscleFilterOn : Command::MuscleFilterOff); }
    bool BaselineFilter(bool on) { return Send(on ? Command::BaselineFilterOn : Command::BaselineFilterOff); }
    bool SetIsoOffset(int samples) { return Send(Command::SetIsoOffset, {Word(samples)}); }
    bool SetJOffset(int samples) { return Send(Command::SetJOffset, {Word(samples)}); }
    bool SetYCriterion(int criterion) { return Send(Command::SetYCriterion, {Word(criterion)}); }
    bool SetLeadGain(int channel, int gainCode) { return Send(Command::SetLeadGain, {Byte(channel), Byte(gainCode)}); }
    bool Zero(bool on) { return Send(on ? Command::ZeroOn : Command::ZeroOff); }
    bool Calibrate() { return Send(Command::Calibrate); }
    bool Aux14() { return Send(Command::Aux14); }
    bool Aux15() { return Send(Command::Aux15); }
    bool LeadMode(bool threeLeads) { return Send(threeLeads ? Command::ThreeLeadMode : Command::ThirteenLeadMode); }
    bool Beep(bool on) { return Send(on ? Command::BeepOn : Command::BeepOff); }
    bool Aux1E() { return Send(Command::Aux1E); }
    bool Aux1F() { return Send(Command::Aux1F); }
    bool SetErgometerPortSpeed(int model) { return Send(Command::SetErgometerPortSpeed, {ErgometerPortSpeed(model)}); }

    // Sends the pass-through for the ergometer model. For models 1, 3 and 8
    // a change of run mode first sends the mode switch (and Aux1E when
    // switching to running); lastSentMode follows only once those writes
    // succeeded, so a switch lost to a link failure is sent again by the
    // next call. A failed switch also holds back the data packet.
    void SendErgometerCommand(int model, const ErgometerState& state);
    std::uint8_t LastSentMode() const { return lastSentMode_; }
    void SetLastSentMode(std::uint8_t mode) { lastSentMode_ = mode; }

    // 18000 / LastBeatInterval while open and running, else 0.
    int CurrentHeartRate() const;
    std::int16_t CurrentStatusWord() const;

    // The last 5 s of channels 0..12 followed by each channel's averaged
    // complex and its three measurements. Polls at most 2000 ms in all.
    bool CaptureLeadRecords(LeadRecordBlock& block);
    // Copies summary slots 0..12 once each is ready (at most 1500 / 500
    // polls of 1 ms). The ready flags stay set, so both may read one set.
    bool FetchSummarySamples(std::uint8_t out[13][kSummarySamples]);
    bool FetchSummaryValues(std::int16_t out[13][3]);

    static constexpr int kCapturePollLimit = 2000;
    static constexpr int kSummarySamplesPollLimit = 1500;
    static constexpr int kSummaryValuesPollLimit = 500;

  private:
    static std::uint16_t Byte(int v) { return static_cast<std::uint8_t>(v); }
    static std::uint16_t Word(int v) { return static_cast<std::uint16_t>(v); }
    bool SummariesReadable() const;
    template <typename CopySlot>
    bool FetchSummaries(int pollLimit, CopySlot copy);

    LinkState& link_;
    LinkStores& stores_;
    PacketParser& parser_;
    Sleeper& sleeper_;
    PacketWriter* writer_ = nullptr;
    LinkErrorReporter* reporter_ = nullptr;
    std::uint8_t lastSentMode_ = 0;
};

}  // namespace zorv
