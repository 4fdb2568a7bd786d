#include "Marker.h"

#include "BaseParse_p.h"
#include "XmlDocumentText_p.h"
#include "XmlTextCodec_p.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <limits>

#include <sys/stat.h>

namespace LumSystem {

namespace {
// The caller reports a refused job or an unwritten result with errorString(); these lines
// trace them for a developer, off unless QT_LOGGING_RULES turns them on ("ardel.marker.debug=true").
Q_LOGGING_CATEGORY(lcMarker, "ardel.marker", QtInfoMsg)
} // namespace

// Lengths reach the nesting engine as signed 32-bit counts of this many units per centimetre.
static constexpr double kEngineUnitsPerLength = 10000.0;
// Qt's DOM frees its tree recursively, and the writer walks it recursively: a crafted file
// nesting many thousands of elements would overflow the stack. Real job files nest fewer than
// ten levels.
static constexpr int kMaxElementDepth = 256;
// "CONSTRAINT" elements are read recursively as well.
static constexpr int kMaxConstraintDepth = 32;
// Spaces per level of the result file.
static constexpr int kResultIndent = 3;

class MarkerPrivate : public BaseParsePrivate
{
public:
    ~MarkerPrivate() override
    {
        qDeleteAll(matchings);
        matchings.clear();
        qDeleteAll(stencils);
        stencils.clear();
    }

    NesterPreferences preferences;
    MarkerInfo info;
    SectionInfos sections;
    QVector<MatchingInfo *> matchings;
    QVector<Stencil *> stencils;
    QString jobPath;
    QDomDocument document;

    bool parsed = false; // the kept document is a marker job that passed every check
    bool crlfLineEnds = false;
    int constraintDepth = 0;
    bool constraintTooDeep = false;
    QString errorString;
    // The elements read by dispatch; "CONSTRAINT" elements pass it on.
    const TagTable<MarkerPrivate> *dispatchTable = &tagTable();

    bool readJob(const QString &path);
    bool fail(const QString &reason);
    bool checkEngineRange();
    void takeJob(MarkerPrivate &read);
    void replaceResultMarker(const QString &engineName, bool flipFirst);
    bool writeDocument(const QString &target);

    void readFabric(const QDomElement &e) { info.parseMarkerInfo(e); }
    void readPreferences(const QDomElement &e) { preferences.parsePreferences(e); }
    void readSections(const QDomElement &e) { sections.parseSectionInfos(e); }
    void readStencils(const QDomElement &e);
    void readMatchings(const QDomElement &e);
    void readConstraint(const QDomElement &e);

