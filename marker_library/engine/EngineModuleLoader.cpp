/*
 * Keeps two tables of modules by name, engines and optimizations, and creates objects from them on
 * demand. The tables fill at first use: engines from the XML registry in the data folder and then
 * from the plug-in folder, optimizations from their plug-in folder alone. An entry starts with
 * just a path; its factory is acquired at the first creation and then kept. addEngine writes the
 * registry file first and changes the table only if that succeeded. A non-empty table counts as
 * loaded, so clear() is what makes the next call read the disk again.
 */
#include "EngineModuleLoader.h"

#include "EngineFolder_p.h"

#include "core_stub/LumApplication.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>

namespace LumSystem {

// Display names, which are also the keys of the engine table and the NAME texts written to the
// registry; changing one orphans the entries already stored under it.
const QString EngineModuleLoader::s_Lum_tivora_name = QStringLiteral("Lum Tivora");
const QString EngineModuleLoader::s_Lum_Estimate_name = QStringLiteral("Lum Estimate");
const QString EngineModuleLoader::s_drovel_name = QStringLiteral("Drovel");
const QString EngineModuleLoader::s_nester_name = QStringLiteral("Nester");
const QString EngineModuleLoader::s_lum_online_nester_name = QStringLiteral("Lum Online Nesting");

namespace {

const QString kEngineFolder = QStringLiteral("engine");
const QString kEngineFile = QStringLiteral("engine.xml");
const QString kDocType = QStringLiteral("lumengine");
const QString kEnginesTag = QStringLiteral("Engines");
const QString kEngineTag = QStringLiteral("Engine");
const QString kNameTag = QStringLiteral("NAME");
// The upper-case prefix is not the "xlink" the root element declares, and XML prefixes are
// case-sensitive. The registry is therefore read with namespace processing off, where this is just
// a name with a colon in it.
const QString kHrefTag = QStringLiteral("XLINK:HREF");
constexpr int kIndent = 3;

void logLine(const QString &text)
{
    LumLogger::defaultLogger().write(2, text);
}

QString noEngineText(const QString &name)
{
    return QCoreApplication::translate("QCoreApplication", "No engine named %1 for automatic marker.").arg(name);
}

// A library path the registry accepts: anything else would be looked up in the current folder
// or the system's library folders when loaded.
bool isRegistrablePath(const QString &path)
{
    const QFileInfo info(path);
    return info.isAbsolute() && info.isFile();
}

void logRefusedPath(const QString &name, const QString &path)
{
    logLine(QCoreApplication::translate("QCoreApplication",
                                        "Engine %1 not registered: %2 is not an absolute path to a file.")
                .arg(name, path));
}

QByteArray defaultEngineFile()
{
    QDomDocument document(QDomImplementation().createDocumentType(kDocType, QString(), QString()));
    document.appendChild(document.createProcessingInstruction(QStringLiteral("xml"),
                                                              QStringLiteral("version='1.0' encoding='UTF-8'")));
    QDomElement root = document.createElement(kDocType);
    root.setAttribute(QStringLiteral("xmlns:xlink"), QStringLiteral("http://www.w3.org/1999/xlink"));
    document.appendChild(root);
    QDomElement engines = document.createElement(kEnginesTag);
    root.appendChild(engines);
    // An empty placeholder entry: it reads back with an empty name and path, and readEngineFile
    // skips it for the empty path.
    engines.appendChild(document.createElement(kEngineTag));
    return document.toByteArray(kIndent);
}

// Replaces the file as a whole: a reader (or a failed write) never sees it half written.
bool writeWhole(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    // Flushed before the commit: a write that fails while the commit closes the file is
    // reported by close but not by commit, which would then replace the file with the part
    // that was written. Without a commit the temporary file is removed.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush()
        || !file.commit()) {
        // The system's reason: a failed flush leaves Qt's own text unset.
        const QString reason = qt_error_string(errno);
        logLine(QCoreApplication::translate("QCoreApplication", "Cannot write %1: %2").arg(path, reason));
        return false;
    }
    return true;
}

// True when a file is there afterwards. An existing one is left as it is, whatever it holds.
bool ensureEngineFile(const QString &path)
{
    return QFileInfo::exists(path) || writeWhole(path, defaultEngineFile());
}

struct ListedEngine
{
    QString name;
    QString path;
};

// The engines the file lists, in file order. A file that is not well-formed gives what was read
// before the fault; a well-formed one of another document type gives nothing.
QList<ListedEngine> readListedEngines(QIODevice *device)
{
    QXmlStreamReader reader(device);
    // With namespaces on, the undeclared prefix of XLINK:HREF would be a parse error and end the
    // reading there.
    reader.setNamespaceProcessing(false);
    QList<ListedEngine> listed;
    QString docType;
    // Counts open elements: 1 is the root, 2 the engine list, 3 an engine, 4 its name or path.
    // Tags are compared only at their own level, so an element of the same name deeper down is not
    // mistaken for an entry.
    int depth = 0;
    bool enginesSeen = false;
    bool inEngines = false;
    bool inEngine = false;
    QMap<QString, QString> children;
    QString childName;
    QString childText;
    // A missing child gives an empty string. The children must be cleared, or an engine without a
    // path would inherit that of the engine before it.
    auto finishEngine = [&]() {
        listed.append(ListedEngine{children.value(kNameTag), children.value(kHrefTag)});
        children.clear();
        inEngine = false;
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            docType = reader.dtdName().toString();
            break;
        case QXmlStreamReader::StartElement:
            ++depth;
            // Only the first list counts, the same one addEngine edits through firstChildElement.
            if (depth == 2 && !enginesSeen && reader.qualifiedName() == kEnginesTag) {
                enginesSeen = true;
                inEngines = true;
            } else if (depth == 3 && inEngines && reader.qualifiedName() == kEngineTag) {
                inEngine = true;
            } else if (depth == 4 && inEngine) {
                childName = reader.qualifiedName().toString();
                childText.clear();
            }
            break;
        case QXmlStreamReader::Characters:
            // Appended, because the reader may deliver one text in several pieces; text of
            // elements nested inside the child is included too.
            if (inEngine && depth >= 4)
                childText += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            // Looks at the depth before it is lowered, so the numbers match those at the start
            // tags. A repeated child overwrites the earlier one.
            if (depth == 4 && inEngine)
                children.insert(childName, childText);
            else if (depth == 3 && inEngine)
                finishEngine();
            else if (depth == 2 && inEngines)
                inEngines = false;
            --depth;
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        // The fault lies inside an engine: keep what it had so far, including a child whose end
        // tag was never reached.
        if (inEngine) {
            if (depth >= 4)
                children.insert(childName, childText);
            finishEngine();
        }
        return listed;
    }
    if (docType != kDocType)
        return {};
    return listed;
}

// Maps names given to addEngine to the display names used as keys, so "KODRAN" is registered as
// "Nester". Names not listed here pass unchanged.
const QMap<QString, QString> &ownEngineNames()
{
    static const QMap<QString, QString> names = {
        {QStringLiteral("LumTivora"), EngineModuleLoader::s_Lum_tivora_name},
        {QStringLiteral("Drovel"), EngineModuleLoader::s_drovel_name},
        {QStringLiteral("KODRAN"), EngineModuleLoader::s_nester_name},
        {QStringLiteral("LumEstimate"), EngineModuleLoader::s_Lum_Estimate_name},
        {QStringLiteral("LumOnlineNesting"), EngineModuleLoader::s_lum_online_nester_name},
    };
    return names;
}

} // namespace

