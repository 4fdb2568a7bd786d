// Runs the part of the auto-marker's road that exists: reads a marker job file, converts it
// into engine records, binds the engine beside this program exactly as the auto-marker does,
// imports the job and presets its rows, and reports what the engine made of it.
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

#include "EngineHolder.h"
#include "OstivaMarker.h"

using QRV::OstivaMarker;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        err << "usage: import_probe <marker job file>\n";
        return 2;
    }
    // The engine ships as LumTivora.so beside the programs.
    QRV::EngineHolder::instance()->setSearchLocation(app.applicationDirPath(),
                                                     QStringLiteral("LumTivora"));
    OstivaMarker driver(QFileInfo(args.at(1)).absoluteFilePath());
    if (!driver.readJobFile()) {
        err << "the job file " << args.at(1) << " cannot be read\n";
        return 1;
    }
    if (!driver.initializeDataStruct()) {
        err << "the job was refused: " << driver.errorString() << "\n";
        return 1;
    }
    if (!OstivaMarker::initialize()) {
        err << "no engine could be bound in " << app.applicationDirPath() << "\n";
        return 1;
    }
    const qrv_interface_t *engine = QRV::EngineHolder::instance()->engine();
    int rc = 1;
    if (driver.importToEngine() != 0) {
        // The driver's text names the piece or fabric and the reason, or the engine call that
        // was refused.
        err << "the import was refused: " << driver.errorString() << "\n";
    } else {
        int32_t rows = 0;
        int32_t width = 0;
        engine->get_result_stencil_count(&rows);
        engine->get_main_fabric_width(&width);
        int imported = 0;
        while (driver.pieceOfRow(imported) != -1)
            imported++;
        out << "job " << args.at(1) << ": " << imported
            << " pieces imported into the engine, " << rows << " result rows, marker width "
            << width << " micrometres\n";
        const int presets = driver.setPieceParameters();
        out << "result rows preset: " << (presets == 0 ? "yes" : "refused by the engine") << "\n";
        rc = 0;
    }
    OstivaMarker::unInitialize();
    return rc;
}
