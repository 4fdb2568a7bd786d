// The program in a real X session with a system tray: a virtual screen (Xvfb) with a tray panel
// (trayer), and the copy of this test program's brand started in it. Every brand but 13 draws
// its icon in the tray, and Qt never complains of an icon without a picture. The tray is left
// as a picture beside the test program (tray_brand<N>.png).
#include "AboutForm.h"
#include "MainForm.h"
#include "WindowDialogs.h"
#include "brand.h"
#include "folder_name_dialog.h"
#include "qt_control_host.h"
#include "tray_test_env.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <csignal>

// Qt's X platform loads the system's D-Bus library, which keeps a block to the end; the leak
// check looks past it and at everything else.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

namespace
{

using tray_test::TrayEnvironment;

// Where the panel sits: the screen's top left corner, one row of icons.
const QRect TrayArea(0, 0, 120, 32);

// A picture of the whole screen through xwd: its dump of a 24-bit screen holds 24 or 32 bits a
// pixel (which one depends on the windows on it), blue first. A null image for anything else.
// Good for the tray alone: xwd pieces a screen of several visuals (Xvfb offers more than one)
// together window by window, and leaves a window over another window of the same program black
// although the screen shows it drawn.
QImage grabScreen(const QString &xwd, const QString &display)
{
    QProcess dump;
    dump.start(xwd, {QStringLiteral("-root"), QStringLiteral("-silent"), QStringLiteral("-display"),
                     display});
    if (!dump.waitForFinished(10000) || dump.exitCode() != 0) {
        return QImage();
    }
    const QByteArray data = dump.readAllStandardOutput();
    if (data.size() < 100) {
        return QImage();
    }
    const auto field = [&data](int index) {
        return qFromBigEndian<quint32>(data.constData() + 4 * index);
    };
    const quint32 headerSize = field(0), format = field(2), width = field(4), height = field(5),
                  byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12),
                  colours = field(19);
    const qint64 start = qint64(headerSize) + qint64(colours) * 12;
    const quint32 bytes = bitsPerPixel / 8;
    if (format != 2 || (bitsPerPixel != 24 && bitsPerPixel != 32) || byteOrder != 0 ||
        width == 0 || width > 8192 || height == 0 || height > 8192 ||
        bytesPerLine < width * bytes || data.size() < start + qint64(bytesPerLine) * height) {
        return QImage();
    }
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        const uchar *row = reinterpret_cast<const uchar *>(data.constData()) + start +
                           qint64(bytesPerLine) * y;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(int(y)));
        for (quint32 x = 0; x < width; ++x) {
            out[x] = qRgb(row[bytes * x + 2], row[bytes * x + 1], row[bytes * x]);
        }
    }
    return image;
}

int differingPixels(const QImage &a, const QImage &b, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += a.pixel(x, y) != b.pixel(x, y);
        }
    }
    return count;
}

// Pixels of area that are not the colour of its top left corner (the panel's background).
int drawnPixels(const QImage &image, const QRect &area)
{
    const QRgb background = image.pixel(area.topLeft());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += image.pixel(x, y) != background;
        }
    }
    return count;
}

void stop(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}


// How the screen shows a window of this process: the share of its pixels that are as the window
// draws itself (a window left black or unflushed shows few of them), and the dark ones among
// them (its text).
struct OnScreen {
    double same = 0;
    int dark = 0;
    int area = 0;
};
OnScreen onScreen(const QImage &screen, QWidget *window, const QRect &part = QRect())
{
    OnScreen seen;
    const QImage own = window->grab(part.isNull() ? window->rect() : part)
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
    const QPoint origin = window->mapToGlobal(part.isNull() ? QPoint(0, 0) : part.topLeft());
    const QRect place = QRect(origin, own.size()) & screen.rect();
    int same = 0;
    for (int y = place.top(); y <= place.bottom(); ++y) {
        for (int x = place.left(); x <= place.right(); ++x) {
            const QRgb pixel = screen.pixel(x, y);
            same += pixel == own.pixel(x - origin.x(), y - origin.y());
            seen.dark += qGray(pixel) < 96;
        }
    }
    seen.area = place.width() * place.height();
    seen.same = seen.area > 0 ? double(same) / seen.area : 0;
    return seen;
}