    static const TagTable<MarkerPrivate> &tagTable();
    // The elements that set values of the embedded objects, without stencils and matchings.
    static const TagTable<MarkerPrivate> &valueTagTable();
};

const TagTable<MarkerPrivate> &MarkerPrivate::tagTable()
{
    using P = MarkerPrivate;
    static const TagTable<P> table = {
        {QStringLiteral("FABRIC"), &P::readFabric},
        {QStringLiteral("STENCILS"), &P::readStencils},
        {QStringLiteral("CONSTRAINT"), &P::readConstraint},
        {QStringLiteral("PREFERENCES"), &P::readPreferences},
        {QStringLiteral("MATCHINGS"), &P::readMatchings},
        {QStringLiteral("SECTIONS"), &P::readSections},
    };
    return table;
}

const TagTable<MarkerPrivate> &MarkerPrivate::valueTagTable()
{
    using P = MarkerPrivate;
    static const TagTable<P> table = {
        {QStringLiteral("FABRIC"), &P::readFabric},
        {QStringLiteral("CONSTRAINT"), &P::readConstraint},
        {QStringLiteral("PREFERENCES"), &P::readPreferences},
        {QStringLiteral("SECTIONS"), &P::readSections},
    };
    return table;
}

// Reads every child of element named tag into a new object appended to list.
template <class T>
static void appendChildren(QVector<T *> &list, const QDomElement &element, const QString &tag,
                           void (T::*parse)(const QDomElement &))
{
    for (QDomElement child = element.firstChildElement(tag); !child.isNull();
         child = child.nextSiblingElement(tag))
        appendParsed(list, child, parse);
}

void MarkerPrivate::readStencils(const QDomElement &e)
{
    appendChildren(stencils, e, QStringLiteral("STENCIL"), &Stencil::parseStencil);
}

void MarkerPrivate::readMatchings(const QDomElement &e)
{
    appendChildren(matchings, e, QStringLiteral("MATCHING"), &MatchingInfo::parseMatchingInfo);
}

// A "CONSTRAINT" holds what the document's root may hold, constraints included.
void MarkerPrivate::readConstraint(const QDomElement &e)
{
    if (constraintDepth >= kMaxConstraintDepth) {
        constraintTooDeep = true;
        return;
    }
    ++constraintDepth;
    dispatchChildren(e, this, *dispatchTable);
    --constraintDepth;
}

bool MarkerPrivate::fail(const QString &reason)
{
    errorString = reason;
    return false;
}

// Whether text nests its elements no deeper than maxDepth. Text that is not well-formed is left
// to the DOM parser to report.
static bool nestingWithin(const QString &text, int maxDepth)
{
    QXmlStreamReader reader(text);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > maxDepth)
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

// Line ends are not part of the DOM; the result file keeps the job file's, so that a host that
// writes CR LF reads CR LF back.
static bool usesCrLf(const QString &text)
{
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    return lineEnd > 0 && text.at(lineEnd - 1) == QLatin1Char('\r');
}

// The encoding the result of document is written in: the one its declaration names.
static QString resultEncoding(const QDomDocument &document)
{
    QString encoding;
    const QDomNode first = document.firstChild();
    if (first.isProcessingInstruction() && first.nodeName() == QLatin1String("xml"))
        encoding = XmlTextCodec::declaredEncoding(first.toProcessingInstruction().data());
    return encoding.isEmpty() ? QStringLiteral("UTF-8") : encoding;
}

namespace {

// A place in a document where the result's encoding lacks a character and a character
// reference cannot stand in for it.
struct UnwritablePlace
{
    QString what;
    int line = 0;
    char32_t character = 0;
};

// Finds the first place below node (node included) whose names or literal content hold a
// character that kind lacks. Text and attribute values are not looked at: the writer turns
// such characters into character references there. The depth of the tree has been bounded
// before.
bool findUnwritable(const QDomNode &node, XmlTextCodec::Kind kind, UnwritablePlace *place)
{
    const auto check = [&](const QString &text, const QString &what) {
        if (XmlTextCodec::canEncodeAll(text, kind, &place->character))
            return false;
        place->what = what;
        place->line = node.lineNumber();
        return true;
    };
    switch (node.nodeType()) {
    case QDomNode::ElementNode: {
        const QDomElement element = node.toElement();
        if (check(element.tagName(), Marker::tr("element name")))
            return true;
        const QDomNamedNodeMap attributes = element.attributes();
        for (int i = 0; i < attributes.count(); ++i) {
            if (check(attributes.item(i).nodeName(), Marker::tr("attribute name")))
                return true;
        }
        break;
    }
    case QDomNode::CDATASectionNode:
        if (check(node.nodeValue(), Marker::tr("CDATA section")))
            return true;
        break;
    case QDomNode::CommentNode:
        if (check(node.nodeValue(), Marker::tr("comment")))
            return true;
        break;
    case QDomNode::ProcessingInstructionNode:
        if (check(node.nodeName() + node.nodeValue(), Marker::tr("processing instruction")))
            return true;
        break;
    case QDomNode::EntityReferenceNode:
        if (check(node.nodeName(), Marker::tr("entity reference")))
            return true;
        break;
    case QDomNode::DocumentTypeNode: {
        const QDomDocumentType type = node.toDocumentType();
        if (check(type.name() + type.publicId() + type.systemId() + type.internalSubset(),
                  Marker::tr("document type declaration")))
            return true;
        return false; // its entity and notation children are written as its internal subset
    }
    default:
        break;
    }
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (findUnwritable(child, kind, place))
            return true;
    }
    return false;
}

} // namespace

