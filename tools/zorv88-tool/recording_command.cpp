// The recording analysis headless, on the same RecordingAnalysis object the
// window binds to, and the stand-alone records it saves:
//   recording info DIR
//   recording select DIR --scale S --row R (--click X Y | --mark I)
//   recording page DIR --lead L --scale S --gain G --row R (--png OUT | --pdf OUT [--all])
//   recording rga DIR --at BYTES [--mark I] --out FILE
//   rga FILE
// DIR is a working set (GRAVA.D01 .. D13, MARCA.001), a start folder
// holding TMP, or a saved exam folder (<n>_01.GCA .., <n>.MCA). The exam's
// header (ROS.001 or <n>.ROS) is read when present (3-lead recordings).
// Leads are files 0..12 (0..11 = D01..D12, 12 = D13); gains 1 "2N", 2 "N",
// 4 "N/2".

#include <QDir>
#include <QFileInfo>
#include <QPdfWriter>
#include <QPageSize>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/recording_analysis.h"
#include "common/byte_record.h"
#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "report/page_renderer.h"
#include "report/report_data.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

int Usage(std::FILE* err) {
    std::fputs(
        "usage: zorv88-tool recording info DIR\n"
        "       zorv88-tool recording select DIR --scale S --row R (--click X Y | --mark I)\n"
        "       zorv88-tool recording page DIR --lead L --scale S --gain G --row R (--png OUT | --pdf OUT [--all])\n"
        "       zorv88-tool recording rga DIR --at BYTES [--mark I] --out FILE\n"
        "       zorv88-tool rga FILE\n",
        err);
    return 2;
}

bool ToInt(const std::string& s, long long& v) {
    bool ok = false;
    v = QString::fromStdString(s).toLongLong(&ok);
    return ok;
}

// The exam header beside the recording, when there is one.
ExamHeader HeaderNear(const QString& dir) {
    ExamHeader h{};
    const QDir d(dir);
    for (const QString& candidate : {d.filePath(QStringLiteral("ROS.001")), d.filePath(QStringLiteral("TMP/ROS.001"))})
        if (QFileInfo::exists(candidate) && ReadExamHeader(candidate, h)) return h;
    const QStringList ros = d.entryList({QStringLiteral("*.ROS")}, QDir::Files, QDir::Name);
    if (!ros.isEmpty()) ReadExamHeader(d.filePath(ros.front()), h);
    return h;
}

struct Session {
    ExamHeader header{};
    ExamResults results{};
    StderrErrorDisplay errors{Answer::Yes};
    std::unique_ptr<RecordingAnalysis> analysis;
};

bool OpenSession(const QString& dir, Session& s, std::FILE* err) {
    const std::optional<RecordingSource> source = FindRecording(dir);
    if (!source) {
        std::fprintf(err, "zorv88-tool recording: no recording files in %s\n", dir.toUtf8().constData());
        return false;
    }
    s.header = HeaderNear(dir);
    RecordingAnalysisContext ctx{*source, QFileInfo(source->files[12]).absolutePath(), s.header, s.results,
                                 PortugueseTexts(), s.errors};
    s.analysis = std::make_unique<RecordingAnalysis>(ctx);
    s.analysis->Activate();
    return true;
}

std::string Str(const QString& s) { return JsonString(s); }

int Info(RecordingAnalysis& a, std::FILE* out) {
    std::string json = "{\"total_samples\": " + std::to_string(a.TotalSamples()) + ", \"files\": [";
    for (int f = 0; f < kRecordingFileCount; ++f) {
        if (f) json += ", ";
        json += "{\"file\": " + Str(QStringLiteral("GRAVA.D%1").arg(f + 1, 2, 10, QLatin1Char('0'))) +
                ", \"open\": " + (a.Reader().IsOpen(f) ? "true" : "false") +
                ", \"samples\": " + std::to_string(a.Reader().FileSamples(f)) + "}";
    }
    json += "], \"marks\": [";
    bool first = true;
    for (const RecordingMark& m : a.Marks()) {
        if (!first) json += ", ";
        first = false;
        json += "{\"index\": " + std::to_string(m.index) + ", \"label\": " + Str(m.label) + ", \"time\": " + Str(m.time) +
                ", \"fc\": " + Str(m.fc) + ", \"ps\": " + Str(m.ps) + ", \"pd\": " + Str(m.pd) +
                ", \"position\": " + std::to_string(m.position) + "}";
    }
    json += "]}\n";
    std::fputs(json.c_str(), out);
    return 0;
}

}  // namespace

