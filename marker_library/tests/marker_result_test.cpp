// Writing the result file from a parsed marker job, and the encodings it is kept in.

#include "marker_test_support.h"

#include "model/Marker.h"
#include "model/XmlTextCodec_p.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QDomDocument>
#include <QStringDecoder>
#include <QStringEncoder>

#include <csignal>
#include <memory>
#include <random>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace LumSystem;

namespace {

// These tests write a job file, parse it into a Marker, let applyMarker write the result beside
// the job, and read that result back either as raw bytes or as a DOM tree. Parsing has to come
// first, because applyMarker on a Marker without a parsed job returns false with an error text. A
// write must leave the job file as it was, and a failed one must leave an earlier result in place.
// Path naming and XmlTextCodec are also tested on their own, without a job. Several tests share
// kJob, whose three shapes are numbered 0, 1 and 2 across its two stencils.
const QString kEngine = QStringLiteral("Lum Tivora");

// Two stencils, the first with two shapes, and two results of earlier runs.
const QByteArray kJob = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE lumaex>
<MARKER_DOCUMENT>
<FABRIC><WIDTH>150</WIDTH><GAP X="0.2" Y="0.2"/></FABRIC>
<MARKER ENGINE_NAME="old"><INSTANCE/></MARKER>
<STENCILS>
  <STENCIL ID="1">
    <POLYGON ID="0" SIZE="1" TYPE="0"><CONTOUR VERTEXS="3">0 0 10 0 10 5</CONTOUR></POLYGON>
    <POLYGON ID="1" SIZE="1" TYPE="0"><CONTOUR VERTEXS="3">0 0 10 0 10 5</CONTOUR>
      <FIXPOSITION>TRUE</FIXPOSITION><POSITION X="3" Y="4"/><ANGLE>180</ANGLE></POLYGON>
  </STENCIL>
  <STENCIL ID="2"><POLYGON ID="2"><CONTOUR VERTEXS="3">0 0 4 0 2 3</CONTOUR></POLYGON></STENCIL>
</STENCILS>
<MARKER ENGINE_NAME="older"/>
</MARKER_DOCUMENT>
)";

