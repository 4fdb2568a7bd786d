#ifndef LUMSYSTEM_GEOMETRICSHAPE_H
#define LUMSYSTEM_GEOMETRICSHAPE_H

#include "MarkerModelGlobal.h"

#include <QObject>
#include <QPointF>
#include <QVector>

#include <memory>

class QDomElement;

namespace LumSystem {

class GeometricShapePrivate;

// One instance of a piece: its outline, what the nesting may do with it, and the placement a
// nesting run found for it.
class LUMSYSTEM_MODEL_EXPORT GeometricShape : public QObject
{
public:
    // Codes of allowRotationAngle().
    enum RotationCode {
        AnyRotation = 0, // the "ROTATE" value is none of those below
        Rotate180 = 1,
        Rotate90 = 2,
        Rotate45 = 3,
    };

    GeometricShape();
    ~GeometricShape() override;

    // Reads a "POLYGON" element: its attributes "SIZE", "TYPE" and "ID", then its children.
    void parseGeometricShape(const QDomElement &element);

    int id() const;    // -1 until read
    int style() const; // "TYPE"
    int size() const;  // "SIZE"
    // Number of outline vertices; 0 when the shape has no valid outline.
    int vertexCount() const;
    int fliped() const;
    int allowRotationAngle() const;
    int folded() const;
    bool allowFlipV() const;
    bool allowFlipH() const;
    bool placed() const;
    bool fixPosition() const;
    bool foldAble() const;
    double allowTilt() const;
    double angle() const;
    // Centre of the outline's bounding box; not-a-number for an outline without vertices.
    QPointF center() const;
    QPointF position() const;
    // The outline as x0, y0, x1, y1, ... (2 * vertexCount() values), owned by the shape;
    // null when vertexCount() is 0.
    const double *coordinates() const;
    // Sections the shape may lie in, counted from 0; -1 stands for a part that was not a number.
    QVector<int> sectionalGroup() const;

    // Placement results. They only store; the result file changes when the marker is applied.
    void setPlaced(bool placed);
    void setRotationAngle(double angle);
    void setFlipped(int fliped);
    void setFolded(int folded);
    void setTotalTranslate(const QPointF &position);

private:
    Q_DECLARE_PRIVATE_D(m_d, GeometricShape)
    std::unique_ptr<GeometricShapePrivate> m_d;
};

} // namespace LumSystem

#endif
