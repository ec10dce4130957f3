#pragma once
// A virtual amplifier on a manual clock, talked to through its converter
// port by the workstation's own parser and command senders.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "amplifier.h"
#include "common/clock.h"
#include "link/link_core.h"
#include "link/link_protocol.h"
#include "link/packet_parser.h"
#include "port.h"

namespace zorv::vamp::test {

class PortWriter final : public PacketWriter {
  public:
    explicit PortWriter(VirtualAmpPort& port) : port_(port) {}
    int Write(const std::uint8_t* d, std::uint32_t n, std::uint32_t* written) override {
        return port_.Write(d, n, written);
    }

  private:
    VirtualAmpPort& port_;
};

class Recorder final : public PacketObserver {
  public:
    void OnPacket(PacketType type, const std::uint8_t*, std::size_t) override { types.push_back(type); }
    int Count(PacketType t) const { return static_cast<int>(std::count(types.begin(), types.end(), t)); }
    std::vector<PacketType> types;
};

struct AmpRig {
    explicit AmpRig(PhysiologyScript script = PhysiologyScript::Constant(75), AmpOptions options = {},
                    std::unique_ptr<SignalSource> source = MakeSyntheticSource())
        : amp(std::move(source), std::move(script), options), port(amp, clock) {
        protocol.SetWriter(&writer);
        parser.SetObserver(&recorder);
        // The request-and-wait reads sleep on the clock; let the acquisition
        // side deliver meanwhile.
        clock.onSleep = [this](int) { Drain(); };
    }

    // Moves time on in 10 ms steps, reading and parsing everything waiting.
    void Run(double seconds) {
        const int steps = static_cast<int>(seconds * 100 + 0.5);
        for (int i = 0; i < steps; ++i) {
            clock.Advance(10);
            Drain();
        }
    }
    int Drain() {
        std::uint32_t waiting = 0;
        lastStatus = port.QueueStatus(&waiting);
        if (lastStatus || waiting == 0) return lastStatus;
        buffer.resize(waiting);
        std::uint32_t got = 0;
        lastStatus = port.Read(buffer.data(), waiting, &got);
        parser.Parse(buffer.data(), got);
        bytesRead += got;
        return lastStatus;
    }
    // Loader handshake: probe, upload, wait for the program to start, then
    // the link counts as open and running.
    void Boot(int words = 1000) {
        ASSERT_EQ(port.Open(), 0);
        link.linkOpen = true;
        const std::uint8_t probe = 0;
        std::uint32_t written = 0;
        ASSERT_EQ(port.Write(&probe, 1, &written), 0);
        Run(0.03);
        ASSERT_FALSE(link.programRunning.load());
        std::vector<std::uint8_t> image = VirtualProgramImage();
        image.resize(2 * static_cast<std::size_t>(words));
        image.insert(image.begin(), 0);
        ASSERT_EQ(port.Write(image.data(), static_cast<std::uint32_t>(image.size()), &written), 0);
        Run(0.1);
        ASSERT_TRUE(link.programRunning.load());
    }
    void StartAcquisition() { ASSERT_TRUE(protocol.StartAcquisition()); }
    int HeartRate() const { return protocol.CurrentHeartRate(); }

    ManualClock clock;
    VirtualAmplifier amp;
    VirtualAmpPort port;
    PortWriter writer{port};
    std::unique_ptr<LinkCore> core = std::make_unique<LinkCore>(clock, nullptr);
    LinkState& link = core->link;
    LinkStores& stores = core->stores;
    PacketParser& parser = core->parser;
    LinkProtocol& protocol = core->protocol;
    Recorder recorder;
    std::vector<std::uint8_t> buffer;
    std::uint64_t bytesRead = 0;
    int lastStatus = 0;
};

// Folder of the reference recordings, or empty when it is not beside the
// checkout (a user's fresh clone).
std::string EcgDataDir();

}  // namespace zorv::vamp::test