// Collects direct children in document order and skips text, comments and processing instructions,
// since the DOM calls used here return elements only. Callers compare the whole list, so a
// missing, extra or reordered child fails the check.
QStringList childTags(const QDomElement &element)
{
    QStringList tags;
    for (QDomElement e = element.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        tags.append(e.tagName());
    return tags;
}

// The fixture adds no state of its own. Each helper works on the path or marker it is given, so a
// test can hold several markers at once, as when a result is parsed again as a job.
class MarkerWriterTest : public TempFolderTest
{
protected:
    // EXPECT is used because a googletest ASSERT cannot stand in a function that returns a value.
    // The pointer is therefore non-null even after a failed parse: the test is already marked as
    // failed, but the caller goes on. Ownership passes to the caller.
    std::unique_ptr<Marker> parseFile(const QString &path)
    {
        auto marker = std::make_unique<Marker>();
        EXPECT_TRUE(marker->parseMarker(path)) << marker->errorString().toStdString();
        return marker;
    }

    // Hands the parser the raw bytes, so the encoding is taken from the file itself. A file that
    // does not parse fails the test, but a document is still returned to the caller.
    static QDomDocument readDocument(const QString &path)
    {
        QDomDocument document;
        EXPECT_TRUE(document.setContent(readFile(path))) << path.toStdString();
        return document;
    }

    // Both indexes start at zero, and the second counts within its stencil, not through the job:
    // stencil 1, index 0 is the shape reported as INDEX 2. Changes made through the pointer show
    // up in the next applyMarker.
    static GeometricShape *shape(Marker &marker, int stencil, int index)
    {
        return marker.stencils().at(stencil)->geometricShapes().at(index);
    }
};

TEST_F(MarkerWriterTest, ResultBesideTheJobHoldsOneMarkerWithAnInstancePerShape)
{
    const QString job = writeFile(QStringLiteral("a.b.xml"), kJob);
    auto marker = parseFile(job);
    // Only this shape is changed. The values for angle, flip and fold differ from each other, so
    // fields written in each other's place would be noticed. The other two shapes keep what the
    // job gave them.
    GeometricShape *first = shape(*marker, 0, 0);
    first->setPlaced(true);
    first->setRotationAngle(90);
    first->setFlipped(2);
    first->setFolded(3);
    first->setTotalTranslate(QPointF(12.5, -0.25));
    ASSERT_TRUE(marker->applyMarker(kEngine, true)) << marker->errorString().toStdString();

    const QString result = dir.filePath(QStringLiteral("a_Res.b.xml"));
    EXPECT_EQ(Marker::resultFilePath(job), result);
    EXPECT_EQ(readFile(job), kJob);
    // Nothing else is left in the folder: the replacement file was renamed into place.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("a.b.xml"), QStringLiteral("a_Res.b.xml")}));

    // The raw bytes are checked before the tree, because indentation, quote style and line layout
    // are no longer visible once the file is parsed.
    const QByteArray bytes = readFile(result);
    // The blank after the name keeps the MARKER_DOCUMENT root out of the count. The job holds two
    // MARKER elements from earlier runs, so a count of 1 means both went and one new one came.
    EXPECT_EQ(bytes.count("<MARKER "), 1);
    // Each level is indented by three spaces, and the second argument of applyMarker appears as
    // FLIP_FIRST. The translation has ten decimals, so 12.5 becomes 12.5000000000, while the angle
    // 90 is written without any.
    EXPECT_TRUE(bytes.contains("\n   <MARKER ENGINE_NAME=\"Lum Tivora\" FLIP_FIRST=\"TRUE\">\n"
                               "      <INSTANCE>\n"
                               "         <INDEX>0</INDEX>\n"
                               "         <PLACED>TRUE</PLACED>\n"
                               "         <FIXPOSITION>FALSE</FIXPOSITION>\n"
                               "         <ANGLE>90</ANGLE>\n"
                               "         <FLIP>2</FLIP>\n"
                               "         <TUBULAR>3</TUBULAR>\n"
                               "         <TRANSLATION>\n"
                               "            <X>12.5000000000</X>\n"
                               "            <Y>-0.2500000000</Y>\n"
                               "         </TRANSLATION>\n"
                               "      </INSTANCE>\n"))
        << bytes.constData();
    // The job has FABRIC and its children on one line. The result gives GAP a line of its own, six
    // spaces deep because it lies two levels below the root, with its attributes unchanged.
    EXPECT_TRUE(bytes.contains("\n      <GAP X=\"0.2\" Y=\"0.2\"/>\n")) << bytes.constData();
    // The job's declaration uses double quotes and the result's uses single ones. The encoding
    // name and the document type carry over.
    EXPECT_TRUE(bytes.startsWith("<?xml version='1.0' encoding='UTF-8'?>\n<!DOCTYPE lumaex>\n"))
        << bytes.constData();

    const QDomDocument document = readDocument(result);
    EXPECT_EQ(document.doctype().name(), QStringLiteral("lumaex"));
    const QDomElement root = document.documentElement();
    EXPECT_EQ(root.tagName(), QStringLiteral("MARKER_DOCUMENT"));
    // The job's order is FABRIC, MARKER, STENCILS, MARKER. Both old markers are dropped wherever
    // they stood, and the new one is appended after the last remaining child.
    EXPECT_EQ(childTags(root), (QStringList{QStringLiteral("FABRIC"), QStringLiteral("STENCILS"),
                                            QStringLiteral("MARKER")}));
    const QDomElement markerElement = root.lastChildElement();
    QStringList indexes;
    for (QDomElement instance = markerElement.firstChildElement(); !instance.isNull();
         instance = instance.nextSiblingElement()) {
        EXPECT_EQ(instance.tagName(), QStringLiteral("INSTANCE"));
        EXPECT_EQ(childTags(instance),
                  (QStringList{QStringLiteral("INDEX"), QStringLiteral("PLACED"),
                               QStringLiteral("FIXPOSITION"), QStringLiteral("ANGLE"),
                               QStringLiteral("FLIP"), QStringLiteral("TUBULAR"),
                               QStringLiteral("TRANSLATION")}));
        // This relies on TRANSLATION being the last child of an instance, which the list compared
        // just before has established.
        EXPECT_EQ(childTags(instance.lastChildElement()),
                  (QStringList{QStringLiteral("X"), QStringLiteral("Y")}));
        indexes.append(instance.firstChildElement().text());
    }
    // The numbering runs on across stencils instead of starting again: 0 and 1 are the shapes of
    // the first stencil, 2 is the only shape of the second.
    EXPECT_EQ(indexes, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
    // A shape without a placement still reports what it holds.
    const QDomElement second = markerElement.firstChildElement().nextSiblingElement();
    EXPECT_EQ(second.firstChildElement(QStringLiteral("PLACED")).text(), QStringLiteral("FALSE"));
    EXPECT_EQ(second.firstChildElement(QStringLiteral("FIXPOSITION")).text(), QStringLiteral("TRUE"));
    EXPECT_EQ(second.firstChildElement(QStringLiteral("ANGLE")).text(), QStringLiteral("180"));
    // The text of an element joins the text of its descendants, so X "3.0000000000" and Y
    // "4.0000000000" run together. No blanks come between them because the parser drops text that
    // is only white space.
    EXPECT_EQ(second.firstChildElement(QStringLiteral("TRANSLATION")).text(),
              QStringLiteral("3.00000000004.0000000000"));
}

TEST_F(MarkerWriterTest, EachCallReplacesTheMarkerOfTheCallBefore)
{
    const QString job = writeFile(QStringLiteral("job.xml"), kJob);
    auto marker = parseFile(job);
    ASSERT_TRUE(marker->applyMarker(kEngine, true));
    // Changes the last shape between the two calls, so the second result can be told from the
    // first by more than its engine name.
    shape(*marker, 1, 0)->setPlaced(true);
    ASSERT_TRUE(marker->applyMarker(QStringLiteral("second"), false));

    const QDomElement root = readDocument(Marker::resultFilePath(job)).documentElement();
    // Counts matches at any depth and compares the full tag name, so neither a nested leftover nor
    // the root's longer name can blur the result.
    EXPECT_EQ(root.elementsByTagName(QStringLiteral("MARKER")).size(), 1);
    const QDomElement result = root.lastChildElement(QStringLiteral("MARKER"));
    EXPECT_EQ(result.attribute(QStringLiteral("ENGINE_NAME")), QStringLiteral("second"));
    EXPECT_EQ(result.attribute(QStringLiteral("FLIP_FIRST")), QStringLiteral("FALSE"));
    // The last instance belongs to the shape changed between the calls. TRUE here shows that the
    // second call took the shape's current state and did not reuse the instances written before.
    EXPECT_EQ(result.lastChildElement().firstChildElement(QStringLiteral("PLACED")).text(),
              QStringLiteral("TRUE"));
}

// One angle and one position with the exact text expected for each. Angles are written with up to
// seven significant digits and no trailing zeros, so 12.3456789 gives 12.34568 and 1e20 gives
// 1e+20. Coordinates always have ten decimals and no exponent.
struct NumberCase
{
    double angle;
    QPointF position;
    const char *angleText;
    const char *xText;
    const char *yText;
};

TEST_F(MarkerWriterTest, NumberFormats)
{
    // The positions cover rounding at the tenth decimal: one third ends in 3333333333, 1e-11 is
    // too small to show and becomes zero, and 123456.78901234567 is rounded up to end in 57.
    const NumberCase cases[] = {
        {90, {12.5, 0}, "90", "12.5000000000", "0.0000000000"},
        {12.3456789, {-0.25, 1.0 / 3}, "12.34568", "-0.2500000000", "0.3333333333"},
        {-0.5, {1e-11, 123456.78901234567}, "-0.5", "0.0000000000", "123456.7890123457"},
        {1e20, {0, 0}, "1e+20", "0.0000000000", "0.0000000000"},
        {0.0001, {0, 0}, "0.0001", "0.0000000000", "0.0000000000"},
    };
    const QString job = writeFile(QStringLiteral("numbers.xml"), kJob);
    auto marker = parseFile(job);
    // One marker serves all rows, so each applyMarker also has to replace the result of the row
    // before it.
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.angleText);
        shape(*marker, 0, 0)->setRotationAngle(c.angle);
        shape(*marker, 0, 0)->setTotalTranslate(c.position);
        ASSERT_TRUE(marker->applyMarker(kEngine, true));
        // The way down is root, last child, first child: the new marker stands last under the
        // root, and its first instance belongs to the shape changed above.
        const QDomElement instance = readDocument(Marker::resultFilePath(job))
                                         .documentElement()
                                         .lastChildElement()
                                         .firstChildElement();
        EXPECT_EQ(instance.firstChildElement(QStringLiteral("ANGLE")).text(),
                  QLatin1String(c.angleText));
        const QDomElement translation = instance.firstChildElement(QStringLiteral("TRANSLATION"));
        EXPECT_EQ(translation.firstChildElement(QStringLiteral("X")).text(), QLatin1String(c.xText));
        EXPECT_EQ(translation.firstChildElement(QStringLiteral("Y")).text(), QLatin1String(c.yText));
    }
    // Any double fits: the largest ones have over three hundred digits.
    shape(*marker, 0, 0)->setTotalTranslate(QPointF(-1e300, 0));
    ASSERT_TRUE(marker->applyMarker(kEngine, true));
    const QString x = readDocument(Marker::resultFilePath(job))
                          .documentElement()
                          .lastChildElement()
                          .firstChildElement()
                          .firstChildElement(QStringLiteral("TRANSLATION"))
                          .firstChildElement(QStringLiteral("X"))
                          .text();
    // In fixed notation -1e300 takes a sign, 301 digits, a point and ten decimals, 313 characters
    // in all.
    EXPECT_GT(x.size(), 300);
    // The double nearest to 1e300 is not exactly that power of ten. The digits after the long run
    // of zeros show that the exact stored value is printed, not one padded with zeros after about
    // seventeen digits.
    EXPECT_TRUE(x.startsWith(QLatin1String("-1000000000000000052504760255204420248704468581108")));
    EXPECT_TRUE(x.endsWith(QLatin1String(".0000000000")));
}

