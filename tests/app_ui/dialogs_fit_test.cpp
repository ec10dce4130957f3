// Every dialog of the program on the smallest screen it runs on, 1366 x 768,
// in both languages: it fits the screen, is placed inside it, and nothing
// in it is cut off. With ZORV88_SHOTS set each is saved as a picture (on an
// X server of that size, the whole screen too).

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPdfWriter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "analysis/ui/calculations_window.h"
#include "config/system_config.h"
#include "app/ui/campos_id_dialog.h"
#include "app/ui/config_dialog.h"
#include "app/ui/exam_data_windows.h"
#include "app/ui/main_window.h"
#include "app/ui/open_exam_dialog.h"
#include "app/ui/patient_dialog.h"
#include "app/ui/screen_fit.h"
#include "app/ui/station_list_dialog.h"
#include "app/workstation.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "lists/ui/list_editors.h"
#include "protocols/ui/protocol_editors.h"
#include "report/segment_printer.h"
#include "report/ui/print_dialog.h"
#include "report/ui/segment_window.h"

namespace zorv {
namespace {

// The smallest screen the dialogs must fit.
const QRect kScreen(0, 0, 1366, 768);
// Room a window manager takes around a dialog: borders and a title bar.
const QMargins kFrame(4, 30, 4, 4);

// The usable area is the screen less the frame: x from 4 to 1362 and y from 30 to 764, so 1358 ×
// 734. A 1362-wide window is cut to 1358 and set at x 4. 1000 + 400 passes 1362, so x becomes 962,
// and y becomes 764 − 300 = 464. A minimum height of 800 beats 734, so the window keeps 800 with
// its top at 30.
TEST(ScreenFit, WindowsAreMovedAndCutIntoTheArea) {
    struct Case {
        QRect geometry;
        QSize minimum;
        QRect expected;
    } cases[] = {
        {{112, 40, 1362, 600}, {0, 0}, {4, 40, 1358, 600}},       // too wide: cut, left edge on screen
        {{1000, 500, 400, 300}, {0, 0}, {962, 464, 400, 300}},    // off the bottom right: moved in
        {{-50, -10, 300, 200}, {0, 0}, {4, 30, 300, 200}},        // off the top left: moved in
        {{100, 100, 500, 900}, {500, 800}, {100, 30, 500, 800}},  // minimum larger than the area: top stays
        {{200, 100, 400, 300}, {0, 0}, {200, 100, 400, 300}},     // inside: left alone
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitIntoArea(c.geometry, kFrame, c.minimum, kScreen), c.expected) << c.geometry.x();
}

class DialogsFit : public ::testing::Test {
  protected:
    DialogsFit() {
        start = dir.path() + QStringLiteral("/C/ZORV88");
        QDir().mkpath(start + QStringLiteral("/TMP"));
        QDir().mkpath(dir.path() + QStringLiteral("/C/ZORVDAT"));
        // One workstation, store and main window serve every dialog; the data windows take their
        // context from the main window through SetupContextForWindows.
        ws = std::make_unique<Workstation>(Services{clock, clock, errors, sound}, PathMap(dir.path(), start));
        store = std::make_unique<ConfigStore>(ws->paths, QStringLiteral("C:\\ZORV88"));
        store->Load(ws->config);
        main = std::make_unique<TfrmMainZORV88>(*ws, *store);
    }
    using Factory = std::function<std::unique_ptr<QWidget>()>;
    // Factories rather than built dialogs, so that each dialog is constructed after the language
    // has been switched.
    std::vector<std::pair<const char*, Factory>> Dialogs() {
        std::vector<std::pair<const char*, Factory>> d;
        d.emplace_back("config", [this] {
            return std::make_unique<TfrmConfig>(ws->config, *store, ws->texts, errors, ConfigDialogHooks{});
        });
        d.emplace_back("campos-id", [this] {
            return std::make_unique<TfrmCamposId>(ws->config, *store, ws->paths, ws->texts, errors, CamposIdHooks{});
        });
        d.emplace_back("patient", [this] {
            return std::make_unique<TfrmPaciente>(header, ws->config, ws->texts, errors, false,
                                                  [](const QString&) { return false; });
        });
        d.emplace_back("stations", [this] { return std::make_unique<TfrmEstacoes>(ws->paths, ws->texts, errors); });
        d.emplace_back("open-exam", [this] { return std::make_unique<TfrmAbrirExame>(ws->texts); });
        d.emplace_back("patient-data", [this] {
            auto w = std::make_unique<TfrmDadosPaciente>(main->SetupContextForWindows());
            w->Activate();
            return w;
        });
        d.emplace_back("exercise-data-1", [this] {
            auto w = std::make_unique<TfrmDadosEx1>(main->SetupContextForWindows());
            w->Activate();
            return w;
        });
        d.emplace_back("exercise-data-2", [this] {
            auto w = std::make_unique<TfrmDadosEx2>(main->SetupContextForWindows());
            w->Activate();
            return w;
        });
        d.emplace_back("other-exam", [this] {
            auto w = std::make_unique<TfrmOutros>(main->SetupContextForWindows());
            w->Activate();
            return w;
        });
        d.emplace_back("data-during-exam", [this] {
            auto w = std::make_unique<TfrmDadEx2Dur>(main->SetupContextForWindows());
            w->Activate();
            return w;
        });
        d.emplace_back("print", [this] {
            report::PrintDialogInput input;
            input.files.folder = ws->paths.WorkingSet();
            input.header.Tipo = 2;
            return std::make_unique<report::TfrmImpExame>(input, errors, ws->texts);
        });
        d.emplace_back("segment", [this] {
            auto w = std::make_unique<report::TfrmReport2>(segment, *renderer, *segmentPrinter, errors, ws->texts);
            return w;
        });
        // One list editor for each reference list, named after that list's jsonName.
        for (const ReferenceList list : kAllReferenceLists) {
            d.emplace_back(InfoOf(list).jsonName, [this, list] {
                auto w = std::make_unique<ListEditorDialog>(list, ws->lists, ws->texts, errors);
                w->Activate();
                return w;
            });
        }
        d.emplace_back("treadmill-protocol",
                       [this] { return std::make_unique<TfrmProtocolo>(ProtocolEditorContext{Editors()}); });
        d.emplace_back("cycle-protocol",
                       [this] { return std::make_unique<TfrmProtBic>(ProtocolEditorContext{Editors()}); });
        d.emplace_back("other-exam-protocol",
                       [this] { return std::make_unique<TfrmProtOutr>(ProtocolEditorContext{Editors()}); });
        d.emplace_back("calculations", [this] {
            return std::make_unique<TfrmCalculos>(CalculosContext{header, results, ws->exerciseParameters, ws->texts,
                                                                  errors, sound, dir.filePath("RES.001"), false, {}});
        });
        return d;
    }
    ProtocolEditorContext Editors() { return {ws->protocols, ws->paths, errors, sound, ws->texts}; }

