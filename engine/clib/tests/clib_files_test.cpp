/*
 * Exercises clib's file helpers against the real file system: stamped names, paths beside the host
 * program, the private temporary folder, the block writer, the one-entry archive and the line
 * reader. Tests built on PrivateTempTest put their files under tmpdir_, while the plain ones look
 * at the folder the test program runs from. Results are read back by other means than the helper
 * under test, such as std::filesystem, minizip's reading half or the plain file contents. Helpers
 * answer 1 for success and 0 for failure, but clib_zip_last_result is 0 after a success. Failure
 * cases also check what is left behind, for example an emptied path or an unchanged link target.
 */
#include "clib_files.h"
#include "clib_line_reader.h"
#include "debug_test_support.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Uses EXPECT instead of ASSERT because a gtest ASSERT returns without a value and so does not
// compile in a function that returns one.
std::string host_folder()
{
    char folder[OS_PATH_SIZE];
    EXPECT_EQ(os_host_program_folder(folder), 1);
    return folder;
}

TEST(ClibFiles, HostFolderIsTheTestProgramsFolder)
{
    std::string folder = host_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // The kernel's link to the running binary gives the path independently of the os_ layer.
    // Cutting after the last slash keeps that slash, so "/a/b/prog" becomes "/a/b/".
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(folder, exe.substr(0, exe.rfind('/') + 1));
}

TEST(ClibFiles, StampedNames)
{
    /* Every number without leading zeros. */
    const std::string n = "(0|[1-9][0-9]*)";
    // A four-digit year and five unpadded numbers, such as 2026_3_3_9_5_7. With the milliseconds
    // flag set, the table below expects one more number behind it.
    const std::string stamp = "[1-9][0-9]{3}_" + n + "_" + n + "_" + n + "_" + n + "_" + n;
    struct {
        const char *name;
        const char *extension;
        int milliseconds;
        std::string pattern;
    } cases[] = {
        {"log", nullptr, 0, "log_" + stamp},
        {"qrvicall", "log", 0, "qrvicall_" + stamp + "[.]log"},
        {"qrv_dump", "dat", 1, "qrv_dump_" + stamp + "_" + n + "[.]dat"},
        {nullptr, nullptr, 0, stamp},
        {nullptr, "com", 1, stamp + "_" + n + "[.]com"},
    };
    for (const auto &c : cases) {
        os_utc_time_t before;
        os_utc_now(&before);
        char buffer[OS_PATH_SIZE];
        ASSERT_EQ(clib_make_stamped_name(buffer, c.name, c.extension, c.milliseconds), 1);
        EXPECT_TRUE(full_match(buffer, c.pattern)) << buffer;
        // Without a name there must be no leading underscore either, so the year stands at the
        // very start.
        if (c.name == nullptr) {
            EXPECT_EQ(std::string(buffer).substr(0, 4), std::to_string(before.year));
        }
    }
    // 300 characters cannot fit the 260-byte path buffer, and the call has to fail instead of
    // returning a shortened name.
    std::string long_name(300, 'n');
    char buffer[OS_PATH_SIZE];
    EXPECT_EQ(clib_make_stamped_name(buffer, long_name.c_str(), "log", 0), 0);
}

TEST(ClibFiles, TimestampHasSeventeenDigitsOfUtc)
{
    os_utc_time_t t;
    os_utc_now(&t);
    char buffer[32];
    ASSERT_EQ(clib_format_timestamp(buffer), 1);
    EXPECT_TRUE(full_match(buffer, "[0-9]{17}")) << buffer;
    char day[16];
    // The first eight of the seventeen digits are the zero-padded date, for example 20260303,
    // unlike the unpadded numbers in stamped names.
    snprintf(day, sizeof(day), "%.4d%.2d%.2d", t.year, t.month, t.day);
    // Around midnight the day may have turned between the two readings.
    if (t.hour != 23 || t.minute != 59) {
        EXPECT_EQ(std::string(buffer, 8), day);
    }
}

TEST(ClibFiles, IniPathBesideTheHostProgram)
{
    std::string folder = host_folder();
    char path[OS_PATH_SIZE];
    ASSERT_EQ(clib_ini_path(path, "qrv"), 1);
    EXPECT_EQ(std::string(path), folder + "qrv.ini");

    /* The longest path that fits has 259 characters. */
    std::string base(OS_PATH_SIZE - 1 - folder.size() - 4, 'b');
    // Four characters go to ".ini" and one to the terminator. With a folder of 20 characters the
    // base has 260 - 1 - 20 - 4 = 235, and the path comes to 20 + 235 + 4 = 259.
    ASSERT_EQ(clib_ini_path(path, base.c_str()), 1);
    EXPECT_EQ(strlen(path), (size_t)OS_PATH_SIZE - 1);
    // One character more leaves no room for the terminator. The call must then fail and empty the
    // buffer, so that a caller who ignores the result does not open a cut path.
    base += 'b';
    EXPECT_EQ(clib_ini_path(path, base.c_str()), 0);
    EXPECT_STREQ(path, "");
}

