// The import dump: its text format and the archive written at the end of an import.
#include <dirent.h>
#include <minizip/unzip.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine_import_fixture.h"

#include "debug_test_support.h"
#include "engine_context.h"
#include "import_dump.h"
#include "operations.h"

namespace {

// Helpers shared by the dump tests: one renders the current import state to a string, the other
// two find the dump files, so a test can compare the folder before and after an import.
class ImportDump : public EngineImportTest {
protected:
    static std::string dump_text()
    {
        // mkstemp replaces the X's in place, so this has to be a writable array. The descriptor is
        // closed at once because the writer opens the file again by its path.
        char path[] = "/tmp/import_dump_XXXXXX";
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        close(fd);
        clib_writer_t writer;
        memset(&writer, 0, sizeof(writer));
        EXPECT_TRUE(clib_writer_open(&writer, path));
        dump_import_text(engine_context.import_state, &writer);
        clib_writer_close(&writer);
        std::string text = read_text_file(path);
        unlink(path);
        return text;
    }
    static std::string debug_folder()
    {
        char exe[4096];
        // readlink adds no terminator, so one byte is held back for it. If it fails, the path is
        // empty, rfind gives npos, npos + 1 wraps to 0 and the folder becomes relative to the
        // working directory.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        exe[n > 0 ? n : 0] = '\0';
        std::string folder(exe);
        return folder.substr(0, folder.rfind('/') + 1) + "qrv_debug_info/";
    }
    static std::set<std::string> dump_files()
    {
        std::set<std::string> names;
        // A folder that does not exist yet counts as empty, so a snapshot can be taken before
        // anything was dumped.
        if (DIR *dir = opendir(debug_folder().c_str())) {
            while (dirent *entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name.rfind("qrv_dump_", 0) == 0)
                    names.insert(name);
            }
            closedir(dir);
        }
        return names;
    }
};

TEST_F(ImportDump, TextOfASmallImport)
{
    const int32_t square[] = {0, 0, 0, 100, 100, 100, 100, 0};
    int32_t id = -1;
    ASSERT_EQ(add_geometric_shape_int_points(square, 4, 0, &id), QRV_OK);
    const int32_t flags[3] = {1, 0, 1};
    ASSERT_EQ(begin_stencil_import(1), QRV_OK);
    ASSERT_EQ(begin_instance_import(1, 1.25f, 0.0f), QRV_OK);
    ASSERT_EQ(begin_instance_shape_import(1, flags, flags, -35.9, 0, 1), QRV_OK);
    // Fractions appear in the text as scaled integers: 12.34 becomes 123, 0.5 becomes 500, and
    // -2.7 is cut towards zero to -2.
    ASSERT_EQ(add_instance_shape_geometric_construction(0, 1, 2, 12.34, 0, 0, 0, 0, 5, 1.0005,
                                                        1.0, 0.5, -2.7, -1),
              QRV_OK);
    ASSERT_EQ(add_rotation_step_group(0, 7.5, 90.0, &id), QRV_OK);
    ASSERT_EQ(set_main_fabric(5000), QRV_OK);

    std::string text = dump_text();
    EXPECT_EQ(text.rfind("13\n74\n0\n1\n0\n4\n0 0\n0 100\n100 100\n100 0\n\n", 0), 0u) << text;
    // Each piece is searched for on its own, so a failure names the missing part; the order of the
    // pieces is not checked.
    const char *expected_pieces[] = {
        "1\n0 0 0\n1\n1 0\n12 0\n0\n1\n257 257\n0 0 0 0 0 0\n-359 0 1 1\n",
        "0 1 2 123 0 0 0 0 5 1000 1000 500 -2 0 0\n1\n-1\n",
        "\n10\n0 0 0\n0 0 1\n",
        "0 5\n75 900\n\n5000\n0\n0\n0 0\n0\n\n0\n",
        "200\n1000 200\n1000 200\n1000 1\n0\n0\n0\n0\n0\n0 0.000000 0.000000\n0 0 0\n",
    };
    for (const char *piece : expected_pieces)
        EXPECT_NE(text.find(piece), std::string::npos) << "missing:\n" << piece << "in:\n" << text;
}

TEST_F(ImportDump, EndImportPacksTheTextIntoOneEntryArchive)
{
    EXPECT_EQ(set_dump_dat_file(2), QRV_INVALID_ARGUMENT);
    ASSERT_EQ(set_dump_dat_file(1), QRV_OK);
    // The flag is set before begin_import on purpose, to show that starting an import does not
    // clear it.
    ASSERT_EQ(begin_import(), QRV_OK);
    EXPECT_EQ(engine_context.import_state->dump_flag, 1u) << "begin_import keeps the flag";
    const int32_t square[] = {0, 0, 0, 100, 100, 100, 100, 0};
    int32_t id = -1;
    ASSERT_EQ(add_geometric_shape_int_points(square, 4, 0, &id), QRV_OK);

    // The archive's name is not known beforehand, so it is found as the difference of two
    // snapshots; files from earlier runs drop out.
    std::set<std::string> before = dump_files();
    end_import();
    std::set<std::string> after = dump_files();
    std::set<std::string> added;
    for (const auto &name : after)
        if (!before.count(name))
            added.insert(name);
    ASSERT_EQ(added.size(), 1u) << "one archive, no text file left beside it";
    std::string archive = *added.begin();
    EXPECT_EQ(archive.substr(archive.size() - 4), ".dat");

    unzFile zip = unzOpen((debug_folder() + archive).c_str());
    ASSERT_NE(zip, nullptr);
    unz_global_info info;
    ASSERT_EQ(unzGetGlobalInfo(zip, &info), UNZ_OK);
    EXPECT_EQ(info.number_entry, 1u);
    ASSERT_EQ(unzGoToFirstFile(zip), UNZ_OK);
    char entry[512];
    unz_file_info entry_info;
    ASSERT_EQ(unzGetCurrentFileInfo(zip, &entry_info, entry, sizeof(entry), nullptr, 0, nullptr, 0),
              UNZ_OK);
    EXPECT_EQ(std::string(entry), archive + "x");
    ASSERT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    // At most 15 bytes are read into 16 zeroed ones, so the text stays terminated; the expected
    // start takes 14.
    char head[16] = {};
    ASSERT_GT(unzReadCurrentFile(zip, head, sizeof(head) - 1), 0);
    EXPECT_EQ(std::string(head).rfind("13\n74\n0\n1\n0\n4\n", 0), 0u);
    unzCloseCurrentFile(zip);
    unzClose(zip);
    // Removed by hand, as the archive lies beside the test binary and would otherwise pile up with
    // each run.
    unlink((debug_folder() + archive).c_str());
}

TEST_F(ImportDump, NoFileWithoutTheFlag)
{
    std::set<std::string> before = dump_files();
    end_import();
    EXPECT_EQ(dump_files(), before);
}

} // namespace