    QTemporaryDir dir;
    QString start;
    ManualClock clock;
    RecordingErrorDisplay errors;
    RecordingSound sound;
    std::unique_ptr<Workstation> ws;
    std::unique_ptr<ConfigStore> store;
    std::unique_ptr<TfrmMainZORV88> main;
    ExamHeader header{};
    ExamResults results{};
    report::SegmentPrintout segment;
    // Members are initialised in declaration order, so header and results exist before renderer
    // takes header by reference.
    std::unique_ptr<report::PageRenderer> renderer =
        std::make_unique<report::PageRenderer>(report::ReportSettings{}, header, PortugueseTexts());
    std::unique_ptr<report::SegmentPrinter> segmentPrinter = std::make_unique<report::SegmentPrinter>(
        *renderer, [] { return std::unique_ptr<report::ReportDocument>(); });
};

// A control of the dialog that is shown and not inside a scrolled view.
bool Checked(QWidget* w, QWidget* dialog) {
    // Skips widgets hidden in the dialog and anything inside a scroll area, where content may
    // legitimately reach past the visible part.
    if (!w->isVisibleTo(dialog)) return false;
    for (QWidget* p = w->parentWidget(); p && p != dialog; p = p->parentWidget())
        if (qobject_cast<QAbstractScrollArea*>(p)) return false;
    return true;
}

TEST_F(DialogsFit, EveryDialogFitsA1366x768ScreenInBothLanguages) {
    const QString shots = qEnvironmentVariable("ZORV88_SHOTS");
    // On an X server of that size the program's own placement is used.
    QScreen* screen = QGuiApplication::primaryScreen();
    // Only a primary screen whose available area is exactly 1366 × 768 counts as real.
    const bool realScreen = screen && screen->availableGeometry() == kScreen;
    ScreenFit fit;
    // On a real screen the program's own ScreenFit filter places each dialog, as it does in the
    // program.
    if (realScreen) qApp->installEventFilter(&fit);
    for (const int idioma : {0, 1}) {
        ws->config.Idioma = static_cast<std::uint8_t>(idioma);
        ws->texts.Select(TextsForLanguage(idioma));
        for (const auto& [name, make] : Dialogs()) {
            const std::string what = std::string(name) + (idioma ? " (es)" : " (pt)");
            std::unique_ptr<QWidget> d = make();
            d->show();
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            // The larger of the size hint and the set minimum is what the dialog cannot shrink
            // below.
            const QSize min = d->minimumSizeHint().expandedTo(d->minimumSize());
            EXPECT_LE(min.width() + kFrame.left() + kFrame.right(), kScreen.width()) << what << " too wide";
            EXPECT_LE(min.height() + kFrame.top() + kFrame.bottom(), kScreen.height()) << what << " too high";
            if (!realScreen) {
                // Without a real screen, the dialog is placed where a parent would centre it and
                // then fitted into the screen less the frame.
                d->move(112, 40);  // where a parent would centre it
                FitWindowOnScreen(*d, kScreen.marginsRemoved(kFrame));
            }
            QCoreApplication::processEvents();
            // The frame geometry, with the title bar and borders, must lie inside the screen.
            EXPECT_TRUE(kScreen.contains(d->frameGeometry())) << what << " at " << d->x() << "," << d->y() << " "
                                                                << d->width() << "x" << d->height();
            // Nothing cut off: every control inside the dialog, every caption
            // inside its control.
            for (QWidget* w : d->findChildren<QWidget*>()) {
                if (!Checked(w, d.get())) continue;
                const QRect r(w->mapTo(d.get(), QPoint(0, 0)), w->size());
                EXPECT_TRUE(d->rect().contains(r))
                    << what << ": " << w->metaObject()->className() << " " << w->objectName().toStdString()
                    << " outside the dialog";
                QString text;
                // Each caption's room is the widget width less its decoration: 6 pixels for a push
                // button, 18 for the indicator of a check or radio box, and the label's indent.
                int room = w->width();
                if (auto* b = qobject_cast<QPushButton*>(w)) {
                    text = b->text();
                    room -= 6;
                } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
                    text = c->text();
                    room -= 18;
                } else if (auto* rb = qobject_cast<QRadioButton*>(w)) {
                    text = rb->text();
                    room -= 18;
                } else if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap() && l->pixmap().isNull()) {
                    text = l->text();
                    room -= l->indent() > 0 ? l->indent() : 0;
                }
                // The & only marks a mnemonic and is not drawn, so it is removed before measuring.
                text.remove(QLatin1Char('&'));
                const QFontMetrics m(w->font());
                // Each line of a multi-line caption is measured on its own.
                for (const QString& line : text.split(QLatin1Char('\n')))
                    EXPECT_LE(m.horizontalAdvance(line), room)
                        << what << ": \"" << line.toStdString() << "\" cut in " << w->objectName().toStdString();
            }
            if (!shots.isEmpty()) {
                const QString base = QStringLiteral("%1/dialog-%2-%3").arg(shots, QString::fromLatin1(name),
                                                                         idioma ? QStringLiteral("es") : QStringLiteral("pt"));
                d->grab().save(base + QStringLiteral(".png"));
                // The whole screen is grabbed only on X11, after a short wait so the dialog has
                // been drawn there.
                if (realScreen && QGuiApplication::platformName() == QLatin1String("xcb")) {
                    QTest::qWait(200);  // drawn on the X server
                    screen->grabWindow(0).save(base + QStringLiteral("-screen.png"));
                }
            }
            d->close();
        }
    }
    // Removes the filter so it does not outlive the test.
    if (realScreen) qApp->removeEventFilter(&fit);
}

}  // namespace
}  // namespace zorv
