#ifndef LUMSYSTEM_STENCIL_H
#define LUMSYSTEM_STENCIL_H

#include "MarkerModelGlobal.h"

#include <QObject>
#include <QVector>

#include <memory>

class QDomElement;

namespace LumSystem {

class GeometricShape;
class StencilPrivate;

// A piece of the marker with the outlines of its instances. Owns its shapes.
class LUMSYSTEM_MODEL_EXPORT Stencil : public QObject
{
public:
    Stencil();
    ~Stencil() override;

    // Reads a "STENCIL" element; its "POLYGON" children are added to the shapes held.
    void parseStencil(const QDomElement &element);

    // The shapes in file order; they stay owned by this stencil.
    QVector<GeometricShape *> geometricShapes() const;

private:
    Q_DECLARE_PRIVATE_D(m_d, Stencil)
    std::unique_ptr<StencilPrivate> m_d;
};

} // namespace LumSystem

#endif
