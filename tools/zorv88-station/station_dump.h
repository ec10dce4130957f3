#pragma once
// zorv88-station --dump: connects to a workstation's monitoring server and
// prints one JSON object per packet received for a number of seconds, then
// a summary line. Frames are counted, and printed only when asked.
// Reconnects by itself when the connection ends before the time is up.

#include <cstdint>
#include <cstdio>
#include <string>

namespace zorv {

struct DumpOptions {
    std::string host;
    std::uint16_t port = 3000;
    double seconds = 10;
    bool frames = false;  // print every frame too
};

// "HOST", "HOST:PORT", "[V6]:PORT". False on a malformed text or port.
bool ParseStationTarget(const std::string& text, std::string* host, std::uint16_t* port);

// Runs the dump; returns the exit code (0 when a header was received).
int RunStationDump(const DumpOptions& options, std::FILE* out, std::FILE* err);

}  // namespace zorv
