#include "report/recording_pages.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <vector>

#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/ui_text.h"

namespace zorv::report {
namespace {

bool ThreeLeadRecording(const ExamHeader& h) { return h.Tipo == kExerciseTest && h.Modop == 1; }

QString Label13(int deriv13) {
    static const char* const labels[7] = {"MV5m", "CM5m", "MC5m", "CS5", "MV5", "CM5", "MC5"};
    return QString::fromLatin1(labels[(deriv13 >= 0 && deriv13 < 7) ? deriv13 : 0]);
}

}  // namespace

QStringList RecordingLeadList(const ExamHeader& h, int deriv13) {
    if (ThreeLeadRecording(h)) {
        const QString shortName = (deriv13 == 1 || deriv13 == 5)   ? QStringLiteral("CM5")
                                  : (deriv13 == 2 || deriv13 == 6) ? QStringLiteral("MC5")
                                                                   : QStringLiteral("MV5");
        return {shortName, QStringLiteral("D2M"), QStringLiteral("V2M")};
    }
    return {Label13(deriv13), QStringLiteral("D1"), QStringLiteral("D2"), QStringLiteral("D3"), QStringLiteral("aVR"),
            QStringLiteral("aVL"), QStringLiteral("aVF"), QStringLiteral("V1"), QStringLiteral("V2"), QStringLiteral("V3"),
            QStringLiteral("V4"), QStringLiteral("V5"), QStringLiteral("V6")};
}

int RecordingFileForEntry(const ExamHeader& h, int entry) {
    if (ThreeLeadRecording(h)) {
        static const int files[3] = {1, 2, 8};
        return files[std::clamp(entry, 0, 2)];
    }
    return entry <= 0 || entry > 12 ? 13 : entry;
}

int LeadPositionForEntry(const ExamHeader& h, int entry) {
    const int file = RecordingFileForEntry(h, entry);
    return file == 13 ? 12 : file - 1;
}

StandardSectionPages::StandardSectionPages(const ExamFiles& files, const ExamHeader& header, int deriv13, int leadEntry,
                                           ErrorDisplay& errors, const UiTextTable& texts, SectionPages* next)
    : files_(files), header_(header), deriv13_(deriv13), leadEntry_(leadEntry), errors_(errors), texts_(texts), next_(next) {}

void StandardSectionPages::Print(Section section, RegisterPrinter& printer) {
    if (section == Section::Recording) {
        PrintRecording(printer);
        return;
    }
    if (next_ != nullptr) next_->Print(section, printer);
}

void StandardSectionPages::PrintRecording(RegisterPrinter& printer) {
    constexpr qint64 kPageSamples = 44LL * 9000;
    QFile f(files_.RecordingPath(RecordingFileForEntry(header_, leadEntry_)));
    if (!f.open(QIODevice::ReadOnly)) {
        errors_.ShowErrorMessage(texts_.Text(36));
    } else {
        // A recording cut inside a sample (odd length) prints its whole
        // samples; the operator is told the last byte was left out.
        if (f.size() % 2 != 0)
            errors_.ShowErrorMessage(LeftOutText(texts_, {RecordingOddLengthText(texts_, QFileInfo(f.fileName()).fileName())}));
        std::vector<std::int16_t> samples(static_cast<std::size_t>(std::min<qint64>(f.size() / 2, kPageSamples)));
        const qint64 got = f.read(reinterpret_cast<char*>(samples.data()), qint64(samples.size()) * 2) / 2;
        const QStringList leads = RecordingLeadList(header_, deriv13_);
        QPainter& p = printer.StartFullSheet();
        printer.Renderer().DrawRecordingPage(p, samples.data(), std::max<qint64>(got, 0),
                                             leads.value(std::clamp(leadEntry_, 0, int(leads.size()) - 1)),
                                             LeadPositionForEntry(header_, leadEntry_));
    }
    auto segment = std::make_unique<SegmentData>();
    for (const QString& path : files_.SegmentPaths()) {
        *segment = SegmentData{};
        if (!LoadSegment(path, *segment)) {
            errors_.ShowErrorMessage(texts_.Text(291) + QFileInfo(path).fileName().left(16));
            continue;
        }
        QPainter& p = printer.StartFullSheet();
        printer.Renderer().DrawSegment(p, *segment, printer.Document().PrinterPath());
    }
}

}  // namespace zorv::report
