// The console nester's control record: its bytes, its owner test and its lock, against the test
// nester in another process.

#include "marker_test_support.h"

#include "nester/nst_ctrl.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Puts the control file into the test's own folder by giving the control code a program path
// there, and runs the test nester as the second process that uses the file.
class ControlRecordTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // Only the folder of this path counts: the file name "cad" is replaced by nst_ctrl.tmp,
        // and no such program has to exist.
        nst_ctrl_set_program_path(QFile::encodeName(dir.filePath(QStringLiteral("cad"))).constData());
        controlPath = dir.filePath(QStringLiteral("nst_ctrl.tmp"));
    }

    // The program path is held for the whole process, so it is taken back before the folder goes.
    void TearDown() override { nst_ctrl_set_program_path(nullptr); }

    // Runs the test nester on a script to its end.
    void runStandin(const QByteArray &script)
    {
        const QString request = writeFile(QStringLiteral("job.txt"), script);
        QProcess nester;
        nester.start(QStringLiteral(CONSOLE_NESTER_STANDIN), {request, controlPath});
        // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
        ASSERT_TRUE(nester.waitForFinished(30000));
        EXPECT_EQ(nester.exitCode(), 0);
    }

    QString controlPath;
};

TEST(ControlFilePath, TheFileLiesInTheProgramsFolder)
{
    // Both separators end the folder part. A path with backslashes only keeps them, while one that
    // also has a slash gets a slash before the file name. A bare program name gives a file in the
    // root.
    const struct
    {
        const char *program;
        const char *path;
    } cases[] = {
        {"C:\\Apps\\Cad\\cad.exe", "C:\\Apps\\Cad\\nst_ctrl.tmp"},
        {"C:/Apps/Cad\\cad.exe", "C:/Apps/Cad/nst_ctrl.tmp"},
        {"/opt/cad/cad", "/opt/cad/nst_ctrl.tmp"},
        {"/cad", "/nst_ctrl.tmp"},
        {"cad", "/nst_ctrl.tmp"},
    };
    for (const auto &c : cases) {
        char out[256];
        ASSERT_EQ(nst_ctrl_build_path(c.program, out, sizeof out), 0) << c.program;
        EXPECT_STREQ(out, c.path) << c.program;
    }
    // The result needs 21 characters and a closing zero, so 8 bytes are too few: the call fails
    // and does not hand back a shortened path.
    char small[8];
    EXPECT_EQ(nst_ctrl_build_path("/opt/cad/cad", small, sizeof small), -1);
}

TEST_F(ControlRecordTest, ANewRecordHoldsTheOwnerAndTheStars)
{
    const char *path = nst_ctrl_create();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(QString::fromLocal8Bit(path), controlPath);
    const QByteArray bytes = readFile(controlPath);
    ASSERT_EQ(bytes.size(), NST_CTRL_RECORD_SIZE);
    // Everything but the owner, the stars and the sequence number must be zero, so the expected
    // record is built from zeros and those three are filled in.
    QByteArray expected(NST_CTRL_RECORD_SIZE, '\0');
    // The owner is stored with its lowest byte first, whatever the machine's own order: a process
    // id of 0x1234 gives the bytes 34 12 00 00.
    const uint32_t pid = static_cast<uint32_t>(getpid());
    for (int i = 0; i < 4; ++i)
        expected[i] = static_cast<char>((pid >> (8 * i)) & 0xff);
    expected.replace(NST_CTRL_STARS, 9, "*********");
    // The sequence number cannot be foreseen, so it is copied from the file and not checked here.
    expected.replace(NST_CTRL_SEQUENCE, 4, bytes.mid(NST_CTRL_SEQUENCE, 4));
    EXPECT_TRUE(bytes == expected);
    // The group and others must not read the file, nor others write it.
    EXPECT_EQ(QFile(controlPath).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());

    // Changed means different from the record this process last wrote or adopted, so its own new
    // record does not count.
    EXPECT_EQ(nst_ctrl_changed(path), 0);
    const std::string kept = path;
    runStandin("state 1\n");
    EXPECT_EQ(nst_ctrl_changed(kept.c_str()), 1);
    // Asking does not take the change as seen: the answer stays 1 until the record is adopted.
    EXPECT_EQ(nst_ctrl_changed(kept.c_str()), 1);
    nst_ctrl_record_t record;
    // Adopting reads the other process's record and makes it the one to compare with, so the next
    // question is answered 0.
    ASSERT_EQ(nst_ctrl_read_adopt(kept.c_str(), &record), 0);
    EXPECT_EQ(nst_ctrl_get_u32(&record, NST_CTRL_STATE), 1u);
    EXPECT_EQ(nst_ctrl_changed(kept.c_str()), 0);
    nst_ctrl_remove(strdup(kept.c_str()));
    EXPECT_FALSE(QFile::exists(controlPath));
}

