// The auto-marker program: started by the CAD's marker program with a job file, it runs one
// nesting of that job and writes the result file beside it; started with a "close_all:"
// message, it asks the running instances to stop instead.
//
// Exit status: 0 when the result file holds the best layout, 1 when the run never got the
// engine going, 2 when it ran but saved no result, 3 when running instances would not close,
// 255 when no job file was given; a close request that finds nothing running ends with 0.

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QTranslator>

#include <exception>
#include <memory>

#include "Dialogs/AutomaticMarkerDialog.h"
#include "EngineTexts.h"
#include "LumIPC.h"
#include "OstivaMarker.h"
#include "TivoraLog.h"
#include "WarningBox.h"

namespace QRV {

// The program's application object: it owns the two translators of the chosen language.
class LumApplication : public QApplication
{
    Q_OBJECT

public:
    LumApplication(int &argc, char **argv) : QApplication(argc, argv)
    {
        // The language key lives in an INI file under the organisation's folder.
        QSettings::setDefaultFormat(QSettings::IniFormat);
    }

    ~LumApplication() override
    {
        for (QTranslator *translator : {qtTranslator, programTranslator}) {
            if (translator != nullptr)
                removeTranslator(translator);
        }
        delete qtTranslator;
        delete programTranslator;
    }

    QTranslator *qtTranslator = nullptr;
    QTranslator *programTranslator = nullptr;

private:
    Q_DISABLE_COPY(LumApplication)
};

namespace {

const int kExitNoJobFile = 255;
const int kExitInstancesStillRunning = 3;

// How long the close request keeps asking before it gives up on an instance that does not end.
const qint64 kCloseAllPatienceMs = 60000;

// LUMTIVORA_CLOSE_ALL_PATIENCE_MS shortens the patience for the tests of an instance that does
// not end; a value outside 1..kCloseAllPatienceMs is not taken.
qint64 closeAllPatienceMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("LUMTIVORA_CLOSE_ALL_PATIENCE_MS", &ok);
    return ok && ms > 0 && ms <= kCloseAllPatienceMs ? ms : kCloseAllPatienceMs;
}

// Replaces one translator of the application with a freshly loaded one, or with none when the
// file is missing.
void replaceTranslator(LumApplication &application, QTranslator *&member, const QString &name,
                       const QString &folder)
{
    delete member;
    member = new QTranslator();
    if (member->load(name, folder)) {
        application.installTranslator(member);
    } else {
        delete member;
        member = nullptr;
    }
}

void loadTranslators(LumApplication &application, const QString &language)
{
    const QString name = language.isEmpty() ? QLocale::system().name() : language;
    QDir folder(QCoreApplication::applicationDirPath());
    if (!folder.cd(QStringLiteral("languages")))
        folder = QDir(QCoreApplication::applicationDirPath());

    for (QTranslator *translator : {application.qtTranslator, application.programTranslator}) {
        if (translator != nullptr)
            application.removeTranslator(translator);
    }
    replaceTranslator(application, application.qtTranslator, QStringLiteral("qt_") + name,
                      folder.path());
    const QString baseName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    replaceTranslator(application, application.programTranslator,
                      baseName + QLatin1Char('_') + name, folder.path());
}

// Chooses the interface language. With save, a recognised name is remembered and an empty one
// forgets the remembered choice; without it, an empty name means the remembered one and a
// recognised name changes nothing.
void applyLanguage(const QString &language, LumApplication &application, bool save)
{
    const QString key = QStringLiteral("language");
    QString chosen = language;
    if (chosen.isEmpty()) {
        QSettings settings;
        if (save)
            settings.remove(key);
        else
            chosen = settings.value(key).toString();
    } else if (QLocale(chosen).language() != QLocale::C) {
        if (!save)
            return;
        QSettings().setValue(key, chosen);
    }
    // A name Qt does not know is neither stored nor replaced: it still names the locale and
    // the translator files.
    if (chosen.isEmpty())
        chosen = QLocale::system().name();
    QLocale::setDefault(QLocale(chosen));
    loadTranslators(application, chosen);
}

// True, after telling the user, when another instance runs.
bool warnInstanceRunning(LumApplication &application)
{
    std::unique_ptr<LumIPC> channel = std::make_unique<LumIPC>(false);
    if (!channel->isRunning())
        return false;
    applyLanguage(QString(), application, false);
    const QString name = QCoreApplication::applicationName();
    showInformationBox(name,
                       LumApplication::tr("Setup has detected that %1 is currently running.\n"
                                          "Please close all instances of it now.")
                           .arg(name, 0, QLatin1Char(' ')));
    return true;
}

// Repeats the close message to every running instance until none runs. False when one still
// runs after the patience is spent: an instance that never ends must not keep this one alive
// for ever, and an installer must not replace the files of a program that still runs.
bool closeRunningInstances(const QString &message, qint64 patienceMs)
{
    QElapsedTimer patience;
    patience.start();
    std::unique_ptr<LumIPC> channel = std::make_unique<LumIPC>(false);
    while (channel->isRunning()) {
        if (patience.elapsed() >= patienceMs)
            return false;
        channel->sendMessage(message, 500);
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        // The running test is decided when the channel is made.
        channel.reset();
        channel = std::make_unique<LumIPC>(false);
    }
    return true;
}

// The day this program was built, "yyMMdd"; today when the compiler's date cannot be read.
QString buildDate()
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QString text = QString::fromLatin1(__DATE__).simplified(); // "Dec  3 2026"
    const QStringList parts = text.split(QLatin1Char(' '));
    QDate date;
    if (parts.size() == 3) {
        for (int month = 0; month < 12; month++) {
            if (parts[0] == QLatin1String(months[month]))
                date = QDate(parts[2].toInt(), month + 1, parts[1].toInt());
        }
    }
    if (!date.isValid())
        date = QDate::currentDate();
    return date.toString(QStringLiteral("yyMMdd"));
}

