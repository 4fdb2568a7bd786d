#include "NesterFileIO.h"

#include "NesterImplemention.h"

namespace LumSystem {

CNesterFileIO::CNesterFileIO() = default;

CNesterFileIO::CNesterFileIO(const QString &fileName) : QFile(fileName), m_fileName(fileName)
{
    // Unbuffered, so that a failed write (a full disk) shows at the write that failed.
    m_open = QFile::open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    if (m_open)
        m_stream.setDevice(this);
}

CNesterFileIO::~CNesterFileIO()
{
    close();
}

void CNesterFileIO::close()
{
    if (!m_open)
        return;
    m_stream.setDevice(nullptr);
    QFile::close();
    m_open = false;
}

void CNesterFileIO::writeTABs(qint16 count)
{
    for (qint16 i = 0; i < count; ++i)
        writeBaseText(QString(), WithTAB, WithoutCR);
}

void CNesterFileIO::writeCRs(qint16 count)
{
    for (qint16 i = 0; i < count; ++i)
        writeBaseText(QString(), WithoutTAB, WithCR);
}

void CNesterFileIO::writeText(const QString &text, qint16 tabs, qint16 lineEnds)
{
    writeTABs(tabs);
    writeBaseText(text, WithoutTAB, WithoutCR);
    writeCRs(lineEnds);
}

void CNesterFileIO::writeTextInQuotes(const QString &text, qint16 tabs, qint16 lineEnds)
{
    writeText(QLatin1Char('"') + text + QLatin1Char('"'), tabs, lineEnds);
}

void CNesterFileIO::writeEntire(qint16 value, qint16 lineEnds)
{
    writeBaseText(QString::number(value) + QLatin1Char(' '), WithoutTAB, WithoutCR);
    writeCRs(lineEnds);
}

void CNesterFileIO::writeBaseText(const QString &text, AvecTAB tab, AvecCR cr)
{
    if (!m_open)
        throw CFileRNException(tr("Cannot write in closed ") + m_fileName);
    QString s = text;
    if (cr == WithCR)
        s += QLatin1Char('\n');
    if (tab == WithTAB)
        s += QLatin1Char('\t');
    // The nester reads the file as Windows text: every line feed, the host's own inside a text
    // as well as ours, goes out as a carriage return and a line feed.
    s.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    const QByteArray bytes = s.toUtf8();
    if (bytes.isEmpty())
        return;
    if (m_stream.writeRawData(bytes.constData(), static_cast<int>(bytes.size())) != bytes.size()
        || m_stream.status() != QDataStream::Ok)
        throw CFileRNException(tr("Cannot write in ") + m_fileName + QLatin1String(": ") + errorString());
}

} // namespace LumSystem
