#ifndef LUMSYSTEM_ENGINEFOLDER_P_H
#define LUMSYSTEM_ENGINEFOLDER_P_H

#include <QString>

namespace LumSystem {

// The absolute path of the engine folder in the host's data folder, made when missing. Empty,
// after the user was told, when it cannot be made: a directory of the empty path would be the
// current folder, which no caller may write into by mistake.
QString engineConfigFolderPath();

} // namespace LumSystem

#endif
