#ifndef LUMSYSTEM_ARDELGLOBAL_H
#define LUMSYSTEM_ARDELGLOBAL_H

#include <QtCore/qglobal.h>

// Everything the marker library hands to the host or to plug-ins stays visible, whoever
// compiles the header: type information must be one object across libraries, or a run-time
// cast of a plug-in's factory fails.
#define ARDEL_EXPORT Q_DECL_EXPORT

#endif