TEST(ClibFiles, WritabilityProbe)
{
    char folder[OS_PATH_SIZE];
    ASSERT_EQ(os_host_program_folder(folder), 1);
    EXPECT_EQ(clib_dir_is_writable(folder), 1);
    // The probe must not leave a file of this name in the folder it tried.
    EXPECT_FALSE(std::filesystem::exists(std::string(folder) + "__clib_test_file__"));
    EXPECT_EQ(clib_dir_is_writable("/no/such/folder/"), 0);
}

TEST(ClibFiles, DumpFolderBesideAWritableHostProgram)
{
    char path[OS_PATH_SIZE];
    ASSERT_EQ(clib_dump_folder(path, "qrv_debug_info"), 1);
    EXPECT_EQ(std::string(path), host_folder() + "qrv_debug_info/");
    // The call creates the folder as well as naming it, and the returned path ends in a slash so
    // that a file name can be appended directly.
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

using ClibFilesFallback = PrivateTempTest;

TEST_F(ClibFilesFallback, DumpFolderFallsBackToThePrivateTemporaryFolder)
{
    char path[OS_PATH_SIZE];
    ASSERT_EQ(clib_dump_folder(path, "qrv_debug_info"), 1);
    EXPECT_EQ(std::string(path), debug_folder());
    EXPECT_TRUE(std::filesystem::is_directory(path));
    struct stat st;
    ASSERT_EQ(lstat(private_folder().c_str(), &st), 0);
    // st_mode also carries the file type, so it is masked down to the permission bits. 0700 gives
    // access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(ClibFilesFallback, PrivateFolderThatOthersCouldTouchIsRefused)
{
    std::string folder = private_folder();
    // The trailing slash has to go, because symlink and unlink below need the name of the entry
    // itself and not of a directory behind it.
    folder.pop_back();
    std::string elsewhere = tmpdir_ + "/elsewhere";
    // The link's target is a folder of our own with mode 0700, so owner and mode are in order and
    // the refusal below can only be due to the link.
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);

    /* A link planted where the folder belongs. */
    ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
    char path[OS_PATH_SIZE];
    EXPECT_EQ(clib_temp_folder(path), 0);
    EXPECT_EQ(clib_dump_folder(path, "qrv_debug_info"), 0);
    EXPECT_STREQ(path, "");
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/qrv_debug_info"));
    ASSERT_EQ(unlink(folder.c_str()), 0);

    /* A folder open to everybody. */
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The mode given to mkdir is narrowed by the umask, so chmod is needed to get exactly 0777.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(clib_temp_folder(path), 0);

    /* A folder of another user (only root can make one). */
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    // Control case: the same folder is accepted once its mode is 0700 again, which shows that the
    // mode alone caused the refusal before. The owner is then the one thing changed for the next
    // check.
    EXPECT_EQ(clib_temp_folder(path), 1);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(clib_temp_folder(path), 0);
    }
}

TEST_F(ClibFilesFallback, IniPathDoesNotFallBack)
{
    /* The INI file is read beside the host program even when that folder is read-only. */
    char path[OS_PATH_SIZE];
    ASSERT_EQ(clib_ini_path(path, "qrv"), 1);
    EXPECT_EQ(std::string(path), host_folder() + "qrv.ini");
}

// Gives the writer tests one output path and a way to see how much has reached the disk, which
// separates written text from text still pending in the writer.
class ClibWriter : public PrivateTempTest {
  protected:
    std::string path() const
    {
        return tmpdir_ + "/out.txt";
    }

    // A missing file gives -1, so a size of 0 proves that opening the writer has already created
    // the file.
    off_t file_size() const
    {
        struct stat st;
        return stat(path().c_str(), &st) == 0 ? st.st_size : -1;
    }
};

