#ifndef LUMSYSTEM_ZEVIDEVIRODUIMPLEMENTION_H
#define LUMSYSTEM_ZEVIDEVIRODUIMPLEMENTION_H

#include "NesterImplemention.h"

#include <QByteArray>

namespace LumSystem {

// One lock folder: the folder's existence is the lock, taken by creating it (atomic) and
// given up by removing it. The holder leaves a record of itself in the folder (host, boot,
// process). A folder in the way is taken over when it is older than
// CNesterEnvironment::staleLockAge() by the file system's clock, or when its record names a
// process of this machine that is gone. A folder is removed only when it is the one judged
// stale, record and time as well as inode; take-overs of one lock run one at a time under a
// short-lived folder beside it (name + ".takeover"). Clock probes and folders moved aside that
// drivers which died or failed left beside the lock go once older than the stale age.
class ARDEL_EXPORT CSynchronizationFile
{
public:
    explicit CSynchronizationFile(const QString &path);
    virtual ~CSynchronizationFile();

    bool acquire(CSeveralTest gate);
    bool release(CSeveralTest gate);

    bool isHeld() const { return m_held; }
    QString path() const { return QString::fromLocal8Bit(m_path); }

private:
    Q_DISABLE_COPY(CSynchronizationFile)

    // One try to create the folder, with the record; errno tells why it failed.
    bool take();

    QByteArray m_path;
    // What this object wrote into the folder it holds; empty when that failed.
    QByteArray m_record;
    bool m_held = false;
};

// What the nesting server publishes in its status file.
struct ARDEL_EXPORT ServerStatus
{
    QString workingDir;
    QString text;
    qint32 heartbeat = 0;
    quint16 value = 0;
    // Line 1 was longer than a line is read: cut, it would name another folder.
    bool workingDirTooLong = false;
};

// The driver of the nesting server, reached through files in shared folders: the server's
// program folder holds its status file and the two lock folders, the working directory the
// job's exchange files.
class ARDEL_EXPORT CZevideViroduImplemention : public CNesterImplemention
{
public:
    CZevideViroduImplemention();
    ~CZevideViroduImplemention() override;

    // The server's estimate, read from its file, which is then deleted.
    CEstimated getEstimated() override;

private:
    void initializes(const CQueryInfo &query) override;
    void startNester() override;
    void manageNester() override;
    void stopNester() override;

    QString m_localEstimatePath;
    QString m_serverEstimatePath;
    QString m_serverRequestPath;
    QString m_localErrorPath;
    QString m_serverErrorPath;
    QString m_localStopPath;
    QString m_serverStopPath;
    QString m_localOkPath;
    QString m_serverOkPath;
    QString m_serverArgument;
    bool m_serverOption = false;
};

// The server's status file, read under its lock folder. Throws CNesterQueryException (code 1).
ARDEL_EXPORT ServerStatus readServerStatus();
// The working directory as the server names it. Throws CNesterQueryException.
ARDEL_EXPORT QString readServerWorkingDir();
// True when the server's heartbeat changes within the gate's trials.
ARDEL_EXPORT bool isServerAlive();

} // namespace LumSystem

#endif