// Reads the job at path into this object, which is expected to be fresh: a caller that keeps a
// model merges it in with takeJob() once every check has passed, so that a refused job leaves
// its model as it was.
bool MarkerPrivate::readJob(const QString &path)
{
    // A pipe would hold the open until some writer comes, a device would never end the read.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return fail(Marker::tr("Cannot open the job file: it is not a regular file."));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(Marker::tr("Cannot open the job file: %1").arg(file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(Marker::tr("Cannot read the job file: %1").arg(file.errorString()));
    file.close();

    QString text;
    QString encoding;
    QString reason;
    if (!XmlTextCodec::decodeDocument(bytes, &text, &encoding, &reason))
        return fail(reason);
    if (!nestingWithin(text, kMaxElementDepth))
        return fail(Marker::tr("The job file nests its elements deeper than %1 levels.")
                        .arg(kMaxElementDepth));

    jobPath = path;
    document = QDomDocument();
    QString xmlError;
    int line = 0;
    int column = 0;
    if (!document.setContent(text, false, &xmlError, &line, &column))
        return fail(Marker::tr("The job file is not well-formed XML (line %1, column %2): %3")
                        .arg(line)
                        .arg(column)
                        .arg(xmlError));
    if (document.doctype().name() != QLatin1String("lumaex"))
        return fail(Marker::tr("The file is not a marker job: its document type is not "
                               "\"lumaex\"."));
    const QDomElement root = document.documentElement();
    if (root.isNull() || root.tagName() != QLatin1String("MARKER_DOCUMENT"))
        return fail(Marker::tr("The file is not a marker job: its root element is not "
                               "\"MARKER_DOCUMENT\"."));
    crlfLineEnds = usesCrLf(text);

    // Every result is written in the encoding the declaration names; a job whose result could
    // never be written is refused now rather than at the end of a nesting run.
    const QString writtenIn = resultEncoding(document);
    const XmlTextCodec::Kind kind = XmlTextCodec::kindForName(writtenIn);
    if (kind == XmlTextCodec::Unsupported)
        return fail(Marker::tr("The job file declares the encoding %1, which is not supported "
                               "for its result.")
                        .arg(writtenIn));
    UnwritablePlace place;
    if (findUnwritable(document, kind, &place)
        || findUnwritable(document.doctype(), kind, &place)) {
        const QString where = place.line > 0
                                  ? Marker::tr("%1 on line %2").arg(place.what).arg(place.line)
                                  : place.what;
        const QString character =
            QString::number(place.character, 16).toUpper().rightJustified(4, QLatin1Char('0'));
        return fail(Marker::tr("The job file's %1 holds the character U+%2, which its encoding "
                               "%3 lacks; a character reference cannot stand there, so no "
                               "result could be written. Save the job file in UTF-8.")
                        .arg(where, character, writtenIn));
    }

    constraintDepth = 0;
    constraintTooDeep = false;
    dispatchChildren(root, this, tagTable());
    if (constraintTooDeep)
        return fail(Marker::tr("The job file nests CONSTRAINT elements deeper than %1 levels.")
                        .arg(kMaxConstraintDepth));
    return checkEngineRange();
}

// Makes the job in read, which has passed every check, the one this marker holds. Its stencils
// and matchings are added to those held; the values of the fabric, the preferences and the
// sections are read again into the objects the marker has handed out, with the same merging
// rules, so that pointers to them stay valid. Reading them again cannot fail: read has passed
// every check on the same elements, and every value held before had passed it too.
void MarkerPrivate::takeJob(MarkerPrivate &read)
{
    stencils.append(read.stencils);
    read.stencils.clear();
    matchings.append(read.matchings);
    read.matchings.clear();

    dispatchTable = &valueTagTable();
    constraintDepth = 0;
    dispatchChildren(read.document.documentElement(), this, *dispatchTable);
    dispatchTable = &tagTable();

    jobPath = read.jobPath;
    document = read.document;
    crlfLineEnds = read.crlfLineEnds;
    parsed = true;
}

