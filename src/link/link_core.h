#pragma once
// The workstation side of the amplifier link in one piece: the shared
// flags, the stores, the exam status the parser reads, the beat-interval
// files, the parser and the command senders, wired together. The
// Workstation is one; tools and tests that need a link without the rest of
// the program make their own. Large (the sample ring): keep it on the heap.

#include "link/beat_log.h"
#include "link/link_protocol.h"
#include "link/link_state.h"
#include "link/packet_parser.h"
#include "link/stores.h"

namespace zorv {

class Sleeper;
class Sound;

struct LinkCore {
    // sleeper: the waits of the request-and-wait reads; sound: the QRS beep
    // (nullptr: none).
    LinkCore(Sleeper& sleeper, Sound* sound)
        : parser(link, stores, exam, beatLog, sound), protocol(link, stores, parser, sleeper) {}
    LinkCore(const LinkCore&) = delete;
    LinkCore& operator=(const LinkCore&) = delete;

    LinkState link;
    LinkStores stores;
    LiveExamStatus exam;
    BeatIntervalLog beatLog;
    PacketParser parser;
    LinkProtocol protocol;
};

}  // namespace zorv
