// The engine registry: "engine.xml" in the host's data folder and the plug-ins that name
// themselves in the host's plug-in folder.

#include "marker_test_support.h"

#include "core_stub/LumApplication.h"
#include "engine/EngineModuleLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace LumSystem;

namespace {

// Checks how the process-wide engine registry builds its table from two sources, the entries of
// data/engine/engine.xml and the plug-ins below the plugins folder, and how it writes additions
// back. Each test lays out files in a temporary folder, queries or extends the registry, and
// compares names, paths, the bytes of engine.xml and the logged lines. clear() makes the next
// query read the sources again, so a check after it shows what really reached the file. SetUp
// therefore redirects the host's folders first and clears the registry last.
class EngineRegistryTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        LumApplication::instance().reset();
        LumApplication::instance().setApplicationShortName(QStringLiteral("LumCAD"));
        LumApplication::instance().setAppDataLocation(dir.filePath(QStringLiteral("data")));
        LumApplication::instance().setPluginsDir(dir.filePath(QStringLiteral("plugins")));
        // Only the data folder is made. The engine folder below it stays absent, which the tests
        // of its creation rely on.
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("data")));
        LumLogger::defaultLogger().clear();
        registry().clear();
    }

    void TearDown() override
    {
        // The table holds paths into this test's temporary folder, and the registry outlives the
        // test.
        registry().clear();
        LumApplication::instance().reset();
    }

    static EngineModuleLoader &registry() { return EngineModuleLoader::instance(); }

    QString engineFolder() const { return dir.filePath(QStringLiteral("data/engine")); }
    QString engineFile() const { return engineFolder() + QStringLiteral("/engine.xml"); }

    // A file that stands for an engine library the registry lists but never loads.
    QString library(const QString &name)
    {
        const QString relative = QStringLiteral("libs/") + name;
        // The name may carry a subfolder: other/LumTivora.so needs libs/other to exist before the
        // file can be written.
        EXPECT_TRUE(QDir(dir.path()).mkpath(QFileInfo(relative).path()));
        return writeFile(relative, "library\n");
    }

    // Copies the factory plug-in, which calls itself Plugin Engine whatever file name it is given
    // here. The returned path is the one the registry should report for it.
    QString installPlugin(const QString &subfolder, const QString &name)
    {
        EXPECT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("plugins/") + subfolder));
        const QString path = dir.filePath(QStringLiteral("plugins/%1/%2").arg(subfolder, name));
        EXPECT_TRUE(QFile::copy(QStringLiteral(TEST_PLUGIN_DIR "/lum_factory_plugin.so"), path));
        return path;
    }

    // An engine.xml listing the (name, path) pairs.
    void writeEngineFile(const QList<QPair<QString, QString>> &engines, const QByteArray &docType = "lumengine")
    {
        // Names and paths go in without XML escaping, so callers must keep to text without & or <.
        // docType changes only the DOCTYPE line; the root element stays lumengine, so a foreign
        // file differs by its document type alone.
        QByteArray xml = "<?xml version='1.0' encoding='UTF-8'?>\n<!DOCTYPE " + docType
                         + ">\n<lumengine xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n <Engines>\n";
        for (const auto &engine : engines)
            xml += "  <Engine><NAME>" + engine.first.toUtf8() + "</NAME><XLINK:HREF>" + engine.second.toUtf8()
                   + "</XLINK:HREF></Engine>\n";
        xml += " </Engines>\n</lumengine>\n";
        EXPECT_TRUE(QDir().mkpath(engineFolder()));
        QFile file(engineFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(xml);
    }

    static QStringList loggedTexts()
    {
        QStringList texts;
        for (const LumLogger::Line &line : LumLogger::defaultLogger().lines()) {
            // Checked for every line fetched, so a test that compares the texts has checked their
            // level as well.
            EXPECT_EQ(line.level, 2);
            texts << line.text;
        }
        return texts;
    }
};

