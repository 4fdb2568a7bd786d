/*
 * Reads one POLYGON element into a shape and keeps it together with the placement a nesting run
 * stores. parseGeometricShape takes the attributes itself and lets dispatchChildren pick a handler
 * for each child tag from a shared table; the handlers write into the private object that the
 * getters read. Parsing and the placement setters write the same fields, so results must be set
 * after parsing, or the file's values overwrite them. The outline is checked as a whole before it
 * is kept.
 */
#include "GeometricShape.h"

#include "BaseParse_p.h"

#include <QDebug>
#include <QtNumeric>

#include <limits>
#include <new>

namespace LumSystem {

// The initial values are what a shape keeps for tags its POLYGON lacks, since a handler runs only
// when its tag is present.
class GeometricShapePrivate : public BaseParsePrivate
{
public:
    bool allowFlipV = false;
    bool allowFlipH = false;
    bool placed = false;
    bool fixPosition = false;
    // Stays true without a FOLDABLE tag, but a tag holding anything other than "TRUE" turns it
    // off.
    bool foldAble = true;
    // No tag fills this; it changes only through setFolded().
    int folded = 0;
    int fliped = 0;
    int allowRotationAngle = GeometricShape::AnyRotation;
    double allowTilt = 0.0;
    double angle = 0.0;
    QPointF position;
    // Without a SECTION_ID tag the shape belongs to section 0, which the file would call 1.
    QVector<int> sectionalGroup = {0};
    int size = 0;
    int style = 0;
    int id = -1;
    int vertexCount = 0;
    std::unique_ptr<double[]> coordinates;
    QPointF center;

    void readContour(const QDomElement &e);
    void readRotate(const QDomElement &e);
    void readTilt(const QDomElement &e) { allowTilt = ParseValue::number(e.text()); }
    void readFlipable(const QDomElement &e)
    {
        allowFlipV = ParseValue::flag(e.attribute(QStringLiteral("X")));
        allowFlipH = ParseValue::flag(e.attribute(QStringLiteral("Y")));
    }
    void readFoldable(const QDomElement &e) { foldAble = ParseValue::flag(e.text()); }
    void readSectionId(const QDomElement &e);
    void readPosition(const QDomElement &e) { position = ParseValue::point(e); }
    void readFixPosition(const QDomElement &e) { fixPosition = ParseValue::flag(e.text()); }
    void readPlaced(const QDomElement &e) { placed = ParseValue::flag(e.text()); }
    void readFliped(const QDomElement &e) { fliped = ParseValue::integer(e.text()); }
    void readAngle(const QDomElement &e) { angle = ParseValue::number(e.text()); }

    void dropOutline();

