// The stream format, the hand-off ring and the station's decoder, without
// sockets.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "remote/handoff_ring.h"
#include "remote/remote_packets.h"
#include "remote/station_allow_list.h"
#include "remote/station_stream.h"

namespace zorv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every field gets a distinct value so that a field written at the wrong offset shows up as a byte
// mismatch in the tests below.
RemoteExamStatus SampleStatus() {
    RemoteExamStatus s;
    s.examMinutes = 5;
    s.examSeconds = 12;
    s.phase = 2;
    s.stageIndex = 3;
    s.examKind = 2;
    s.rateChannel = 7;
    s.systolic = 150;
    // Stored low byte first, this becomes 0x50 then 0x01 in the packet.
    s.diastolic = 0x0150;  // two bytes that differ, to see the order
    s.mainsFilter = true;
    s.baselineFilter = true;
    s.muscleFilter = false;
    s.leadCount = 3;
    // Each literal is three characters plus its terminator, so the four bytes copied end in a
    // zero. Entries 4 and 12 differ from the rest, so a shifted table would not match.
    for (int k = 0; k < 13; ++k) std::memcpy(s.sensitivity[k], k == 4 ? "2N " : k == 12 ? "N/2" : " N ", 4);
    s.stageMinutes = 2;
    s.stageSeconds = 59;
    s.leftMinutes = 0;
    s.leftSeconds = 1;
    // Only the first 14 characters are copied, so the packet should carry "ESTAGIO 3 ABCD" and
    // nothing after it.
    std::memcpy(s.stageName, "ESTAGIO 3 ABCDEF", 14);  // only 14 bytes travel
    return s;
}

TEST(RemotePackets, HeaderIsTheFiftyFourBytesOfTheRecords) {
    RemoteHeaderInfo info;
    info.modop = 1;
    info.examKind = 2;
    std::memcpy(info.fcMaxima, "170", 4);
    std::memcpy(info.fcSubmaxima, "144", 4);
    const char name[] = "Jos\xE9 da Silva";  // Windows-1252 e-acute
    std::memcpy(info.patient, name, sizeof name);
    std::uint8_t out[kRemoteHeaderBytes];
    // Prefilling with 0xCC means any byte the builder leaves unwritten, padding included, differs
    // from the zeros expected.
    std::memset(out, 0xCC, sizeof out);
    BuildHeaderPacket(info, out);

    // The layout is sync 55 AA, then type 0x800A low byte first, then modop and kind, then two
    // four-byte rate fields with their terminators, then the patient name as raw bytes with its
    // terminator, then zero padding up to 54.
    Bytes expected = {0x55, 0xAA, 0x0A, 0x80, 0x01, 0x02, '1', '7', '0', 0,   '1', '4', '4', 0,
                      'J',  'o',  's',  0xE9, ' ',  'd',  'a', ' ', 'S', 'i', 'l', 'v', 'a', 0};
    expected.resize(54, 0);
    EXPECT_EQ(Bytes(out, out + sizeof out), expected);
}

