#ifndef QRV_ENGINEHOLDER_H
#define QRV_ENGINEHOLDER_H

#include <QString>

#include <memory>

#include "qrv_interface.h"

namespace QRV {

class EngineHolderPrivate;

// The process-wide binding of the nesting engine library. The engine is shipped beside the
// program under the program's own base name with the platform's library suffix
// (LumTivora.so next to LumTivora); the holder binds the first such library that reports the
// interface version this program was built for and initialises cleanly.
//
// Created on first use and never freed: the engine's threads may still call back into the
// program while the process ends.
class EngineHolder
{
public:
    static EngineHolder *instance();

    // Where bind() looks. Empty values (the default) mean the program's own folder and base
    // name, both taken from /proc/self/exe.
    void setSearchLocation(const QString &folder, const QString &baseName);
    QString searchFolder() const;
    QString searchBaseName() const;

    // Scans the search folder in directory order and binds the first library whose base name
    // (the name before its first dot) equals the search base name without regard to case,
    // that exports qrv_get_interface, reports QRV_INTERFACE_VERSION and whose init_engine
    // returns QRV_OK. A refused library is unloaded before the next is tried. The accepted
    // engine gets the callback words. True when an engine is bound; an engine that is already
    // bound stays as it is and is neither initialised nor given the words again.
    bool bind(const nesting_callbacks_t &callbacks);
    // De-initialises and unloads a bound engine; does nothing when none is bound.
    void release();

    bool isBound() const;
    // The bound engine's table, or null.
    const qrv_interface_t *engine() const;
    // Path of the bound library, or empty.
    QString libraryPath() const;

private:
    EngineHolder();
    ~EngineHolder();
    EngineHolder(const EngineHolder &) = delete;
    EngineHolder &operator=(const EngineHolder &) = delete;

    std::unique_ptr<EngineHolderPrivate> d;
};

} // namespace QRV

#endif
