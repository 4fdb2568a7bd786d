#ifndef QRV_ENGINETEXTS_H
#define QRV_ENGINETEXTS_H

#include <QString>
#include <QVector>

#include <string>
#include <vector>

namespace QRV
{

// The engine names a piece by its stencil index, the row the program imported it as; the user
// knows it by the job's POLYGON ID. These rewrite the engine's texts for the user; the engine
// itself keeps its texts for its other callers.

// The text with every "stencil K" or "row K" that names a row of rowPieces (the piece of each
// row, -1 for none) as "piece ID", and the engine's "(geometric shape G)" after it dropped: the
// shape is the engine's own number too. A row of no piece stays as the engine wrote it.
std::string engineTextForJob(const std::string &text, const std::vector<int> &rowPieces);
QString engineTextForJob(const QString &text, const QVector<int> &rowPieces);

// The pieces of the engine's rows of the job imported last, for the engine's own lines on
// standard error.
void setEngineRowPieces(const QVector<int> &rowPieces);

// From here on, the engine's lines on standard error ("qrv: ...") name the job's pieces: the
// process's standard error stream becomes one that rewrites them and writes everything to the
// same file descriptor, as it is written (a crash loses nothing). Once per process; the
// program calls it, the tests of the driver do not.
void rewriteEngineLinesOnStandardError();

} // namespace QRV

#endif
