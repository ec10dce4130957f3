// The recording commands of zorv88-tool end to end: an exam run by the
// virtual amplifier playing a real ECG record, its marks listed with their
// times, and a stand-alone record at a mark holding that record's own lead
// II, found by correlation against the WFDB file read here by its layout.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>

#include "tool_commands.h"
#include "tools/tool_capture.h"

namespace zorv::tool {
namespace {

QJsonObject Json(const std::string& out) {
    // The last line that is a JSON object.
    std::size_t end = out.find_last_not_of('\n');
    std::size_t begin = out.rfind('\n', end);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return QJsonDocument::fromJson(QByteArray::fromStdString(out.substr(begin, end - begin + 1))).object();
}

// Lead II of the WFDB record (format 16, 12 interleaved signals, 1000 Hz),
// resampled to 300 Hz by linear interpolation.
std::vector<double> RecordLeadII(const QString& dat) {
    QFile f(dat);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    const qsizetype frames = bytes.size() / 24;
    std::vector<double> ii(static_cast<std::size_t>(frames));
    for (qsizetype i = 0; i < frames; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + i * 24 + 2);
        ii[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(p[0] | (p[1] << 8));
    }
    std::vector<double> out;
    for (double t = 0; t + 1 < static_cast<double>(frames); t += 1000.0 / 300.0) {
        const auto k = static_cast<std::size_t>(t);
        out.push_back(ii[k] + (ii[k + 1] - ii[k]) * (t - static_cast<double>(k)));
    }
    return out;
}

// The largest Pearson correlation of `window` against every stretch of
// `signal` (cyclic: the amplifier plays the record in a loop).
double BestCorrelation(const std::vector<double>& window, const std::vector<double>& signal) {
    const std::size_t n = window.size(), m = signal.size();
    double mw = 0;
    for (double v : window) mw += v;
    mw /= static_cast<double>(n);
    double sw = 0;
    for (double v : window) sw += (v - mw) * (v - mw);
    double best = -1;
    for (std::size_t lag = 0; lag < m; ++lag) {
        double ms = 0;
        for (std::size_t i = 0; i < n; ++i) ms += signal[(lag + i) % m];
        ms /= static_cast<double>(n);
        double ss = 0, cross = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double s = signal[(lag + i) % m] - ms;
            ss += s * s;
            cross += s * (window[i] - mw);
        }
        if (ss > 0 && sw > 0) best = std::max(best, cross / std::sqrt(ss * sw));
    }
    return best;
}

TEST(ToolRecording, ExamOnARealRecordThenMarksPagesAndAStandAloneRecord) {
    const QString record = QStringLiteral(ZORV_ECG_DATA_DIR "/s0010_re");
    if (!QFileInfo::exists(record + QStringLiteral(".dat"))) GTEST_SKIP() << "the ECG records are not beside the checkout";
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    const QString start = dir.filePath(QStringLiteral("start"));
    const QString exams = root + QStringLiteral("/C/ZORVDAT/EXAMES");
    ASSERT_TRUE(QDir().mkpath(exams) && QDir().mkpath(start));
    qputenv("ZORV88_ROOT", root.toUtf8());
    qputenv("ZORV88_AMPLIFIER", ("virtual:" + record + "?patient=off").toUtf8());
    ASSERT_EQ(Capture(RunDb, {"create", exams.toStdString(), "--demo"}).code, 0);
    const QString script = dir.filePath(QStringLiteral("s.txt"));
    QFile s(script);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    // Three marks: a graph point in the first 3.75 s, a quick and a long register.
    s.write("2 G\n10 R\n20 L\n30 Fim\n");
    s.close();
    const Result run = Capture(RunExam, {"run", "--kind", "rest", "--patient", "DEMO ANA EXEMPLO", "--protocol", "-",
                                         "--script", script.toStdString(), "--start-dir", start.toStdString(),
                                         "--field", "ExameN=G1", "--field", "Responsavel=Ana Souza"});
    qunsetenv("ZORV88_AMPLIFIER");
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string tmp = (start + QStringLiteral("/TMP")).toStdString();

    const Result info = Capture(RunRecording, {"info", tmp});
    ASSERT_EQ(info.code, 0) << info.err;
    const QJsonObject o = Json(info.out);
    const qint64 total = o.value(QStringLiteral("total_samples")).toInteger();
    EXPECT_GT(total, 28 * 300);
    const QJsonArray files = o.value(QStringLiteral("files")).toArray();
    ASSERT_EQ(files.size(), 13);
    for (const auto& f : files) {
        EXPECT_TRUE(f.toObject().value(QStringLiteral("open")).toBool());
        EXPECT_EQ(f.toObject().value(QStringLiteral("samples")).toInteger(), total);
    }
    // Byte layout: every file is the same length, 2 bytes a sample.
    EXPECT_EQ(QFileInfo(start + QStringLiteral("/TMP/GRAVA.D02")).size(), 2 * total);
    const QJsonArray marks = o.value(QStringLiteral("marks")).toArray();
    ASSERT_EQ(marks.size(), 3) << info.out;
    EXPECT_EQ(marks[0].toObject().value(QStringLiteral("position")).toInteger(), 0) << "the early mark is listed";
    // The mark table read by its layout: 36-byte entries, minute and second
    // texts at 14 and 17, the position (signed 32-bit) at 32.
    QFile table(start + QStringLiteral("/TMP/MARCA.001"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QByteArray entries = table.readAll();
    ASSERT_EQ(entries.size(), 1800);
    const int scripted[3] = {2, 10, 20};  // seconds of the script
    for (int i = 0; i < 3; ++i) {
        const QJsonObject m = marks[i].toObject();
        const char* e = entries.constData() + 36 * i;
        EXPECT_EQ(m.value(QStringLiteral("index")).toInt(), i);
        EXPECT_EQ(m.value(QStringLiteral("time")).toString(),
                  QString::fromLatin1(e + 14) + QLatin1Char(':') + QString::fromLatin1(e + 17));
        std::int32_t stored = 0;
        std::memcpy(&stored, e + 32, 4);
        EXPECT_EQ(m.value(QStringLiteral("position")).toInteger(), stored <= 0 ? 0 : stored);
        // The window starts 3.75 s before the mark's moment (time = bytes / 600).
        if (i > 0) {
            EXPECT_NEAR(stored / 600.0 + 3.75, scripted[i], 0.5) << stored;
        }
    }

    // Selecting by mark and by click.
    Result sel = Capture(RunRecording, {"select", tmp, "--scale", "1", "--row", "0", "--mark", "2"});
    ASSERT_EQ(sel.code, 0) << sel.err;
    EXPECT_EQ(Json(sel.out).value(QStringLiteral("selection")).toInteger(),
              marks[2].toObject().value(QStringLiteral("position")).toInteger());
    sel = Capture(RunRecording, {"select", tmp, "--scale", "1", "--row", "0", "--click", "375", "0"});
    EXPECT_EQ(Json(sel.out).value(QStringLiteral("selection")).toInteger(), 0);
    EXPECT_EQ(Json(sel.out).value(QStringLiteral("time")).toString(), QStringLiteral("00:00"));

    // The stand-alone record at the long register's mark.
    const QString rga = dir.filePath(QStringLiteral("00_16.RGA"));
    const Result made = Capture(RunRecording, {"rga", tmp, "--mark", "2", "--out", rga.toStdString()});
    ASSERT_EQ(made.code, 0) << made.err;
    QFile file(rga);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), 616 + 13 * 4500);
    EXPECT_EQ(bytes.mid(0, 4), QByteArray(" D1 "));
    EXPECT_EQ(bytes.mid(5, 4), QByteArray(" D2 "));
    EXPECT_NE(bytes[116], '\0') << "the mark's label";
    // Lead II is file D02, block 1.
    std::vector<double> window(2250);
    for (int i = 0; i < 2250; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + 616 + 4500 + 2 * i);
        window[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(p[0] | (p[1] << 8));
    }
    const std::vector<double> ii = RecordLeadII(record + QStringLiteral(".dat"));
    ASSERT_GT(ii.size(), 10000u);
    const double r = BestCorrelation(window, ii);
    RecordProperty("lead_ii_correlation", QString::number(r, 'f', 4).toStdString());
    std::printf("lead II of the stand-alone record against the record: best correlation %.4f\n", r);
    EXPECT_GT(r, 0.98);

    const Result dump = Capture(RunRga, {rga.toStdString()});
    ASSERT_EQ(dump.code, 0) << dump.err;
    const QJsonObject d = Json(dump.out);
    EXPECT_EQ(d.value(QStringLiteral("leads")).toArray().size(), 13);
    EXPECT_EQ(d.value(QStringLiteral("gains")).toArray()[12].toInt(), 2);
    const QJsonObject markFields = d.value(QStringLiteral("mark")).toObject();
    EXPECT_EQ(markFields.value(QStringLiteral("label")).toString(), QStringLiteral("REPOUSO"));
    EXPECT_EQ(markFields.value(QStringLiteral("minute")).toString() + QLatin1Char(':') +
                  markFields.value(QStringLiteral("second")).toString(),
              marks[2].toObject().value(QStringLiteral("time")).toString());
    const QJsonObject block = d.value(QStringLiteral("blocks")).toArray()[1].toObject();
    EXPECT_LT(block.value(QStringLiteral("min")).toInt(), block.value(QStringLiteral("max")).toInt() - 200);

    // A page as PNG and the pages as PDF.
    const QString png = dir.filePath(QStringLiteral("page.png"));
    ASSERT_EQ(Capture(RunRecording, {"page", tmp, "--lead", "1", "--scale", "1", "--gain", "2", "--row", "0", "--png",
                                     png.toStdString()})
                  .code,
              0);
    const QImage image(png);
    EXPECT_EQ(image.size(), QSize(750, 690));
    const QString pdf = dir.filePath(QStringLiteral("all.pdf"));
    ASSERT_EQ(Capture(RunRecording, {"page", tmp, "--lead", "1", "--scale", "1", "--gain", "2", "--row", "0", "--pdf",
                                     pdf.toStdString(), "--all"})
                  .code,
              0);
    QFile pdfFile(pdf);
    ASSERT_TRUE(pdfFile.open(QIODevice::ReadOnly));
    const QByteArray pdfBytes = pdfFile.readAll();
    // 30 s at 1:1: 82.5 s a printed page, one page.
    EXPECT_EQ(pdfBytes.count("/Type /Page\n") + pdfBytes.count("/Type /Page\r"), 1);
}

TEST(ToolRecording, BadArgumentsAndMissingFiles) {
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    EXPECT_EQ(Capture(RunRecording, {"info"}).code, 2);
    EXPECT_EQ(Capture(RunRecording, {"info", d}).code, 1) << "no recording files";
    EXPECT_EQ(Capture(RunRecording, {"select", d, "--scale", "3"}).code, 2);
    EXPECT_EQ(Capture(RunRga, {(dir.path() + QStringLiteral("/none.RGA")).toStdString()}).code, 1);
}

}  // namespace
}  // namespace zorv::tool
