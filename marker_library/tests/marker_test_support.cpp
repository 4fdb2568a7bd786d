/*
 * Gives GoogleTest readable Qt strings and points, and lets tests write and read back whole files.
 * writeFile takes a name inside the test's folder; readFile takes a full path.
 */
#include "marker_test_support.h"

#include <QFile>

QT_BEGIN_NAMESPACE
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

void PrintTo(const QPointF &p, std::ostream *os)
{
    *os << '(' << p.x() << ", " << p.y() << ')';
}
QT_END_NAMESPACE

QString TempFolderTest::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
}

QByteArray TempFolderTest::readFile(const QString &path)
{
    QFile file(path);
    // An unopenable file reads as empty, like an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