TEST_F(EngineRegistryTest, ReadingCreatesNothingAndAddEngineCreatesTheFolderAndFile)
{
    EXPECT_TRUE(registry().availableEngine().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(engineFolder()));

    const QString path = library(QStringLiteral("LumTivora.so"));
    // With an empty name the engine is named after its file: LumTivora.so gives LumTivora, which
    // is then turned into the display name Lum Tivora.
    registry().addEngine(QString(), path);
    EXPECT_EQ(registry().availableEngine(), QStringList{QStringLiteral("Lum Tivora")});
    const QByteArray written = readFile(engineFile());
    EXPECT_TRUE(written.startsWith("<?xml version='1.0' encoding='UTF-8'?>\n<!DOCTYPE lumengine>\n"))
        << written.constData();
    // The empty Engine element belongs to the default document and stays in front of the first
    // real entry.
    EXPECT_TRUE(written.contains("\n   <Engines>\n      <Engine/>\n      <Engine>\n         <NAME>Lum Tivora</NAME>\n"
                                 "         <XLINK:HREF>"
                                 + path.toUtf8() + "</XLINK:HREF>\n"))
        << written.constData();

    // The same display name again replaces the entry.
    const QString other = library(QStringLiteral("other/LumTivora.so"));
    // LumTivora maps to the display name already registered, so the entry is replaced and the name
    // still occurs once.
    registry().addEngine(QStringLiteral("LumTivora"), other);
    const QByteArray rewritten = readFile(engineFile());
    EXPECT_EQ(rewritten.count("<NAME>Lum Tivora</NAME>"), 1);
    EXPECT_TRUE(rewritten.contains(other.toUtf8()));
    EXPECT_EQ(registry().getEnginePath(QStringLiteral("Lum Tivora")), other);
    // Without this the path could come from the table in memory; now it has to come from the
    // rewritten file.
    registry().clear();
    EXPECT_EQ(registry().getEnginePath(QStringLiteral("Lum Tivora")), other);
}

TEST_F(EngineRegistryTest, AMissingFileInTheEngineFolderIsReplacedByTheDefault)
{
    // Unlike in the test before, the folder exists here, and that alone makes a mere query write
    // the default file. Its blank Engine entry must not show up as an engine.
    ASSERT_TRUE(QDir().mkpath(engineFolder()));
    EXPECT_TRUE(registry().availableEngine().isEmpty());
    EXPECT_EQ(readFile(engineFile()), QByteArray("<?xml version='1.0' encoding='UTF-8'?>\n"
                                                 "<!DOCTYPE lumengine>\n"
                                                 "<lumengine xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n"
                                                 "   <Engines>\n"
                                                 "      <Engine/>\n"
                                                 "   </Engines>\n"
                                                 "</lumengine>\n"));
}

TEST_F(EngineRegistryTest, TheHostsOwnEnginesGetTheirDisplayNames)
{
    const QList<QPair<QString, QString>> cases = {
        {QStringLiteral("LumTivora"), QStringLiteral("Lum Tivora")},
        {QStringLiteral("Drovel"), QStringLiteral("Drovel")},
        {QStringLiteral("KODRAN"), QStringLiteral("Nester")},
        {QStringLiteral("LumEstimate"), QStringLiteral("Lum Estimate")},
        {QStringLiteral("LumOnlineNesting"), QStringLiteral("Lum Online Nesting")},
        // Case-sensitive, and only whole names.
        {QStringLiteral("kodran"), QStringLiteral("kodran")},
        {QStringLiteral("LumTivora2"), QStringLiteral("LumTivora2")},
    };
    for (const auto &c : cases)
        registry().addEngine(c.first, library(c.first + QStringLiteral(".so")));
    QStringList expected;
    for (const auto &c : cases)
        expected << c.second;
    // QString sorts by code unit, so a space comes before letters and capitals before small
    // letters. With Lum Tivora moved to the front the list is Lum Tivora, Drovel, Lum Estimate,
    // Lum Online Nesting, LumTivora2, Nester, kodran.
    std::sort(expected.begin(), expected.end());
    expected.removeOne(QStringLiteral("Lum Tivora"));
    expected.prepend(QStringLiteral("Lum Tivora"));
    EXPECT_EQ(registry().availableEngine(), expected);
    // The second query reads the names back from the file, where they must have been stored so
    // that they come out unchanged.
    registry().clear();
    EXPECT_EQ(registry().availableEngine(), expected);
}

TEST_F(EngineRegistryTest, LumTivoraComesFirstThenOrdinalOrder)
{
    writeEngineFile({{QStringLiteral("Zeta"), library(QStringLiteral("z.so"))},
                     {QStringLiteral("alpha"), library(QStringLiteral("a2.so"))},
                     {QStringLiteral("Lum Tivora"), library(QStringLiteral("t.so"))},
                     {QStringLiteral("Alpha"), library(QStringLiteral("a.so"))}});
    // Z (90) sorts before a (97), so Zeta stands between Alpha and alpha; a locale's collation
    // would put those two side by side.
    EXPECT_EQ(registry().availableEngine(), (QStringList{QStringLiteral("Lum Tivora"), QStringLiteral("Alpha"),
                                                         QStringLiteral("Zeta"), QStringLiteral("alpha")}));
}

