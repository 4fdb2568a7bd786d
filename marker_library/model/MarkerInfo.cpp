/*
 * Turns the fabric element of a job into plain values. parseMarkerInfo() passes the element, the
 * private object and a table of tag names to dispatchChildren(), and the table's readers convert
 * text or coordinates and store them in the private object. The accessors return what is stored
 * there, so before parsing they give zeros and AnySpread. Two readers do more than convert: the
 * spread is mapped to a FoldType code, and the gap is raised to a minimum.
 */
#include "MarkerInfo.h"

#include "BaseParse_p.h"

#include <QtGlobal>

namespace LumSystem {

// The host may ask for no gap at all; pieces are always kept at least this far apart.
static constexpr double kMinimumGap = 0.01;

class MarkerInfoPrivate : public BaseParsePrivate
{
public:
    unsigned int foldType = MarkerInfo::AnySpread;
    double width = 0.0;
    double maxTilt = 0.0;
    double tiltStep = 0.0;
    double spaceTop = 0.0;
    double spaceBottom = 0.0;
    double spaceLeft = 0.0;
    QPointF fabricGap;
    // Set from REP_OFFSET, while strip is set from REPETITION; tag and accessor names differ here.
    QPointF stripeOffset;
    QPointF strip;

    void readWidth(const QDomElement &e) { width = ParseValue::number(e.text()); }
    void readSpread(const QDomElement &e);
    void readGap(const QDomElement &e);
    void readRepeatOffset(const QDomElement &e) { stripeOffset = ParseValue::point(e); }
    void readRepetition(const QDomElement &e) { strip = ParseValue::point(e); }
    void readTilt(const QDomElement &e) { maxTilt = ParseValue::number(e.text()); }
    void readTiltStep(const QDomElement &e) { tiltStep = ParseValue::number(e.text()); }
    void readSpaceTop(const QDomElement &e) { spaceTop = ParseValue::number(e.text()); }
    void readSpaceBottom(const QDomElement &e) { spaceBottom = ParseValue::number(e.text()); }
    void readSpaceLeft(const QDomElement &e) { spaceLeft = ParseValue::number(e.text()); }

    static const TagTable<MarkerInfoPrivate> &tagTable();
};

const TagTable<MarkerInfoPrivate> &MarkerInfoPrivate::tagTable()
{
    using P = MarkerInfoPrivate;
    // Built on the first call and shared by all instances: the entries are pointers to members, so
    // the table holds no job data and the object to fill is passed separately.
    static const TagTable<P> table = {
        {QStringLiteral("WIDTH"), &P::readWidth},
        {QStringLiteral("SPREAD"), &P::readSpread},
        {QStringLiteral("GAP"), &P::readGap},
        {QStringLiteral("REP_OFFSET"), &P::readRepeatOffset},
        {QStringLiteral("REPETITION"), &P::readRepetition},
        {QStringLiteral("TILT"), &P::readTilt},
        {QStringLiteral("TILT_STEP"), &P::readTiltStep},
        {QStringLiteral("SPACE_TOP"), &P::readSpaceTop},
        {QStringLiteral("SPACE_BOTTOM"), &P::readSpaceBottom},
        {QStringLiteral("SPACE_LEFT"), &P::readSpaceLeft},
    };
    return table;
}

// The host writes the spread's name; only these spellings, exactly as written, fold the fabric.
void MarkerInfoPrivate::readSpread(const QDomElement &e)
{
    // BOOKFOLD_TOP gives BookFoldTop and BOOKFOLD_LEFT gives BookFold, while BOOKFOLD without the
    // underscore falls through to AnySpread. Unknown text sets AnySpread too, rather than keeping
    // an earlier value.
    const QString text = e.text();
    if (text == QLatin1String("TUBULAR"))
        foldType = MarkerInfo::Tubular;
    else if (text.startsWith(QLatin1String("BOOKFOLD_")))
        foldType = text.endsWith(QLatin1String("TOP")) ? MarkerInfo::BookFoldTop
                                                       : MarkerInfo::BookFold;
    else
        foldType = MarkerInfo::AnySpread;
}

void MarkerInfoPrivate::readGap(const QDomElement &e)
{
    const QPointF gap = ParseValue::point(e);
    // Each axis is raised on its own: a gap of (0, 0.5) is stored as (0.01, 0.5), and a negative
    // value becomes 0.01 as well.
    fabricGap = QPointF(qMax(gap.x(), kMinimumGap), qMax(gap.y(), kMinimumGap));
}

MarkerInfo::MarkerInfo() : m_d(std::make_unique<MarkerInfoPrivate>())
{
}

// Defined here because unique_ptr can delete MarkerInfoPrivate only where that class is complete;
// the header merely declares it.
MarkerInfo::~MarkerInfo() = default;

void MarkerInfo::parseMarkerInfo(const QDomElement &element)
{
    Q_D(MarkerInfo);
    dispatchChildren(element, d, MarkerInfoPrivate::tagTable());
}

unsigned int MarkerInfo::foldType() const
{
    return d_func()->foldType;
}

double MarkerInfo::width() const
{
    return d_func()->width;
}

double MarkerInfo::maxTilt() const
{
    return d_func()->maxTilt;
}

double MarkerInfo::tiltStep() const
{
    return d_func()->tiltStep;
}

double MarkerInfo::spaceTop() const
{
    return d_func()->spaceTop;
}

double MarkerInfo::spaceBottom() const
{
    return d_func()->spaceBottom;
}

double MarkerInfo::spaceLeft() const
{
    return d_func()->spaceLeft;
}

QPointF MarkerInfo::fabricGap() const
{
    return d_func()->fabricGap;
}

QPointF MarkerInfo::stripeOffset() const
{
    return d_func()->stripeOffset;
}

QPointF MarkerInfo::strip() const
{
    return d_func()->strip;
}

} // namespace LumSystem
