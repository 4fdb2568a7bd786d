/*
 * Holds one matching constraint as read from its element. parseMatchingInfo() lets
 * dispatchChildren() pair child tags with the readers in the table, each of which overwrites a
 * single field of the private object, and the accessors return those fields unchanged. The fields
 * are independent: ids are not resolved to pieces here, and points are stored whatever the match
 * type is.
 */
#include "MatchingInfo.h"

#include "BaseParse_p.h"

namespace LumSystem {

class MatchingInfoPrivate : public BaseParsePrivate
{
public:
    int matchType = 0;
    // An absent piece keeps -1, so an element that names only a first piece with id 7 leaves
    // matchOne at 7 and matchAnother at -1.
    int matchOne = -1;
    int matchAnother = -1;
    // Both points and the offset start at (0, 0), so a missing one reads the same as one given at
    // the origin.
    QPointF matchPointOne;
    QPointF matchPointAnother;
    QPointF matchOffset;

    void readType(const QDomElement &e) { matchType = ParseValue::integer(e.text()); }
    void readOne(const QDomElement &e) { matchOne = ParseValue::integer(e.text()); }
    void readAnother(const QDomElement &e) { matchAnother = ParseValue::integer(e.text()); }
    void readPointOne(const QDomElement &e) { matchPointOne = ParseValue::point(e); }
    void readPointAnother(const QDomElement &e) { matchPointAnother = ParseValue::point(e); }
    void readOffset(const QDomElement &e) { matchOffset = ParseValue::point(e); }

    static const TagTable<MatchingInfoPrivate> &tagTable();
};

const TagTable<MatchingInfoPrivate> &MatchingInfoPrivate::tagTable()
{
    using P = MatchingInfoPrivate;
    // A further tag needs a reader of the same signature and an entry here; parseMatchingInfo()
    // itself stays unchanged.
    static const TagTable<P> table = {
        {QStringLiteral("TYPE"), &P::readType},
        {QStringLiteral("REFERENCE_STENCIL_ONE_ID"), &P::readOne},
        {QStringLiteral("REFERENCE_STENCIL_ANOTHER_ID"), &P::readAnother},
        {QStringLiteral("MATCH_POINT_ONE"), &P::readPointOne},
        {QStringLiteral("MATCH_POINT_ANOTHER"), &P::readPointAnother},
        {QStringLiteral("MATCH_OFFSET"), &P::readOffset},
    };
    return table;
}

MatchingInfo::MatchingInfo() : m_d(std::make_unique<MatchingInfoPrivate>())
{
}

MatchingInfo::~MatchingInfo() = default;

void MatchingInfo::parseMatchingInfo(const QDomElement &element)
{
    Q_D(MatchingInfo);
    dispatchChildren(element, d, MatchingInfoPrivate::tagTable());
}

int MatchingInfo::matchType() const
{
    return d_func()->matchType;
}

int MatchingInfo::matchOne() const
{
    return d_func()->matchOne;
}

int MatchingInfo::matchAnother() const
{
    return d_func()->matchAnother;
}

QPointF MatchingInfo::matchPointOne() const
{
    return d_func()->matchPointOne;
}

QPointF MatchingInfo::matchPointAnother() const
{
    return d_func()->matchPointAnother;
}

QPointF MatchingInfo::matchOffset() const
{
    return d_func()->matchOffset;
}

} // namespace LumSystem