TEST_F(EngineRegistryTest, ListedFilesMustExistAndPluginsNameThemselves)
{
    const QString gone = library(QStringLiteral("gone.so"));
    // One rule per entry: Gone has no file and is dropped, Plugin Engine gives way to the plug-in
    // of that name, the later Kept wins over the earlier, and Empty has no path and is dropped.
    writeEngineFile({{QStringLiteral("Gone"), gone},
                     {QStringLiteral("Plugin Engine"), library(QStringLiteral("elsewhere.so"))},
                     {QStringLiteral("Kept"), library(QStringLiteral("kept.so"))},
                     {QStringLiteral("Kept"), library(QStringLiteral("kept2.so"))},
                     {QStringLiteral("Empty"), QString()}});
    ASSERT_TRUE(QFile::remove(gone));
    const QString plugin = installPlugin(QStringLiteral("engine"), QStringLiteral("plugin.so"));
    // Not a library by its name: never loaded.
    writeFile(QStringLiteral("plugins/engine/readme.txt"), "text\n");
    EXPECT_EQ(registry().availableEngine(), (QStringList{QStringLiteral("Kept"), QStringLiteral("Plugin Engine")}));
    EXPECT_EQ(registry().getEnginePath(QStringLiteral("Plugin Engine")), plugin);
    EXPECT_EQ(registry().getEnginePath(QStringLiteral("Kept")), dir.filePath(QStringLiteral("libs/kept2.so")));
    // A plug-in in the engine subfolder counts as an engine only; optimizations have a subfolder
    // of their own.
    EXPECT_TRUE(registry().availableOptimization().isEmpty());
    EXPECT_TRUE(loggedTexts().isEmpty());
}

TEST_F(EngineRegistryTest, AnEmptyTableIsLookedUpAgainEachTime)
{
    EXPECT_TRUE(registry().availableEngine().isEmpty());
    // The file appears behind the registry's back and clear() is not called, so an empty result
    // must not be kept as a final answer.
    writeEngineFile({{QStringLiteral("Late"), library(QStringLiteral("late.so"))}});
    EXPECT_EQ(registry().availableEngine(), QStringList{QStringLiteral("Late")});
}

TEST_F(EngineRegistryTest, CreateEngineUsesThePluginsFactory)
{
    installPlugin(QStringLiteral("engine"), QStringLiteral("plugin.so"));
    installPlugin(QStringLiteral("optimization"), QStringLiteral("optimizer.so"));
    std::unique_ptr<Engine> engine(registry().createEngine(QStringLiteral("Plugin Engine")));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->avoirInfo().m_value1, 4242);
    // The factory has to serve repeated requests; each result is owned by the caller.
    std::unique_ptr<Engine> second(registry().createEngine(QStringLiteral("Plugin Engine")));
    EXPECT_NE(second, nullptr);
    std::unique_ptr<Engine> optimizer(registry().createOptimization(QStringLiteral("Plugin Engine")));
    EXPECT_NE(optimizer, nullptr);
    EXPECT_TRUE(loggedTexts().isEmpty());

    // An unknown name gives null and one logged line per call, in the order of the calls. Only the
    // engine message carries the name asked for.
    EXPECT_EQ(registry().createEngine(QStringLiteral("X")), nullptr);
    EXPECT_EQ(registry().createOptimization(QStringLiteral("X")), nullptr);
    EXPECT_EQ(loggedTexts(), (QStringList{QStringLiteral("No engine named X for automatic marker."),
                                          QStringLiteral("Have not find optimization.")}));
}

TEST_F(EngineRegistryTest, AnEngineWhoseFileWasRemovedHasNoPath)
{
    const QString path = library(QStringLiteral("engine.so"));
    registry().addEngine(QStringLiteral("Removed"), path);
    // The engine is registered while its file exists, so the empty path shows that the file is
    // checked again at the query and not just in addEngine.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(registry().getEnginePath(QStringLiteral("Removed")), QString());
    EXPECT_EQ(loggedTexts(), QStringList{QStringLiteral("No engine named Removed for automatic marker.")});
}

