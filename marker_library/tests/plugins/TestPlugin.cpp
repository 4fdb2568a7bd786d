// A plug-in library for the loader and registry tests. Built three times: with a factory
// (TEST_PLUGIN_FACTORY), with a plain plug-in object (TEST_PLUGIN_PLAIN), and without the entry.

#include "engine/Engine.h"

#if defined(TEST_PLUGIN_FACTORY) || defined(TEST_PLUGIN_PLAIN)

namespace {

#ifdef TEST_PLUGIN_FACTORY
// The engine's record carries a mark and the name it was made for, so that a test can tell it
// from any other engine.
class TestEngine : public LumSystem::Engine
{
public:
    explicit TestEngine(const QString &name)
    {
        m_placerInfo.m_value1 = 4242;
        m_placerInfo.m_value3 = static_cast<qint32>(name.size());
    }
    void engineOperation1() override {}
    void engineOperation2() override {}
    void engineOperation3() override {}
    void engineOperation4() override {}
};

class TestFactory : public LumSystem::EngineFactory
{
public:
    QString name() const override { return QStringLiteral("Plugin Engine"); }
    LumSystem::Engine *create(const QString &name) override { return new TestEngine(name); }
};
using PluginObject = TestFactory;
#else
class PlainPlugin : public LumSystem::EnginePlugin
{
};
using PluginObject = PlainPlugin;
#endif

} // namespace

extern "C" __attribute__((visibility("default"))) LumSystem::EnginePlugin *lumcadplugin()
{
    // Lives as long as the library: a released library keeps it for the process.
    static PluginObject plugin;
    return &plugin;
}

#else

extern "C" __attribute__((visibility("default"))) int lum_plugin_without_entry()
{
    return 1;
}

#endif
