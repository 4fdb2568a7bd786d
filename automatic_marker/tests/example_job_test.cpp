// The bundled example job as the program reads it: converted by the driver and imported into
// the real engine, whose end of import prepares the whole problem.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "DriverFixture.h"

namespace {

class ExampleJob : public DriverTest
{
protected:
    const char *engineSource() const override { return QRV_ENGINE_PATH; }
};

TEST_F(ExampleJob, BundledExampleEndsItsImport)
{
    const QDir tests = QFileInfo(QStringLiteral(__FILE__)).dir();
    QFile file(tests.filePath(QStringLiteral("../../examples/two_pieces.xml")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    ASSERT_TRUE(readAndConvert(file.readAll())) << qPrintable(driver->errorString());
    EXPECT_EQ(driver->importToEngine(), 0);
    const qrv_interface_t *engine = holder()->engine();
    ASSERT_NE(engine, nullptr);
    int32_t count = -1;
    EXPECT_EQ(engine->get_result_stencil_count(&count), QRV_OK);
    EXPECT_EQ(count, 2);
}

} // namespace
