// Feeds arbitrary host bytes to the virtual amplifier, split into writes by
// the input itself, letting time pass between them: its command parser, its
// loader and every command it acts on must cope.

#include <cstdint>

#include "amplifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zorv::vamp::AmpOptions options;
    options.ergometerModel = size ? data[0] % 10 - 1 : -1;
    zorv::vamp::VirtualAmplifier amp(zorv::vamp::MakeSyntheticSource(1), zorv::vamp::PhysiologyScript::Constant(80),
                                     options);
    double t = 0;
    std::size_t i = 1;
    std::uint8_t sink[4096];
    while (i < size) {
        const std::size_t n = std::min<std::size_t>(data[i] % 64 + 1, size - i - 1 + 1);
        t += 0.005 * (data[i] % 8);
        amp.Receive(data + i, std::min(n, size - i), t, (data[i] & 1) != 0);
        i += n;
        amp.AdvanceTo(t + 0.02);
        while (amp.Take(sink, sizeof sink)) {
        }
    }
    return 0;
}
