/*
 * Exports the stub's classes where LUMCORE_LIBRARY is defined and imports them elsewhere.
 */
#ifndef LUMCORE_GLOBAL_H
#define LUMCORE_GLOBAL_H

#include <QtCore/qglobal.h>

#if defined(LUMCORE_LIBRARY)
#define LUMCORE_EXPORT Q_DECL_EXPORT
#else
#define LUMCORE_EXPORT Q_DECL_IMPORT
#endif

#endif
