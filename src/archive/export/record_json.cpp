#include "archive/export/record_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "common/byte_record.h"
#include "common/cp1252.h"
#include "exam/record_fields.h"

namespace zorv::exam_export {
namespace {

std::string FieldJson(const std::uint8_t* base, const RecordField& f) {
    const std::uint8_t* p = base + f.offset;
    switch (f.kind) {
        case RecordField::Text:
            return JsonString(Cp1252Decode(FieldBytes(reinterpret_cast<const char*>(p), f.width)));
        case RecordField::U8: return std::to_string(p[0]);
        case RecordField::I16: return std::to_string(ReadLE16s(p));
        case RecordField::I32: return std::to_string(static_cast<std::int32_t>(ReadLE32(p)));
        case RecordField::F32:
        case RecordField::F64: {
            double v;
            if (f.kind == RecordField::F32) {
                float x;
                std::memcpy(&x, p, 4);
                v = x;
            } else {
                std::memcpy(&v, p, 8);
            }
            if (!std::isfinite(v)) return "null";
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.17g", v);
            return buf;
        }
    }
    return "null";
}

std::string ObjectJson(const std::uint8_t* base, std::span<const RecordField> table) {
    std::string s;
    for (const RecordField& f : table) {
        if (!s.empty()) s += ", ";
        s += "\"" + std::string(f.name) + "\": " + FieldJson(base, f);
    }
    return s;
}

template <std::size_t N>
std::string TextJson(const char (&field)[N]) {
    return JsonString(FieldText(field));
}

}  // namespace

std::string JsonString(const QString& s) {
    std::string out = "\"";
    for (const char c : s.toUtf8().toStdString()) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string JsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    // Shortest form that reads back the same.
    for (int digits = 1; digits <= 17; ++digits) {
        char shorter[40];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits, v);
        if (std::strtod(shorter, nullptr) == v) return shorter;
    }
    return buf;
}

std::string HeaderJson(const ExamHeader& h) {
    return "{" + ObjectJson(reinterpret_cast<const std::uint8_t*>(&h), ExamHeaderFields()) + "}";
}

std::string ResultsJson(const ExamResults& record) {
    ExamResults r = record;  // DataPoint reaches the arrays through a mutable record
    std::string s = "{" + ObjectJson(reinterpret_cast<const std::uint8_t*>(&r), ExamResultsFields());
    s += ", \"Graf\": [";
    const int n = std::clamp<int>(r.NumGraf, 0, kMaxDataPoints);
    for (int k = 0; k < n; ++k) {
        DataPoint p(r, k);
        if (k) s += ", ";
        s += "{\"GrafFase\": " + TextJson(p.Fase()) + ", \"GrafMin\": " + TextJson(p.Min()) +
             ", \"GrafSeg\": " + TextJson(p.Seg()) + ", \"GrafFC\": " + TextJson(p.FC()) +
             ", \"GrafPS\": " + TextJson(p.PS()) + ", \"GrafPD\": " + TextJson(p.PD()) +
             ", \"GrafECG\": " + std::to_string(p.Ecg()) + ", \"GrafAlterado\": " +
             (p.Alterado() == kMarkU ? "true" : "false") + "}";
    }
    s += "], \"RotuloRegistro\": [";
    for (int i = 0; i < kMaxLabelledSnapshots; ++i) s += (i ? ", " : "") + TextJson(r.RotuloRegistro[i]);
    s += "], \"RegistroExcluido\": [";
    for (int i = 0; i < kMaxLabelledSnapshots; ++i)
        s += std::string(i ? ", " : "") + (r.RegistroExcluido[i] == kMarkU ? "true" : "false");
    return s + "]}";
}

}  // namespace zorv::exam_export