// These cases are path text only, and no file has to exist. The suffix goes before the first point
// of the file name, and everything from that point on is kept. A name without a point still gets
// one, so "order" becomes "order_Res.".
TEST(MarkerResultName, BaseNameEndsAtTheFirstPoint)
{
    // Only points in the file name count: the one in the folder "jobs.2024" is left alone. A bare
    // file name gets "./" in front, while a relative path with folders stays as it is.
    const std::pair<const char *, const char *> cases[] = {
        {"/jobs/shirt.size.xml", "/jobs/shirt_Res.size.xml"},
        {"/jobs/a.b.xml", "/jobs/a_Res.b.xml"},
        {"/jobs/order", "/jobs/order_Res."},
        {"/jobs.2024/order", "/jobs.2024/order_Res."},
        {"order.xml", "./order_Res.xml"},
        {"rel/dir/job.xml", "rel/dir/job_Res.xml"},
    };
    for (const auto &[job, result] : cases)
        EXPECT_EQ(Marker::resultFilePath(QLatin1String(job)), QLatin1String(result)) << job;
}

TEST_F(MarkerWriterTest, JobWithoutFolderWritesIntoTheCurrentFolder)
{
    writeFile(QStringLiteral("order"), kJob);
    const QString previous = QDir::currentPath();
    // The current folder belongs to the whole process and must be restored whatever happens. No
    // ASSERT may stand between here and the second setCurrent, since it would return early and
    // leave later tests in this test's folder.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    Marker marker;
    const bool parsed = marker.parseMarker(QStringLiteral("order"));
    // The outcome is stored and checked only after the folder is restored. If parsing fails, the
    // write is skipped, so errorString still holds the reason from the parse.
    const bool written = parsed && marker.applyMarker(kEngine, true);
    QDir::setCurrent(previous);
    EXPECT_TRUE(parsed && written) << marker.errorString().toStdString();
    // Checked through the full path of the temporary folder, so a result written to the folder the
    // program was started in would not pass.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("order_Res."))));
}