// The status packet is sync, type 0x8004, a 16-bit interval, the exam clock, phase, stage, kind,
// rate channel, 16-bit systolic and diastolic, three filter flags, the lead count, sixteen
// four-byte sensitivity slots, four stage-time bytes and a 14-byte stage name.
TEST(RemotePackets, StatusAndCloseStatusBytes) {
    std::uint8_t out[kRemoteStatusBytes];
    std::memset(out, 0xCC, sizeof out);
    BuildStatusPacket(SampleStatus(), 240, out);
    // The pairs 240,0 and 150,0 and 0x50,0x01 show that every 16-bit field is written low byte
    // first.
    Bytes expected = {0x55, 0xAA, 0x04, 0x80, 240, 0, 5, 12, 2, 3, 2, 7, 150, 0, 0x50, 0x01, 1, 1, 0, 3};
    for (int k = 0; k < 13; ++k) {
        const char* t = k == 4 ? "2N " : k == 12 ? "N/2" : " N ";
        expected.insert(expected.end(), t, t + 4);
    }
    // The fixed part is 20 bytes and the 13 sensitivities add 52, ending at 72. Growing to 84 adds
    // the 12 zero bytes of the three unused slots.
    expected.resize(84, 0);  // three entries of zeros
    for (std::uint8_t b : {2, 59, 0, 1}) expected.push_back(b);
    const char* stage = "ESTAGIO 3 ABCD";
    expected.insert(expected.end(), stage, stage + 14);
    // 84 + 4 stage-time bytes + 14 name bytes gives 102, and this must equal the builder's packet
    // size.
    ASSERT_EQ(expected.size(), kRemoteStatusBytes);
    EXPECT_EQ(Bytes(out, out + sizeof out), expected);

    // At close: interval 0, phase 0xFF, stage times 0; the rest as it was.
    BuildCloseStatusPacket(SampleStatus(), out);
    // Only the low interval byte needs clearing, because the high byte of 240 was already zero.
    expected[4] = 0;
    expected[8] = 0xFF;
    for (int i = 84; i < 88; ++i) expected[i] = 0;
    EXPECT_EQ(Bytes(out, out + sizeof out), expected);

    // Parsing the closing packet back checks the reverse mapping: the phase marker, the byte order
    // of diastolic and one sensitivity entry.
    const RemoteStatusPacket back = ParseStatusPacket(out);
    EXPECT_EQ(back.status.phase, 0xFF);
    EXPECT_EQ(back.status.diastolic, 0x0150);
    EXPECT_EQ(std::memcmp(back.status.sensitivity[4], "2N ", 4), 0);
}

// 700 packets of 100 bytes hold 70 000 bytes, and byte i holds i mod 251. Taking after the
// overflow must therefore start at stream position 4 464, whose value is 4 464 mod 251 = 197.
TEST(HandoffRing, OverflowLosesTheOldestBytesAndCountsThem) {
    ByteHandoffRing ring;
    Bytes packet(100);
    std::uint32_t next = 0;
    for (int p = 0; p < 700; ++p) {  // 70 000 bytes into 65 536
        for (auto& b : packet) b = static_cast<std::uint8_t>(next++ % 251);
        ring.Write(packet.data(), packet.size());
    }
    Bytes taken(70000);
    const std::size_t n = ring.Take(taken.data(), taken.size());
    EXPECT_EQ(n, 65536u);
    EXPECT_EQ(ring.LostBytes(), 70000u - 65536u);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(taken[i], (70000 - 65536 + i) % 251) << i;
    // Take consumes what it returns, so a second call on a drained ring yields nothing.
    EXPECT_EQ(ring.Take(taken.data(), taken.size()), 0u);

    // A new station: what was written before it is never taken.
    ring.Write(packet.data(), 50);
    // SkipToNow drops the 50 bytes still unread, so the next Take finds nothing.
    ring.SkipToNow();
    EXPECT_EQ(ring.Take(taken.data(), taken.size()), 0u);
}

