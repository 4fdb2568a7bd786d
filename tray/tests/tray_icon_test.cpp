// The program in a real X session with a system tray: a virtual screen (Xvfb) with a tray panel
// (trayer), and the copy of this test program's brand started in it. Every brand but 13 draws
// its icon in the tray, and Qt never complains of an icon without a picture. The tray is left
// as a picture beside the test program (tray_brand<N>.png).
#include "MainForm.h"
#include "brand.h"
#include "tray_test_env.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

#include <csignal>

namespace
{

using tray_test::TrayEnvironment;

// Where the panel sits: the screen's top left corner, one row of icons.
const QRect TrayArea(0, 0, 120, 32);

// A picture of the whole screen through xwd: its dump of a 24-bit screen holds 24 or 32 bits a
// pixel (which one depends on the windows on it), blue first. A null image for anything else.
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
                              QStringLiteral("320x200x24"), QStringLiteral("-nolisten"),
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

    TrayEnvironment env;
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

} // namespace