int RunRecording(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (args.size() < 2) return Usage(err);
    const std::string verb = args[0];
    const QString dir = QString::fromStdString(args[1]);
    long long scale = 4, row = 0, lead = -1, gain = 2, at = -1, mark = -1, clickX = -1, clickY = -1;
    bool all = false;
    QString png, pdf, outFile;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool value = i + 1 < args.size();
        long long* target = a == "--scale" ? &scale
                            : a == "--row" ? &row
                            : a == "--lead" ? &lead
                            : a == "--gain" ? &gain
                            : a == "--at"   ? &at
                            : a == "--mark" ? &mark
                                            : nullptr;
        if (target && value) {
            if (!ToInt(args[++i], *target)) return Usage(err);
        } else if (a == "--click" && i + 2 < args.size()) {
            if (!ToInt(args[i + 1], clickX) || !ToInt(args[i + 2], clickY)) return Usage(err);
            i += 2;
        } else if (a == "--png" && value) {
            png = QString::fromStdString(args[++i]);
        } else if (a == "--pdf" && value) {
            pdf = QString::fromStdString(args[++i]);
        } else if (a == "--out" && value) {
            outFile = QString::fromStdString(args[++i]);
        } else if (a == "--all") {
            all = true;
        } else {
            std::fprintf(err, "zorv88-tool recording: unexpected argument '%s'\n", a.c_str());
            return Usage(err);
        }
    }
    if ((scale != 1 && scale != 2 && scale != 4) || (gain != 1 && gain != 2 && gain != 4) || row < 0 ||
        row > 100000000 || lead > 12) {
        std::fprintf(err, "zorv88-tool recording: --scale takes 1, 2 or 4, --gain 1, 2 or 4, --lead 0-12\n");
        return 2;
    }
    Session s;
    if (verb != "info" && verb != "select" && verb != "page" && verb != "rga") return Usage(err);
    if (!OpenSession(dir, s, err)) return 1;
    RecordingAnalysis& a = *s.analysis;
    const int marks = static_cast<int>(a.Marks().size());
    auto chooseMark = [&]() -> bool {
        if (mark < 0) return true;
        for (int i = 0; i < marks; ++i) {
            if (a.Marks()[static_cast<std::size_t>(i)].index == mark) {
                a.ChooseMark(i);
                return true;
            }
        }
        std::fprintf(err, "zorv88-tool recording: mark %lld is not in the mark table\n", mark);
        return false;
    };
    if (verb == "info") return Info(a, out);
    a.SetScale(static_cast<int>(scale));
    a.SetRow(static_cast<int>(row));
    if (verb == "select") {
        if (mark >= 0) {
            if (!chooseMark()) return 1;
        } else if (clickX >= 0 && clickY >= 0) {
            a.ClickAt(static_cast<int>(clickX), static_cast<int>(clickY));
        } else {
            return Usage(err);
        }
        std::fprintf(out, "{\"selection\": %lld, \"time\": %s, \"row\": %d}\n", static_cast<long long>(a.Selection()),
                     Str(a.SelectionTime()).c_str(), a.Row());
        return 0;
    }
    if (verb == "page") {
        if (lead >= 0 && !a.ChooseLead(static_cast<int>(lead))) {
            std::fprintf(err, "zorv88-tool recording: lead %lld cannot be shown (its file is not open)\n", lead);
            return 1;
        }
        a.SetGain(static_cast<int>(gain));
        if (!png.isEmpty()) {
            if (!a.PageImage().save(png, "PNG")) {
                std::fprintf(err, "zorv88-tool recording: cannot write %s\n", png.toUtf8().constData());
                return 1;
            }
            return 0;
        }
        if (pdf.isEmpty()) return Usage(err);
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(600);
        {
            report::ReportDocument doc(writer, true);
            report::ReportSettings settings;
            report::PageRenderer renderer(settings, s.header, PortugueseTexts());
            PrintRecordingPages(a, renderer, doc, all);
            doc.End();
        }
        return QFileInfo(pdf).size() > 0 ? 0 : 1;
    }
    // rga
    if (outFile.isEmpty() || (at < 0 && mark < 0)) return Usage(err);
    if (!chooseMark()) return 1;
    if (at >= 0) a.SetSelection(at);
    auto segment = std::make_unique<report::SegmentData>();
    a.FillSegment(*segment);
    if (!report::WriteSegment(outFile, *segment)) {
        std::fprintf(err, "zorv88-tool recording: cannot write %s\n", outFile.toUtf8().constData());
        return 1;
    }
    std::fprintf(out, "{\"file\": %s, \"selection\": %lld, \"time\": %s}\n", Str(outFile).c_str(),
                 static_cast<long long>(a.Selection()), Str(a.SelectionTime()).c_str());
    return 0;
}

int RunRga(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (args.size() != 1) return Usage(err);
    auto s = std::make_unique<report::SegmentData>();
    const QString path = QString::fromStdString(args[0]);
    if (QFileInfo(path).size() != static_cast<qint64>(sizeof(report::SegmentData)) || !report::LoadSegment(path, *s)) {
        std::fprintf(err, "zorv88-tool rga: %s is not a stand-alone record of %zu bytes\n", args[0].c_str(),
                     sizeof(report::SegmentData));
        return 1;
    }
    const report::RgaHeader& h = s->header;
    std::string json = "{\"leads\": [";
    for (int p = 0; p < 13; ++p) json += (p ? ", " : "") + Str(Cp1252Decode(FieldBytes(h.NomesDeriv[p], 5)));
    json += "], \"gains\": [";
    for (int f = 0; f < 13; ++f) json += (f ? ", " : "") + std::to_string(h.Ganho[f]);
    json += "], \"minute\": " + std::to_string(h.Minuto) + ", \"second\": " + std::to_string(h.Segundo) + ", \"mark\": ";
    if (h.Rotulo[0] == 0) {
        json += "null";
    } else {
        json += "{\"label\": " + Str(FieldText(h.Rotulo)) + ", \"minute\": " + Str(FieldText(h.MarcaMin)) +
                ", \"second\": " + Str(FieldText(h.MarcaSeg)) + ", \"fc\": " + Str(FieldText(h.MarcaFC)) +
                ", \"ps\": " + Str(FieldText(h.MarcaPS)) + ", \"pd\": " + Str(FieldText(h.MarcaPD)) + "}";
    }
    json += ", \"blocks\": [";
    for (int f = 0; f < 13; ++f) {
        const auto [lo, hi] = std::minmax_element(s->samples[f], s->samples[f] + report::kSegmentSamples);
        json += (f ? ", " : "") + std::string("{\"min\": ") + std::to_string(*lo) + ", \"max\": " + std::to_string(*hi) + "}";
    }
    json += "]}\n";
    std::fputs(json.c_str(), out);
    return 0;
}

}  // namespace zorv::tool
