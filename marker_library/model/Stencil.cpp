/*
 * Fills a stencil from its XML element: the ID is read as an integer, and each POLYGON child is
 * routed through a tag table to a reader that appends a shape, which the private object deletes at
 * its end.
 */
#include "Stencil.h"

#include "BaseParse_p.h"
#include "GeometricShape.h"

namespace LumSystem {

class StencilPrivate : public BaseParsePrivate
{
public:
    ~StencilPrivate() override { qDeleteAll(shapes); }

    int id = 0;
    QVector<GeometricShape *> shapes;

    void readPolygon(const QDomElement &e)
    {
        appendParsed(shapes, e, &GeometricShape::parseGeometricShape);
    }

    static const TagTable<StencilPrivate> &tagTable();
};

const TagTable<StencilPrivate> &StencilPrivate::tagTable()
{
    using P = StencilPrivate;
    static const TagTable<P> table = {
        {QStringLiteral("POLYGON"), &P::readPolygon},
    };
    return table;
}

Stencil::Stencil() : m_d(std::make_unique<StencilPrivate>())
{
}

Stencil::~Stencil() = default;

void Stencil::parseStencil(const QDomElement &element)
{
    Q_D(Stencil);
    // Parsing a second element replaces the id but adds to the shapes already held.
    d->id = ParseValue::integer(element.attribute(QStringLiteral("ID")));
    dispatchChildren(element, d, StencilPrivate::tagTable());
}

QVector<GeometricShape *> Stencil::geometricShapes() const
{
    return d_func()->shapes;
}

} // namespace LumSystem
