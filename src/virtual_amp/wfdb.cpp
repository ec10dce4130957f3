#include "wfdb.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace zorv::vamp {
namespace {

bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

std::string DirOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The leading whole number of `text` as atoi reads it, or nullopt when it
// does not fit an int (atoi's result is undefined then).
std::optional<int> LeadingInt(const std::string& text) {
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return std::nullopt;
    return static_cast<int>(v);
}

// Parses "200", "200(0)/mV", "1000/uV"; returns false on rubbish.
bool ParseGain(const std::string& field, WfdbSignal& s, bool& baselineGiven) {
    std::string g = field;
    const auto slash = g.find('/');
    if (slash != std::string::npos) {
        s.units = g.substr(slash + 1);
        g = g.substr(0, slash);
    }
    const auto paren = g.find('(');
    if (paren != std::string::npos) {
        const auto close = g.find(')', paren);
        if (close == std::string::npos) return false;
        const auto baseline = LeadingInt(g.substr(paren + 1, close - paren - 1));
        if (!baseline) return false;
        s.baseline = *baseline;
        baselineGiven = true;
        g = g.substr(0, paren);
    }
    char* end = nullptr;
    s.gain = std::strtod(g.c_str(), &end);
    if (end == g.c_str() || *end) return false;
    if (s.gain == 0) s.gain = 200;  // WFDB's default when unspecified
    return true;
}

struct FileGroup {
    std::vector<int> signalIndices;
    int format = 16;
};

}  // namespace

bool ReadWfdb(const std::string& pathIn, WfdbRecord& record, std::string* error) {
    std::string path = pathIn;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".hea") == 0) path.resize(path.size() - 4);
    std::ifstream hea(path + ".hea");
    if (!hea) return Fail(error, "cannot open " + path + ".hea");
    record = WfdbRecord{};
    std::string line;
    bool haveRecordLine = false;
    int nsig = 0;
    while (std::getline(hea, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream in(line);
        if (!haveRecordLine) {
            std::string name, freq;
            in >> name >> nsig;
            if (!in || nsig < 0 || nsig > 64) return Fail(error, "bad record line in " + path + ".hea");
            const auto seg = name.find('/');
            if (seg != std::string::npos) return Fail(error, "multi-segment records are not supported");
            record.name = name;
            if (in >> freq) {
                record.frequency = std::strtod(freq.c_str(), nullptr);  // "360/..." counter part ignored
                if (!(record.frequency > 0)) return Fail(error, "bad sampling frequency in " + path + ".hea");
                // Far outside what an ECG is sampled at, a rate only makes
                // resampling divide by zero or run for ever.
                if (record.frequency < kMinFrequency || record.frequency > kMaxFrequency) {
                    char text[160];
                    std::snprintf(text, sizeof text, "sampling frequency %g Hz in %s.hea is outside %g..%g Hz",
                                  record.frequency, name.c_str(), kMinFrequency, kMaxFrequency);
                    return Fail(error, text);
                }
                in >> record.samplesPerSignal;
            }
            haveRecordLine = true;
            continue;
        }
        if (static_cast<int>(record.signals.size()) >= nsig) continue;
        WfdbSignal s;
        std::string format, gain;
        in >> s.fileName >> format;
        if (!in) return Fail(error, "bad signal line in " + path + ".hea");
        s.format = LeadingInt(format).value_or(-1);  // "212x..." skew/offset suffixes not supported
        if (format.find_first_of("x:+") != std::string::npos)
            return Fail(error, "signal skew or byte offsets are not supported");
        bool baselineGiven = false;
        int adcRes = 0, initValue = 0, checksum = 0, blockSize = 0;
        if (in >> gain) {
            if (!ParseGain(gain, s, baselineGiven)) return Fail(error, "bad gain '" + gain + "'");
            in >> adcRes >> s.adcZero >> initValue >> checksum >> blockSize;
            std::getline(in >> std::ws, s.description);
        }
        if (!baselineGiven) s.baseline = s.adcZero;
        record.signals.push_back(s);
    }
    if (!haveRecordLine) return Fail(error, "no record line in " + path + ".hea");
    if (static_cast<int>(record.signals.size()) != nsig) return Fail(error, "missing signal lines in " + path + ".hea");

    // Signals that share a file are interleaved frame by frame in it.
    std::vector<std::string> order;
    std::map<std::string, FileGroup> groups;
    for (int i = 0; i < nsig; ++i) {
        auto& g = groups[record.signals[i].fileName];
        if (g.signalIndices.empty()) {
            order.push_back(record.signals[i].fileName);
            g.format = record.signals[i].format;
        } else if (g.format != record.signals[i].format) {
            return Fail(error, "mixed formats in one signal file are not supported");
        }
        g.signalIndices.push_back(i);
    }
    record.millivolts.assign(nsig, {});
    const std::string dir = DirOf(path);
    long shortest = -1;
    for (const std::string& file : order) {
        const FileGroup& g = groups[file];
        // Signal files lie beside the header; a name that reaches elsewhere is refused.
        if (file.find('/') != std::string::npos || file == "." || file == "..")
            return Fail(error, "signal file names must be plain names beside the header: " + file);
        std::error_code ec;
        const auto size = std::filesystem::file_size(dir + file, ec);
        if (ec || !std::filesystem::is_regular_file(dir + file, ec))
            return Fail(error, "cannot open signal file " + dir + file);
        if (size > (1ull << 30)) return Fail(error, "signal file " + file + " is larger than 1 GiB");
        std::ifstream in(dir + file, std::ios::binary);
        if (!in) return Fail(error, "cannot open signal file " + dir + file);
        std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        const int n = static_cast<int>(g.signalIndices.size());
        std::vector<int> adc;
        adc.reserve(bytes.size());
        switch (g.format) {
            case 16:
                for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
                    adc.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
                break;
            case 61:
                for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
                    adc.push_back(static_cast<std::int16_t>((bytes[i] << 8) | bytes[i + 1]));
                break;
            case 80:
                for (unsigned char b : bytes) adc.push_back(static_cast<int>(b) - 128);
                break;
            case 212:
                for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
                    int a = bytes[i] | ((bytes[i + 1] & 0x0F) << 8);
                    int b = bytes[i + 2] | ((bytes[i + 1] & 0xF0) << 4);
                    if (a > 2047) a -= 4096;
                    if (b > 2047) b -= 4096;
                    adc.push_back(a);
                    adc.push_back(b);
                }
                break;
            default: return Fail(error, "signal format " + std::to_string(g.format) + " is not supported");
        }
        const long frames = static_cast<long>(adc.size()) / n;
        if (shortest < 0 || frames < shortest) shortest = frames;
        for (int k = 0; k < n; ++k) {
            const int sig = g.signalIndices[k];
            const WfdbSignal& s = record.signals[sig];
            const double scale = (s.units == "uV" || s.units == "µV") ? 0.001 : 1.0;
            auto& out = record.millivolts[sig];
            out.resize(frames);
            for (long f = 0; f < frames; ++f)
                // In double: a baseline from the header may be any int.
                out[f] = static_cast<float>((static_cast<double>(adc[f * n + k]) - s.baseline) / s.gain * scale);
        }
    }
    if (record.samplesPerSignal > 0 && shortest > record.samplesPerSignal) shortest = record.samplesPerSignal;
    for (auto& sig : record.millivolts) sig.resize(shortest);
    record.samplesPerSignal = shortest;
    if (shortest <= 0) return Fail(error, "record " + path + " holds no samples");
    return true;
}

}  // namespace zorv::vamp