TEST_F(MarkerWriterTest, AFailedWriteIsReportedAndKeepsTheDocument)
{
    const QString job = writeFile(QStringLiteral("job.xml"), kJob);
    // A folder where the result should go cannot be replaced by a file, even by root.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("job_Res.xml")));
    auto marker = parseFile(job);
    EXPECT_FALSE(marker->applyMarker(QStringLiteral("first"), true));
    // The error text must name the result file, so that a caller can tell which path could not be
    // written.
    EXPECT_TRUE(marker->errorString().contains(QLatin1String("job_Res.xml")))
        << marker->errorString().toStdString();
    EXPECT_EQ(readFile(job), kJob);

    // With the obstacle gone, the same Marker is used again without a new parse, which shows that
    // a failed write leaves it usable.
    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("job_Res.xml")));
    ASSERT_TRUE(marker->applyMarker(QStringLiteral("second"), true));
    // A successful call clears the error text left by the failed one.
    EXPECT_TRUE(marker->errorString().isEmpty());
    const QDomElement root = readDocument(Marker::resultFilePath(job)).documentElement();
    // The marker built for the failed first call must not remain in the document, or the second
    // result would hold two.
    EXPECT_EQ(root.elementsByTagName(QStringLiteral("MARKER")).size(), 1);
}

