// The parser's hand-off to the remote monitor while a station has stopped
// reading: each iteration parses one full-frame packet (and a beat interval
// every 240 frames) with the server attached. Counters: the longest single
// parse of a packet and the server's longest hand-off, in microseconds, and
// the bytes the ring lost. Compare with no station connected.
//
//   build/bench/remote_bench

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "link/inbound_packets.h"
#include "link/packet_parser.h"
#include "remote/remote_server.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

void Run(benchmark::State& state, bool stalledStation) {
    zorv::LinkState link;
    auto stores = std::make_unique<zorv::LinkStores>();
    zorv::LiveExamStatus exam;
    zorv::BeatIntervalLog beatLog;
    zorv::PacketParser parser(link, *stores, exam, beatLog, nullptr);
    zorv::RemoteServerOptions options;
    options.port = 0;
    options.bindAddress = QHostAddress(QHostAddress::LocalHost);
    zorv::RemoteMonitorServer server(zorv::StationAllowList(), zorv::RemoteServerTexts{}, nullptr, options);
    server.Start();
    while (server.ListeningPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int station = -1;
    if (stalledStation) {
        station = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(station, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server.ListeningPort());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(station, reinterpret_cast<sockaddr*>(&a), sizeof a);
        while (!server.StationConnected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The station never reads.
    }
    parser.SetRemoteSink(&server);

    std::vector<std::uint8_t> frame, beat;
    std::array<std::int16_t, 17> ch{};
    for (int c = 0; c < 17; ++c) ch[c] = static_cast<std::int16_t>(100 * c);
    zorv::AppendFullFrame(frame, ch, 0);
    zorv::AppendBeatInterval(beat, 240);
    std::int64_t longestNs = 0;
    std::uint64_t n = 0;
    for (auto _ : state) {
        const auto t0 = SteadyClock::now();
        parser.Parse(frame.data(), frame.size());
        if (++n % 240 == 0) parser.Parse(beat.data(), beat.size());
        const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - t0).count();
        if (ns > longestNs) longestNs = ns;
    }
    parser.SetRemoteSink(nullptr);
    server.Stop(false);
    if (station >= 0) ::close(station);
    state.counters["longest_parse_us"] = static_cast<double>(longestNs) / 1000.0;
    state.counters["longest_handoff_us"] = static_cast<double>(server.LongestHandoffNs()) / 1000.0;
    state.counters["lost_bytes"] = static_cast<double>(server.LostBytes());
}

void BM_ParseFrameStalledStation(benchmark::State& state) { Run(state, true); }
void BM_ParseFrameNoStation(benchmark::State& state) { Run(state, false); }
// A minute of frames at 300/s, parsed as fast as the machine goes.
BENCHMARK(BM_ParseFrameStalledStation)->Iterations(18000)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseFrameNoStation)->Iterations(18000)->Repetitions(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
