/*
 * Runs the picture-taking program as a child process and checks what it leaves on disk. Each
 * picture is held against a form built afresh in this process from the same ControlShots table, so
 * both sides share one list of shots. CONTROL_SHOTS_PATH and SHOTS_DIR must expand to string
 * literals.
 */
#include "shot_forms.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace
{

QString shot_path(const ControlShot &shot)
{
    return QStringLiteral(SHOTS_DIR "/") + QString::fromUtf8(shot.file);
}

// Runs the program; answers its exit code, or -1 when it did not finish in time.
int run_control_shots(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(CONTROL_SHOTS_PATH), arguments);
    // A program that cannot start, crashes or runs past two minutes ends as -1, which neither test
    // below can mistake for the exit code it expects.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitCode();
}

// No pixel is compared: a shot is its form's size and shows more than one colour.
TEST(ControlShots, EachShotIsItsFormAsAWindowShowsIt)
{
    // Pictures from an earlier run go first; otherwise a shot that is no longer written would
    // still pass.
    for (const ControlShot &shot : ControlShots()) {
        QFile::remove(shot_path(shot));
    }
    ASSERT_EQ(run_control_shots({QStringLiteral(SHOTS_DIR)}), 0);
    for (const ControlShot &shot : ControlShots()) {
        SCOPED_TRACE(shot.file);
        QImage image(shot_path(shot));
        ASSERT_FALSE(image.isNull());
        std::unique_ptr<components::TForm> form = shot.build();
        EXPECT_EQ(image.width(), form->Width());
        EXPECT_EQ(image.height(), form->Height());
        const QRgb first = image.pixel(0, 0);
        bool colours = false;
        // The first pixel that differs from the top left one ends both loops.
        for (int y = 0; y < image.height() && !colours; ++y) {
            for (int x = 0; x < image.width() && !colours; ++x) {
                colours = image.pixel(x, y) != first;
            }
        }
        EXPECT_TRUE(colours);
    }
}

TEST(ControlShots, WithoutAFolderSaysHowToCallIt)
{
    EXPECT_EQ(run_control_shots({}), 2);
}

} // namespace
