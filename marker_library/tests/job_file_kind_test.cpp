// A job path that names a pipe instead of a file: the reader must refuse it rather than wait
// for a writer that never comes.

#include "marker_test_support.h"

#include "model/Marker.h"

#include <QFile>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace LumSystem;

namespace {

class JobFileKind : public TempFolderTest
{
};

TEST_F(JobFileKind, APipeIsRefusedWithoutWaitingForAWriter)
{
    const QString pipe = dir.filePath(QStringLiteral("job.xml"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    Marker marker;
    auto parsed = std::async(std::launch::async, [&] { return marker.parseMarker(pipe); });
    const bool returned = parsed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        // Releases the reader stuck in the pipe, so that the test itself ends.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY);
        if (writer >= 0)
            ::close(writer);
    }
    EXPECT_TRUE(returned) << "the reader waited for a writer";
    EXPECT_FALSE(parsed.get());
    EXPECT_FALSE(marker.errorString().isEmpty());
    EXPECT_FALSE(QFile::exists(Marker::resultFilePath(pipe)));
}

} // namespace
