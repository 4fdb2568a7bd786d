#ifndef LUMSYSTEM_ENGINE_H
#define LUMSYSTEM_ENGINE_H

#include "ArdelGlobal.h"

#include <QLibrary>
#include <QObject>
#include <QString>
#include <QVector>

class QWidget;

namespace LumSystem {

// The engines define its values; the library only passes it on.
enum OperationMode : int {};

// The base of every marker-making engine a plug-in creates. The engines give the abstract
// operations their meaning; the library never calls them.
class ARDEL_EXPORT Engine
{
public:
    // A record the engines fill; the library creates, copies and returns it.
    struct CPlacerInfo
    {
        struct Item
        {
            qint32 first = 0;
            qint32 second = 0;
        };

        qint32 m_value1 = 0;
        double m_value2 = 0.0;
        QVector<Item> m_items;
        bool m_flag = false;
        qint32 m_value3 = 0;
    };

    Engine();
    Engine(const Engine &other);
    Engine &operator=(const Engine &other);
    virtual ~Engine();

    // The slots after the destructor, in the order the plug-ins were built against.
    virtual void engineOperation1() = 0;
    virtual void setOptimization(OperationMode mode);
    virtual void engineOperation2() = 0;
    virtual void engineOperation3() = 0;
    virtual void engineOperation4() = 0;

    const CPlacerInfo &avoirInfo() const;

    // The host's main window (null while the host has none).
    static QWidget *mainWindow();

protected:
    CPlacerInfo m_placerInfo;
};

// What a plug-in library's entry function returns.
class ARDEL_EXPORT EnginePlugin : public QObject
{
public:
    EnginePlugin();
    ~EnginePlugin() override;

    class Loader;
};

// The plug-in object of an engine library: names the engine and creates engine objects.
class ARDEL_EXPORT EngineFactory : public EnginePlugin
{
public:
    EngineFactory();
    ~EngineFactory() override;

    virtual QString name() const = 0;
    // A new engine for the name; the caller owns it.
    virtual Engine *create(const QString &name) = 0;

    // Loads the library at path and returns its factory, keeping the library loaded for the
    // rest of the process; null (and the library unloaded again) when it yields no factory.
    static EngineFactory *acquire(const QString &path);
};

// One plug-in library. Unloaded again when the loader goes, unless released.
class ARDEL_EXPORT EnginePlugin::Loader : public QLibrary
{
public:
    explicit Loader(const QString &path);
    ~Loader();

    // Loads the library and calls its entry, the host's short name followed by "Plugin", all in
    // lower case. Null when the library does not load (logged) or has no entry. Only an
    // absolute path to a regular file is loaded: a relative one would be looked up in the
    // current folder and the system's library folders.
    EnginePlugin *load();
    // Keeps the library loaded after the loader is gone.
    void release();

private:
    Q_DISABLE_COPY(Loader)

    bool m_unload = true;
};

} // namespace LumSystem

#endif