// A producer that never waits against a consumer that lags: every byte
// taken is the byte written at its place in the stream (no torn copies),
// and taken + lost accounts for every byte.
TEST(HandoffRing, SlowConsumerNeverTakesTornBytes) {
    ByteHandoffRing ring;
    // 8 000 000 bytes, a whole number of the producer's 40-byte writes.
    constexpr std::uint64_t kTotal = 40 * 200000;  // whole 40-byte writes
    // The multiply and shift make each stream position's byte depend on its position. A copy taken
    // from the wrong place, or half old and half new, therefore fails the comparison.
    auto pattern = [](std::uint64_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 13); };
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::uint8_t buf[40];
        for (std::uint64_t i = 0; i < kTotal; i += sizeof buf) {
            for (std::size_t j = 0; j < sizeof buf; ++j) buf[j] = pattern(i + j);
            ring.Write(buf, sizeof buf);
        }
        done.store(true);
    });
    std::uint64_t taken = 0, checked = 0;
    std::vector<std::uint8_t> out(1500);
    for (;;) {
        // done is read before Take. If it were read after, the producer could write more and
        // finish between the two calls, and the loop would stop with bytes still in the ring.
        const bool finished = done.load();
        const std::size_t n = ring.Take(out.data(), out.size());
        // LostBytes is read after Take, so it includes everything dropped before the bytes just
        // taken. Added to the bytes taken earlier, it gives the stream position of out[0].
        const std::uint64_t first = taken + ring.LostBytes();
        for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(out[j], pattern(first + j)) << "at " << first + j;
        taken += n;
        checked += n;
        if (n == 0 && finished) break;
        // About once per 16 KiB checked, the consumer yields so that it falls behind and the ring
        // overflows during the run.
        if ((checked & 0x3FFF) < 1500) std::this_thread::yield();
    }
    producer.join();
    // Every byte written is either taken or counted as lost, with none counted twice.
    EXPECT_EQ(taken + ring.LostBytes(), kTotal);
}

// The list text has six lines. The blank line and the "#" line are skipped, three entries parse,
// and the bad line is reported as "6: not-an-address" with its line number.
TEST(StationAllowList, AddressesAndSubnets) {
    const StationAllowList none = StationAllowList::Parse("");
    const StationAllowList list =
        StationAllowList::Parse("192.168.10.20\r\n\r\n# sala 2\r\n10.1.0.0/16\r\nfe80::/10\r\nnot-an-address\r\n");
    EXPECT_EQ(list.Size(), 3);
    ASSERT_EQ(list.InvalidLines().size(), 1);
    EXPECT_EQ(list.InvalidLines()[0], QStringLiteral("6: not-an-address"));
    // withList is the answer from the parsed list, and withoutList the answer from the empty list.
    // The cases expect an empty list to admit only loopback, IPv4-mapped loopback included. A
    // non-empty list admits only its entries, and IPv4-mapped addresses are matched against IPv4
    // subnets.
    struct Case {
        const char* peer;
        bool withList, withoutList;
    } cases[] = {
        {"192.168.10.20", true, false},   {"192.168.10.21", false, false},   {"10.1.255.3", true, false},
        {"10.2.0.1", false, false},       {"127.0.0.1", false, true},        {"::1", false, true},
        {"::ffff:10.1.2.3", true, false}, {"::ffff:127.0.0.1", false, true}, {"fe80::1", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list.Allows(QHostAddress(QString::fromLatin1(c.peer))), c.withList) << c.peer;
        EXPECT_EQ(none.Allows(QHostAddress(QString::fromLatin1(c.peer))), c.withoutList) << c.peer;
    }
    // Surrounding spaces are tolerated. An IPv4 prefix over 32 and a host name are both rejected.
    EXPECT_TRUE(IsStationEntry(QStringLiteral(" 192.168.0.0/24 ")));
    EXPECT_FALSE(IsStationEntry(QStringLiteral("192.168.0.0/33")));
    EXPECT_FALSE(IsStationEntry(QStringLiteral("estacao-2")));
}

// Frame builds a full frame with sync 55 AA and type 0x8003, with every payload byte set to fill,
// so a callback can tell which frame it was given.
Bytes Frame(std::uint8_t fill) {
    Bytes f = {0x55, 0xAA, 0x03, 0x80};
    f.resize(kRemoteFullFrameBytes, fill);
    return f;
}

