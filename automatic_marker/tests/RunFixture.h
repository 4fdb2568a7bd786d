#ifndef QRV_RUNFIXTURE_H
#define QRV_RUNFIXTURE_H

// A driver run against the recording stand-in: the job written beside a program folder, the
// boxes the run shows recorded instead of shown, finished() counted, and the result file read
// back.

#include <QDomDocument>
#include <QMap>

#include <vector>

#include "DriverFixture.h"
#include "MarkerJobs.h"
#include "WarningBox.h"

struct ShownBox {
    QString title;
    QString text;
};

inline std::vector<ShownBox> &shownBoxes()
{
    static std::vector<ShownBox> boxes;
    return boxes;
}

inline void recordBox(const QString &title, const QString &text)
{
    shownBoxes().push_back(ShownBox{title, text});
}

class RunTest : public DriverTest
{
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        shownBoxes().clear();
        previousBox = QRV::setWarningBoxHandler(&recordBox);
    }

    void TearDown() override
    {
        // The engine's thread ends (and is joined) while the driver it calls still exists.
        holder()->release();
        QRV::setWarningBoxHandler(previousBox);
        DriverTest::TearDown();
    }

    QString jobPath() const
    {
        return work.filePath(QStringLiteral("job.xml"));
    }
    QString resultPath() const
    {
        return work.filePath(QStringLiteral("job_Res.xml"));
    }

    // Writes the job and makes its driver; finished() is counted on the driver's thread.
    void makeDriver(const QByteArray &xml)
    {
        ASSERT_NO_FATAL_FAILURE(writeFile(jobPath(), xml));
        driver = std::make_unique<QRV::OstivaMarker>(jobPath());
        QObject::connect(driver.get(), &QRV::OstivaMarker::finished, driver.get(),
                         [this] { finishedCount++; });
    }

    // The children of the result file's "INSTANCE" of a shape, by element name; the
    // translation's as "X" and "Y". Empty when the file or the instance is missing.
    QMap<QString, QString> resultInstance(int index) const
    {
        QFile file(resultPath());
        QDomDocument document;
        if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
            return {};
        const QDomNodeList instances = document.elementsByTagName(QStringLiteral("INSTANCE"));
        for (int i = 0; i < instances.size(); i++) {
            QMap<QString, QString> fields;
            for (QDomElement e = instances.at(i).firstChildElement(); !e.isNull();
                 e = e.nextSiblingElement())
                fields.insert(e.tagName(), e.text());
            const QDomElement translation =
                instances.at(i).firstChildElement(QStringLiteral("TRANSLATION"));
            fields.insert(QStringLiteral("X"),
                          translation.firstChildElement(QStringLiteral("X")).text());
            fields.insert(QStringLiteral("Y"),
                          translation.firstChildElement(QStringLiteral("Y")).text());
            if (fields.value(QStringLiteral("INDEX")) == QString::number(index))
                return fields;
        }
        return {};
    }

    int finishedCount = 0;
    QRV::WarningBoxHandler previousBox = nullptr;
};

#endif
