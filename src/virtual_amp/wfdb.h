#pragma once
// Reader of PhysioNet WFDB records: the header (.hea) and signal files in
// formats 16 (16-bit little-endian), 212 (two 12-bit samples in three
// bytes), 80 (8-bit offset binary) and 61 (16-bit big-endian). Signals are
// returned in millivolts (physical units / gain, with "uV" scaled).

#include <string>
#include <vector>

namespace zorv::vamp {

// Sampling frequencies a record may have (samples per second per signal).
constexpr double kMinFrequency = 50;
constexpr double kMaxFrequency = 20000;

struct WfdbSignal {
    std::string fileName;
    int format = 16;
    double gain = 200;  // ADC units per physical unit
    int baseline = 0;
    std::string units = "mV";
    int adcZero = 0;
    std::string description;  // lead name: "i", "MLII", "v5", ...
};

struct WfdbRecord {
    std::string name;
    double frequency = 250;  // samples per second per signal
    long samplesPerSignal = 0;
    std::vector<WfdbSignal> signals;
    std::vector<std::vector<float>> millivolts;  // [signal][sample]
};

// Reads "<path>.hea" (path may name the .hea itself) and its signal files.
// Returns false with a one-line reason in *error.
bool ReadWfdb(const std::string& path, WfdbRecord& record, std::string* error);

}  // namespace zorv::vamp
