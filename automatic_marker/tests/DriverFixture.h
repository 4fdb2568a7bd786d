#ifndef QRV_DRIVERFIXTURE_H
#define QRV_DRIVERFIXTURE_H

// A driver working against an engine installed beside the program (the recording stand-in
// unless a test names another), with a job file written per conversion.

#include <memory>

#include "OstivaMarker.h"
#include "StandinFixture.h"

class DriverTest : public StandinEngineTest
{
protected:
    void SetUp() override
    {
        StandinEngineTest::SetUp();
        install(QStringLiteral("LumTivora.so"), engineSource());
    }

    void TearDown() override
    {
        driver.reset();
        StandinEngineTest::TearDown();
    }

    virtual const char *engineSource() const { return QRV_STANDIN_PATH; }

    // Writes the job, binds the engine, reads and converts the job; false when the job could
    // not be read (jobRead is then false) or the conversion refused it.
    bool readAndConvert(const QByteArray &xml)
    {
        const QString path = work.filePath(QStringLiteral("job.xml"));
        writeFile(path, xml);
        driver = std::make_unique<QRV::OstivaMarker>(path);
        EXPECT_TRUE(QRV::OstivaMarker::initialize());
        forgetCalls();
        jobRead = driver->readJobFile();
        return jobRead && driver->initializeDataStruct();
    }

    std::unique_ptr<QRV::OstivaMarker> driver;
    bool jobRead = false;
};

#endif
