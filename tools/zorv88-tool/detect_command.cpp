#include <cmath>
#include <cstdlib>
#include <string>

#include "qrs_detector.h"
#include "resample.h"
#include "tool_commands.h"
#include "wfdb.h"

namespace zorv::tool {

// detect-beats RECORD [--lead N] [--from S --to S]: the virtual amplifier's
// beat detector run on one lead of a WFDB record (resampled to 300 Hz as the
// amplifier sees it); prints the beat times, each QRS's dominant peak on
// that lead, as sample numbers at the record's own rate, one per line.
int RunDetectBeats(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::string record;
    long lead = 0;
    double from = 0, to = -1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto number = [&](double& v) {
            if (i + 1 >= args.size()) return false;
            char* end = nullptr;
            v = std::strtod(args[++i].c_str(), &end);
            return *end == 0 && v >= 0;
        };
        double v;
        if (a == "--lead") {
            if (!number(v) || v != std::floor(v)) {
                std::fprintf(err, "zorv88-tool detect-beats: --lead wants a signal number\n");
                return 2;
            }
            lead = static_cast<long>(v);
        } else if (a == "--from" || a == "--to") {
            if (!number(v)) {
                std::fprintf(err, "zorv88-tool detect-beats: %s wants seconds\n", a.c_str());
                return 2;
            }
            (a == "--from" ? from : to) = v;
        } else if (record.empty() && a.rfind("--", 0) != 0) {
            record = a;
        } else {
            std::fprintf(err, "zorv88-tool detect-beats: unexpected argument '%s'\n", a.c_str());
            return 2;
        }
    }
    if (record.empty()) {
        std::fprintf(err, "zorv88-tool detect-beats: give a WFDB record (path without .hea)\n");
        return 2;
    }
    vamp::WfdbRecord rec;
    std::string error;
    if (!vamp::ReadWfdb(record, rec, &error)) {
        std::fprintf(err, "zorv88-tool detect-beats: %s\n", error.c_str());
        return 1;
    }
    if (lead < 0 || lead >= static_cast<long>(rec.signals.size())) {
        std::fprintf(err, "zorv88-tool detect-beats: the record has signals 0..%zu\n", rec.signals.size() - 1);
        return 2;
    }
    const double fs = rec.frequency;
    const long first = std::min(static_cast<long>(from * fs), rec.samplesPerSignal);
    const long last = to < 0 ? rec.samplesPerSignal : std::min(static_cast<long>(to * fs), rec.samplesPerSignal);
    if (last <= first || std::fabs(fs - std::round(fs)) > 1e-9) {
        std::fprintf(err, "zorv88-tool detect-beats: empty range or non-integer sampling rate\n");
        return 2;
    }
    const auto& sig = rec.millivolts[static_cast<std::size_t>(lead)];
    const std::vector<float> part(sig.begin() + first, sig.begin() + last);
    const auto beats = vamp::DetectBeats(vamp::Resample(part, static_cast<int>(fs), 300), 300);
    for (const std::int64_t b : beats) std::fprintf(out, "%ld\n", first + std::lround(b * fs / 300.0));
    return 0;
}

}  // namespace zorv::tool