// The engine folder's path, made when missing; empty (the user told) when it cannot be made.
QString engineConfigFolderPath()
{
    const QString appData = LumApplication::instance().appDataLocation();
    QDir folder(appData);
    // The order matters: an empty or relative data folder is turned down before anything is
    // created, since it would resolve against the current folder. The last test is needed because
    // exists() is also true for a plain file called "engine".
    if (!appData.isEmpty() && QFileInfo(appData).isAbsolute()
        && (folder.exists(kEngineFolder) || folder.mkpath(kEngineFolder))
        && QFileInfo(folder.filePath(kEngineFolder)).isDir())
        return QDir(folder.filePath(kEngineFolder)).absolutePath();
    LumApplication::instance().showMessage(
        LumMessage{LumMessageKind::Critical, EngineModuleLoader::tr("Error"),
                   EngineModuleLoader::tr("Cannot create directory for automatic marker engine."), QString()},
        nullptr);
    return QString();
}


EngineModuleLoader::EngineModuleLoader() = default;

// Neither deletes factories nor unloads their libraries: engines made by them may outlive us.
EngineModuleLoader::~EngineModuleLoader() = default;

EngineModuleLoader &EngineModuleLoader::instance()
{
    static EngineModuleLoader loader;
    return loader;
}

QDir EngineModuleLoader::engineConfigLocation()
{
    return QDir(engineConfigFolderPath());
}