// Another document type is ignored and left as it is; a file that is not well-formed gives what
// was read before the fault, and is left as it is too.
TEST_F(EngineRegistryTest, ForeignOrBrokenFilesAreReadAsFarAsTheyGoAndNeverRewritten)
{
    const QString a = library(QStringLiteral("a.so"));
    const QString b = library(QStringLiteral("b.so"));
    writeEngineFile({{QStringLiteral("A"), a}}, "other");
    const QByteArray foreign = readFile(engineFile());
    // The entry is complete and its file exists, so only the document type can be the reason that
    // nothing is listed.
    EXPECT_TRUE(registry().availableEngine().isEmpty());
    registry().addEngine(QStringLiteral("B"), b);
    EXPECT_EQ(readFile(engineFile()), foreign);

    registry().clear();
    // The stray < before the closing Engines tag ends the reading. A is complete by then and is
    // listed; B is read too but has no path, so it is not.
    const QByteArray broken = "<?xml version='1.0'?>\n<!DOCTYPE lumengine>\n<lumengine>\n <Engines>\n"
                              "  <Engine><NAME>A</NAME><XLINK:HREF>"
                              + a.toUtf8() + "</XLINK:HREF></Engine>\n  <Engine><NAME>B</NAME></Engine><</Engines>\n";
    QFile file(engineFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(broken);
    file.close();
    EXPECT_EQ(registry().availableEngine(), QStringList{QStringLiteral("A")});
    registry().addEngine(QStringLiteral("C"), b);
    EXPECT_EQ(readFile(engineFile()), broken);
}

// A relative path would load whatever library of that name the current folder holds.
TEST_F(EngineRegistryTest, OnlyAbsolutePathsToFilesAreRegistered)
{
    library(QStringLiteral("rel.so"));
    const QString previousFolder = QDir::currentPath();
    // With libs as the current folder rel.so does resolve to an existing file, so it is refused
    // for being relative and not for being missing.
    QDir::setCurrent(dir.filePath(QStringLiteral("libs")));
    // The second path is absolute but names a folder. Each of the two entries is logged once.
    writeEngineFile({{QStringLiteral("Relative"), QStringLiteral("rel.so")},
                     {QStringLiteral("Folder"), dir.filePath(QStringLiteral("libs"))}});
    EXPECT_TRUE(registry().availableEngine().isEmpty());
    EXPECT_EQ(loggedTexts().size(), 2);
    const QByteArray before = readFile(engineFile());
    // Drops the two lines logged while reading, so that the comparison below sees only what
    // addEngine reports.
    LumLogger::defaultLogger().clear();
    registry().addEngine(QStringLiteral("Relative"), QStringLiteral("rel.so"));
    EXPECT_EQ(readFile(engineFile()), before);
    QDir::setCurrent(previousFolder);
    EXPECT_EQ(loggedTexts(), QStringList{QStringLiteral(
                                 "Engine Relative not registered: rel.so is not an absolute path to a file.")});
}

TEST_F(EngineRegistryTest, AnEngineFolderThatCannotBeMadeIsReportedAndNothingIsWritten)
{
    // The data location is a regular file here, so no engine folder can be created below it.
    LumApplication::instance().setAppDataLocation(writeFile(QStringLiteral("data-file"), "x"));
    const QString previousFolder = QDir::currentPath();
    // The location falls back to the current folder, so a file written by mistake would land in
    // the temporary folder, where the check below looks for it.
    QDir::setCurrent(dir.path());
    registry().addEngine(QStringLiteral("A"), library(QStringLiteral("a.so")));
    EXPECT_EQ(EngineModuleLoader::engineConfigLocation().path(), QStringLiteral("."));
    QDir::setCurrent(previousFolder);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("engine.xml"))));
    const QList<LumMessage> shown = LumApplication::instance().shownMessages();
    // The count covers both the addEngine call and the direct query for the location.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.at(0).kind, LumMessageKind::Critical);
    EXPECT_EQ(shown.at(0).title, QStringLiteral("Error"));
    EXPECT_EQ(shown.at(0).text, QStringLiteral("Cannot create directory for automatic marker engine."));
}

// The registry is replaced as a whole: a write cut short (here by a file-size limit, in a child
// process) keeps the previous file and leaves no temporary file behind.
TEST_F(EngineRegistryTest, AWriteCutShortKeepsThePreviousRegistry)
{
    QList<QPair<QString, QString>> many;
    const QString path = library(QStringLiteral("engine.so"));
    for (int i = 0; i < 50; ++i)
        many.append({QStringLiteral("Engine %1").arg(i), path});
    writeEngineFile(many);
    const QByteArray previous = readFile(engineFile());
    // The old content would fit, but one more entry needs more than 10 further bytes, as its name
    // alone has 15 characters. The write therefore starts and fails before its end.
    const rlim_t limit = previous.size() + 10;
    // Empties the stdio buffers so that the child does not inherit pending output and print it a
    // second time.
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Going over the limit raises SIGXFSZ, which ends the process by default. When it is
        // ignored, the write fails with an error that the registry can handle.
        signal(SIGXFSZ, SIG_IGN);
        // The hard limit is lowered too and an ordinary process cannot raise it again, which is
        // why this runs in a child.
        const rlimit fileSize{limit, limit};
        int code = 0;
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            code = 2;
        registry().addEngine(QStringLiteral("One more engine"), path);
        // The table in memory must not list an engine whose entry never reached the file.
        if (registry().availableEngine().contains(QStringLiteral("One more engine")))
            code = 3;
        // Leaves without running destructors or exit handlers, so the child cannot remove the
        // temporary folder that the parent still checks.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case there would be no exit code to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit set, 3: registered though not written";
    EXPECT_TRUE(readFile(engineFile()) == previous);
    // Hidden files are included so that a left-over temporary file with a leading dot would show
    // up as well.
    EXPECT_EQ(QDir(engineFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("engine.xml")});
}

} // namespace
