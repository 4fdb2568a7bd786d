// A job handed to a driver before any working directory was made: in a program of its own,
// since the drivers' configuration lives for the whole process.

#include "marker_test_support.h"

#include "core_stub/LumApplication.h"
#include "nester/NesterImplemention.h"

#include <QDir>
#include <QFileInfo>

using namespace LumSystem;

namespace {

// A driver that empties its working directory of "*.dat" files, as the console driver does
// after a job.
class CleaningDriver : public CNesterImplemention
{
public:
    bool initialized = false;

    CEstimated getEstimated() override { return CEstimated(); }

private:
    void initializes(const CQueryInfo &) override
    {
        initialized = true;
        QDir work(getWorkingDir());
        for (const QString &file : work.entryList({QStringLiteral("*.dat")}, QDir::Files))
            work.remove(file);
    }
    void startNester() override {}
    void manageNester() override {}
    void stopNester() override {}
};

// The engine folder cannot be made, so the working directory stays empty: the job would work in
// the current folder.
TEST_F(TempFolderTest, WithoutAWorkingDirectoryAJobIsRefused)
{
    LumApplication::instance().setAppDataLocation(writeFile(QStringLiteral("data-file"), "x"));
    const QString previousFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    writeFile(QStringLiteral("keep.dat"), "the user's file");

    CNesterImplemention::initialitionLocationNester(dir.filePath(QStringLiteral("KODRAN.EXE")));
    CNesterImplemention::initialitionImplentation();
    EXPECT_TRUE(CNesterImplemention::getWorkingDir().isEmpty());
    CleaningDriver driver;
    try {
        driver.dealsQuery(CQueryInfo(QStringLiteral("s"), QStringLiteral("job.txt"), false, QString(), 1.0));
        ADD_FAILURE() << "the job ran";
    } catch (const CNesterQueryException &e) {
        EXPECT_EQ(e.code(), 11);
        EXPECT_EQ(e.message(), QStringLiteral("Cannot create directory for automatic marker."));
    }
    EXPECT_FALSE(driver.initialized);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("keep.dat"))));
    QDir::setCurrent(previousFolder);
}

} // namespace