TEST_F(ControlRecordTest, AShortFileFailsEveryRead)
{
    // One byte short of a record. Each call has to fail as a whole and not work with a partial
    // record.
    writeFile(QStringLiteral("nst_ctrl.tmp"), QByteArray(NST_CTRL_RECORD_SIZE - 1, '\1'));
    const QByteArray path = QFile::encodeName(controlPath);
    nst_ctrl_record_t record;
    EXPECT_EQ(nst_ctrl_read(path.constData(), &record), -1);
    EXPECT_EQ(nst_ctrl_read_adopt(path.constData(), &record), -1);
    EXPECT_EQ(nst_ctrl_changed(path.constData()), -1);
    EXPECT_EQ(nst_ctrl_request_stop(path.constData(), 1), -1);
    // The stop request failed without writing, so the file is neither completed nor altered.
    EXPECT_EQ(readFile(controlPath), QByteArray(NST_CTRL_RECORD_SIZE - 1, '\1'));
}

// A dead owner's file is taken over; a live one's is refused and left as it was.
TEST_F(ControlRecordTest, OnlyADeadOwnersFileIsTakenOver)
{
    fflush(nullptr);
    const pid_t dead = fork();
    ASSERT_NE(dead, -1);
    // The child leaves by _exit, so it does not run the test program's exit handlers.
    if (dead == 0)
        _exit(0);
    // Waiting also removes the child from the process table; until then its id would still count
    // as an existing process.
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const pid_t live = fork();
    ASSERT_NE(live, -1);
    if (live == 0) {
        // Keeps the child alive as a lock owner until it is killed at the end of the test.
        pause();
        _exit(0);
    }
    // Besides a dead and a living process, the owners 0 and 0xffffffff are tried: they name no
    // single process, so such a file counts as having no owner.
    const struct
    {
        uint32_t owner;
        bool taken;
    } cases[] = {{static_cast<uint32_t>(dead), true},
                 {static_cast<uint32_t>(live), false},
                 {0u, true},
                 {0xffffffffu, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.owner);
        nst_ctrl_record_t record;
        std::memset(&record, 0, sizeof record);
        nst_ctrl_set_u32(&record, NST_CTRL_OWNER, c.owner);
        // A mark to tell the outcomes apart: a take-over writes a fresh record with state 0, while
        // a refusal leaves the 77 in place.
        nst_ctrl_set_u32(&record, NST_CTRL_STATE, 77);
        const QByteArray before(reinterpret_cast<const char *>(record.bytes), NST_CTRL_RECORD_SIZE);
        writeFile(QStringLiteral("nst_ctrl.tmp"), before);
        const char *path = nst_ctrl_create();
        // A refusal is told by a null path.
        EXPECT_EQ(path != nullptr, c.taken);
        if (c.taken) {
            nst_ctrl_record_t now;
            ASSERT_EQ(nst_ctrl_read(path, &now), 0);
            EXPECT_EQ(nst_ctrl_get_u32(&now, NST_CTRL_OWNER), static_cast<uint32_t>(getpid()));
            EXPECT_EQ(nst_ctrl_get_u32(&now, NST_CTRL_STATE), 0u);
        } else
            EXPECT_TRUE(readFile(controlPath) == before);
    }
    // The living child waits in pause without end, so it has to be killed before waitpid can
    // return.
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
}

// The test nester writes 1,000 records whose every field is the record's number while this
// process reads: no read may see two records mixed.
TEST_F(ControlRecordTest, ReadsNeverSeeRecordsMixed)
{
    ASSERT_NE(nst_ctrl_create(), nullptr);
    // Kept to recognise the first record, which the nester has not written, and to work out the
    // last number.
    const uint32_t created = nst_ctrl_last_sequence();
    const QByteArray path = QFile::encodeName(controlPath);
    const QString request = writeFile(QStringLiteral("job.txt"), "burst 1000\n");
    QProcess nester;
    nester.start(QStringLiteral(CONSOLE_NESTER_STANDIN), {request, controlPath});
    ASSERT_TRUE(nester.waitForStarted());
    int reads = 0;
    // A wait of zero only asks whether the nester has ended, so the loop reads as often as it can
    // while the records are being written.
    while (!nester.waitForFinished(0)) {
        nst_ctrl_record_t record;
        // A read must also succeed while the nester is in the middle of a write, and not merely
        // avoid mixed data.
        ASSERT_EQ(nst_ctrl_read(path.constData(), &record), 0);
        const uint32_t number = nst_ctrl_get_u32(&record, NST_CTRL_SEQUENCE);
        // The first record holds the owner and the stars, so its fields differ and it is passed
        // over. In any later one each group of four bytes must equal the sequence number.
        for (size_t offset = 0; number != created && offset < NST_CTRL_RECORD_SIZE; offset += 4)
            ASSERT_EQ(nst_ctrl_get_u32(&record, offset), number) << "offset " << offset;
        ++reads;
    }
    EXPECT_EQ(nester.exitCode(), 0);
    nst_ctrl_record_t record;
    ASSERT_EQ(nst_ctrl_read(path.constData(), &record), 0);
    EXPECT_EQ(nst_ctrl_get_u32(&record, NST_CTRL_STATE), nst_ctrl_get_u32(&record, NST_CTRL_SEQUENCE));
    // Each record raises the number by one: if the first was 5, the last is 1005. A lost write
    // would leave it lower.
    EXPECT_EQ(nst_ctrl_get_u32(&record, NST_CTRL_SEQUENCE), created + 1000);
    // Without a single read during the burst, the loop would have shown nothing.
    EXPECT_GT(reads, 0);
}

} // namespace
