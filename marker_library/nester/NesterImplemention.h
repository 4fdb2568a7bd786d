#ifndef LUMSYSTEM_NESTERIMPLEMENTION_H
#define LUMSYSTEM_NESTERIMPLEMENTION_H

#include "engine/ArdelGlobal.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <istream>
#include <optional>

class QProcess;

namespace LumSystem {

// A failed nester job, as the host shows it to the user.
class ARDEL_EXPORT CNesterQueryException
{
public:
    CNesterQueryException(const QString &message, qint16 code);
    CNesterQueryException(const CNesterQueryException &other);
    CNesterQueryException &operator=(const CNesterQueryException &other);
    ~CNesterQueryException();

    // Shows the message in the host's warning box.
    void viewMessage() const;

    QString message() const { return m_message; }
    qint16 code() const { return m_code; }

private:
    QString m_message;
    qint16 m_code;
};

// A request file that cannot be written.
class ARDEL_EXPORT CFileRNException
{
public:
    explicit CFileRNException(const QString &message);
    CFileRNException(const CFileRNException &other);
    CFileRNException &operator=(const CFileRNException &other);
    ~CFileRNException();

    QString message() const { return m_message; }

private:
    QString m_message;
};

// One nester job as the host describes it.
class ARDEL_EXPORT CQueryInfo
{
public:
    CQueryInfo(const QString &sessionName, const QString &requestFileName, bool serverOption,
               const QString &serverArgument, double expectedDuration);
    CQueryInfo(const CQueryInfo &other);
    CQueryInfo &operator=(const CQueryInfo &other);
    ~CQueryInfo();

    QString sessionName() const { return m_sessionName; }
    // Relative to the working directory.
    QString requestFileName() const { return m_requestFileName; }
    bool serverOption() const { return m_serverOption; }
    QString serverArgument() const { return m_serverArgument; }
    // Seconds.
    double expectedDuration() const { return m_expectedDuration; }

private:
    QString m_sessionName;
    QString m_requestFileName;
    bool m_serverOption;
    QString m_serverArgument;
    double m_expectedDuration;
};

// The nester's time estimate: three values in the order the nester delivers them.
class ARDEL_EXPORT CEstimated
{
public:
    CEstimated();
    CEstimated(qint16 value1, qint16 value2, qint16 value3);
    CEstimated(const CEstimated &other);
    CEstimated &operator=(const CEstimated &other);

    qint16 value1() const { return m_value1; }
    qint16 value2() const { return m_value2; }
    qint16 value3() const { return m_value3; }

private:
    qint16 m_value1;
    qint16 m_value2;
    qint16 m_value3;
};

// The gate of a retry loop: the first trial at once, each further one after the delay, none
// beyond the maximum.
class ARDEL_EXPORT CSeveralTest
{
public:
    CSeveralTest();
    CSeveralTest(qint32 maxNumberOfTrials, qint32 delayMs);
    virtual ~CSeveralTest();

    bool isFurtherTest();

    qint32 maxNumberOfTrials() const { return m_maxTrials; }
    qint32 nextDelaysTesting() const { return m_delayMs; }
    qint32 allowTestingNb() const { return m_trials; }
    void reset() { m_trials = 0; }

private:
    qint32 m_maxTrials;
    qint32 m_delayMs;
    qint32 m_trials;
};

// The driver of an outside nester. The host sets the nester's location, initialises, takes a
// driver of the right kind and hands it jobs; every failure comes back as a
// CNesterQueryException. The configuration is process-wide, used on the host's main thread.
class ARDEL_EXPORT CNesterImplemention : public QObject
{
public:
    static QString s_nester_location;
    // Ends with "/".
    static QString s_nester_directory;
    static QString s_nesterexe_name;
    static QString s_nesterexe_full_name;
    static qint32 s_location_time;
    static bool s_location_nester_pref_backup;

    CNesterImplemention();
    ~CNesterImplemention() override;

    // Where the nester program lies (the console program, or the server's on its share).
    static void initialitionLocationNester(const QString &path);
    // Prepares the working directory, learns the server's name for it in server mode and draws
    // a new session name. Throws CNesterQueryException when the server cannot be asked.
    static void initialitionImplentation();
    // A new driver for the working directory's kind; the caller owns it.
    static CNesterImplemention *getNesterImplementation();
    // True when the working directory lies on a network path, where the server works.
    static bool isZevideViroduImplementation();

    static bool isInitialisation();
    static QString getWorkingDir();
    static QString getLocalDirNameOfWork();
    static QString getUniqueNameForSession();

    // Runs the job to its end: initializes, startNester, manageNester; the first exception
    // stops the job and reaches the caller.
    virtual void dealsQuery(const CQueryInfo &query);
    virtual CEstimated getEstimated() = 0;

protected:
    // The console nester's process, owned; null until one is started.
    QProcess *m_process = nullptr;

private:
    virtual void initializes(const CQueryInfo &query) = 0;
    virtual void startNester() = 0;
    virtual void manageNester() = 0;
    virtual void stopNester() = 0;

    static void setWorkingDir();
    static QString makeUniqueSessionName();

    static const QString s_defaut_session_name;
    static QString s_working_dir;
    static QString s_local_dir_name_of_work;
    static QString s_session_name;
    static bool s_initialised;
};

// Waits ms milliseconds while the host's events are processed.
ARDEL_EXPORT void waitProcessingEvents(int ms);

// One line of a nester file: up to a line end (consumed; a carriage return and line feed count
// as one) or the stream's end, cut after 501 characters, the rest staying in the stream. Each
// byte is one character.
ARDEL_EXPORT QString readTextLine(std::istream &in);

// The places where the drivers meet the machine, for tests and for hosts that know better.
class ARDEL_EXPORT CNesterEnvironment
{
public:
    // Waits pass `factor` times faster than the clock (tests running the real retry counts).
    static void setWaitTimeScale(double factor);
    // Told of every wait, with its milliseconds, before it starts.
    static void setWaitObserver(std::function<void(int ms)> observer);
    // Seconds since 1970; empty: the system clock.
    static void setSecondsClock(std::function<qint64()> clock);
    // Mixed into the session seed so that workstations starting in the same second draw apart;
    // empty: the process id and a hash of the host name.
    static void setSessionIdentity(std::optional<quint32> identity);
    // Whether a folder lies on a network file system; empty: asks the file system.
    static void setNetworkProbe(std::function<bool(const QString &path)> probe);
    // How old a lock folder of the nesting server's must be before a driver that finds it in
    // its way takes it over, in seconds by the file system's clock; 600 by default, well past
    // the longest time any driver holds one. Values below 1 give the default.
    static void setStaleLockAge(qint64 seconds);
    static qint64 staleLockAge();
    // The machine's id that lock records carry, so that workstations cloned from one image, which
    // share a host name, tell each other's holders apart; empty: the contents of /etc/machine-id.
    static void setMachineId(std::optional<QByteArray> id);
    static QByteArray machineId();
    // Told when a driver has found a lock folder stale and is about to move it out of the way
    // (moved false), and again once it has moved it, before it looks whether the folder it moved
    // is the one it found (moved true); empty: nobody is told.
    static void setLockTakeOverObserver(std::function<void(const QString &lockPath, bool moved)> observer);
    static void notifyLockTakeOver(const QString &lockPath, bool moved);
    // Back to the machine's own answers.
    static void reset();

    // Whether a path names a network folder: a leading "//" or "\\", or the probe's answer.
    static bool isNetworkPath(const QString &path);
};

} // namespace LumSystem

#endif
