#ifndef LUMSYSTEM_ENGINEMODULELOADER_H
#define LUMSYSTEM_ENGINEMODULELOADER_H

#include "ArdelGlobal.h"
#include "Engine.h"

#include "core_stub/QListEx.h"

#include <QDir>
#include <QMap>
#include <QObject>
#include <QString>

namespace LumSystem {

// The registry of the host's engines: those listed in "engine.xml" in the engine folder of the
// host's data folder, and the plug-ins in the "engine" and "optimization" folders of the host's
// plug-in folder, which name themselves. One per process, used on the host's main thread.
class ARDEL_EXPORT EngineModuleLoader : public QObject
{
    Q_OBJECT

public:
    static const QString s_Lum_tivora_name;
    static const QString s_Lum_Estimate_name;
    static const QString s_drovel_name;
    static const QString s_nester_name;
    static const QString s_lum_online_nester_name;

    static EngineModuleLoader &instance();

    // The "engine" folder of the host's data folder, made when missing. When it cannot be made,
    // the user is told and the result is a directory of the empty path.
    static QDir engineConfigLocation();

    // Engine names in ordinal order, "Lum Tivora" first when registered.
    QListEx<QString> availableEngine();
    QListEx<QString> availableOptimization();
    // A new engine of the named plug-in, owned by the caller; null (logged) when there is none.
    Engine *createEngine(const QString &name);
    Engine *createOptimization(const QString &name);
    // The library of the named engine when its file exists, else empty (logged).
    QString getEnginePath(const QString &name);
    // Registers the library at path (an absolute path to a file) under name, or under the
    // file's base name when name is empty, in "engine.xml" and in the table.
    void addEngine(const QString &name, const QString &path);

    // Forgets both tables, so that the next lookup reads the sources again (tests). Factories
    // already acquired stay loaded.
    void clear();

private:
    struct ModuleEntry
    {
        QString path;
        EngineFactory *factory = nullptr;
    };
    using ModuleTable = QMap<QString, ModuleEntry>;

    EngineModuleLoader();
    ~EngineModuleLoader() override;

    void loadEngines();
    void loadOptimization();
    void readEngineFile();
    void scanPlugins(const QString &subfolder, ModuleTable &table);
    Engine *create(ModuleTable &table, const QString &name, const QString &missingText);

    ModuleTable m_engines;
    ModuleTable m_optimizations;
};

} // namespace LumSystem

#endif