    static const TagTable<GeometricShapePrivate> &tagTable();
};

// Built on the first call and shared by all shapes. Handlers run in document order, so when a tag
// is repeated the last one wins.
const TagTable<GeometricShapePrivate> &GeometricShapePrivate::tagTable()
{
    using P = GeometricShapePrivate;
    static const TagTable<P> table = {
        {QStringLiteral("CONTOUR"), &P::readContour},
        {QStringLiteral("ROTATE"), &P::readRotate},
        {QStringLiteral("TILT"), &P::readTilt},
        {QStringLiteral("FLIPABLE"), &P::readFlipable},
        {QStringLiteral("FOLDABLE"), &P::readFoldable},
        {QStringLiteral("SECTION_ID"), &P::readSectionId},
        {QStringLiteral("POSITION"), &P::readPosition},
        {QStringLiteral("FIXPOSITION"), &P::readFixPosition},
        {QStringLiteral("PLACED"), &P::readPlaced},
        {QStringLiteral("FLIPED"), &P::readFliped},
        {QStringLiteral("ANGLE"), &P::readAngle},
    };
    return table;
}

// Maps degrees to a RotationCode: "90" gives Rotate90, which is 2. Unreadable text such as "90.0"
// reads as 0 and so ends in the default, AnyRotation.
void GeometricShapePrivate::readRotate(const QDomElement &e)
{
    switch (ParseValue::integer(e.text())) {
    case 45:
        allowRotationAngle = GeometricShape::Rotate45;
        break;
    case 90:
        allowRotationAngle = GeometricShape::Rotate90;
        break;
    case 180:
        allowRotationAngle = GeometricShape::Rotate180;
        break;
    default:
        allowRotationAngle = GeometricShape::AnyRotation;
        break;
    }
}

// The file counts sections from 1. Parts are split at every single blank, so a doubled blank
// yields an empty part; such a part, or one that is not a number, names no section (-1).
void GeometricShapePrivate::readSectionId(const QDomElement &e)
{
    const QStringList parts = e.text().split(QLatin1Char(' '), Qt::KeepEmptyParts);
    QVector<int> sections;
    sections.reserve(parts.size());
    for (const QString &part : parts) {
        bool valid = false;
        const int number = ParseValue::integer(part, &valid);
        // "1 3" becomes {0, 2} and "1  3" becomes {0, -1, 2}. The smallest int is excluded because
        // subtracting 1 from it would overflow.
        sections.append(valid && number != std::numeric_limits<int>::min() ? number - 1 : -1);
    }
    sectionalGroup = sections;
}

// Separators of the outline text: the path letters M, L and Z, '|' and ASCII white space.
static bool isOutlineSeparator(QChar c)
{
    switch (c.unicode()) {
    case 'M':
    case 'L':
    case 'Z':
    case '|':
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return true;
    default:
        return false;
    }
}

// Calls f with each non-empty part of text between separators; stops when f returns false.
// Returns false when f stopped it.
template <typename F>
static bool forEachOutlinePart(QStringView text, F f)
{
    qsizetype start = -1;
    // Runs one step past the last character so that a part ending with the text is still
    // delivered; the size test comes first and keeps text[i] in range. "M0 0L10 5" yields "0",
    // "0", "10" and "5".
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool separator = i == text.size() || isOutlineSeparator(text[i]);
        if (!separator) {
            if (start < 0)
                start = i;
        } else if (start >= 0) {
            if (!f(text.mid(start, i - start)))
                return false;
            start = -1;
        }
    }
    return true;
}

// Returns the outline fields to their initial state, so the count, the array and the centre never
// describe different outlines.
void GeometricShapePrivate::dropOutline()
{
    vertexCount = 0;
    coordinates.reset();
    center = QPointF();
}

// An outline that does not hold exactly the announced number of vertices is dropped whole: the
// shape is left without vertices rather than with coordinates the file never gave.
void GeometricShapePrivate::readContour(const QDomElement &e)
{
    // Done before any check, so each early return below leaves no outline, not even one from an
    // earlier CONTOUR.
    dropOutline();
    const int count = ParseValue::integer(e.attribute(QStringLiteral("VERTEXS")));
    const QString text = e.text();

    qsizetype parts = 0;
    // The first pass only counts, so that the array can be sized before any number is converted.
    forEachOutlinePart(text, [&parts](QStringView) {
        ++parts;
        return true;
    });
    // Four vertices need exactly eight parts. The product is formed in 64 bits because doubling a
    // large count would overflow an int. A missing VERTEXS reads as 0 and accepts only an outline
    // without numbers.
    if (count < 0 || 2 * qint64(count) != qint64(parts)) {
        qDebug() << "POLYGON" << id << "dropped its CONTOUR:" << parts << "numbers for" << count
                 << "vertices";
        return;
    }

    std::unique_ptr<double[]> values;
    if (count > 0) {
        // Runs only after the count has matched the text, so a huge VERTEXS alone cannot request a
        // huge array. The nothrow form turns a failed allocation into a dropped outline instead of
        // an exception.
        values.reset(new (std::nothrow) double[2 * size_t(count)]);
        if (!values) {
            qDebug() << "POLYGON" << id << "dropped its CONTOUR: no memory for" << count
                     << "vertices";
            return;
        }
    }

    double minX = std::numeric_limits<double>::infinity();
    double minY = minX;
    double maxX = -minX;
    double maxY = -minX;
    qsizetype k = 0;
    // The second pass sees the same parts as the first, so k stays below 2 * count. Even positions
    // are x and odd ones y; (0,0), (10,0), (10,4) give the box centre (5, 2), not the mean of the
    // vertices.
    const bool complete = forEachOutlinePart(text, [&](QStringView part) {
        bool valid = false;
        const double value = part.toDouble(&valid);
        if (!valid || !qIsFinite(value))
            return false;
        values[k] = value;
        if (k % 2 == 0) {
            minX = qMin(minX, value);
            maxX = qMax(maxX, value);
        } else {
            minY = qMin(minY, value);
            maxY = qMax(maxY, value);
        }
        ++k;
        return true;
    });
    if (!complete) {
        qDebug() << "POLYGON" << id << "dropped its CONTOUR: a coordinate is not a number";
        return;
    }

    // The members change only once every coordinate has converted; until then the local pointer
    // owns the array and frees it on an early return.
    vertexCount = count;
    coordinates = std::move(values);
    // Without vertices the box is empty (+inf, -inf) and its centre is not a number.
    center = QPointF((minX + maxX) / 2.0, (minY + maxY) / 2.0);
}