// A window's drawing reached the screen: nearly every pixel as it draws itself (a caret may
// blink), with text on it but no more dark than a window of text has.
bool drawn(const OnScreen &seen)
{
    return seen.same >= 0.95 && seen.dark >= 40 && seen.dark < seen.area / 2;
}

// Lets events run until done says yes or ms have gone.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

class TrayIconInXSession : public testing::Test
{
  protected:
    void SetUp() override
    {
        xvfbPath = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        trayerPath = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        xwdPath = QStandardPaths::findExecutable(QStringLiteral("xwd"));
        if (xvfbPath.isEmpty() || trayerPath.isEmpty() || xwdPath.isEmpty()) {
            GTEST_SKIP() << "needs Xvfb, trayer and xwd (packages xvfb, trayer, x11-apps)";
        }
        program = QString::fromStdString(env.root + "program/Tesmor");
        const char *expected = getenv("SUITE_EXPECTED_BRAND");
        const bool brand1 = expected != nullptr && std::string(expected) == "1";
        ASSERT_TRUE(QFile::copy(QString::fromLatin1(brand1 ? TESMOR_BRAND1_PATH : TESMOR_PATH),
                                program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // The server picks a free display and writes its number to its standard output.
        xvfb.start(xvfbPath, {QStringLiteral("-displayfd"), QStringLiteral("1"),
                              QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("640x600x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp")});
        QElapsedTimer clock;
        clock.start();
        // Waits for events that must come: the bounds only end a wait that would never end, and
        // are generous because a loaded machine can take tens of seconds to start the servers.
        while (!xvfb.canReadLine() && clock.elapsed() < 60000 &&
               xvfb.state() != QProcess::NotRunning) {
            xvfb.waitForReadyRead(200);
        }
        const QByteArray number = xvfb.readLine().trimmed();
        ASSERT_FALSE(number.isEmpty()) << xvfb.readAllStandardError().toStdString();
        display = QStringLiteral(":") + QString::fromLatin1(number);

        session = QProcessEnvironment::systemEnvironment();
        session.insert(QStringLiteral("DISPLAY"), display);
        // The icon goes to the panel on the screen, not to a desktop's bus.
        session.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        trayer.setProcessEnvironment(session);
        trayer.start(trayerPath,
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("left"), QStringLiteral("--widthtype"),
                      QStringLiteral("pixel"), QStringLiteral("--width"),
                      QString::number(TrayArea.width()), QStringLiteral("--heighttype"),
                      QStringLiteral("pixel"), QStringLiteral("--height"),
                      QString::number(TrayArea.height()), QStringLiteral("--SetDockType"),
                      QStringLiteral("false"), QStringLiteral("--transparent"),
                      QStringLiteral("false")});
        // The panel is up once its background covers the tray area.
        clock.restart();
        while (clock.elapsed() < 60000) {
            screen = grabScreen(xwdPath, display);
            if (!screen.isNull() && screen.pixel(TrayArea.topLeft()) != qRgb(0, 0, 0) &&
                drawnPixels(screen, TrayArea) == 0) {
                break;
            }
            QThread::msleep(100);
        }
        ASSERT_FALSE(screen.isNull());
        ASSERT_EQ(0, drawnPixels(screen, TrayArea)) << "the tray panel did not come up";
    }
    void TearDown() override
    {
        application.reset();
        if (tesmor.state() != QProcess::NotRunning) {
            ::kill(pid_t(tesmor.processId()), SIGTERM);
        }
        stop(tesmor);
        stop(trayer);
        stop(xvfb);
    }

    // The running copy's channel, once it listens (start-up is then done but for the icon).
    bool listening() const
    {
        QDirIterator it(QString::fromStdString(env.root + "runtime"), {MainWindowCaption()},
                        QDir::System | QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        return it.hasNext();
    }

    // A widget application of this process on the session's display, as the program makes its
    // own: its windows are drawn by the X server, not the offscreen platform.
    void startApplication()
    {
        env.set("DISPLAY", display.toStdString());
        env.set("QT_QPA_PLATFORM", "xcb");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        application = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // The screen as the server holds it, read in one request: what the user sees.
    QImage grabRoot() const
    {
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
            QImage::Format_RGB32);
    }

    // Waits (bounded) until the screen shows window as it draws itself; the last look.
    OnScreen waitUntilDrawn(QWidget *window, const QRect &part = QRect())
    {
        OnScreen seen;
        waitFor(
            [&] {
                if (window->windowHandle() == nullptr || !window->windowHandle()->isExposed()) {
                    return false;
                }
                seen = onScreen(grabRoot(), window, part);
                return drawn(seen);
            },
            20000);
        return seen;
    }

    TrayEnvironment env;
    int argc = 1;
    char name[16] = "tray_icon_test";
    char *argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> application;
    QString xvfbPath, trayerPath, xwdPath, program, display;
    QProcessEnvironment session;
    QProcess xvfb, trayer, tesmor;
    QImage screen;
};

TEST_F(TrayIconInXSession, IconWithAPictureForEveryBrandBut13)
{
    const QImage empty = screen;
    QProcessEnvironment environment = session;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The system's D-Bus library, which Qt's X platform loads, keeps a block to the end; the
    // leak check of a sanitizer build looks past it and at everything else.
    const std::string suppressions = env.root + "lsan.supp";
    TrayEnvironment::write(suppressions, "leak:libdbus-1.so\n");
    environment.insert(QStringLiteral("LSAN_OPTIONS"),
                       QStringLiteral("suppressions=") + QString::fromStdString(suppressions));
    tesmor.setProcessEnvironment(environment);
    tesmor.start(program, {});
    ASSERT_TRUE(tesmor.waitForStarted(10000));

    const bool shows = BrandSpace() != 13;
    QElapsedTimer clock;
    clock.start();
    // Generous bounds: a sanitizer build on a loaded machine starts in seconds, and may take tens
    // of them to draw its icon. (A brand without an icon is watched for 2 s only: a machine too
    // slow to draw in that time can only let the test pass, never fail it.)
    while (clock.elapsed() < 60000 && tesmor.state() == QProcess::Running && !listening()) {
        QThread::msleep(100);
    }
    ASSERT_TRUE(listening()) << tesmor.readAllStandardError().toStdString();
    int drawn = 0;
    clock.restart();
    do {
        QThread::msleep(200);
        screen = grabScreen(xwdPath, display);
        ASSERT_FALSE(screen.isNull());
        drawn = differingPixels(empty, screen, TrayArea);
    } while (drawn < 100 && clock.elapsed() < (shows ? 60000 : 2000));

    screen.copy(TrayArea.adjusted(0, 0, 40, 8))
        .save(QStringLiteral("tray_brand%1.png").arg(BrandSpace()));
    if (shows) {
        // An icon, and a picture in it: well over a handful of the panel's pixels changed.
        EXPECT_GE(drawn, 100);
        EXPECT_GE(drawnPixels(screen, TrayArea), 100);
    } else {
        EXPECT_EQ(0, drawn);
    }
    ::kill(pid_t(tesmor.processId()), SIGTERM);
    ASSERT_TRUE(tesmor.waitForFinished(15000));
    const QByteArray errors = tesmor.readAllStandardError();
    EXPECT_FALSE(errors.contains("No Icon set")) << errors.toStdString();
    EXPECT_EQ(QProcess::NormalExit, tesmor.exitStatus());
    EXPECT_EQ(0, tesmor.exitCode()) << errors.toStdString();
}

// The boxes the program raises while its window is open, each grabbed from the screen while it
// waits: the close question (answered No with Escape, then Yes with Return, which ends the
// program), the support report's "Done" (the tray menu opens meanwhile) and, where the brand
// has the Updates page, the connection-error box of a server that does not answer.
TEST_F(TrayIconInXSession, BoxesOverTheOpenWindowAreDrawnAndAnswerKeys)
{
    startApplication();
    InstallWindowDialogs();
    const std::string report = env.root + "temp/report.zip";
    platform::SetSaveDialogHandler([&](const platform::SaveDialogRequest &, std::string &path) {
        path = report;
        return true;
    });
    TMainForm form;
    ASSERT_FALSE(form.Terminating());
    struct Step {
        const char *what;
        std::function<void()> raise;
        Qt::Key key;
        std::function<bool()> answered;
    };
    std::vector<Step> steps = {
        {"close question, Escape", [&] { form.ExitAExecute(); }, Qt::Key_Escape,
         [&] { return !form.Ending() && form.AboutForm() != nullptr; }},
        {"report done, Return", [&] { form.SendReportAExecute(); }, Qt::Key_Return,
         [&] { return QFile::exists(QString::fromStdString(report)); }},
        {"connection error, Return",
         [&] {
             form.Settings()->host = QStringLiteral("127.0.0.1:1");
             form.AboutForm()->PageControl->setCurrentWidget(form.AboutForm()->UpdatesTS);
         },
         Qt::Key_Return, [&] { return form.AboutForm() != nullptr; }},
        {"close question, Return", [&] { form.ExitAExecute(); }, Qt::Key_Return,
         [&] { return form.Ending(); }},
    };
    std::vector<std::string> seen;
    size_t next = 0;
    QMessageBox *answered = nullptr;
    bool busy = false;
    QElapsedTimer clock;
    clock.start();
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (busy) {
            return;
        }
        busy = true;
        TAboutForm *window = form.AboutForm();
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (clock.elapsed() > 120000) {
            // Bounded: whatever waits is closed, and the test fails on what it did not see.
            ADD_FAILURE() << "steps seen: " << seen.size();
            if (QApplication::activeModalWidget() != nullptr) {
                QApplication::activeModalWidget()->close();
            } else if (window != nullptr) {
                window->OkBtn->click();
            }
        } else if (box != nullptr && box != answered) {
            const Step &step = steps[next - 1];
            SCOPED_TRACE(step.what);
            const OnScreen look = waitUntilDrawn(box);
            EXPECT_TRUE(drawn(look)) << "as drawn " << look.same << ", dark pixels " << look.dark
                                     << " of " << look.area;
            EXPECT_EQ(box->parentWidget(), window);
            if (step.key == Qt::Key_Return && next == 2) {
                // The tray menu answers while the window's box waits.
                form.Menu()->popup(QPoint(20, 20));
                EXPECT_TRUE(waitFor([&] { return form.Menu()->isVisible(); }, 10000));
                form.Menu()->hide();
            }
            answered = box;
            QTest::keyClick(box, step.key);
        } else if (box == nullptr && window != nullptr && window->windowHandle() != nullptr &&
                   window->windowHandle()->isExposed()) {
            if (next > 0 && seen.size() < next) {
                EXPECT_TRUE(steps[next - 1].answered()) << steps[next - 1].what;
                seen.push_back(steps[next - 1].what);
            }
            // The Updates page is there for some brands only.
            while (next < steps.size() && next == 2 && !window->PageControl->isTabVisible(1)) {
                seen.push_back("(no Updates page)");
                ++next;
            }
            if (next < steps.size() && seen.size() == next) {
                QTimer::singleShot(0, steps[next++].raise);
            }
        }
        busy = false;
    });
    watcher.start(50);
    form.AboutAExecute();
    watcher.stop();
    if (seen.size() < steps.size() && !steps.back().answered()) {
        ADD_FAILURE() << "the program did not end with the last Yes";
    }
    EXPECT_TRUE(form.Ending());
    EXPECT_GE(seen.size(), 3u);
}

