#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace
{

// Runs the program; answers its exit code, or -1 when it did not finish in time.
int run_shape_viewer_shot(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(SHAPE_VIEWER_SHOT_PATH), arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitCode();
}

// No pixel is compared: the shot is the viewer's client area.
TEST(ShapeViewerShot, IsTheViewerWindow)
{
    const QString path = QStringLiteral(SHOTS_DIR "/shape_viewer.png");
    QFile::remove(path);
    ASSERT_EQ(run_shape_viewer_shot({QStringLiteral(SHOTS_DIR)}), 0);
    QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 688);
    EXPECT_EQ(image.height(), 453);
}

TEST(ShapeViewerShot, WithoutAFolderSaysHowToCallIt)
{
    EXPECT_EQ(run_shape_viewer_shot({}), 2);
}

} // namespace