// Starts the outside updater beside the program, without waiting for it.
bool launchUpdater(const QString &buildDate, const QString &language, const QString &extra)
{
    const QString version =
        QString::number(int(QCoreApplication::applicationVersion().toDouble() * 10));
    const QStringList words = QCoreApplication::applicationName().split(QLatin1Char(' '));
    QString product = words.value(0);
    if (product.compare(QLatin1String("lum"), Qt::CaseInsensitive) == 0)
        product = words.value(1);
    return QProcess::startDetached(
        QCoreApplication::applicationDirPath() + QStringLiteral("/LumUpdater"),
        {QCoreApplication::applicationFilePath(), product, version, buildDate, extra, language});
}

} // namespace

} // namespace QRV

int main(int argc, char *argv[])
{
    using namespace QRV;

    installUserMessageFilter();
    LumApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Lum System 6"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("lumsystem.example"));
    QCoreApplication::setApplicationName(QStringLiteral("Lum Tivora"));
    QCoreApplication::setApplicationVersion(QStringLiteral("6.0"));
    // Closing the window does not end the program: the end of the run does.
    QApplication::setQuitOnLastWindowClosed(false);

    if (argc > 1 && QString::fromLocal8Bit(argv[1]).startsWith(QLatin1String("close_all:"))) {
        const qint64 patienceMs = closeAllPatienceMs();
        if (warnInstanceRunning(application) &&
            !closeRunningInstances(QString::fromLocal8Bit(argv[1]), patienceMs)) {
            qWarning("Lum Tivora is still running after %lld seconds of close requests.",
                     patienceMs / 1000);
            return kExitInstancesStillRunning;
        }
        return 0;
    }

    QString fileName;
    QString language;
    // The program's own name is looked at too; a later option wins.
    for (int i = 0; i < argc;) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        const bool hasValue = i + 1 < argc;
        if (argument == QLatin1String("-f")) {
            fileName = hasValue ? QString::fromLocal8Bit(argv[i + 1]) : QString();
            i += 2;
        } else if (argument == QLatin1String("-l")) {
            language = hasValue ? QString::fromLocal8Bit(argv[i + 1]) : QString();
            i += 2;
        } else {
            i++;
        }
    }
    if (language.isEmpty())
        language = QLocale::languageToString(QLocale().language());
    if (fileName.isEmpty()) {
        // The one reason a user gets for a run that never starts.
        qWarning("file name is empty.");
        return kExitNoJobFile;
    }

    // The engine's lines name its rows; the user reads the job's piece ids.
    rewriteEngineLinesOnStandardError();
    applyLanguage(language, application, true);
    qCDebug(lcTivora).noquote() << "Begin tivoraer :" << fileName;

    std::unique_ptr<OstivaMarker> driver;
    try {
        driver = std::make_unique<OstivaMarker>(fileName);
        // A missing engine is reported by the run itself, when it starts.
        OstivaMarker::initialize();
        AutomaticMarkerDialog window;
        window.show();
        window.raise();
        launchUpdater(buildDate(), language, QString());
        LumIPC server(true);
        QObject::connect(&server, &LumIPC::messageReceived, &window,
                         &AutomaticMarkerDialog::onRecvProcessMsg);
        if (window.setMarker(driver.get()))
            QCoreApplication::exec();
        // Only the stop request's guard (an engine that does not end its run) or a quit from
        // outside get here. The engine's threads may still run: the process ends without
        // releasing it or running the destructors they could still reach.
        endProcess(driver.get());
    } catch (const std::exception &e) {
        qWarning("The run was abandoned: %s", e.what());
        OstivaMarker::unInitialize();
        endProcess(driver.get());
    } catch (...) {
        qWarning("The run was abandoned.");
        OstivaMarker::unInitialize();
        endProcess(driver.get());
    }
    // endProcess() does not come back.
    return 1;
}

#include "main.moc"
