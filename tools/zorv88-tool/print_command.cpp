// zorv88-tool print FOLDER [--sections LIST] [--snapshot N] [--lead N] [--config FILE] --pdf OUT.pdf
// Renders an exam (a working set TMP or a saved exam folder) to PDF with the
// page renderer the print dialog uses.

#include <QFile>
#include <QFileInfo>
#include <QPdfWriter>
#include <QStringList>
#include <memory>

#include "config/system_config.h"
#include "common/error_display.h"
#include "common/paths.h"
#include "common/ui_text.h"
#include "report/page_renderer.h"
#include "report/print_job.h"
#include "report/recording_pages.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

bool ParseSections(const QString& list, report::PrintSections& s, QString* bad) {
    s = report::PrintSections{};
    s.restOther = s.pre = s.during = s.after = s.recording = s.results = s.histograms = s.graphs = s.report = false;
    for (const QString& raw : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString w = raw.trimmed().toLower();
        if (w == QLatin1String("rest")) s.restOther = true;
        else if (w == QLatin1String("pre")) s.pre = true;
        else if (w == QLatin1String("during")) s.during = true;
        else if (w == QLatin1String("after")) s.after = true;
        else if (w == QLatin1String("registers")) s.restOther = s.pre = s.during = s.after = true;
        else if (w == QLatin1String("recording")) s.recording = true;
        else if (w == QLatin1String("results")) s.results = true;
        else if (w == QLatin1String("histograms")) s.histograms = true;
        else if (w == QLatin1String("graphs")) s.graphs = true;
        else if (w == QLatin1String("report")) s.report = true;
        else {
            *bad = w;
            return false;
        }
    }
    return true;
}

}  // namespace

int RunPrint(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    QString folder, pdf, configPath;
    int leadEntry = 0;
    report::PrintJobInput in;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--pdf" && hasValue) {
            pdf = QString::fromStdString(args[++i]);
        } else if (a == "--config" && hasValue) {
            configPath = QString::fromStdString(args[++i]);
        } else if (a == "--lead" && hasValue) {
            bool ok = false;
            leadEntry = QString::fromStdString(args[++i]).toInt(&ok);
            if (!ok || leadEntry < 0 || leadEntry > 12) {
                std::fprintf(err, "zorv88-tool print: --lead takes an entry of the lead list, 0-12\n");
                return 2;
            }
        } else if (a == "--snapshot" && hasValue) {
            bool ok = false;
            const int n = QString::fromStdString(args[++i]).toInt(&ok);
            if (!ok || n < 0 || n > 999) {
                std::fprintf(err, "zorv88-tool print: --snapshot takes a number 0-999\n");
                return 2;
            }
            in.onlySnapshot = n;
        } else if (a == "--sections" && hasValue) {
            QString bad;
            if (!ParseSections(QString::fromStdString(args[++i]), in.sections, &bad)) {
                std::fprintf(err,
                             "zorv88-tool print: unknown section '%s' (rest, pre, during, after, registers, recording, "
                             "results, histograms, graphs, report)\n",
                             bad.toUtf8().constData());
                return 2;
            }
        } else if (!a.empty() && a[0] != '-' && folder.isEmpty()) {
            folder = QString::fromStdString(a);
        } else {
            std::fprintf(err, "usage: zorv88-tool print FOLDER [--sections LIST] [--snapshot N] [--lead N] [--config FILE] --pdf OUT.pdf\n");
            return 2;
        }
    }
    if (folder.isEmpty() || pdf.isEmpty()) {
        std::fprintf(err, "usage: zorv88-tool print FOLDER [--sections LIST] [--snapshot N] [--lead N] [--config FILE] --pdf OUT.pdf\n");
        return 2;
    }
    const auto files = report::FindExamFiles(folder);
    if (!files) {
        std::fprintf(err, "zorv88-tool print: %s holds no exam (no ROS.001 working set, no <exam>.ROS)\n",
                     folder.toUtf8().constData());
        return 1;
    }
    QString error;
    if (!report::LoadExamRecords(*files, in.header, in.results, &error)) {
        std::fprintf(err, "zorv88-tool print: %s\n", error.toUtf8().constData());
        return 1;
    }
    in.files = *files;
    if (in.onlySnapshot && *in.onlySnapshot >= in.results.NumRegistros) {
        std::fprintf(err, "zorv88-tool print: the exam has %d snapshot(s); there is no snapshot %d\n",
                     static_cast<int>(in.results.NumRegistros), *in.onlySnapshot);
        return 1;
    }

    const PathMap paths(PathMap::DefaultDriveRoot(), QStringLiteral("."));
    SystemConfig config{};
    if (!configPath.isEmpty()) {
        QFile f(configPath);
        if (!f.open(QIODevice::ReadOnly) || f.read(reinterpret_cast<char*>(&config), sizeof config) <= 0) {
            std::fprintf(err, "zorv88-tool print: cannot read the configuration %s\n", configPath.toUtf8().constData());
            return 1;
        }
    } else {
        ConfigStore(paths, QStringLiteral("C:\\ZORV88")).Load(config);
    }
    const report::ReportSettings settings = report::SettingsFromConfig(config, paths);
    const UiTextTable& texts = TextsForLanguage(config.Idioma);

    const QString tmpPdf = pdf + QStringLiteral(".part");
    int placed = 0;
    {
        QPdfWriter writer(tmpPdf);
        writer.setPageSize(QPageSize(settings.letter ? QPageSize::Letter : QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(600);
        writer.setTitle(QStringLiteral("ZORV88"));
        report::ReportDocument doc(writer, true);
        report::PageRenderer renderer(settings, in.header, texts);
        StderrErrorDisplay errors;
        report::StandardSectionPages sections(in.files, in.header, settings.deriv13, leadEntry, errors, texts);
        placed = report::RunPrintJob(doc, renderer, in, errors, texts, &sections);
        if (!doc.HasSheet()) {
            doc.End();
            QFile::remove(tmpPdf);
            std::fprintf(err, "zorv88-tool print: nothing to print in %s for the chosen sections\n",
                         folder.toUtf8().constData());
            return 1;
        }
    }
    QFile::remove(pdf);
    if (!QFile::rename(tmpPdf, pdf)) {
        QFile::remove(tmpPdf);
        std::fprintf(err, "zorv88-tool print: cannot write %s\n", pdf.toUtf8().constData());
        return 1;
    }
    std::fprintf(out, "{\"pdf\": %s, \"registers\": %d}\n", JsonString(pdf).c_str(), placed);
    return 0;
}

}  // namespace zorv::tool