// Every length the nesting engine receives must fit its signed 32-bit units; a larger one would
// wrap around on the way in and place pieces where the file never put them.
bool MarkerPrivate::checkEngineRange()
{
    constexpr double lowest = double(std::numeric_limits<int>::min()) - 1.0;
    constexpr double highest = double(std::numeric_limits<int>::max()) + 1.0;
    QString where;
    double offending = 0.0;
    const auto fits = [&](double value, const QString &place) {
        const double units = value * kEngineUnitsPerLength;
        if (units > lowest && units < highest)
            return true;
        where = place;
        offending = value;
        return false;
    };
    const auto pointFits = [&](const QPointF &p, const QString &place) {
        return fits(p.x(), place) && fits(p.y(), place);
    };

    bool ok = fits(info.width(), QStringLiteral("FABRIC/WIDTH"))
              && pointFits(info.fabricGap(), QStringLiteral("FABRIC/GAP"))
              && pointFits(info.stripeOffset(), QStringLiteral("FABRIC/REP_OFFSET"))
              && pointFits(info.strip(), QStringLiteral("FABRIC/REPETITION"))
              && fits(sections.interLock(), QStringLiteral("SECTIONS/INTERLOCK"));
    const QVector<SectionInfo *> sectionList = sections.sectionInfo();
    for (qsizetype i = 0; ok && i < sectionList.size(); ++i)
        ok = pointFits(sectionList[i]->zone(), QStringLiteral("SECTION/ZONE"));
    for (qsizetype i = 0; ok && i < matchings.size(); ++i) {
        const MatchingInfo *m = matchings[i];
        ok = pointFits(m->matchPointOne(), QStringLiteral("MATCHING/MATCH_POINT_ONE"))
             && pointFits(m->matchPointAnother(), QStringLiteral("MATCHING/MATCH_POINT_ANOTHER"))
             && pointFits(m->matchOffset(), QStringLiteral("MATCHING/MATCH_OFFSET"));
    }
    for (qsizetype i = 0; ok && i < stencils.size(); ++i) {
        const QVector<GeometricShape *> shapes = stencils[i]->geometricShapes();
        for (qsizetype j = 0; ok && j < shapes.size(); ++j) {
            const GeometricShape *shape = shapes[j];
            const QString polygon = QStringLiteral("POLYGON %1/").arg(shape->id());
            ok = pointFits(shape->position(), polygon + QLatin1String("POSITION"));
            const double *xy = shape->coordinates();
            for (qsizetype k = 0; ok && k < 2 * qsizetype(shape->vertexCount()); ++k)
                ok = fits(xy[k], polygon + QLatin1String("CONTOUR"));
        }
    }
    if (ok)
        return true;
    return fail(Marker::tr("The job file's %1 holds %2, a length the nesting engine cannot "
                           "represent; lengths must lie between -%3 and %3.")
                    .arg(where)
                    .arg(offending, 0, 'g', 12)
                    .arg(double(std::numeric_limits<int>::max()) / kEngineUnitsPerLength, 0,
                         'f', 4));
}

static QString boolText(bool value)
{
    return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

static void appendTextElement(QDomDocument &document, QDomElement &parent, const QString &tag,
                              const QString &text)
{
    QDomElement element = document.createElement(tag);
    element.appendChild(document.createTextNode(text));
    parent.appendChild(element);
}

void MarkerPrivate::replaceResultMarker(const QString &engineName, bool flipFirst)
{
    const QString markerTag = QStringLiteral("MARKER");
    QDomElement root = document.documentElement();
    QVector<QDomElement> earlier;
    for (QDomElement e = root.firstChildElement(markerTag); !e.isNull();
         e = e.nextSiblingElement(markerTag))
        earlier.append(e);
    for (QDomElement &e : earlier)
        root.removeChild(e);

    QDomElement marker = document.createElement(markerTag);
    marker.setAttribute(QStringLiteral("ENGINE_NAME"), engineName);
    marker.setAttribute(QStringLiteral("FLIP_FIRST"), boolText(flipFirst));
    root.appendChild(marker);

    for (const Stencil *stencil : qAsConst(stencils)) {
        const QVector<GeometricShape *> shapes = stencil->geometricShapes();
        for (const GeometricShape *shape : shapes) {
            QDomElement instance = document.createElement(QStringLiteral("INSTANCE"));
            appendTextElement(document, instance, QStringLiteral("INDEX"),
                              QString::number(shape->id()));
            appendTextElement(document, instance, QStringLiteral("PLACED"),
                              boolText(shape->placed()));
            appendTextElement(document, instance, QStringLiteral("FIXPOSITION"),
                              boolText(shape->fixPosition()));
            appendTextElement(document, instance, QStringLiteral("ANGLE"),
                              QString::number(shape->angle(), 'g', 7));
            appendTextElement(document, instance, QStringLiteral("FLIP"),
                              QString::number(shape->fliped()));
            appendTextElement(document, instance, QStringLiteral("TUBULAR"),
                              QString::number(shape->folded()));
            QDomElement translation = document.createElement(QStringLiteral("TRANSLATION"));
            appendTextElement(document, translation, QStringLiteral("X"),
                              QString::asprintf("%2.10f", shape->position().x()));
            appendTextElement(document, translation, QStringLiteral("Y"),
                              QString::asprintf("%2.10f", shape->position().y()));
            instance.appendChild(translation);
            marker.appendChild(instance);
        }
    }
}

bool MarkerPrivate::writeDocument(const QString &target)
{
    const QString encoding = resultEncoding(document);
    const XmlTextCodec::Kind kind = XmlTextCodec::kindForName(encoding);
    const QString text =
        xmlDocumentText(document, kResultIndent,
                        crlfLineEnds ? QStringLiteral("\r\n") : QStringLiteral("\n"), kind);
    QByteArray bytes;
    if (!XmlTextCodec::encode(text, kind, &bytes))
        return fail(Marker::tr("The result cannot be written in the job file's encoding %1: "
                               "it holds characters that encoding lacks.")
                        .arg(encoding));

    // A result that is the job file itself (a hard link) would replace the job: refused.
    struct stat job_stat = {}, target_stat = {};
    const bool target_exists = ::lstat(QFile::encodeName(target).constData(), &target_stat) == 0;
    if (target_exists && S_ISREG(target_stat.st_mode)
        && ::stat(QFile::encodeName(jobPath).constData(), &job_stat) == 0
        && target_stat.st_dev == job_stat.st_dev && target_stat.st_ino == job_stat.st_ino)
        return fail(Marker::tr("The result file %1 is the job file itself: the result is not "
                               "written, so that the job is kept.")
                        .arg(target));
    // QSaveFile writes through a symbolic link into the file it names, which may be the job or
    // any other file: the link itself is replaced by the result instead.
    if (target_exists && S_ISLNK(target_stat.st_mode) && !QFile::remove(target))
        return fail(Marker::tr("Cannot replace the link %1 by the result file.").arg(target));

    // Written beside the target and renamed over it: the host never reads half a result, and
    // a crash while writing keeps the previous best. A QSaveFile that is not committed removes
    // its temporary file when it goes.
    QSaveFile file(target);
    const auto failed = [&] {
        return fail(Marker::tr("Cannot write the result file %1: %2")
                        .arg(target, file.errorString()));
    };
    // Unbuffered, so that every write reaches the file system here and its refusal is seen:
    // Qt does not check the flush that commit() makes of a buffered tail, and a full disk
    // would then be renamed over the previous result as an empty or truncated file. The
    // system may also accept only part of a write; writing the rest is what brings out the
    // reason (a full disk, a file-size limit) in errorString().
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed();
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return failed();
        done += qsizetype(written);
    }
    if (!file.flush() || !file.commit())
        return failed();
    return true;
}

