#ifndef LUMSYSTEM_NESTERFILEIO_H
#define LUMSYSTEM_NESTERFILEIO_H

#include "engine/ArdelGlobal.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QString>

namespace LumSystem {

// The writer of a nester request file: UTF-8 fields separated by TABs and line ends, read by
// the nester on Windows, so each line ends with a carriage return and a line feed. Every
// failure throws CFileRNException.
//
// Hosts pass texts with bare line feeds: the file is written in text mode, so every line feed
// of a text, like every one the writer adds, reaches the file as a carriage return and a line
// feed, and a text that already holds a carriage return and a line feed is written with two
// carriage returns before its line feed.
class ARDEL_EXPORT CNesterFileIO : public QFile
{
    Q_DECLARE_TR_FUNCTIONS(CNesterFileIO)

public:
    enum AvecTAB { WithTAB = 0, WithoutTAB = 1 };
    enum AvecCR { WithCR = 0, WithoutCR = 1 };

    CNesterFileIO();
    // Creates or truncates the file; isOpen() tells whether that worked.
    explicit CNesterFileIO(const QString &fileName);
    ~CNesterFileIO() override;

    void close() override;

    void writeTABs(qint16 count);
    void writeCRs(qint16 count);
    void writeText(const QString &text, qint16 tabs, qint16 lineEnds);
    void writeTextInQuotes(const QString &text, qint16 tabs, qint16 lineEnds);
    // The value in decimal and a space.
    void writeEntire(qint16 value, qint16 lineEnds);

private:
    void writeBaseText(const QString &text, AvecTAB tab, AvecCR cr);

    QDataStream m_stream;
    QString m_fileName;
    bool m_open = false;
};

} // namespace LumSystem

#endif
