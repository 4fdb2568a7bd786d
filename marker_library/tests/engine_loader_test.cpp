// Loading engine plug-in libraries: the entry named after the host, the factory test, and
// which libraries stay in the process.

#include "marker_test_support.h"

#include "core_stub/LumApplication.h"
#include "engine/Engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

using namespace LumSystem;

namespace {

// Whether the library file is mapped into this process.
bool isMapped(const QString &path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray canonical = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    const QByteArray all = maps.readAll();
    return !canonical.isEmpty() && all.contains(canonical + '\n');
}

class EngineLoaderTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        LumApplication::instance().reset();
        LumApplication::instance().setApplicationShortName(QStringLiteral("LumCAD"));
        LumLogger::defaultLogger().clear();
    }

    // A copy of a test plug-in under a name of its own: a library loaded and kept by another
    // test never counts as this one's.
    QString install(const char *plugin, const QString &name)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QFile::copy(QStringLiteral(TEST_PLUGIN_DIR "/") + QLatin1String(plugin), path));
        return path;
    }

    static QList<LumLogger::Line> logged() { return LumLogger::defaultLogger().lines(); }
};

TEST_F(EngineLoaderTest, AFactoryIsFoundUnderTheLowerCasedShortNameAndStaysLoaded)
{
    const QString path = install("lum_factory_plugin.so", QStringLiteral("factory.so"));
    EngineFactory *factory = EngineFactory::acquire(path);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->name(), QStringLiteral("Plugin Engine"));
    EXPECT_TRUE(isMapped(path));

    std::unique_ptr<Engine> engine(factory->create(QStringLiteral("abc")));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->avoirInfo().m_value1, 4242);
    EXPECT_EQ(engine->avoirInfo().m_value3, 3);
    const Engine::CPlacerInfo fresh;
    EXPECT_EQ(fresh.m_value1, 0);
    EXPECT_EQ(fresh.m_value2, 0.0);
    EXPECT_TRUE(fresh.m_items.isEmpty());
    EXPECT_FALSE(fresh.m_flag);
    EXPECT_TRUE(logged().isEmpty());
}

TEST_F(EngineLoaderTest, ReleaseKeepsTheLibraryAfterTheLoaderIsGone)
{
    const QString kept = install("lum_factory_plugin.so", QStringLiteral("kept.so"));
    const QString dropped = install("lum_factory_plugin.so", QStringLiteral("dropped.so"));
    {
        EnginePlugin::Loader loader(kept);
        ASSERT_NE(loader.load(), nullptr);
        loader.release();
        EnginePlugin::Loader other(dropped);
        ASSERT_NE(other.load(), nullptr);
        EXPECT_TRUE(isMapped(dropped));
    }
    EXPECT_TRUE(isMapped(kept));
    EXPECT_FALSE(isMapped(dropped));
}

// Libraries that yield no factory are unloaded again, and only a library that does not load is
// logged.
TEST_F(EngineLoaderTest, LibrariesWithoutAFactoryAreUnloaded)
{
    struct Case
    {
        const char *plugin;
        const char *shortName;
        bool hasObject;
    };
    const Case cases[] = {
        {"lum_plain_plugin.so", "LumCAD", true},
        {"lum_no_entry_plugin.so", "LumCAD", false},
        // The entry of another host.
        {"lum_factory_plugin.so", "Other", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plugin);
        LumApplication::instance().setApplicationShortName(QLatin1String(c.shortName));
        const QString path = install(c.plugin, QStringLiteral("case%1.so").arg(n++));
        {
            EnginePlugin::Loader loader(path);
            EXPECT_EQ(loader.load() != nullptr, c.hasObject);
            EXPECT_TRUE(isMapped(path));
        }
        EXPECT_FALSE(isMapped(path));
        EXPECT_EQ(EngineFactory::acquire(path), nullptr);
        EXPECT_FALSE(isMapped(path));
    }
    EXPECT_TRUE(logged().isEmpty());
}

// A file that is no library, a missing one, and a relative path (which would be looked up in
// the current folder) are each logged at level 2.
TEST_F(EngineLoaderTest, ALibraryThatDoesNotLoadIsLogged)
{
    const QString junk = writeFile(QStringLiteral("junk.so"), "not a library\n");
    const QString paths[] = {junk, dir.filePath(QStringLiteral("missing.so")), QStringLiteral("factory.so")};
    const QString previousFolder = QDir::currentPath();
    QDir::setCurrent(dir.path());
    install("lum_factory_plugin.so", QStringLiteral("factory.so"));
    for (const QString &path : paths) {
        SCOPED_TRACE(qPrintable(path));
        LumLogger::defaultLogger().clear();
        EnginePlugin::Loader loader(path);
        EXPECT_EQ(loader.load(), nullptr);
        ASSERT_EQ(logged().size(), 1);
        EXPECT_EQ(logged().at(0).level, 2);
        EXPECT_EQ(logged().at(0).text, QStringLiteral("Cannot load module ") + path);
    }
    EXPECT_FALSE(isMapped(dir.filePath(QStringLiteral("factory.so"))));
    QDir::setCurrent(previousFolder);
}

} // namespace
