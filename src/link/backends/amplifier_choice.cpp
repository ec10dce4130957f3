#include "link/backends/amplifier_choice.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "link/backends/tcp_converter.h"
#include "link/backends/virtual_converter.h"
#ifdef ZORV_WITH_FTDI
#include "link/backends/ftdi_converter.h"
#endif

namespace zorv {

bool FtdiBuiltIn() {
#ifdef ZORV_WITH_FTDI
    return true;
#else
    return false;
#endif
}

namespace {

AmplifierChoice MakeVirtual(std::string record, const Clock& clock, const VirtualAmplifierSettings& s,
                            std::string reason) {
    AmplifierChoice c;
    // RECORD?age=62&vo2max=45&patient=off: the virtual patient's settings.
    vamp::AmpOptions options;
    if (const auto q = record.find('?'); q != std::string::npos) {
        std::string error;
        if (!vamp::ParsePatientOptions(record.substr(q + 1), &options.patient, &options.patientSettings, &error)) {
            c.error = "--amplifier=virtual: " + error;
            return c;
        }
        record.resize(q);
    }
    if (record == "synthetic") record.clear();
    std::unique_ptr<vamp::SignalSource> source;
    if (!record.empty()) {
        std::string notes, error;
        source = vamp::MakeRecordSource(record, &notes, &error);
        if (!source) reason += "; " + error + ", playing the synthetic heart";
    }
    if (!source) source = vamp::MakeSyntheticSource();
    // Without a script the heart rests at 70 bpm, or follows the virtual
    // patient's exercise on the ergometer.
    vamp::PhysiologyScript script;
    if (!s.script.empty()) {
        if (s.script == "rest" || s.script == "exercise" || s.script == "faults") {
            script = vamp::PhysiologyScript::BuiltIn(s.script);
        } else {
            std::ifstream in(s.script);
            std::stringstream text;
            text << in.rdbuf();
            std::string error;
            if (!in || !script.Parse(text.str(), &error)) {
                c.error = "virtual amplifier script " + s.script + ": " + (in ? error : "cannot open");
                return c;
            }
        }
    }
    options.ergometerModel = s.ergometerModel;
    options.log = s.log ? s.log : [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    auto amp = std::make_unique<vamp::VirtualAmplifier>(std::move(source), std::move(script), options);
    c.reason = "virtual amplifier (" + amp->Source().Describe() + "; " +
               (options.patient ? options.patientSettings.Describe() : std::string("fixed heart rate")) + "): " + reason;
    c.converter = std::make_unique<VirtualConverter>(std::move(amp), clock);
    return c;
}

}  // namespace

AmplifierChoice ChooseAmplifier(const std::string& specIn, const Clock& clock, const VirtualAmplifierSettings& s) {
    std::string spec = specIn;
    std::string origin = "asked for with --amplifier";
    if (spec.empty()) {
        if (const char* env = std::getenv("ZORV88_AMPLIFIER"); env && *env) {
            spec = env;
            origin = "asked for by ZORV88_AMPLIFIER";
        }
    }
    AmplifierChoice c;
    if (spec.empty()) {
#ifdef ZORV_WITH_FTDI
        std::string idsError;
        FtdiSettings settings;
        settings.ids = FtdiIdsFromEnvironment(&idsError);
        if (FtdiConverter::CountDevices(settings.ids) > 0) {
            c.converter = std::make_unique<FtdiConverter>(settings);
            c.reason = "ftdi: a USB serial converter (" + FormatUsbIds(settings.ids) + ") is on the bus";
            if (!idsError.empty()) c.reason += "; " + idsError;
            return c;
        }
        return MakeVirtual("", clock, s,
                           "no USB serial converter (" + FormatUsbIds(settings.ids) + ") on the bus" +
                               (idsError.empty() ? "" : "; " + idsError));
#else
        return MakeVirtual("", clock, s, "built without libftdi");
#endif
    }
    if (spec == "ftdi" || spec.rfind("ftdi:", 0) == 0) {
#ifdef ZORV_WITH_FTDI
        // ftdi:VVVV:PPPP[,VVVV:PPPP...] lists the converters' USB ids;
        // plain ftdi takes $ZORV88_FTDI_IDS, else FTDI's own.
        FtdiSettings settings;
        std::string idsError;
        if (spec.size() > 5) {
            if (!ParseUsbIds(spec.substr(5), &settings.ids, &idsError)) {
                c.error = "--amplifier=ftdi:IDS: " + idsError;
                return c;
            }
        } else {
            settings.ids = FtdiIdsFromEnvironment(&idsError);
        }
        c.converter = std::make_unique<FtdiConverter>(settings);
        c.reason = "ftdi (" + FormatUsbIds(settings.ids) + "): " + origin;
        if (!idsError.empty()) c.reason += "; " + idsError;
#else
        c.error = "this build has no libftdi support (--amplifier=ftdi)";
#endif
        return c;
    }
    if (spec == "virtual" || spec.rfind("virtual:", 0) == 0 || spec.rfind("virtual?", 0) == 0) {
        std::string rest = spec.substr(7);  // ":RECORD?PATIENT", "?PATIENT" or nothing
        if (!rest.empty() && rest[0] == ':') rest.erase(0, 1);
        return MakeVirtual(rest, clock, s, origin);
    }
    if (spec.rfind("tcp:", 0) == 0) {
        const std::string rest = spec.substr(4);
        const auto colon = rest.rfind(':');
        char* end = nullptr;
        const long port = colon == std::string::npos ? 0 : std::strtol(rest.c_str() + colon + 1, &end, 10);
        if (colon == std::string::npos || colon == 0 || *end || port <= 0 || port > 65535) {
            c.error = "--amplifier=tcp wants tcp:HOST:PORT, not '" + spec + "'";
            return c;
        }
        c.converter = std::make_unique<TcpConverter>(rest.substr(0, colon), static_cast<int>(port));
        c.reason = "tcp " + rest + ": " + origin;
        return c;
    }
    c.error = "unknown amplifier '" + spec + "' (ftdi[:VVVV:PPPP,...], virtual[:RECORD][?PATIENT] or tcp:HOST:PORT)";
    return c;
}

}  // namespace zorv
