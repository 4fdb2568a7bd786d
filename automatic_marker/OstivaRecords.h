#ifndef QRV_OSTIVARECORDS_H
#define QRV_OSTIVARECORDS_H

#include <QVector>

#include <vector>

// The engine driver's copy of a marker job, in engine units (document centimetres times
// 10000) and with the engine's codes.

namespace QRV {

// Bits of PieceRecord::mirrorFlags: how the outline is mirrored before it is imported.
enum MirrorFlag {
    MirrorInY = 1, // about the centre's y
    MirrorInX = 2, // about the centre's x
};

// Bits of PieceRecord::flipCode, as the job file gives them.
enum FlipBit {
    SecondFlipBit = 1,
    FirstFlipBit = 2,
};

struct PieceRecord {
    int shapeId = -1;
    int positionX = 0;
    int positionY = 0;
    double angle = 0.0;
    int flipCode = 0;
    int fold = 0; // the spread's fold type for a piece that may be folded, else 0
    bool fixed = false;
    int rotationCode = 0;
    double tilt = 0.0;
    bool secondFlipAllowed = false;
    bool firstFlipAllowed = false;
    bool placed = false;
    QVector<int> sections; // counted from 0
    int vertexCount = 0;
    double centreX = 0.0;
    double centreY = 0.0;
    std::vector<double> outline; // x0, y0, x1, y1, ...
    // Where the piece's match point sits; passed to the engine as the instance shape's offset.
    double referenceX = 0.0;
    double referenceY = 0.0;
    int matchingGroupX = -1;
    int matchingGroupY = -1;
    int mirrorFlags = 0;
    int outlineShapeId = -1;
};

// Engine matching codes (see engineMatchType) that need no second piece.
enum FabricMatchCode {
    FabricMatchAny = 11,
    FabricMatchPlain = 12,
};

struct MatchRecord {
    int firstPiece = -1;
    int secondPiece = -1; // -1: the piece is matched to the fabric only
    int code = 0;
    double firstX = 0.0;
    double firstY = 0.0;
    double secondX = 0.0;
    double secondY = 0.0;
    double offsetX = 0.0;
    double offsetY = 0.0;
};

struct SectionRecord {
    double start = 0.0;
    double end = 0.0;
    int kind = 3;
    double interlock = 0.0;
    int rank = 0;
};

// The engine's matching code for a job file's matching type between two pieces.
int engineMatchType(int documentType);

// Truncation toward zero as a cast does it, but clamped to the target's range and 0 for a
// value that is not a number, so that no input makes the conversion undefined.
int truncateToInt(double value);
long long truncateToInt64(double value);

} // namespace QRV

#endif