TEST_F(ClibWriter, WritesInBlocksOfAtMostFourMebibytesInOrder)
{
    const size_t mib = 1 << 20;
    std::string a(3 * mib, 'a');
    std::string b(2 * mib, 'b');
    std::string c(5 * mib, 'c');
    clib_writer_t w = {};
    ASSERT_EQ(clib_writer_open(&w, path().c_str()), 1);
    clib_writer_printf(&w, "%s=%d;", "head", 7);
    // "head=7;" is 7 bytes, so 7 bytes + 3 MiB are now pending, still below the block limit.
    clib_writer_puts(&w, a.c_str());
    EXPECT_EQ(file_size(), 0) << "below 4 MiB everything stays pending";
    clib_writer_puts(&w, b.c_str());
    // The stream may hold data in its own buffer, and stat sees only what has been handed to the
    // kernel. Without the flush the size could come out too small.
    fflush(w.file);
    EXPECT_EQ(file_size(), (off_t)(7 + a.size())) << "the pending block is written first";
    EXPECT_EQ(w.pending.len, (int32_t)b.size()) << "the overflowing text is kept, not dropped";
    // 2 MiB pending plus 5 MiB exceeds the block, so b is written first. c is larger than a whole
    // block by itself and goes straight to the file, which leaves nothing pending.
    clib_writer_puts(&w, c.c_str());
    fflush(w.file);
    EXPECT_EQ(file_size(), (off_t)(7 + a.size() + b.size() + c.size()));
    EXPECT_EQ(w.pending.len, 0);
    clib_writer_puts(&w, "tail");
    clib_writer_close(&w);
    EXPECT_EQ(w.file, nullptr);
    EXPECT_EQ(read_file(path()), "head=7;" + a + b + c + "tail");
}

TEST_F(ClibWriter, ExactlyFourMebibytesStaysPendingAndReopenCompletesTheFirstFile)
{
    std::string block((size_t)CLIB_WRITER_BLOCK, 'x');
    clib_writer_t w = {};
    ASSERT_EQ(clib_writer_open(&w, path().c_str()), 1);
    // The limit is inclusive: a block filled to the last byte is still held back, and only text
    // beyond it forces a write.
    clib_writer_puts(&w, block.c_str());
    EXPECT_EQ(w.pending.len, CLIB_WRITER_BLOCK);
    std::string second = tmpdir_ + "/second.txt";
    // Opening a writer that is still open has to finish the first file, including its pending
    // block, before it turns to the second.
    ASSERT_EQ(clib_writer_open(&w, second.c_str()), 1);
    EXPECT_EQ(read_file(path()), block);
    clib_writer_puts(&w, "2");
    clib_writer_close(&w);
    EXPECT_EQ(read_file(second), "2");

    // puts and close are still called after the failed open, so both have to cope with a writer
    // that has no file.
    clib_writer_t refused = {};
    EXPECT_EQ(clib_writer_open(&refused, (tmpdir_ + "/missing/x.txt").c_str()), 0);
    clib_writer_puts(&refused, "ignored");
    clib_writer_close(&refused);
}

TEST_F(ClibWriter, DoesNotWriteThroughALink)
{
    std::string target = tmpdir_ + "/target.txt";
    {
        // The inner scope closes the stream, so "keep" is on disk before the writer is tried.
        std::ofstream out(target);
        out << "keep";
    }
    ASSERT_EQ(symlink(target.c_str(), path().c_str()), 0);
    clib_writer_t w = {};
    EXPECT_EQ(clib_writer_open(&w, path().c_str()), 0);
    clib_writer_close(&w);
    EXPECT_EQ(read_file(target), "keep");
}

/* Lists the entries of an archive with their uncompressed contents. */
std::vector<std::pair<std::string, std::string>> zip_entries(const std::string &archive)
{
    std::vector<std::pair<std::string, std::string>> entries;
    unzFile zip = unzOpen64(archive.c_str());
    if (zip == nullptr) {
        // An unreadable archive gives an empty list, which the caller's check on the number of
        // entries turns into a failure.
        return entries;
    }
    // The loop ends at the end of the list and on an error alike, so callers must check how many
    // entries came back.
    for (int more = unzGoToFirstFile(zip); more == UNZ_OK; more = unzGoToNextFile(zip)) {
        char name[OS_PATH_SIZE];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            break;
        }
        std::string content(info.uncompressed_size, '\0');
        unzOpenCurrentFile(zip);
        int got = unzReadCurrentFile(zip, content.data(), (unsigned)content.size());
        unzCloseCurrentFile(zip);
        // The buffer was sized from the archive's own header. It is cut to the bytes really read,
        // and a negative error code becomes empty content, so a damaged entry cannot compare equal
        // to the source.
        content.resize(got > 0 ? (size_t)got : 0);
        entries.emplace_back(name, content);
        EXPECT_EQ(info.compression_method, (uLong)Z_DEFLATED);
    }
    unzClose(zip);
    return entries;
}

using ClibZip = PrivateTempTest;

