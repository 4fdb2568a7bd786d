// The support report: the archive read back by Python's zipfile and by unzip, the dialog and the
// boxes through the recorders, and a failed report that leaves an older one as it was.
#include "SupportReport.h"
#include "message_box.h"
#include "platform_paths.h"
#include "settings_locations.h"
#include "tray_test_env.h"
#include "update_server.h"
#include "zip_archive.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tray_test::TrayEnvironment;

// Keeps the system folder and the report inside the test environment. The archive is read back by
// separate programs, so a mistake shared by the project's own zip writer and reader cannot pass
// unnoticed.
class SupportReport : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        QDir().mkpath(QString::fromStdString(env.root + "system"));
        platform::SetSystemFolderForTests(env.root + "system");
        // Only the folder is created; the report itself does not exist until a test or the code
        // writes it.
        target = env.root + "out/report.zip";
        QDir().mkpath(QString::fromStdString(env.root + "out"));
    }
    void TearDown() override
    {
        // The override is not part of the fixture and would stay in force for the tests that
        // follow.
        platform::SetSystemFolderForTests("");
    }

    // Creates the parent folders first, since the settings paths lead through folders that a new
    // environment may not have.
    void put(const std::string &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
        TrayEnvironment::write(path, bytes);
    }
    // Python's reading of the archive: one line per entry, "name method size crc-ok".
    QStringList readBack(const std::string &archive)
    {
        // testzip() returns the first entry with a bad checksum, or None. The assert turns a bad
        // entry into a non-zero exit code, which is checked below.
        const QString script =
            QStringLiteral("import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "assert z.testzip() is None\n"
                           "for i in z.infolist():\n"
                           "    print(i.filename, i.compress_type, i.file_size)\n");
        QProcess python;
        python.start(tray_test::Python,
                     {QStringLiteral("-c"), script, QString::fromStdString(archive)});
        EXPECT_TRUE(python.waitForFinished(30000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return QString::fromUtf8(python.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // unzip's test of the archive: its exit status.
    int unzipTest(const std::string &archive)
    {
        // Returns 0 for a sound archive. A timeout or a crash gives -1, so neither can be taken
        // for success.
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"),
                    {QStringLiteral("-tq"), QString::fromStdString(archive)});
        if (!unzip.waitForFinished(30000)) {
            return -1;
        }
        return unzip.exitStatus() == QProcess::NormalExit ? unzip.exitCode() : -1;
    }
    QByteArray extract(const std::string &archive, const QString &name)
    {
        QProcess unzip;
        // The -p option sends only the entry's bytes to standard output, so the result can be
        // compared directly with what was stored.
        unzip.start(QStringLiteral("unzip"),
                    {QStringLiteral("-p"), QString::fromStdString(archive), name});
        unzip.waitForFinished(30000);
        return unzip.readAllStandardOutput();
    }
    // Looks for files named after the report with a further suffix, hidden ones included. The
    // finished report.zip does not match, because the pattern needs another dot.
    bool leftovers()
    {
        return !QDir(QString::fromStdString(env.root + "out"))
                    .entryList({QStringLiteral("report.zip.*")}, QDir::Files | QDir::Hidden)
                    .isEmpty();
    }

    TrayEnvironment env;
    std::string target;
};

TEST_F(SupportReport, SettingsFilesStoredUnderTheirPaths)
{
    const std::string common = GetCaleSetariComune();
    // The order matters, because entry i of the archive is compared with row i. The length 15
    // keeps the zero byte and the one after it, and the line break shows that nothing is converted
    // as text. 70000 bytes is more than a 16-bit size can hold.
    const std::vector<std::pair<std::string, QByteArray>> files = {
        {common + "PECutExportSettings.cfg", QByteArray("cut\r\nsettings\0\x01", 15)},
        // Found only in the system folder.
        {GetDirectorSistem() + "PltExportSettings.cfg", "plot"},
        {GetCaleSetariWCC() + GetNumeProdusWCC() + ".cfg", QByteArray(70000, 'w')}};
    for (const auto &file : files) {
        put(file.first, file.second);
    }
    // Makes sure all three files are found, including the one in the system folder, before the
    // report is judged.
    ASSERT_EQ(GetListaFisiereSetari().size(), 3u);

    platform::TSaveDialogRecorder dialog(target);
    platform::TMessageBoxRecorder boxes;
    TSupportReport::Send();
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].defaultSuffix, "zip");
    EXPECT_EQ(dialog.requests[0].filters,
              (std::vector<std::string>{"Report file (*.zip)", "All files (*.*)"}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Report file generated : '" + target + "'.");
    EXPECT_EQ(boxes.boxes[0].caption, "Done");
    EXPECT_EQ(boxes.boxes[0].flags, platform::MB_OK);

    const QStringList entries = readBack(target);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(unzipTest(target), 0);
    for (int i = 0; i < 3; ++i) {
        // Brand 13's empty company name gives "//" in the path, one level in the archive.
        const QString name = QString::fromStdString(platform::ZipEntryName(files[i].first));
        ASSERT_FALSE(name.isEmpty());
        const QStringList fields = entries[i].split(QLatin1Char(' '));
        // The names may hold blanks: method and size are the last two fields.
        EXPECT_EQ(fields.mid(0, fields.size() - 2).join(QLatin1Char(' ')), name);
        EXPECT_EQ(fields[fields.size() - 2], QStringLiteral("0")) << "stored";
        // A name without a leading slash unpacks below the current folder, and one ending in a
        // slash would mean a folder in a zip archive.
        EXPECT_FALSE(name.startsWith(QLatin1Char('/')));
        EXPECT_FALSE(name.endsWith(QLatin1Char('/')));
        EXPECT_EQ(extract(target, name), files[i].second);
    }
    EXPECT_FALSE(leftovers());
}

TEST_F(SupportReport, NoSettingsFileGivesAnEmptyArchive)
{
    // An empty list is no failure: the result is a valid archive without entries, and the box
    // still says "Done".
    ASSERT_TRUE(GetListaFisiereSetari().empty());
    platform::TSaveDialogRecorder dialog(target);
    platform::TMessageBoxRecorder boxes;
    TSupportReport::Send();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Done");
    EXPECT_TRUE(readBack(target).isEmpty());
}

TEST_F(SupportReport, CancelWritesAndShowsNothing)
{
    // Without a path the recorder answers as a cancelled dialog.
    platform::TSaveDialogRecorder dialog;
    platform::TMessageBoxRecorder boxes;
    TSupportReport::Send();
    EXPECT_EQ(dialog.requests.size(), 1u);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target)));
    EXPECT_FALSE(leftovers());
}