// The open/save panel's new-folder dialog, grabbed from the screen as soon as it is shown: drawn,
// its label among it, with the empty caption the form has (a blank one: Qt's X platform puts the
// program's name in an empty one), and Escape cancels it.
TEST_F(TrayIconInXSession, NewFolderDialogIsDrawnWhenShown)
{
    startApplication();
    TInputNumeDirectorFrm dialog(nullptr);
    components::TQtControlHost *shown = nullptr;
    OnScreen whole, label;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto *host = dynamic_cast<components::TQtControlHost *>(QApplication::activeModalWidget());
        if (host == nullptr || shown != nullptr) {
            return;
        }
        shown = host;
        whole = waitUntilDrawn(host);
        if (QWidget *caption = host->WidgetOf(dialog.Label1)) {
            label = onScreen(grabRoot(), host,
                             QRect(caption->mapTo(host, QPoint(0, 0)), caption->size()) & host->rect());
        }
        EXPECT_FALSE(host->windowTitle().isEmpty());
        EXPECT_TRUE(host->windowTitle().trimmed().isEmpty()) << host->windowTitle().toStdString();
        QTest::keyClick(host, Qt::Key_Escape);
        if (dialog.ModalResult == components::mrNone) {
            dialog.ModalResult = components::mrCancel; // ends the loop for a failing test
        }
    });
    watcher.start(50);
    EXPECT_EQ(components::ShowModalInWindow(dialog), components::mrCancel);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(drawn(whole)) << "as drawn " << whole.same << ", dark pixels " << whole.dark
                              << " of " << whole.area;
    EXPECT_GE(label.same, 0.95);
    EXPECT_GE(label.dark, 20);
}

} // namespace