// A result path that is a link is replaced by the result, whatever it names; one that is the job
// file itself under another name is refused. The job never changes.
TEST_F(MarkerWriterTest, LinksAtTheResultPathNeverLeadTheWriteElsewhere)
{
    // One kind of link placed at the result path before the write. The targets of symbolic links
    // are bare names, which the system resolves against the folder that holds the link.
    struct Case {
        const char *what;
        const char *link_to; // null: a hard link to the job
        bool written;
    };
    const Case cases[] = {
        {"symbolic link to the job", "job.xml", true},
        {"symbolic link to another file", "other.txt", true},
        {"dangling symbolic link", "missing.xml", true},
        {"hard link to the job", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh folder, so that neither a link nor a result from the case before
        // is found at the result path.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString job = folder.filePath(QStringLiteral("job.xml"));
        const QString other = folder.filePath(QStringLiteral("other.txt"));
        const QString result = Marker::resultFilePath(job);
        {
            // The inner block closes both files at its end. Their buffered bytes thus reach the
            // disk before the job is parsed.
            QFile f(job);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(kJob);
            QFile g(other);
            ASSERT_TRUE(g.open(QIODevice::WriteOnly));
            g.write("keep me");
        }
        // encodeName turns the Qt path into the bytes the file system expects. The hard link makes
        // the result path a second name of the job file, so there is no separate file to replace.
        if (c.link_to != nullptr)
            ASSERT_EQ(symlink(c.link_to, QFile::encodeName(result).constData()), 0);
        else
            ASSERT_EQ(link(QFile::encodeName(job).constData(),
                           QFile::encodeName(result).constData()), 0);
        auto marker = parseFile(job);
        EXPECT_EQ(marker->applyMarker(kEngine, true), c.written);
        // A write that went through a link would show up here or in the next check, as changed
        // bytes in job.xml or other.txt.
        EXPECT_EQ(readFile(job), kJob);
        EXPECT_EQ(readFile(other), QByteArray("keep me"));
        if (c.written) {
            // A regular file now stands at the result path: the link itself was replaced and not
            // followed.
            EXPECT_FALSE(QFileInfo(result).isSymLink());
            const QDomElement root = readDocument(result).documentElement();
            EXPECT_EQ(root.elementsByTagName(QStringLiteral("MARKER")).size(), 1);
        } else {
            EXPECT_TRUE(marker->errorString().contains(QLatin1String("job file itself")))
                << marker->errorString().toStdString();
        }
    }
}

// A write the file system stops half way (a full disk behaves alike): the limit is set in a
// child process, so that the test program itself writes freely.
TEST_F(MarkerWriterTest, AWriteCutShortKeepsThePreviousResult)
{
    const QString job = writeFile(QStringLiteral("job.xml"), kJob);
    const QString result = Marker::resultFilePath(job);
    auto marker = parseFile(job);
    ASSERT_TRUE(marker->applyMarker(kEngine, true));
    const QByteArray previous = readFile(result);
    // Without a change, a new result would equal the previous one, and the later comparison could
    // not tell a kept file from an overwritten one.
    shape(*marker, 0, 0)->setPlaced(true);
    shape(*marker, 0, 0)->setTotalTranslate(QPointF(1.5, 2.5));

    // Nothing at all written, and a part of the file written.
    for (const rlim_t limit : {rlim_t(0), rlim_t(previous.size() / 2)}) {
        SCOPED_TRACE(limit);
        // Empties the stdio buffers before the fork, so the child does not start with a copy of
        // output the parent has yet to write.
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            // Going over the file size limit raises this signal, which ends the process by
            // default. With it ignored, the write call fails instead, and applyMarker gets an
            // error it can report.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit fileSize{limit, limit};
            int code = 0;
            // Sets a different exit code for each way to fail, since a googletest check made in
            // the child would not reach the parent. Code 0 means that the write failed and that
            // the error text gives the system's own reason.
            if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
                code = 2;
            else if (marker->applyMarker(kEngine, true))
                code = 3;
            else if (!marker->errorString().contains(QLatin1String("File too large")))
                code = 4;
            if (code != 0)
                fprintf(stderr, "child: %s\n", qPrintable(marker->errorString()));
            // _exit skips destructors and exit handlers. A normal return would let the child
            // remove the temporary folder and go on running tests as a second copy of the program.
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit code, so this has to hold before WEXITSTATUS is
        // read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "2: no limit set, 3: reported as written, 4: the reason is not named";
        // Compared inside EXPECT_TRUE, so a failure does not print two whole files.
        EXPECT_TRUE(readFile(result) == previous);
        // Hidden files are listed too, so a partly written replacement file left behind under a
        // name with a leading point would also be found.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  (QStringList{QStringLiteral("job.xml"), QStringLiteral("job_Res.xml")}));
    }
}

TEST(MarkerWriterUnparsed, NothingIsWrittenWithoutAJob)
{
    Marker marker;
    EXPECT_FALSE(marker.applyMarker(kEngine, true));
    EXPECT_FALSE(marker.errorString().isEmpty());
}

// Everything but the result marker comes back as the job had it, byte for byte where XML lets
// the writer choose nothing, whatever the job holds.
TEST_F(MarkerWriterTest, JobContentSurvivesTheWriter)
{
    // The sample mixes elements that hold text, such as NOTE and SPACED, whose content must stay
    // exactly as it is, with elements that hold only elements, such as STENCILS, which are laid
    // out anew. Its empty MARKER has to vanish, and its one shape has no placement, so the new
    // instance shows zeros and FALSE.
    const QByteArray job = R"(<?xml version="1.0"?>
<!-- written by the host -->
<!DOCTYPE lumaex [ <!ENTITY company "Lum &amp; Co"> ]>
<MARKER_DOCUMENT>
  <?host keep="me"?>
  <NOTE lines="one&#10;two&#9;three" kind="a&amp;b &lt;c&gt; &quot;d&quot;">mixed <B>bold</B> text<!-- c --> end</NOTE>
  <FLAG><!-- why -->TRUE</FLAG>
  <DATA><![CDATA[<raw> & ]]></DATA>
  <ESCAPED>a ]]&gt; b &amp; &lt;c&gt; "q" 'a'</ESCAPED>
  <FROM>&company;</FROM>
  <EMPTY/>
  <SPACED>  padded  </SPACED>
  <MARKER/>
  <STENCILS><STENCIL><POLYGON ID="0" SIZE="2" TYPE="1"><CONTOUR VERTEXS="1">1 2</CONTOUR></POLYGON></STENCIL></STENCILS>
</MARKER_DOCUMENT>
)";
    // What the writer may change: the quotes of the declaration, the layout between elements,
    // the order of attributes (by name), the form of a character reference, an entity
    // reference (written as what it stands for), and the place of the document type among the
    // prolog's comments, which the DOM does not keep.
    const QByteArray expected = R"(<?xml version='1.0'?>
<!DOCTYPE lumaex [ <!ENTITY company "Lum &amp; Co"> ]>
<!-- written by the host -->
<MARKER_DOCUMENT>
   <?host keep="me"?>
   <NOTE kind="a&amp;b &lt;c&gt; &quot;d&quot;" lines="one&#xa;two&#x9;three">mixed <B>bold</B> text<!-- c --> end</NOTE>
   <FLAG><!-- why -->TRUE</FLAG>
   <DATA><![CDATA[<raw> & ]]></DATA>
   <ESCAPED>a ]]&gt; b &amp; &lt;c&gt; "q" 'a'</ESCAPED>
   <FROM>Lum &amp; Co</FROM>
   <EMPTY/>
   <SPACED>  padded  </SPACED>
   <STENCILS>
      <STENCIL>
         <POLYGON ID="0" SIZE="2" TYPE="1">
            <CONTOUR VERTEXS="1">1 2</CONTOUR>
         </POLYGON>
      </STENCIL>
   </STENCILS>
   <MARKER ENGINE_NAME="Lum Tivora" FLIP_FIRST="TRUE">
      <INSTANCE>
         <INDEX>0</INDEX>
         <PLACED>FALSE</PLACED>
         <FIXPOSITION>FALSE</FIXPOSITION>
         <ANGLE>0</ANGLE>
         <FLIP>0</FLIP>
         <TUBULAR>0</TUBULAR>
         <TRANSLATION>
            <X>0.0000000000</X>
            <Y>0.0000000000</Y>
         </TRANSLATION>
      </INSTANCE>
   </MARKER>