TEST(StationStreamDecoder, ResynchronisesAfterLostAndInjectedBytes) {
    Bytes status(kRemoteStatusBytes, 0);
    // The cast lets the vector's storage be passed where the builder takes a fixed-size array
    // reference.
    BuildStatusPacket(SampleStatus(), 300, reinterpret_cast<std::uint8_t(&)[kRemoteStatusBytes]>(*status.data()));
    Bytes fakeSync = Frame(0x11);
    // This places a sync-and-type sequence at payload offset 10. A decoder that syncs on it would
    // report a "frame" whose byte 4 is fakeSync[14], that is 0x11.
    fakeSync[10] = 0x55;  // a sample that reads 55 AA 03 80 inside the payload
    fakeSync[11] = 0xAA;
    fakeSync[12] = 0x03;
    fakeSync[13] = 0x80;
    struct Case {
        const char* what;
        Bytes stream;
        int frames, statuses;
        std::uint64_t resyncs;
    } cases[] = {
        {"clean",
         [&] {
             Bytes s = Frame(1);
             for (auto b : status) s.push_back(b);
             auto f = Frame(2);
             s.insert(s.end(), f.begin(), f.end());
             return s;
         }(),
         2, 1, 0},
        {"garbage first",
         [&] {
             // Four bytes of garbage, including lone 0x55 bytes with no AA after them, come before
             // the first real frame. Skipping them counts as one resync.
             Bytes s = {0x00, 0x55, 0x55, 0x12};
             auto f = Frame(1);
             s.insert(s.end(), f.begin(), f.end());
             return s;
         }(),
         1, 0, 1},
        {"packet cut at the front",
         [&] {
             Bytes f = Frame(1);
             // The stream starts 7 bytes into a frame. The rest of that frame is skipped as one
             // resync, and the status packet after it is still found.
             Bytes s(f.begin() + 7, f.end());
             s.insert(s.end(), status.begin(), status.end());
             return s;
         }(),
         0, 1, 1},
        {"55 AA inside a cut frame",
         [&] {
             // Cut at offset 6, the stream's first sync bytes are the fake ones at original offset
             // 10. The check on p[4] below rejects any frame decoded from there.
             Bytes s(fakeSync.begin() + 6, fakeSync.end());
             auto f = Frame(2);
             s.insert(s.end(), f.begin(), f.end());
             s.insert(s.end(), f.begin(), f.end());
             return s;
         }(),
         2, 0, 1},
        {"unknown type",
         [&] {
             // Type 0x8005 is not one the decoder knows, so its bytes are skipped as one resync
             // and the following frame is still decoded.
             Bytes s = {0x55, 0xAA, 0x05, 0x80, 1, 2, 3};
             auto f = Frame(3);
             s.insert(s.end(), f.begin(), f.end());
             return s;
         }(),
         1, 0, 1},
    };
    for (const Case& c : cases) {
        // Fed whole and fed a byte at a time: the same packets.
        for (std::size_t step : {c.stream.size(), std::size_t{1}}) {
            StationStreamDecoder d;
            int frames = 0, statuses = 0;
            auto on = [&](std::uint16_t type, const std::uint8_t* p, std::size_t n) {
                // Each packet handed to the callback must be exactly the length its type defines
                // and must start at its sync byte.
                EXPECT_EQ(n, RemotePacketLength(type));
                EXPECT_EQ(p[0], 0x55);
                if (type == 0x8003) {
                    ++frames;
                    EXPECT_NE(p[4], 0x11) << c.what << ": a frame read from inside another";
                }
                if (type == 0x8004) {
                    ++statuses;
                    EXPECT_EQ(ParseStatusPacket(p).interval, 300);
                }
            };
            for (std::size_t i = 0; i < c.stream.size(); i += step)
                d.Feed(c.stream.data() + i, std::min(step, c.stream.size() - i), on);
            // Finish runs after all input, before the counts are compared.
            d.Finish(on);
            EXPECT_EQ(frames, c.frames) << c.what << " step " << step;
            EXPECT_EQ(statuses, c.statuses) << c.what << " step " << step;
            EXPECT_EQ(d.Resyncs(), c.resyncs) << c.what << " step " << step;
        }
    }
}

}  // namespace
}  // namespace zorv
