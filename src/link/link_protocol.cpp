#include "link/link_protocol.h"

#include <cstring>

#include "common/clock.h"

namespace zorv {

LinkProtocol::LinkProtocol(LinkState& link, LinkStores& stores, PacketParser& parser, Sleeper& sleeper)
    : link_(link), stores_(stores), parser_(parser), sleeper_(sleeper) {}

bool LinkProtocol::Send(const Packet& packet) {
    if (!link_.OpenAndRunning() || !writer_) return false;
    std::uint32_t written = 0;
    const int status = writer_->Write(packet.bytes.data(), packet.size, &written);
    if (status != 0 || written < packet.size) {
        if (reporter_) reporter_->ReportLinkError(status);
        return false;
    }
    return true;
}

bool LinkProtocol::StartAcquisition() {
    if (!link_.OpenAndRunning() || !writer_) return false;
    {
        std::lock_guard lock(stores_.parseMutex);
        std::memset(stores_.ring.samples, 0, sizeof stores_.ring.samples);
        stores_.ring.framesWritten.store(0, std::memory_order_release);
        stores_.ring.framesRead.store(0, std::memory_order_release);
        stores_.lastBeatInterval.store(0, std::memory_order_release);
        parser_.Reset();
    }
    return Send(Command::StartAcquisition);
}

bool LinkProtocol::RequestSummaries() {
    if (!link_.OpenAndRunning() || !writer_) return false;
    for (auto& flag : stores_.summaries.ready) flag.store(false, std::memory_order_release);
    return Send(Command::RequestSummaries);
}

void LinkProtocol::SendErgometerCommand(int model, const ErgometerState& state) {
    if (!link_.OpenAndRunning() || !writer_) return;
    const ErgometerPackets packets = EncodeErgometer(model, state, lastSentMode_);
    if (packets.modeSwitch) {
        if (!Send(*packets.modeSwitch)) return;
        if (packets.aux1E && !Aux1E()) return;
        lastSentMode_ = state.runMode;
    }
    if (packets.data) Send(*packets.data);
}

int LinkProtocol::CurrentHeartRate() const {
    if (!link_.OpenAndRunning()) return 0;
    const std::uint16_t interval = stores_.lastBeatInterval.load(std::memory_order_acquire);
    return interval == 0 ? 0 : 18000 / interval;
}

std::int16_t LinkProtocol::CurrentStatusWord() const {
    if (!link_.OpenAndRunning()) return 0;
    return static_cast<std::int16_t>(stores_.statusWord.load(std::memory_order_acquire));
}

bool LinkProtocol::CaptureLeadRecords(LeadRecordBlock& block) {
    if (!link_.OpenAndRunning()) return false;
    for (auto& flag : stores_.complexes.ready) flag.store(false, std::memory_order_release);
    if (!RequestComplexes()) return false;

    const std::uint32_t written = stores_.ring.framesWritten.load(std::memory_order_acquire);
    std::uint32_t s = (written > 1500 ? written - 1500 : 0) % kRingFrames;
    for (int i = 0; i < 1500; ++i) {
        for (int c = 0; c < 13; ++c) block.lead[c][i] = stores_.ring.samples[c][s];
        s = (s + 1) % kRingFrames;
    }

    int polls = 0;
    for (int c = 0; c < 13; ++c) {
        while (!stores_.complexes.ready[c].load(std::memory_order_acquire)) {
            if (++polls > kCapturePollLimit) return false;
            sleeper_.SleepMs(1);
        }
        const std::int16_t* slot = stores_.complexes.slot[c];
        std::memcpy(&block.lead[c][1500], slot, kComplexWords * sizeof(std::int16_t));
    }
    return true;
}

bool LinkProtocol::SummariesReadable() const {
    return link_.OpenAndRunning() && !link_.linkFailed.load(std::memory_order_acquire) &&
           !link_.programLoading.load(std::memory_order_acquire);
}

template <typename CopySlot>
bool LinkProtocol::FetchSummaries(int pollLimit, CopySlot copy) {
    if (!SummariesReadable()) return false;
    int polls = 0;
    for (int c = 0; c < 13; ++c) {
        while (!stores_.summaries.ready[c].load(std::memory_order_acquire)) {
            if (++polls > pollLimit) return false;
            sleeper_.SleepMs(1);
        }
        copy(c, stores_.summaries.slot[c]);
    }
    return true;
}

bool LinkProtocol::FetchSummarySamples(std::uint8_t out[13][kSummarySamples]) {
    return FetchSummaries(kSummarySamplesPollLimit, [&](int c, const SummaryStore::Slot& slot) {
        std::memcpy(out[c], slot.samples, kSummarySamples);
    });
}

bool LinkProtocol::FetchSummaryValues(std::int16_t out[13][3]) {
    return FetchSummaries(kSummaryValuesPollLimit, [&](int c, const SummaryStore::Slot& slot) {
        std::memcpy(out[c], slot.values, sizeof slot.values);
    });
}

}  // namespace zorv