</MARKER_DOCUMENT>
)";
    const QString path = writeFile(QStringLiteral("rich.xml"), job);
    auto marker = parseFile(path);
    ASSERT_TRUE(marker->applyMarker(kEngine, true));
    const QString result = Marker::resultFilePath(path);
    // Compared as std::string, which googletest prints as readable text when the two differ.
    EXPECT_EQ(readFile(result).toStdString(), expected.toStdString());

    // The result reads as a job again, and writing it once more changes nothing.
    auto again = parseFile(result);
    // The input is now rich_Res.xml, so this writes rich_Res_Res.xml. The marker already in it is
    // dropped and an equal one is built from the same shape, hence the same expected text.
    ASSERT_TRUE(again->applyMarker(kEngine, true));
    EXPECT_EQ(readFile(Marker::resultFilePath(result)).toStdString(), expected.toStdString());
}

TEST_F(MarkerWriterTest, ResultKeepsTheJobsLineEnds)
{
    QByteArray crlf = kJob;
    crlf.replace("\n", "\r\n");
    // Both rounds use the same path, so the second job and its result overwrite the first ones.
    for (const QByteArray &job : {kJob, crlf}) {
        const QString path = writeFile(QStringLiteral("lines.xml"), job);
        auto marker = parseFile(path);
        ASSERT_TRUE(marker->applyMarker(kEngine, true));
        const QByteArray bytes = readFile(Marker::resultFilePath(path));
        const bool windows = job.contains('\r');
        // In a job with CRLF, each line feed in the result must belong to a CRLF pair, including
        // those of the newly written marker. In the other job no pair may appear.
        EXPECT_EQ(bytes.count("\r\n"), windows ? bytes.count('\n') : 0);
        // Rules out a carriage return on its own, such as one doubled while line ends are
        // converted.
        EXPECT_EQ(bytes.count('\r'), bytes.count("\r\n"));
    }
}

// The host's own text, in each encoding a job file may come in.
struct EncodingCase
{
    const char *declared; // null: no declaration
    QString text;         // held by an element the reader does not know
};

// Puts the bytes into both an attribute and element text, which are escaped by different rules.
// The bytes go in as they are, so they must already be valid markup in both places. A null
// declared name leaves out the XML declaration altogether.
QByteArray encodedJob(const EncodingCase &c, const QByteArray &encoded)
{
    const QByteArray declaration =
        c.declared ? QByteArray("<?xml version=\"1.0\" encoding=\"") + c.declared + "\"?>\n" : "";
    return declaration + "<!DOCTYPE lumaex>\n<MARKER_DOCUMENT>\n<NAME note=\"" + encoded + "\">"
           + encoded + "</NAME>\n<STENCILS><STENCIL><POLYGON ID=\"0\"/></STENCIL></STENCILS>\n"
                       "</MARKER_DOCUMENT>\n";
}

TEST_F(MarkerWriterTest, EightBitJobsRoundTripByteForByte)
{
    QByteArray everyHighByte;
    // The counter is an int because a char could not run past 0xFF to end the loop.
    for (int b = 0x80; b <= 0xFF; ++b)
        everyHighByte += char(b);
    // The names vary in case and include aliases, since the result must repeat the job's own
    // spelling. The literal with \xdf is split in two because a hexadecimal escape would otherwise
    // take in the letter e that follows.
    const std::pair<const char *, QByteArray> cases[] = {
        {"windows-1252", everyHighByte},
        {"Windows-1252", "Caf\xe9 \x80 5 \x9c\x8a\x9f"},
        {"cp1252", "\x93quoted\x94"},
        {"ISO-8859-1", everyHighByte},
        {"latin1", "Stra\xdf" "e"},
        {"US-ASCII", "plain text"},
    };
    for (const auto &[declared, encoded] : cases) {
        SCOPED_TRACE(declared);
        const QByteArray job = encodedJob({declared, QString()}, encoded);
        const QString path = writeFile(QStringLiteral("eight.bit.xml"), job);
        auto marker = parseFile(path);
        ASSERT_TRUE(marker->applyMarker(kEngine, true)) << marker->errorString().toStdString();
        const QByteArray bytes = readFile(Marker::resultFilePath(path));
        EXPECT_TRUE(bytes.startsWith(QByteArray("<?xml version='1.0' encoding='") + declared + "'?>"));
        // The text is searched for as undecoded bytes. A character that came back as a reference,
        // or as a different byte, would not match.
        EXPECT_TRUE(bytes.contains("\n   <NAME note=\"" + encoded + "\">" + encoded + "</NAME>\n"));
        EXPECT_EQ(readFile(path), job);
    }
}

