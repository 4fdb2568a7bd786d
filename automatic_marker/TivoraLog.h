#ifndef QRV_TIVORALOG_H
#define QRV_TIVORALOG_H

#include <QLoggingCategory>

namespace QRV {

// The program's tracing lines ("Begin tivoraer", the callbacks): a developer's, not a user's.
// Off unless QT_LOGGING_RULES turns them on ("lumtivora.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcTivora)

// Keeps the window system's notes about features a platform lacks (the offscreen platform
// answers every raise and size hint with one) off standard error, where a user reads the run's
// reasons; every other message goes on as before.
void installUserMessageFilter();

} // namespace QRV

#endif