Marker::Marker() : m_d(std::make_unique<MarkerPrivate>())
{
}

Marker::~Marker() = default;

bool Marker::parseMarker(const QString &path)
{
    Q_D(Marker);
    d->errorString.clear();
    MarkerPrivate read;
    if (!read.readJob(path)) {
        d->errorString = read.errorString;
        qCDebug(lcMarker).noquote() << "Marker job" << path << "refused:" << d->errorString;
        return false;
    }
    d->takeJob(read);
    return true;
}

bool Marker::applyMarker(const QString &engineName, bool flipFirst)
{
    Q_D(Marker);
    d->errorString.clear();
    if (!d->parsed) {
        d->fail(tr("No marker job has been read, so there is no result to write."));
        qCDebug(lcMarker).noquote() << "Marker result not written:" << d->errorString;
        return false;
    }
    d->replaceResultMarker(engineName, flipFirst);
    if (!d->writeDocument(resultFilePath(d->jobPath))) {
        qCDebug(lcMarker).noquote() << "Marker result not written:" << d->errorString;
        return false;
    }
    return true;
}

NesterPreferences *Marker::preferences()
{
    return &d_func()->preferences;
}

const NesterPreferences *Marker::preferences() const
{
    return &d_func()->preferences;
}

MarkerInfo *Marker::markerInfo()
{
    return &d_func()->info;
}

const MarkerInfo *Marker::markerInfo() const
{
    return &d_func()->info;
}

SectionInfos *Marker::sectionInfos()
{
    return &d_func()->sections;
}

const SectionInfos *Marker::sectionInfos() const
{
    return &d_func()->sections;
}

QVector<MatchingInfo *> Marker::matchingInfo() const
{
    return d_func()->matchings;
}

QVector<Stencil *> Marker::stencils() const
{
    return d_func()->stencils;
}

QString Marker::errorString() const
{
    return d_func()->errorString;
}

QString Marker::resultFilePath(const QString &jobPath)
{
    const QFileInfo info(jobPath);
    return info.path() + QLatin1Char('/') + info.baseName() + QLatin1String("_Res.")
           + info.completeSuffix();
}

} // namespace LumSystem
