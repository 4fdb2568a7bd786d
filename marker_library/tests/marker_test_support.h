#ifndef MARKER_TEST_SUPPORT_H
#define MARKER_TEST_SUPPORT_H

#include <QByteArray>
#include <QFile>
#include <QPointF>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// How GoogleTest shows Qt values in its messages (found by argument-dependent lookup, so they
// live in Qt's namespace). Compiled once in the test support library.
QT_BEGIN_NAMESPACE
void PrintTo(const QString &s, std::ostream *os);
void PrintTo(const QPointF &p, std::ostream *os);
QT_END_NAMESPACE

// The declaration and document type every job file starts with.
inline QByteArray jobDocument(const QByteArray &rootContent)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE lumaex>\n<MARKER_DOCUMENT>\n"
           + rootContent + "\n</MARKER_DOCUMENT>\n";
}

// A folder of its own per test, removed afterwards.
class TempFolderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString writeFile(const QString &name, const QByteArray &bytes);
    static QByteArray readFile(const QString &path);

    QTemporaryDir dir;
};

#endif
