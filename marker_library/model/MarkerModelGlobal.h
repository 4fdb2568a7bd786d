#ifndef LUMSYSTEM_MARKERMODELGLOBAL_H
#define LUMSYSTEM_MARKERMODELGLOBAL_H

#include <QtCore/qglobal.h>

// The model is linked statically into the marker library, which hands every class of it to the
// host marker program; the classes stay visible even when their user hides its own symbols.
#define LUMSYSTEM_MODEL_EXPORT Q_DECL_EXPORT

#endif