GeometricShape::GeometricShape() : m_d(std::make_unique<GeometricShapePrivate>())
{
}

// Defined here because unique_ptr needs the complete private class to delete it.
GeometricShape::~GeometricShape() = default;

void GeometricShape::parseGeometricShape(const QDomElement &element)
{
    Q_D(GeometricShape);
    d->size = ParseValue::integer(element.attribute(QStringLiteral("SIZE")));
    d->style = ParseValue::integer(element.attribute(QStringLiteral("TYPE")));
    // Read before the children, since readContour names the id in its messages. A missing or
    // malformed ID becomes 0, not -1.
    d->id = ParseValue::integer(element.attribute(QStringLiteral("ID")));
    dispatchChildren(element, d, GeometricShapePrivate::tagTable());
}

int GeometricShape::id() const
{
    return d_func()->id;
}

int GeometricShape::style() const
{
    return d_func()->style;
}

int GeometricShape::size() const
{
    return d_func()->size;
}

int GeometricShape::vertexCount() const
{
    return d_func()->vertexCount;
}

int GeometricShape::fliped() const
{
    return d_func()->fliped;
}

int GeometricShape::allowRotationAngle() const
{
    return d_func()->allowRotationAngle;
}

int GeometricShape::folded() const
{
    return d_func()->folded;
}

bool GeometricShape::allowFlipV() const
{
    return d_func()->allowFlipV;
}

bool GeometricShape::allowFlipH() const
{
    return d_func()->allowFlipH;
}

bool GeometricShape::placed() const
{
    return d_func()->placed;
}

bool GeometricShape::fixPosition() const
{
    return d_func()->fixPosition;
}

bool GeometricShape::foldAble() const
{
    return d_func()->foldAble;
}

double GeometricShape::allowTilt() const
{
    return d_func()->allowTilt;
}

double GeometricShape::angle() const
{
    return d_func()->angle;
}

QPointF GeometricShape::center() const
{
    return d_func()->center;
}

QPointF GeometricShape::position() const
{
    return d_func()->position;
}

// The pointer is valid until another CONTOUR is parsed or the shape is destroyed.
const double *GeometricShape::coordinates() const
{
    return d_func()->coordinates.get();
}

QVector<int> GeometricShape::sectionalGroup() const
{
    return d_func()->sectionalGroup;
}

void GeometricShape::setPlaced(bool placed)
{
    d_func()->placed = placed;
}

void GeometricShape::setRotationAngle(double angle)
{
    d_func()->angle = angle;
}

void GeometricShape::setFlipped(int fliped)
{
    d_func()->fliped = fliped;
}

void GeometricShape::setFolded(int folded)
{
    d_func()->folded = folded;
}

// Replaces the position read from the file; applyMarker() later writes it as the TRANSLATION of
// this shape's INSTANCE.
void GeometricShape::setTotalTranslate(const QPointF &position)
{
    d_func()->position = position;
}

} // namespace LumSystem