TEST_F(MarkerWriterTest, Windows1252TextIsReadAsItsCharacters)
{
    const QString path = writeFile(
        QStringLiteral("cp.xml"),
        encodedJob({"windows-1252", QString()}, "Caf\xe9 \x80\x8a\x9f\x81"));
    auto marker = parseFile(path);
    ASSERT_TRUE(marker->applyMarker(kEngine, true));
    const QByteArray bytes = readFile(Marker::resultFilePath(path));
    QString text;
    // The bytes are decoded by the codec first and the DOM gets finished text, so the check does
    // not depend on which encodings the XML parser itself supports.
    ASSERT_TRUE(XmlTextCodec::decodeSingleByte(bytes, XmlTextCodec::Windows1252, &text));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(text));
    // Byte 0x80 is read as U+20AC and not as U+0080, while 0x81, which has no character in this
    // code page, is kept as U+0081 and not refused.
    EXPECT_EQ(document.documentElement().firstChildElement(QStringLiteral("NAME")).text(),
              QString::fromUtf8("Caf\u00e9 \u20ac\u0160\u0178\u0081"));
}

TEST_F(MarkerWriterTest, UnicodeJobsRoundTrip)
{
    // The sample needs two, three and four bytes per character in UTF-8, and its last character
    // takes a surrogate pair in UTF-16.
    const QString text = QString::fromUtf8("Caf\u00e9 \u20ac \u4e2d \U0001F600");
    // The entry without a declaration is read as UTF-8, the default of XML.
    const std::pair<const char *, QStringConverter::Encoding> cases[] = {
        {"UTF-8", QStringConverter::Utf8},
        {nullptr, QStringConverter::Utf8},
        {"UTF-16", QStringConverter::Utf16},
        {"UTF-16BE", QStringConverter::Utf16BE},
    };
    for (const auto &[declared, encoding] : cases) {
        SCOPED_TRACE(declared ? declared : "no declaration");
        // Only the plain name UTF-16 leaves the byte order open, so that job needs a byte order
        // mark. UTF-16BE already states the order.
        const bool bom = encoding == QStringConverter::Utf16;
        QStringEncoder encoder(encoding, bom ? QStringConverter::Flag::WriteBom
                                             : QStringConverter::Flag::Default);
        QStringDecoder decoder(encoding);
        // The markup is encoded with the text, as the host would write it.
        const QString job = QString::fromUtf8(encodedJob({declared, QString()}, "@"))
                                .replace(QLatin1Char('@'), text);
        const QString path = writeFile(QStringLiteral("unicode.xml"), encoder.encode(job));
        auto marker = parseFile(path);
        ASSERT_TRUE(marker->applyMarker(kEngine, true)) << marker->errorString().toStdString();
        const QString result = decoder.decode(readFile(Marker::resultFilePath(path)));
        // Invalid sequences in the result would otherwise pass as replacement characters. This
        // check turns them into a failure.
        EXPECT_FALSE(decoder.hasError());
        EXPECT_TRUE(result.contains(QLatin1String("<NAME note=\"") + text + QLatin1String("\">")
                                    + text + QLatin1String("</NAME>")));
    }
}

// A job in an 8-bit encoding may still name any character through a character reference; the
// result names it the same way and means the same.
TEST_F(MarkerWriterTest, CharactersTheEncodingLacksAreWrittenAsReferences)
{
    // raw is a byte the encoding can hold and rawText is the character it stands for, so each job
    // mixes such a byte with references.
    struct Case
    {
        const char *declared;
        XmlTextCodec::Kind kind;
        QByteArray raw; // a character the encoding has, as a byte of its own
        QString rawText;
    };
    const Case cases[] = {
        {"ISO-8859-1", XmlTextCodec::Latin1, "\xe9", QString(QChar(0xE9))},
        {"windows-1252", XmlTextCodec::Windows1252, "\x80", QString(QChar(0x20AC))},
        {"US-ASCII", XmlTextCodec::Ascii, "a", QStringLiteral("a")},
    };
    // The engine name comes from the caller and not from the job, and its last character is in
    // none of the three encodings. It has to become a reference in the new marker's attribute too.
    const QString engine = QString::fromUtf8("Lum \u4e2d");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.declared);
        // The references are U+20AC, U+4E2D, U+1F600 and U+0080. In windows-1252 the first has a
        // byte of its own, 0x80, and the last must not be confused with it. The ampersand checks
        // that ordinary escaping still works beside them.
        const QByteArray job = encodedJob({c.declared, QString()},
                                          "&#8364; &#x4E2D; &#x1F600; &#128; &amp; " + c.raw);
        const QString path = writeFile(QStringLiteral("lacks.xml"), job);
        auto marker = parseFile(path);
        ASSERT_TRUE(marker->applyMarker(engine, true)) << marker->errorString().toStdString();
        EXPECT_EQ(readFile(path), job);

        const QByteArray bytes = readFile(Marker::resultFilePath(path));
        EXPECT_TRUE(bytes.startsWith(QByteArray("<?xml version='1.0' encoding='") + c.declared));
        // Counts only the two characters that all three encodings lack, once in the attribute and
        // once in the element text. U+1F600 must be a single reference, not one for each half of
        // its surrogate pair.
        EXPECT_EQ(bytes.count("&#x4E2D; &#x1F600; "), 2) << bytes.constData();
        QString text;
        ASSERT_TRUE(XmlTextCodec::decodeSingleByte(bytes, c.kind, &text));
        QDomDocument document;
        ASSERT_TRUE(document.setContent(text));
        // The same text is expected in all three rounds apart from the raw character, since
        // references name characters independently of the file's encoding.
        const QString expected =
            QString::fromUtf8("\u20ac \u4e2d \U0001F600 \u0080 & ") + c.rawText;
        const QDomElement root = document.documentElement();
        const QDomElement name = root.firstChildElement(QStringLiteral("NAME"));
        EXPECT_EQ(name.text(), expected);
        EXPECT_EQ(name.attribute(QStringLiteral("note")), expected);
        EXPECT_EQ(root.lastChildElement().attribute(QStringLiteral("ENGINE_NAME")), engine);

        // The result is read as a job again, in the same encoding.
        Marker again;
        EXPECT_TRUE(again.parseMarker(Marker::resultFilePath(path)))
            << again.errorString().toStdString();
    }
}