TEST_F(SupportReport, FailureKeepsTheEarlierReport)
{
    put(GetCaleSetariComune() + "CutExportSettings.cfg", "cut");
    // A folder where a settings file is listed cannot be read as one.
    const std::vector<std::string> withFolder = {GetCaleSetariComune() + "CutExportSettings.cfg",
                                                 env.root + "system"};
    // Stands where the new report would go. It may be replaced only once the new archive is
    // complete, and the unreadable entry comes after a good one, so the failure strikes a report
    // already begun.
    put(target, "the earlier report");
    std::string error;
    // Called directly, because Send builds its own list and could not be given the folder.
    EXPECT_FALSE(TSupportReport::Write(target, withFolder, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(TrayEnvironment::read(target), "the earlier report");
    EXPECT_FALSE(leftovers());

    // Through the action: the report's own folder is gone, so nothing can be written.
    platform::TSaveDialogRecorder dialog(env.root + "missing/report.zip");
    platform::TMessageBoxRecorder boxes;
    TSupportReport::Send();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // The user gets this general text; the detailed reason is available only through the error
    // argument of Write.
    EXPECT_EQ(boxes.boxes[0].text, "Report file could not be generated.");
    EXPECT_EQ(boxes.boxes[0].caption, "Error");

    // A folder at the chosen name stays a folder.
    QDir().mkpath(QString::fromStdString(env.root + "out/folder.zip"));
    // The list is empty, so no source file can fail and the folder at the target is the only
    // obstacle.
    EXPECT_FALSE(TSupportReport::Write(env.root + "out/folder.zip", {}));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(env.root + "out/folder.zip")).isDir());
}

TEST_F(SupportReport, ReadOnlyTargetIsRefused)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write a read-only file";
    }
    put(target, "protected");
    // The folder around the file stays writable, so the file system would allow a rename over it.
    // The refusal therefore depends on the target's own permissions being looked at.
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    platform::TSaveDialogRecorder dialog(target);
    platform::TMessageBoxRecorder boxes;
    TSupportReport::Send();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Error");
    EXPECT_EQ(TrayEnvironment::read(target), "protected");
    EXPECT_FALSE(leftovers());
}

// A link at the chosen name is replaced by the report; what it pointed at is left alone.
TEST_F(SupportReport, LinkAtTheTargetIsReplacedNotFollowed)
{
    // Lies outside the report's folder, so only following the link can reach it.
    const std::string victim = env.root + "victim";
    put(victim, "keep");
    ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
    platform::TSaveDialogRecorder dialog(target);
    platform::TMessageBoxRecorder boxes;
    TSupportReport::Send();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Done");
    // Opening the target for writing would follow the link and overwrite this file. It stays
    // intact only if the finished report takes over the name itself.
    EXPECT_EQ(TrayEnvironment::read(victim), "keep");
    // The name now belongs to the report, and the link is gone.
    EXPECT_FALSE(QFileInfo(QString::fromStdString(target)).isSymLink());
}

} // namespace
