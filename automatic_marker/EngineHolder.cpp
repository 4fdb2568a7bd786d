/*
 * Finds the engine's shared library on disk, loads it and hands out its function table. The search
 * location comes from the values set earlier, or from the running executable when those are empty.
 * Binding walks the folder's files, filters them by suffix and name, loads a candidate and lets
 * the private part check its version and initialise it; a refusal moves on to the next file. The
 * table and the bound flag are set only after that succeeds, and release undoes the steps in
 * reverse, so the table is usable only between the two.
 */
#include "EngineHolder.h"
#include "TivoraLog.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace QRV {

class EngineHolderPrivate
{
public:
    // The library that supplied the table must still be loaded, since this calls into it; a true
    // result means init_engine has already run.
    bool accept(const qrv_interface_t *table) const;

    bool bound = false;
    const qrv_interface_t *table = nullptr;
    QLibrary library;
    QString folder;
    QString baseName;
};

namespace {

QFileInfo programFile()
{
    // The link resolves to the executable's real path, so folder and base name are right whatever
    // the working directory or the way the program was started.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
}

} // namespace

EngineHolder *EngineHolder::instance()
{
    // Deliberately leaked (see the class comment).
    static EngineHolder *holder = new EngineHolder();
    return holder;
}

EngineHolder::EngineHolder() : d(new EngineHolderPrivate) {}

EngineHolder::~EngineHolder() = default;

void EngineHolder::setSearchLocation(const QString &folder, const QString &baseName)
{
    d->folder = folder;
    d->baseName = baseName;
}

QString EngineHolder::searchFolder() const
{
    return d->folder.isEmpty() ? programFile().absolutePath() : d->folder;
}

QString EngineHolder::searchBaseName() const
{
    return d->baseName.isEmpty() ? programFile().baseName() : d->baseName;
}

bool EngineHolderPrivate::accept(const qrv_interface_t *candidate) const
{
    if (candidate == nullptr || candidate->get_interface_version == nullptr ||
        candidate->init_engine == nullptr)
        return false;
    int32_t version = 0;
    // The version is asked before init_engine, so an engine built for another interface is never
    // initialised.
    if (candidate->get_interface_version(&version) != QRV_OK)
        return false;
    if (version != QRV_INTERFACE_VERSION) {
        qCDebug(lcTivora) << "engine" << library.fileName() << "reports interface version" << version;
        return false;
    }
    const int32_t code = candidate->init_engine();
    if (code != QRV_OK) {
        qCDebug(lcTivora) << "engine" << library.fileName() << "failed to initialise:" << code;
        return false;
    }
    return true;
}

bool EngineHolder::bind(const nesting_callbacks_t &callbacks)
{
    if (d->bound)
        return true;
    const QString baseName = searchBaseName();
    if (baseName.isEmpty())
        return false;

    // A missing or unreadable folder gives an empty list, and bind() then returns false.
    const QFileInfoList files = QDir(searchFolder()).entryInfoList(QDir::Files, QDir::Unsorted);
    for (const QFileInfo &file : files) {
        const QString path = file.absoluteFilePath();
        // The program's own file has the same base name; the suffix test skips it, so LumTivora is
        // passed over and LumTivora.so is tried.
        if (!QLibrary::isLibrary(path) ||
            file.baseName().compare(baseName, Qt::CaseInsensitive) != 0)
            continue;

        d->library.setFileName(path);
        if (!d->library.load()) {
            qCDebug(lcTivora) << "engine candidate" << path << "does not load:" << d->library.errorString();
            continue;
        }
        auto getInterface =
            reinterpret_cast<qrv_get_interface_fn>(d->library.resolve("qrv_get_interface"));
        if (getInterface == nullptr) {
            qCDebug(lcTivora) << "engine candidate" << path << "has no qrv_get_interface";
            d->library.unload();
            continue;
        }
        const qrv_interface_t *table = getInterface();
        if (!d->accept(table)) {
            d->table = nullptr;
            d->library.unload();
            continue;
        }

        if (table->set_callbacks != nullptr)
            table->set_callbacks(callbacks.run_started, callbacks.first_phase_started,
                                 callbacks.partial_report, callbacks.first_phase_ended,
                                 callbacks.improvement_started, callbacks.improvement_ended,
                                 callbacks.best_update, callbacks.run_ended,
                                 callbacks.thread_ending);
        d->table = table;
        d->bound = true;
        return true;
    }
    return false;
}

void EngineHolder::release()
{
    if (!d->bound)
        return;
    // De-initialising comes first because the function lives in the library that is unloaded
    // below.
    if (d->table != nullptr && d->table->deinit_engine != nullptr)
        d->table->deinit_engine();
    d->table = nullptr;
    if (d->library.isLoaded())
        d->library.unload();
    d->bound = false;
}

bool EngineHolder::isBound() const
{
    return d->bound;
}

const qrv_interface_t *EngineHolder::engine() const
{
    return d->table;
}

QString EngineHolder::libraryPath() const
{
    // A refused candidate's path stays in the library object after unloading, so the bound flag
    // decides.
    return d->bound ? d->library.fileName() : QString();
}

} // namespace QRV
