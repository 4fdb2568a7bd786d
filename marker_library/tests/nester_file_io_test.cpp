// The nester request-file writer: bytes on disk for each write, and its refusals.

#include "marker_test_support.h"

#include "nester/NesterFileIO.h"
#include "nester/NesterImplemention.h"

#include <QFileInfo>

#include <functional>

using namespace LumSystem;

namespace {

using NesterFileIOTest = TempFolderTest;

TEST_F(NesterFileIOTest, EachWriteGivesItsBytes)
{
    // The two counts after a text are the tabs before it and the line ends after it: "abc", 2, 1
    // gives two tabs, abc and one \r\n. A number is followed by a space even before a line end,
    // and its count is of line ends only. Counts of zero or less write nothing.
    const struct
    {
        const char *what;
        std::function<void(CNesterFileIO &)> write;
        QByteArray bytes;
    } cases[] = {
        {"text", [](CNesterFileIO &f) { f.writeText(QStringLiteral("abc"), 2, 1); }, "\t\tabc\r\n"},
        {"quoted", [](CNesterFileIO &f) { f.writeTextInQuotes(QStringLiteral("abc"), 0, 0); }, "\"abc\""},
        {"number", [](CNesterFileIO &f) { f.writeEntire(-5, 1); }, "-5 \r\n"},
        {"extremes", [](CNesterFileIO &f) { f.writeEntire(-32768, 0); f.writeEntire(32767, 2); },
         "-32768 32767 \r\n\r\n"},
        {"non-ASCII", [](CNesterFileIO &f) { f.writeText(QString::fromUtf8("\xc3\xa9t\xc3\xa9 \xe2\x82\xac"), 0, 0); },
         "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
        // Line feeds inside a text end their lines as ours do; a carriage return already
        // there is kept, as the text mode keeps it.
        {"line feeds in a text", [](CNesterFileIO &f) { f.writeText(QStringLiteral("a\nb\r\n\n"), 1, 1); },
         "\ta\r\nb\r\r\n\r\n\r\n"},
        {"quoted line feed", [](CNesterFileIO &f) { f.writeTextInQuotes(QStringLiteral("x\ny"), 0, 0); }, "\"x\r\ny\""},
        {"no counts", [](CNesterFileIO &f) { f.writeTABs(-3); f.writeCRs(0); f.writeText(QString(), -1, -1); }, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("request.txt"));
        // The old content is longer than any case, so a writer that did not empty the file first
        // would leave a tail behind.
        writeFile(QStringLiteral("request.txt"), "an earlier request, longer than any case");
        {
            // The writer lives only in this block: its end closes the file before the bytes are
            // read back.
            CNesterFileIO file(path);
            ASSERT_TRUE(file.isOpen());
            c.write(file);
        }
        // Compared as raw bytes, since reading in text mode would hide the difference between \n
        // and \r\n.
        EXPECT_EQ(readFile(path), c.bytes);
    }
}

TEST_F(NesterFileIOTest, AClosedWriterRefusesToWrite)
{
    const QString path = dir.filePath(QStringLiteral("request.txt"));
    CNesterFileIO file(path);
    file.writeText(QStringLiteral("kept"), 0, 0);
    file.close();
    // Closing twice is allowed and changes nothing.
    file.close();
    try {
        file.writeText(QStringLiteral("more"), 0, 0);
        FAIL() << "written after close";
    } catch (const CFileRNException &e) {
        // The path is still known after the close and is named in the message.
        EXPECT_EQ(e.message(), QStringLiteral("Cannot write in closed ") + path);
    }
    // The refused text left no trace, and what was written before the close is intact.
    EXPECT_EQ(readFile(path), QByteArray("kept"));

    // A writer made without a path refuses in the same way as a closed one.
    CNesterFileIO withoutFile;
    EXPECT_THROW(withoutFile.writeCRs(1), CFileRNException);
    // A folder cannot be opened for writing.
    CNesterFileIO unopened(dir.path());
    // A failed open is not thrown by the constructor: callers ask isOpen, or meet the exception at
    // their first write.
    EXPECT_FALSE(unopened.isOpen());
    EXPECT_THROW(unopened.writeEntire(1, 0), CFileRNException);
}

TEST_F(NesterFileIOTest, AFullDiskIsReported)
{
    // This device exists on Linux but not on every system; it opens normally and fails each write
    // as a full disk would.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    CNesterFileIO file(QStringLiteral("/dev/full"));
    ASSERT_TRUE(file.isOpen());
    try {
        // The error has to come from the write itself. Four or five bytes would fit in a buffer,
        // so a writer that left them there would report nothing yet.
        file.writeText(QStringLiteral("abc"), 0, 1);
        FAIL() << "the write was not refused";
    } catch (const CFileRNException &e) {
        // Only the beginning is compared, which leaves room for further text after the path.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot write in /dev/full"))) << qPrintable(e.message());
    }
}

} // namespace