// A damaged job file is either refused with a reason or read; a job that was read can be
// written back.
TEST_F(MarkerWriterTest, DamagedJobsAreReadOrRefusedCleanly)
{
    // The fixed seed makes each run damage the jobs in the same way, so a failing round can be
    // repeated.
    std::mt19937 random(20240611);
    // Chosen from markup signs, number characters and letters, to hit the syntax more often than
    // random bytes would. The two bytes from 0x80 up are not valid UTF-8 on their own, though the
    // job declares that encoding.
    static const char alphabet[] = "<>/\"'&;=! -.0123456789eEMLZ|TRUEXY\x80\xe9\n";
    // The subtraction leaves out the terminating zero of the literal.
    const auto pick = [&random] { return alphabet[random() % (sizeof alphabet - 1)]; };
    int read = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray job = kJob;
        const int edits = 1 + int(random() % 6);
        // Makes one to six edits. The test for an empty job guards the modulo by its size in the
        // next line.
        for (int i = 0; i < edits && !job.isEmpty(); ++i) {
            const qsizetype at = qsizetype(random() % job.size());
            switch (random() % 3) {
            case 0:
                job[at] = pick();
                break;
            case 1:
                // Takes out one to twelve bytes. Near the end fewer may be left, and QByteArray
                // then removes just what there is.
                job.remove(at, 1 + qsizetype(random() % 12));
                break;
            default:
                job.insert(at, pick());
                break;
            }
        }
        // Prints the damaged text with any failure in this round, which shows the input without
        // replaying the random sequence.
        SCOPED_TRACE(job.constData());
        const QString path = writeFile(QStringLiteral("damaged.xml"), job);
        Marker marker;
        if (marker.parseMarker(path)) {
            ++read;
            // Once a job was accepted, writing must succeed. A document that parses but cannot be
            // written back counts as a failure.
            EXPECT_TRUE(marker.applyMarker(kEngine, true)) << marker.errorString().toStdString();
        } else {
            EXPECT_FALSE(marker.errorString().isEmpty());
        }
    }
    // Many edits land in places the reader forgives; both outcomes must have been exercised.
    EXPECT_GT(read, 0);
    // If all 300 rounds were read, the branch for refused jobs would have checked nothing.
    EXPECT_LT(read, 300);
}

TEST(XmlTextCodec, SingleByteTablesRoundTripEveryByte)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    // Ascii is left out because it refuses bytes from 0x80 up. The other two must map each of the
    // 256 bytes to a character of its own, or the way back would not give the same bytes.
    for (const auto kind : {XmlTextCodec::Windows1252, XmlTextCodec::Latin1}) {
        QString text;
        ASSERT_TRUE(XmlTextCodec::decodeSingleByte(all, kind, &text));
        QByteArray back;
        ASSERT_TRUE(XmlTextCodec::encode(text, kind, &back));
        EXPECT_EQ(back, all);
    }
    QString text;
    ASSERT_TRUE(XmlTextCodec::decodeSingleByte("\x80\x85\x8e\x99\x9f", XmlTextCodec::Windows1252,
                                               &text));
    EXPECT_EQ(text, QString::fromUtf8("\u20ac\u2026\u017d\u2122\u0178"));

    EXPECT_FALSE(XmlTextCodec::decodeSingleByte("\x80", XmlTextCodec::Ascii, &text));
    QByteArray bytes;
    // U+0080 has no byte in windows-1252, where 0x80 already stands for U+20AC. Encoding reports
    // this with false, and the writer needs a reference for such a character.
    EXPECT_FALSE(XmlTextCodec::encode(QString(QChar(0x80)), XmlTextCodec::Windows1252, &bytes));
    EXPECT_FALSE(XmlTextCodec::encode(QString(QChar(0x20AC)), XmlTextCodec::Latin1, &bytes));
    EXPECT_FALSE(XmlTextCodec::encode(QString(QChar(0xE9)), XmlTextCodec::Ascii, &bytes));
    // The unsupported kind refuses even a plain letter, so an unknown encoding cannot pass for
    // ASCII.
    EXPECT_FALSE(XmlTextCodec::encode(QStringLiteral("a"), XmlTextCodec::Unsupported, &bytes));
    // Names are matched without regard to case, and an unknown name gives Unsupported instead of
    // some default encoding.
    EXPECT_EQ(XmlTextCodec::kindForName(QStringLiteral("WINDOWS-1252")), XmlTextCodec::Windows1252);
    EXPECT_EQ(XmlTextCodec::kindForName(QStringLiteral("koi8-r")), XmlTextCodec::Unsupported);
}

} // namespace
