// The widget-free live link of the exam window: its timer cycle, the heart
// rate rule, recording failures and the display-settings hand-off.

#include "acquisition/monitor_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <thread>

#include "acquisition/link_settings.h"
#include "acquisition/live_display.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/ui_text.h"
#include "link/backends/virtual_converter.h"
#include "link/connection.h"
#include "link/link_core.h"
#include "link/scripted_converter.h"

namespace zorv {
namespace {

// A link whose flags say open and running, on a scripted converter that
// swallows commands: enough for the timer cycle without a thread.
struct QuietRig {
    QuietRig() {
        converter.devices = {{"ZORV88 V2 - QTL"}};
        EXPECT_TRUE(connection.OpenLink());
        core->link.programRunning = true;
    }
    MonitorContext Context(const QString& workingSet = QString()) {
        return MonitorContext{core->link, core->stores, core->protocol, connection, settings, leads,
                              errors,     PortugueseTexts(), clock,     clock,      workingSet, 0};
    }
    ManualClock clock;
    RecordingErrorDisplay errors;
    std::unique_ptr<LinkCore> core = std::make_unique<LinkCore>(clock, nullptr);
    test::ScriptedConverter converter;
    AmplifierConnection connection{core->link,   core->stores, core->parser, core->protocol, converter,
                                   errors,       PortugueseTexts(), clock,    clock};
    LeadDisplayState leads;
    LinkSettings settings{core->protocol, leads, clock};
};

// The meter shows a rate only while beats keep coming: a heart (or a beat
// detector, or a link) that stops shows 0 after 4 s, even though the last
// interval is still stored.
TEST(MonitorSession, HeartRateFallsToZeroFourSecondsAfterTheLastBeat) {
    QuietRig rig;
    MonitorSession session(rig.Context(), nullptr);
    // The cycle's own waits (averaged beats) move the clock too, so the
    // expectation is taken from the clock at the moment slot 0 reads.
    struct Step {
        std::int64_t advanceMs;
        bool beat;
    };
    const Step steps[] = {{200, true}, {800, true}, {2500, false}, {1000, false}, {2000, false}, {200, true}};
    std::int64_t lastBeat = 0;
    std::vector<int> shown;
    for (const Step& s : steps) {
        rig.clock.Advance(s.advanceMs);
        if (s.beat) {
            rig.core->stores.lastBeatInterval = 240;  // 75 bpm
            rig.core->stores.beatCount.fetch_add(1);
            lastBeat = rig.clock.NowMs();
        }
        while (session.NextSlot() != 0) session.Tick();
        session.Tick();  // slot 0 reads the rate
        const bool live = rig.clock.NowMs() - lastBeat <= MonitorSession::kHeartRateHoldMs;
        EXPECT_EQ(session.HeartRateShown(), live ? 75 : 0) << (rig.clock.NowMs() - lastBeat) << " ms after a beat";
        shown.push_back(session.HeartRateShown());
    }
    EXPECT_EQ(shown.front(), 75);
    EXPECT_NE(std::find(shown.begin(), shown.end(), 0), shown.end()) << "the meter fell to 0 at some step";
    EXPECT_EQ(shown.back(), 75) << "and shows the rate again when beats return";
    EXPECT_EQ(session.LastMeasuredHeartRate(), 75);
}

// The supervisor runs at slots 1 and 13 only, and a tick re-entered while it
// runs (an error bar's event loop) does not enter it again.
TEST(MonitorSession, TheSupervisorIsNotReentered) {
    QuietRig rig;
    MonitorSession session(rig.Context(), nullptr);
    rig.core->link.linkFailed = true;
    int nested = 0;
    rig.clock.onSleep = [&](int) {
        // The supervisor's own waits: the window's timer fires meanwhile.
        if (rig.connection.Supervising() && nested < 3) {
            ++nested;
            session.Tick();
        }
    };
    session.Tick();  // slot 0
    session.Tick();  // slot 1: the supervisor recovers the link
    rig.clock.onSleep = nullptr;
    EXPECT_EQ(rig.connection.Counters().recoveries.load(), 1);
    EXPECT_GT(nested, 0);
    EXPECT_FALSE(rig.core->link.linkFailed.load());
}

// A working set that cannot hold files: every recording file is named in
// its own message, and monitoring still runs.
TEST(MonitorSession, RecordingFilesThatCannotBeCreatedAreEachReported) {
    QuietRig rig;
    QTemporaryDir dir;
    const QString notAFolder = dir.path() + QStringLiteral("/TMP");
    QFile file(notAFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    {
        MonitorSession session(rig.Context(notAFolder), nullptr);
        session.Start();
        EXPECT_TRUE(session.Running());
        session.Stop();
    }
    const QStringList shown = rig.errors.Errors();
    ASSERT_EQ(shown.size(), 13);
    EXPECT_EQ(shown[0], PortugueseTexts().Text(36) + QStringLiteral(": GRAVA.D01"));
    EXPECT_EQ(shown[12], PortugueseTexts().Text(36) + QStringLiteral(": GRAVA.D13"));
}

std::unique_ptr<FrameBlock> Block(std::uint32_t frames, std::int16_t value, std::uint32_t gap = 0) {
    auto b = std::make_unique<FrameBlock>();
    b->count = frames;
    b->gapBefore = gap;
    for (std::uint32_t f = 0; f < frames; ++f)
        for (int c = 0; c < 17; ++c) b->frames[f][c] = value;
    return b;
}

std::vector<std::int16_t> Samples(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    std::vector<std::int16_t> out(static_cast<std::size_t>(bytes.size() / 2));
    std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

// Recording time is byte offset / 600 in all 13 files whatever happens: a
// gap from the link and blocks lost to a full disk read back as the zero
// line, and what comes after sits at its own time.
TEST(Recording, GapsAndFailedWritesKeepTheTimeBase) {
    QTemporaryDir dir;
    RecordingFiles recording;
    ASSERT_TRUE(recording.Open(dir.path()).empty());
    recording.Append(*Block(300, 5));
    recording.Append(*Block(300, 6, 150));  // half a second the link lost
    EXPECT_EQ(recording.BytePosition(), 2u * 750);
    EXPECT_EQ(recording.GapFrames(), 150u);

    // The disk fills: the file-size limit stands in for it.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 2 * 900;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    recording.Append(*Block(300, 7));  // only the first 150 frames fit
    recording.Append(*Block(300, 8));  // none fits
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_GT(recording.WriteErrors(), 0u);
    EXPECT_EQ(recording.FirstFailedFrame(), 750u);
    recording.Append(*Block(300, 9));  // space again
    recording.Close();

    for (int i = 0; i < 13; ++i) {
        const std::vector<std::int16_t> s = Samples(dir.path() + QLatin1Char('/') + RecordingFiles::FileName(i));
        ASSERT_EQ(s.size(), 1650u) << "file " << i << ": every file as long as the recording";
        EXPECT_EQ(s[299], 5);
        EXPECT_EQ(s[300], 0) << "the gap is the zero line";
        EXPECT_EQ(s[449], 0);
        EXPECT_EQ(s[450], 6);
        EXPECT_EQ(s[899], 7) << "what fitted was kept";
        EXPECT_EQ(s[900], 0) << "what was lost reads as the zero line";
        EXPECT_EQ(s[1349], 0);
        EXPECT_EQ(s[1350], 9) << "later samples at their own time";
    }
}

// A disk stalled longer than the recording's ring holds: what did not fit
// is a hole in the files, and the operator is told once, not at each tick.
TEST(MonitorSession, ARecordingThatFellBehindTheDiskIsReportedOnce) {
    QuietRig rig;
    QTemporaryDir dir;
    RecordingFiles exam;
    ASSERT_TRUE(exam.Open(dir.path()).empty());
    MonitorContext context = rig.Context(dir.path());
    context.recording = &exam;
    {
        MonitorSession session(context, nullptr);
        RecordingWriter& writer = session.Thread().Writer();  // no writer thread runs: the ring fills
        for (int i = 0; i < 8; ++i) writer.Hand(*Block(300, 5));
        session.Tick();
        EXPECT_EQ(writer.OverflowFrames(), 8u * 300 - RecordingWriter::kRingFrames);
        for (int i = 0; i < 2; ++i) writer.Hand(*Block(300, 6));
        session.Tick();
        session.Tick();
        EXPECT_EQ(writer.OverflowFrames(), 10u * 300 - RecordingWriter::kRingFrames);
    }
    const QStringList shown = rig.errors.Errors();
    ASSERT_EQ(shown.size(), 1) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(shown[0], PortugueseTexts().Text(65) + QStringLiteral(": ") + RecordingBehindText(PortugueseTexts()));
    exam.Close();
    const std::vector<std::int16_t> s = Samples(dir.path() + QStringLiteral("/GRAVA.D13"));
    ASSERT_EQ(s.size(), 3000u) << "the hole keeps the time base";
    EXPECT_EQ(s[RecordingWriter::kRingFrames - 1], 5);
    EXPECT_EQ(s[RecordingWriter::kRingFrames], 0);
    EXPECT_EQ(s[2999], 0);
}

// Files already holding a recording are continued, never truncated: the
// earlier samples stay and the next frame goes at the old length (an odd
// torn byte is overwritten).
TEST(Recording, ContinueKeepsWhatWasRecordedAndGoesOnAtItsEnd) {
    QTemporaryDir dir;
    {
        RecordingFiles first;
        ASSERT_TRUE(first.Open(dir.path()).empty());
        first.Append(*Block(300, 5));
        first.Close();
    }
    QFile torn(dir.path() + QStringLiteral("/GRAVA.D13"));
    ASSERT_TRUE(torn.open(QIODevice::Append));
    torn.write("\x01", 1);
    torn.close();
    RecordingFiles again;
    ASSERT_TRUE(again.Continue(dir.path()).empty());
    EXPECT_EQ(again.BytePosition(), 2u * 300);
    again.Append(*Block(150, 6));
    again.Close();
    for (int i = 0; i < 13; ++i) {
        const std::vector<std::int16_t> s = Samples(dir.path() + QLatin1Char('/') + RecordingFiles::FileName(i));
        ASSERT_EQ(s.size(), 450u) << "file " << i;
        EXPECT_EQ(s[0], 5);
        EXPECT_EQ(s[299], 5);
        EXPECT_EQ(s[300], 6) << "file " << i << ": the new frames at recording time 1 s";
        EXPECT_EQ(s[449], 6);
    }
}

// The live link of the virtual amplifier on the system clock.
struct LiveLink {
    LiveLink() {
        const std::vector<std::uint8_t> image = vamp::VirtualProgramImage();
        QFile program(dir.path() + QStringLiteral("/zorv88V2.bin"));
        EXPECT_TRUE(program.open(QIODevice::WriteOnly));
        program.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
        program.close();
        connection.SetProgramFile(program.fileName());
        EXPECT_TRUE(connection.OpenLink());
        EXPECT_TRUE(connection.LoadProgram(1));
        connection.SetSettingsSender(&settings);
    }
    MonitorContext Context(RecordingFiles* recording) {
        MonitorContext c{core->link, core->stores, core->protocol, connection, settings, leads,
                         errors,     PortugueseTexts(), clock,     clock,      dir.path(), 0};
        c.recording = recording;
        return c;
    }
    QTemporaryDir dir;
    SystemClock& clock = SystemClock::Instance();
    RecordingErrorDisplay errors;
    std::unique_ptr<LinkCore> core = std::make_unique<LinkCore>(clock, nullptr);
    VirtualConverter converter{
        std::make_unique<vamp::VirtualAmplifier>(vamp::MakeSyntheticSource(), vamp::PhysiologyScript::Constant(80)),
        clock};
    AmplifierConnection connection{core->link, core->stores, core->parser, core->protocol, converter,
                                   errors,     PortugueseTexts(), clock,    clock};
    LeadDisplayState leads;
    LinkSettings settings{core->protocol, leads, clock};
};

// The exam window opened, closed and opened again (" volta " and back, or
// the recovery after the recording analysis): the second opening goes on
// after what the first recorded, with the exam's recording (as the exam
// start opened it, kept open between the openings) and with the session's
// own files alike. Recording time stays byte offset / 600.
TEST(MonitorSession, AReopenedWindowContinuesTheRecording) {
    for (const bool examRecording : {true, false}) {
        SCOPED_TRACE(examRecording ? "the exam's recording" : "the session's own files");
        LiveLink link;
        RecordingFiles exam;
        if (examRecording) {
            ASSERT_TRUE(exam.Open(link.dir.path()).empty());
        }
        auto open = [&] {
            MonitorSession session(link.Context(examRecording ? &exam : nullptr), nullptr);
            session.Start();
            for (int i = 0; i < 8; ++i) {
                session.Tick();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            session.Stop();
            return session.Recording().BytePosition();
        };
        auto contents = [&](int file) {
            QFile f(link.dir.path() + QLatin1Char('/') + RecordingFiles::FileName(file));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            return f.readAll();
        };
        const std::uint64_t first = open();
        ASSERT_GT(first, 2u * 100) << "the first opening recorded";
        EXPECT_EQ(exam.Recording(), examRecording) << "the exam's files stay open between the openings";
        const QByteArray before13 = contents(12), before1 = contents(0);
        ASSERT_EQ(static_cast<std::uint64_t>(before13.size()), first);
        const std::uint64_t second = open();
        EXPECT_GT(second, first + 2u * 100) << "the second opening recorded after the first";
        if (examRecording) exam.Close();
        for (int i = 0; i < 13; ++i)
            EXPECT_EQ(static_cast<std::uint64_t>(contents(i).size()), second) << RecordingFiles::FileName(i).toStdString();
        EXPECT_EQ(contents(12).left(before13.size()), before13) << "the first opening's samples are kept";
        EXPECT_EQ(contents(0).left(before1.size()), before1);
        EXPECT_TRUE(link.errors.Errors().isEmpty()) << link.errors.Errors().join(QLatin1Char('|')).toStdString();
    }
}

// Controls pressed on the window thread while the acquisition thread draws:
// the thread sees them only through its per-block snapshot (run this under
// ThreadSanitizer: scripts/tsan).
TEST(MonitorSession, ControlsChangeWhileTheThreadDraws) {
    QTemporaryDir dir;
    SystemClock& clock = SystemClock::Instance();
    RecordingErrorDisplay errors;
    auto core = std::make_unique<LinkCore>(clock, nullptr);
    VirtualConverter converter(
        std::make_unique<vamp::VirtualAmplifier>(vamp::MakeSyntheticSource(), vamp::PhysiologyScript::Constant(80)),
        clock);
    AmplifierConnection connection(core->link, core->stores, core->parser, core->protocol, converter, errors,
                                   PortugueseTexts(), clock, clock);
    const std::vector<std::uint8_t> image = vamp::VirtualProgramImage();
    QFile program(dir.path() + QStringLiteral("/zorv88V2.bin"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    program.close();
    connection.SetProgramFile(program.fileName());
    ASSERT_TRUE(connection.OpenLink());
    ASSERT_TRUE(connection.LoadProgram(1));
    LeadDisplayState leads;
    LinkSettings settings(core->protocol, leads, clock);
    connection.SetSettingsSender(&settings);
    LiveDisplay display(0);
    MonitorSession session(MonitorContext{core->link, core->stores, core->protocol, connection, settings, leads,
                                          errors, PortugueseTexts(), clock, clock, dir.path(), 0},
                           &display);
    session.Start();
    LiveDisplay::Front front;
    for (int i = 0; i < 20; ++i) {
        session.Controls().PressSensitivity(i % kLeadPositions);
        session.Offsets().offset[i % kLeadPositions] = (i % 29) - 14;
        leads.shown[i % 12] = !leads.shown[i % 12];
        if (i % 7 == 3) session.Controls().SetLeadMode(!leads.threeLead, true);
        session.PublishDisplaySettings();
        session.SetFreeze(i % 5 == 0);
        display.CopyChanged(front);
        session.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    session.Stop();
    EXPECT_GT(session.Thread().FramesHandled(), 300u);
    EXPECT_EQ(session.Recording().WriteErrors(), 0u);
    const qint64 size = QFileInfo(dir.path() + QStringLiteral("/GRAVA.D13")).size();
    EXPECT_EQ(static_cast<std::uint64_t>(size), session.Recording().BytePosition());
    EXPECT_TRUE(errors.Errors().isEmpty()) << errors.Errors().join(QLatin1Char('|')).toStdString();
}

}  // namespace
}  // namespace zorv