TEST_F(ClibZip, OneDeflatedEntryNamedAfterTheSource)
{
    std::string source = tmpdir_ + "/qrv_dump_2026_3_3_9_5_7_12.datx";
    std::string content;
    // 20000 numbered lines make 208890 bytes: 6 fixed characters a line plus 88890 digits. Such
    // repetitive text deflates well, so the half-size check below holds only if the data was
    // really compressed.
    for (int i = 0; i < 20000; i++) {
        content += "line " + std::to_string(i) + "\n";
    }
    {
        std::ofstream out(source, std::ios::binary);
        out << content;
    }
    std::string archive = tmpdir_ + "/qrv_dump_2026_3_3_9_5_7_12.dat";
    // The entry name is passed apart from the source path, so the archive holds the bare file name
    // without the temporary folder.
    ASSERT_EQ(clib_zip_file(archive.c_str(), "qrv_dump_2026_3_3_9_5_7_12.datx", source.c_str()),
              1);
    EXPECT_EQ(clib_zip_last_result(), 0);
    auto entries = zip_entries(archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "qrv_dump_2026_3_3_9_5_7_12.datx");
    EXPECT_EQ(entries[0].second, content);
    EXPECT_LT(std::filesystem::file_size(archive), content.size() / 2);

    /* The external tool agrees when it is there. */
    if (system("command -v unzip >/dev/null 2>&1") == 0) {
        std::string listing = tmpdir_ + "/listing.txt";
        // unzip -Z1 prints just the entry names, one to a line, so comparing the whole listing
        // also rules out a second entry.
        ASSERT_EQ(system(("unzip -Z1 '" + archive + "' > '" + listing + "'").c_str()), 0);
        EXPECT_EQ(read_file(listing), "qrv_dump_2026_3_3_9_5_7_12.datx\n");
    }
}

TEST_F(ClibZip, FailureIsReported)
{
    std::string archive = tmpdir_ + "/a.zip";
    // Three failures follow: a source that does not exist, an archive folder that does not exist,
    // and an archive path that is a link.
    EXPECT_EQ(clib_zip_file(archive.c_str(), "x", (tmpdir_ + "/missing").c_str()), 0);
    EXPECT_NE(clib_zip_last_result(), 0);

    std::string source = tmpdir_ + "/s.txt";
    {
        std::ofstream out(source);
        out << "s";
    }
    EXPECT_EQ(clib_zip_file((tmpdir_ + "/no/such/a.zip").c_str(), "s.txt", source.c_str()), 0);
    EXPECT_NE(clib_zip_last_result(), 0);

    std::string target = tmpdir_ + "/target";
    {
        std::ofstream out(target);
        out << "keep";
    }
    std::string link = tmpdir_ + "/link.zip";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // The link must be refused before anything is written through it, so its target keeps its
    // content.
    EXPECT_EQ(clib_zip_file(link.c_str(), "s.txt", source.c_str()), 0);
    EXPECT_EQ(read_file(target), "keep");
}

using ClibLineReader = PrivateTempTest;

TEST_F(ClibLineReader, RewindAndMissingFile)
{
    std::string path = tmpdir_ + "/lines.txt";
    {
        std::ofstream out(path, std::ios::binary);
        // One line ending in CRLF, one empty line ending in LF and a last line without any line
        // end. They must come out as "a", "" and "b".
        out << "a\r\n\nb";
    }
    clib_line_reader_t reader;
    ASSERT_EQ(clib_line_reader_open(&reader, path.c_str()), 1);
    // The second pass reads the same lines again after a rewind from the end of the file.
    for (int pass = 0; pass < 2; pass++) {
        std::vector<std::string> lines;
        const char *text;
        int32_t length;
        while (reader.next(&reader, &text, &length)) {
            EXPECT_EQ((size_t)length, strlen(text));
            // The text is copied at once, so the test does not rely on it staying valid after the
            // following call.
            lines.emplace_back(text);
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b"}));
        ASSERT_EQ(reader.rewind(&reader), 1);
    }
    reader.close(&reader);
    EXPECT_EQ(reader.file, nullptr);
    EXPECT_EQ(reader.chunk, nullptr);

    // A failed open must leave the reader in a state where rewind and next answer 0 and close can
    // still be called.
    ASSERT_EQ(clib_line_reader_open(&reader, (tmpdir_ + "/missing").c_str()), 0);
    EXPECT_EQ(reader.file, nullptr);
    EXPECT_EQ(clib_line_reader_rewind(&reader), 0);
    const char *text;
    int32_t length;
    EXPECT_EQ(clib_line_reader_next(&reader, &text, &length), 0);
    clib_line_reader_close(&reader);
}

} // namespace