// An empty table is taken as not loaded, so while no engine is found each call searches again.
// Plug-ins are inserted after the file's entries and replace a listed engine of the same name.
void EngineModuleLoader::loadEngines()
{
    if (!m_engines.isEmpty())
        return;
    readEngineFile();
    scanPlugins(QStringLiteral("engine"), m_engines);
}

void EngineModuleLoader::loadOptimization()
{
    if (!m_optimizations.isEmpty())
        return;
    scanPlugins(QStringLiteral("optimization"), m_optimizations);
}

// Unlike engineConfigFolderPath, this neither creates the folder nor shows a message: without the
// folder there is simply nothing registered. Inside an existing folder a missing file is created
// with the default content.
void EngineModuleLoader::readEngineFile()
{
    const QString appData = LumApplication::instance().appDataLocation();
    if (appData.isEmpty() || !QFileInfo(QDir(appData).filePath(kEngineFolder)).isDir())
        return;
    const QString path = QDir(QDir(appData).filePath(kEngineFolder)).absoluteFilePath(kEngineFile);
    if (!ensureEngineFile(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    for (const ListedEngine &engine : readListedEngines(&file)) {
        // A listed library that is gone from the disk is skipped silently; one that exists but is
        // relative or not a regular file is logged below.
        if (engine.path.isEmpty() || !QFileInfo::exists(engine.path))
            continue;
        if (!isRegistrablePath(engine.path)) {
            logRefusedPath(engine.name, engine.path);
            continue;
        }
        // For a name listed twice the later entry wins, which is why addEngine appends at the end.
        m_engines.insert(engine.name, ModuleEntry{engine.path, nullptr});
    }
}

// Finds out each module's name by loading its library briefly. The loader is local to the loop
// body, so the library is unloaded before the next file; the factory pointer dies with it and the
// table keeps null in its place. Two plug-ins with one name leave the one visited last, and the
// visiting order is the folder's own.
void EngineModuleLoader::scanPlugins(const QString &subfolder, ModuleTable &table)
{
    const QDir plugins(LumApplication::instance().pluginsDir());
    if (!plugins.exists(subfolder))
        return;
    const QDir folder(plugins.filePath(subfolder));
    const QFileInfoList files = folder.entryInfoList(QDir::Files, QDir::Unsorted);
    for (const QFileInfo &file : files) {
        if (!QLibrary::isLibrary(file.fileName()))
            continue;
        EnginePlugin::Loader loader(file.absoluteFilePath());
        if (auto *factory = dynamic_cast<EngineFactory *>(loader.load())) {
            // A copy of the characters: a name made from a literal points into the library,
            // which is unloaded when the loader goes.
            const QString name = factory->name();
            table.insert(QString(name.constData(), name.size()), ModuleEntry{file.absoluteFilePath(), nullptr});
        }
    }
}

QListEx<QString> EngineModuleLoader::availableEngine()
{
    loadEngines();
    QListEx<QString> names = m_engines.keys();
    std::sort(names.begin(), names.end());
    // Moves this engine to the front if present: "Drovel", "Lum Tivora", "Nester" becomes "Lum
    // Tivora", "Drovel", "Nester".
    if (names.removeOne(s_Lum_tivora_name))
        names.prepend(s_Lum_tivora_name);
    return names;
}

QListEx<QString> EngineModuleLoader::availableOptimization()
{
    loadOptimization();
    QListEx<QString> names = m_optimizations.keys();
    std::sort(names.begin(), names.end());
    return names;
}

// Shared by both tables. The factory is acquired at the first request and stored in the entry, so
// later requests reuse it. If acquiring fails the entry stays with a null factory and the next
// request tries again; an unknown name and a failed load both log the given text and return null.
Engine *EngineModuleLoader::create(ModuleTable &table, const QString &name, const QString &missingText)
{
    auto it = table.find(name);
    if (it != table.end() && !it->factory)
        it->factory = EngineFactory::acquire(it->path);
    if (it != table.end() && it->factory)
        return it->factory->create(name);
    logLine(missingText);
    return nullptr;
}

Engine *EngineModuleLoader::createEngine(const QString &name)
{
    loadEngines();
    return create(m_engines, name, noEngineText(name));
}

Engine *EngineModuleLoader::createOptimization(const QString &name)
{
    loadOptimization();
    return create(m_optimizations, name,
                  QCoreApplication::translate("QCoreApplication", "Have not find optimization."));
}

QString EngineModuleLoader::getEnginePath(const QString &name)
{
    loadEngines();
    const auto it = m_engines.constFind(name);
    // Checks the disk again, since the file may have vanished after the table was filled.
    if (it != m_engines.constEnd() && !it->path.isEmpty() && QFileInfo::exists(it->path))
        return it->path;
    logLine(noEngineText(name));
    return QString();
}

// Registers a library under a name in the file and in the table, replacing an earlier entry of
// that name. Each failed step returns early and leaves the table's entry for the name as it was. A
// registry that is malformed or of another document type is not overwritten.
void EngineModuleLoader::addEngine(const QString &name, const QString &path)
{
    if (path.isEmpty())
        return;
    // Without a name the file name serves, up to its last dot: "/opt/KODRAN.so" gives "KODRAN",
    // which the lookup below turns into "Nester".
    QString displayName = name.isEmpty() ? QFileInfo(path).completeBaseName() : name;
    if (!isRegistrablePath(path)) {
        logRefusedPath(displayName, path);
        return;
    }
    displayName = ownEngineNames().value(displayName, displayName);
    // Loaded first: a table that holds an entry counts as loaded, and would never read the file
    // or the plug-in folder afterwards.
    loadEngines();

    const QString folder = engineConfigFolderPath();
    if (folder.isEmpty())
        return;
    const QString filePath = QDir(folder).absoluteFilePath(kEngineFile);
    if (!ensureEngineFile(filePath))
        return;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QDomDocument document;
    // Namespace processing is off here as well, so that the path element keeps its full name and
    // can be found by it.
    if (!document.setContent(file.readAll(), false) || document.doctype().name() != kDocType)
        return;
    // Closed before writeWhole replaces the file, as some systems refuse to replace one that is
    // open.
    file.close();

    QDomElement engines = document.documentElement().firstChildElement(kEnginesTag);
    if (engines.isNull())
        return;
    for (QDomElement engine = engines.firstChildElement(kEngineTag); !engine.isNull();
         engine = engine.nextSiblingElement(kEngineTag)) {
        // The last child of a repeated name is the one the reader takes.
        QDomElement nameElement = engine.lastChildElement(kNameTag);
        if (!nameElement.isNull() && nameElement.text() == displayName) {
            // The loop has to stop here: once removed, the element has no next sibling to go on
            // from. A further entry of the same name may remain, but the new one comes after it
            // and wins on reading.
            engines.removeChild(engine);
            break;
        }
    }
    QDomElement engine = document.createElement(kEngineTag);
    QDomElement nameElement = document.createElement(kNameTag);
    nameElement.appendChild(document.createTextNode(displayName));
    QDomElement hrefElement = document.createElement(kHrefTag);
    hrefElement.appendChild(document.createTextNode(path));
    engine.appendChild(nameElement);
    engine.appendChild(hrefElement);
    engines.appendChild(engine);

    // The table follows only a successful write, so it does not hold an engine that the file
    // lacks. The null factory makes the next createEngine load the new path, even if another
    // library served this name before.
    if (writeWhole(filePath, document.toByteArray(kIndent)))
        m_engines.insert(displayName, ModuleEntry{path, nullptr});
}

// Forgets the factories without deleting them, and their libraries stay loaded, so engines already
// created keep working. The next request fills the tables from disk and acquires factories anew.
void EngineModuleLoader::clear()
{
    m_engines.clear();
    m_optimizations.clear();
}

} // namespace LumSystem
