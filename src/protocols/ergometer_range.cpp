#include "protocols/ergometer_range.h"

#include <cstdio>

#include "common/byte_record.h"
#include "common/cp1252.h"
#include "common/extra_texts.h"
#include "common/ui_text.h"
#include "protocols/treadmill_protocols.h"

namespace zorv {
namespace {

// The value of four ASCII digits; -1 when a character is not a digit.
int DigitsValue(const char* d) {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        if (d[i] < '0' || d[i] > '9') return -1;
        v = v * 10 + (d[i] - '0');
    }
    return v;
}

}  // namespace

ErgometerRange ErgometerRangeOf(int model) {
    ErgometerRange r;
    switch (model) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
            // 9.9 MPH = 15.9 km/h: within the one-byte speed field of the
            // code models (at most 255/15 = 17.0 km/h).
            r.treadmill = true;
            r.digits = model == 1 || model == 3;
            r.maxSpeedTenthsMph = 99;
            r.maxSpeedCode = 239;
            break;
        case 5:
            // 14.9 MPH = 24.0 km/h, sent in tenths of km/h in one byte.
            r.treadmill = true;
            r.maxSpeedTenthsMph = 149;
            r.maxSpeedCode = 360;
            break;
        case 6:
            // 18.6 MPH = 30.0 km/h, sent in tenths of km/h in 16 bits.
            r.treadmill = true;
            r.maxSpeedTenthsMph = 186;
            r.maxSpeedCode = 450;
            break;
        case 7:
        case 8: r.cycle = true; break;
        default: break;
    }
    return r;
}

bool StageWithinRange(const ErgometerRange& range, int speedTenthsMph, int gradeTenths) {
    return speedTenthsMph <= range.maxSpeedTenthsMph && gradeTenths <= range.maxGradeTenths;
}

std::optional<StageOutOfRange> FirstStageOutOfRange(int model, std::string_view protocol, const StageTable& table) {
    const ProtocolFamily family = ProtocolFamilyOf(protocol);
    if (family != ProtocolFamily::FixedTreadmill && family != ProtocolFamily::ProgrammedTreadmill &&
        family != ProtocolFamily::Ramp)
        return std::nullopt;
    const ErgometerRange range = ErgometerRangeOf(model);
    if (!range.treadmill) return std::nullopt;
    for (int i = 0; i < table.count && i < kStageSlots; ++i) {
        const StageValues& s = table.stage[static_cast<std::size_t>(i)];
        bool within = StageWithinRange(range, s.speedTenths, s.gradeTenths);
        // The values the model is sent, in case they say more than the
        // stated speed and grade.
        if (range.digits)
            within = within && DigitsValue(s.speedDigits) <= range.maxSpeedTenthsMph &&
                     DigitsValue(s.gradeDigits) <= range.maxGradeTenths;
        else
            within = within && s.speedCode <= range.maxSpeedCode && s.gradeCode <= range.maxGradeCode;
        if (!within) return StageOutOfRange{i + 1, std::string(FieldBytes(s.label))};
    }
    return std::nullopt;
}

QString StageOutOfRangeText(const UiTextTable& texts, int stage, const QString& label, int maxSpeedTenthsMph) {
    char mph[16], kmh[16];
    std::snprintf(mph, sizeof mph, "%.1f", maxSpeedTenthsMph / 10.0);
    std::snprintf(kmh, sizeof kmh, "%.1f", maxSpeedTenthsMph * 0.160935);
    const QString grade = QStringLiteral("%1%").arg(ErgometerRange{}.maxGradeTenths / 10.0, 0, 'f', 1);
    return (IsSpanishTable(texts) ? QStringLiteral("La etapa %1 (%2) del protocolo excede el rango de la cinta configurada: "
                                            "velocidad hasta %3 MPH (%4 km/h), inclinación hasta %5.")
                           : QStringLiteral("O estágio %1 (%2) do protocolo excede a faixa da esteira configurada: "
                                            "velocidade até %3 MPH (%4 km/h), inclinação até %5."))
        .arg(stage)
        .arg(label, QString::fromLatin1(mph), QString::fromLatin1(kmh), grade);
}

QString LastStageKeptText(const UiTextTable& texts) {
    return IsSpanishTable(texts) ? QStringLiteral("¡Comando no permitido: el protocolo está en su última etapa!")
                          : QStringLiteral("Comando não permitido: o protocolo está no último estágio!");
}

}  // namespace zorv
