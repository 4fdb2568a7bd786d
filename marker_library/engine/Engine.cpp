/*
 * Gives the engine base class its copying and defaults, and turns a plug-in library on disk into a
 * factory. acquire() has a temporary Loader load the library and call its entry function, then
 * checks the type of the returned object. The Loader unloads on destruction unless released, so
 * the library stays loaded only when a factory came out of it.
 */
#include "Engine.h"

#include "core_stub/LumApplication.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace LumSystem {

Engine::Engine() = default;

Engine::Engine(const Engine &other) : m_placerInfo(other.m_placerInfo) {}

Engine &Engine::operator=(const Engine &other)
{
    m_placerInfo = other.m_placerInfo;
    return *this;
}

Engine::~Engine() = default;

void Engine::setOptimization(OperationMode) {}

const Engine::CPlacerInfo &Engine::avoirInfo() const
{
    return m_placerInfo;
}

QWidget *Engine::mainWindow()
{
    return LumApplication::instance().mainWindow();
}

// Out of line, so that the type information of both classes lives in this library only.
EnginePlugin::EnginePlugin() = default;

EnginePlugin::~EnginePlugin() = default;

EngineFactory::EngineFactory() = default;

EngineFactory::~EngineFactory() = default;

EngineFactory *EngineFactory::acquire(const QString &path)
{
    EnginePlugin::Loader loader(path);
    auto *factory = dynamic_cast<EngineFactory *>(loader.load());
    // The factory's code lives in the library, so it must be released before the loader is
    // destroyed on return.
    if (factory)
        loader.release();
    return factory;
}

EnginePlugin::Loader::Loader(const QString &path) : QLibrary(path) {}

EnginePlugin::Loader::~Loader()
{
    // QLibrary's own destructor leaves a library loaded, so unloading has to be explicit.
    if (m_unload && isLoaded())
        unload();
}

EnginePlugin *EnginePlugin::Loader::load()
{
    const QFileInfo info(fileName());
    if (!info.isAbsolute() || !info.isFile() || !QLibrary::load()) {
        LumLogger::defaultLogger().write(
            2, QCoreApplication::translate("QCoreApplication", "Cannot load module") + QLatin1Char(' ')
                   + fileName());
        return nullptr;
    }
    // The short name "LumCAD" gives the entry "lumcadplugin".
    const QByteArray entryName =
        (LumApplication::instance().applicationShortName() + QLatin1String("Plugin")).toLower().toLocal8Bit();
    using Entry = EnginePlugin *(*)();
    auto entry = reinterpret_cast<Entry>(resolve(entryName.constData()));
    if (!entry)
        return nullptr;
    return entry();
}

void EnginePlugin::Loader::release()
{
    m_unload = false;
}

} // namespace LumSystem
