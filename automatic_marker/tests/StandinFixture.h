#ifndef QRV_STANDINFIXTURE_H
#define QRV_STANDINFIXTURE_H

// A program folder of its own per test, where copies of the recording stand-in engine are
// installed under the names a test needs, with its answer script and call log beside it.

#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "EngineHolder.h"
#include "tests/marker_test_support.h"

class StandinEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("program")));
        program = work.filePath(QStringLiteral("program"));
        scriptPath = work.filePath(QStringLiteral("answers.txt"));
        logPath = work.filePath(QStringLiteral("calls.log"));
        qputenv("QRV_STANDIN_SCRIPT", QFile::encodeName(scriptPath));
        qputenv("QRV_STANDIN_LOG", QFile::encodeName(logPath));
        holder()->setSearchLocation(program, QStringLiteral("LumTivora"));
    }

    void TearDown() override
    {
        holder()->release();
        holder()->setSearchLocation(QString(), QString());
        qunsetenv("QRV_STANDIN_SCRIPT");
        qunsetenv("QRV_STANDIN_LOG");
    }

    static QRV::EngineHolder *holder() { return QRV::EngineHolder::instance(); }

    QString pathOf(const QString &name) const { return program + QLatin1Char('/') + name; }

    void install(const QString &name, const char *source = QRV_STANDIN_PATH)
    {
        ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(source), pathOf(name))) << qPrintable(name);
    }

    // Writes the file afresh with the content given.
    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
        file.write(content);
    }

    void installText(const QString &name, const QByteArray &content)
    {
        writeFile(pathOf(name), content);
    }

    // Replaces the stand-in's answers.
    void answers(const QString &text) { writeFile(scriptPath, text.toUtf8()); }

    // Every call recorded so far, one per entry.
    QStringList calls() const
    {
        QFile file(logPath);
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    void forgetCalls() { QFile::remove(logPath); }

    using CallWord = int32_t (*)(int32_t word, void *result);

    // The stand-in's hook that calls a registered callback word the way the engine's nesting
    // thread would; valid while the holder keeps the engine bound.
    CallWord callWordOfBoundEngine() const
    {
        void *handle = dlopen(QFile::encodeName(holder()->libraryPath()).constData(),
                              RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr)
            return nullptr;
        auto callWord = reinterpret_cast<CallWord>(dlsym(handle, "qrv_standin_call_word"));
        dlclose(handle);
        return callWord;
    }

    // Whether the file is mapped into the process right now.
    bool loaded(const QString &name) const
    {
        void *handle =
            dlopen(QFile::encodeName(pathOf(name)).constData(), RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr)
            dlclose(handle);
        return handle != nullptr;
    }

    QTemporaryDir work;
    QString program;
    QString scriptPath;
    QString logPath;
};

#endif
