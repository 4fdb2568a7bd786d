/*
 * Follows an update from list text to unpacked payload. The parsers and the unpacker are called
 * directly; the rest runs through a TVarnelUpdater against a local FTP fixture. The brand list
 * comes first, since its entry names the folder of the modules, versions, file lists and
 * documents. DownloadModule then compares digests, fetches payloads from "/DATA/" by digest and
 * leaves the unpacked files in the temporary folder. Tests judge this by the recorded events, the
 * recorded message boxes, the server's log and the files on disk.
 */
#include "Lzmawarper.h"
#include "TesmorSettings.h"
#include "Updater.h"
#include "brand.h"
#include "message_box.h"
#include "platform_paths.h"
#include "tray_test_env.h"
#include "update_server.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <lzma.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

namespace
{

using tray_test::filesBelow;
using tray_test::TrayEnvironment;
using tray_test::UpdateServer;

// Goes through DigestText and so follows its spelling, which differs from plain hexadecimal for a
// byte of 0xFF. Expected digests must come from here and not from toHex().
QByteArray md5Text(const QByteArray &bytes)
{
    return DigestText(QCryptographicHash::hash(bytes, QCryptographicHash::Md5)).toLatin1();
}

// A raw LZMA stream of the payloads' properties, with an end mark.
QByteArray pack(const QByteArray &bytes)
{
    lzma_options_lzma options = {};
    // The preset fills the whole structure, so it has to come before the fields set by hand.
    lzma_lzma_preset(&options, 1);
    options.dict_size = 1u << 24;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
    // The spare 1024 bytes leave room for input that does not shrink. The single lzma_code call
    // reaches LZMA_STREAM_END only if the whole stream fits.
    QByteArray out(bytes.size() + 1024, '\0');
    stream.next_in = reinterpret_cast<const uint8_t *>(bytes.constData());
    stream.avail_in = (size_t)bytes.size();
    stream.next_out = reinterpret_cast<uint8_t *>(out.data());
    stream.avail_out = (size_t)out.size();
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    out.resize((qsizetype)stream.total_out);
    lzma_end(&stream);
    return out;
}

// LzmaUnpack is expected to lower size to the bytes really produced, as the "end mark before size"
// row shows, so size is read again only after the call. The ok flag tells a failure from an empty
// result.
QByteArray unpack(const QByteArray &data, int64_t size, bool *ok)
{
    const auto out =
        LzmaUnpack(reinterpret_cast<const unsigned char *>(data.constData()), data.size(), size);
    *ok = out != nullptr;
    return out ? QByteArray(reinterpret_cast<const char *>(out.get()), size) : QByteArray();
}

struct Event {
    int kind;
    QString message;
    int direction;
    int64_t amount;
};

// The order of the members matters: env comes first, so the folders are redirected before settings
// and updater are built and stay so until both are gone.
class UpdaterTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        platform::SetProgramPathForTests(env.root + "program/Tesmor");
        updater.OnUpdaterEvent = [this](TVarnelUpdater *sender, int kind, const QString &message,
                                        int direction, int64_t amount) {
            EXPECT_EQ(sender, &updater);
            // Recorded before the hook runs, so a hook that disconnects or cancels finds its own
            // event already in the list.
            events.push_back({kind, message, direction, amount});
            if (onEvent) {
                onEvent(kind, amount);
            }
        };
    }
    void TearDown() override
    {
        platform::SetProgramPathForTests("");
    }

    // The updater was built with a pointer to settings, so the host and login set here reach it
    // without a new updater. Call this before the first connection.
    void useServer(const UpdateServer &server)
    {
        settings.host = server.host();
        settings.user = QStringLiteral("tester");
        settings.pass = password;
        // Short bounds, so a test that goes wrong fails quickly.
        updater.FTP->ConnectTimeout = 5;
        updater.FTP->StallTime = 5;
    }
    // Without a prefix every event of the kind counts, since any text starts with the empty one.
    int count(int kind, const QString &prefix = QString()) const
    {
        int n = 0;
        for (const Event &e : events) {
            n += e.kind == kind && e.message.startsWith(prefix);
        }
        return n;
    }

    TrayEnvironment env;
    TTesmorSettings settings;
    TVarnelUpdater updater{&settings};
    std::vector<Event> events;
    std::function<void(int, int64_t)> onEvent;
    const QString password = QStringLiteral("Pw-7Qz!x9-unique");
};

// --- Lists ------------------------------------------------------------------------------

TEST(UpdaterLists, LineSyntaxAndKeyTables)
{
    std::vector<std::unique_ptr<TModuleUpdate>> modules;
    // Module values start three characters after the key, whatever those are: "ID =13" gives 3 and
    // "NAME =x" gives nothing. Line ends may be CR LF, LF or a lone CR, and text before the first
    // section is ignored.
    ParseModuleList("junk before\r\n[A]\r\nNAME =x\r\nID =13\r\nLANGUAGE = x\r\nPRODUCT = true\r\n"
                    "[B]\nID = 2\nPATH = p\n PATH = q\nNAME = first\nNAME = second\n"
                    "PRODUCT = NOT TRUE\nLANGUAGE = 4\rREG = Software\\B\r\r[C]\n",
                    modules);
    ASSERT_EQ(modules.size(), 3u);
    EXPECT_EQ(modules[0]->Section, QStringLiteral("A"));
    EXPECT_EQ(modules[0]->Name, QString());
    EXPECT_EQ(modules[0]->Id, 3);
    EXPECT_EQ(modules[0]->Language, -1);
    // The flag needs TRUE in capitals, but anywhere in the value: "true" is false here and "NOT
    // TRUE" below is true.
    EXPECT_FALSE(modules[0]->Product);
    EXPECT_EQ(modules[1]->Id, 2);
    // An indented key is not recognised in this list, so " PATH = q" does not replace p. A key
    // given twice properly, like NAME, keeps its last value.
    EXPECT_EQ(modules[1]->Path, QStringLiteral("p"));
    EXPECT_EQ(modules[1]->Name, QStringLiteral("second"));
    EXPECT_TRUE(modules[1]->Product);
    EXPECT_EQ(modules[1]->Language, 4);
    EXPECT_EQ(modules[1]->Reg, QStringLiteral("Software\\B"));
    // A section without keys still makes an entry, with -1 for the numbers nobody gave.
    EXPECT_EQ(modules[2]->Id, -1);
    EXPECT_EQ(modules[2]->Language, -1);

    std::vector<std::unique_ptr<TFileUpdate>> files;
    // File values start two characters after the key and are then trimmed, so "MD5 =ABC" gives
    // ABC. An indented key is accepted here, but the offset still counts from the start of the
    // line: " PATH = x" gives "= x", and " SIZE = 9" gives "= 9", which is no number and becomes
    // 0.
    ParseFileList("[Name] \n PATH = x\nMD5 =ABC\n SIZE = 9\n[b.dll]\nSIZE = z\nSIZE = 12\n", files);
    ASSERT_EQ(files.size(), 2u);
    // The first and last characters of the section line are dropped unseen, so the trailing space
    // goes and the bracket stays.
    EXPECT_EQ(files[0]->Name, QStringLiteral("Name]"));
    EXPECT_EQ(files[0]->Path, QStringLiteral("= x"));
    EXPECT_EQ(files[0]->MD5, QStringLiteral("ABC"));
    EXPECT_EQ(files[0]->Size, 0);
    EXPECT_EQ(files[1]->Size, 12);

    std::vector<std::unique_ptr<TBrandUpdate>> brands;
    // Brand values use the shorter offset too: "ID =7" gives 7, where the module list would lose
    // the digit.
    ParseBrandList("[X]\nID =7\nCU = xTRUEx\nLANG_REG = Software\\L\nPATH = ed\n", brands);
    ASSERT_EQ(brands.size(), 1u);
    EXPECT_EQ(brands[0]->Id, 7);
    EXPECT_TRUE(brands[0]->CU);
    EXPECT_EQ(brands[0]->LangReg, QStringLiteral("Software\\L"));
    EXPECT_EQ(brands[0]->Path, QStringLiteral("ed"));

    TDocumentList documents;
    ParseDocumentList("[a.pdf]\nDATE = 25.03.2013\n[b.pdf]\nDATE = 31.02.2013\nLANG = 3\n",
                      documents);
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0]->Date, platform::EncodeDate(2013, 3, 25));
    EXPECT_EQ(documents[0]->Lang, -1);
    EXPECT_EQ(documents[1]->DateText, QStringLiteral("31.02.2013"));
    // The 31st of February is no date, so Date is 0 while the text is kept as it came.
    EXPECT_EQ(documents[1]->Date, 0);
    EXPECT_EQ(documents[1]->Lang, 3);
}

TEST_F(UpdaterTest, DocumentsSaveAndReloadLocally)
{
    // Nothing is loaded yet, so there is nothing to save. The failed local load still leaves a
    // brand with an empty document list, and the rest of the test fills that list.
    EXPECT_FALSE(updater.SaveDocuments());
    EXPECT_FALSE(updater.LoadDocuments(true));
    ASSERT_NE(updater.Brand, nullptr);
    ASSERT_NE(updater.Documents(), nullptr);
    EXPECT_TRUE(updater.Documents()->empty());

    auto document = std::make_unique<TDocumentUpdate>();
    document->Name = QStringLiteral("a.pdf");
    document->Path = QStringLiteral("p");
    document->MD5 = QStringLiteral("D");
    document->Size = 5;
    document->DateText = QStringLiteral("25.03.2013");
    document->Date = platform::EncodeDate(2013, 3, 25);
    // Set only to show that it is not stored: the expected file has no line for it, and it comes
    // back empty below.
    document->LocalMD5 = QStringLiteral("L");
    updater.Documents()->push_back(std::move(document));
    ASSERT_TRUE(updater.SaveDocuments());
    EXPECT_EQ(TrayEnvironment::read(updater.LocalDocumentsPath().toStdString()),
              QByteArray("[a.pdf]\r\nPATH = p\r\nMD5 = D\r\nSIZE = 5\r\nDATE = 25.03.2013\r\n"
                         "LANG = -1\r\n\r\n"));

    // A folder that cannot be made is a failure.
    const std::string local = updater.LocalDocumentsPath().toStdString();
    // A plain file takes the place of the folder, so creating the folder must fail. Once that file
    // is removed, the next save has to make the folder anew.
    const std::string folder = local.substr(0, local.rfind('/'));
    ASSERT_TRUE(QDir(QString::fromStdString(folder)).removeRecursively());
    TrayEnvironment::write(folder, "in the way");
    EXPECT_FALSE(updater.SaveDocuments());
    ASSERT_TRUE(QFile::remove(QString::fromStdString(folder)));
    ASSERT_TRUE(updater.SaveDocuments());

    // A second updater has nothing in memory, so what it returns must come from the disk.
    TVarnelUpdater other(&settings);
    ASSERT_TRUE(other.LoadDocuments(true));
    ASSERT_EQ(other.Documents()->size(), 1u);
    const TDocumentUpdate &back = *other.Documents()->front();
    EXPECT_EQ(back.Name, QStringLiteral("a.pdf"));
    EXPECT_EQ(back.Path, QStringLiteral("p"));
    EXPECT_EQ(back.MD5, QStringLiteral("D"));
    EXPECT_EQ(back.Size, 5);
    EXPECT_EQ(back.DateText, QStringLiteral("25.03.2013"));
    EXPECT_EQ(back.Date, platform::EncodeDate(2013, 3, 25));
    EXPECT_EQ(back.Lang, -1);
    EXPECT_EQ(back.LocalMD5, QString());
}

// --- Digests and unpacking ---------------------------------------------------------------

TEST_F(UpdaterTest, DigestTextAndProgress)
{
    EXPECT_EQ(md5Text(""), "D41D8CD98F00B204E9800998ECF8427E");
    // The plain MD5 text of "12" ends in 9BFF6710; the 0xFF byte is written as 00 here, as in the
    // next line.
    EXPECT_EQ(md5Text("12"), "C20AD4D76FE97759AA27A0C99B006710");
    EXPECT_EQ(DigestText(QByteArray("\xff\x00\xfe\x10", 4)), QStringLiteral("0000FE10"));

    const std::string path = env.root + "digest.bin";
    // One byte more than 4096, to get a second progress step. Each event carries the offset where
    // its step begins, so the amounts are 0 and 4096, and 4097 is not reported.
    const QByteArray bytes(4097, 'x');
    TrayEnvironment::write(path, bytes);
    EXPECT_EQ(updater.FileDigest(QString::fromStdString(path), true),
              QString::fromLatin1(md5Text(bytes)));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, 2);
    EXPECT_EQ(events[0].amount, 0);
    EXPECT_EQ(events[1].amount, 4096);
    // A missing file and a folder both give an empty text, not the digest of no bytes.
    EXPECT_EQ(updater.FileDigest(QString::fromStdString(env.root + "missing"), true), QString());
    EXPECT_EQ(updater.FileDigest(QString::fromStdString(env.root), true), QString());
}

TEST(UpdaterUnpacking, WholeCutAndShortStreams)
{
    QByteArray content;
    for (int i = 0; i < 5000; ++i) {
        content += QByteArray::number(i * 7919 % 1000);
    }
    const QByteArray packed = pack(content);
    struct Case {
        const char *what;
        QByteArray data;
        int64_t size;
        bool ok;
        int64_t produced;
    };
    // The size limits the output: reaching it or the end mark is success, so 100 gives 100 bytes
    // and ten bytes too many still give the whole content. Input that runs out before either is a
    // failure, as is a size below zero or over LzmaMaxUnpackedSize.
    const Case cases[] = {
        {"whole", packed, content.size(), true, content.size()},
        {"output cut at size", packed, 100, true, 100},
        {"end mark before size", packed, content.size() + 10, true, content.size()},
        {"four bytes", packed.left(4), content.size(), false, 0},
        {"cut in half", packed.left(packed.size() / 2), content.size(), false, 0},
        {"negative size", packed, -1, false, 0},
        {"size over the bound", packed, LzmaMaxUnpackedSize + 1, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        const QByteArray out = unpack(c.data, c.size, &ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(out.size(), c.produced);
        if (ok) {
            EXPECT_EQ(out, content.left(out.size()));
        }
    }
}

// --- With the update server ---------------------------------------------------------------

TEST_F(UpdaterTest, ListsLoadFromTheLoginFolder)
{
    UpdateServer server(QStringLiteral("tester"), password);
    ASSERT_GT(server.port, 0);
    useServer(server);
    const QByteArray brand = QByteArray::number(BrandSpace());
    // Two entries carry our id, and the first must win, which is why Brands[1] is expected below.
    // The foreign id 99 has to differ from BrandSpace(), or the first entry would match.
    server.put(QStringLiteral("brand.def"),
               "[Other]\r\nID = 99\r\nPATH = other\r\n[Ours]\r\nID = " + brand +
                   "\r\nPATH = ed\r\nLANG_REG = Software\\L\r\n"
                   "[Twin]\r\nID = " +
                   brand + "\r\nPATH = twin\r\n");
    // The folders nest: PATH of the brand leads to modules.def and documents.lst, and PATH of the
    // module, below that, to version.def and file.lst.
    server.put(QStringLiteral("ed/modules.def"), "[App]\nID = 4\nNAME = Application\nPATH = app\n");
    server.put(QStringLiteral("ed/app/version.def"), " 25.03.2013 \r\n");
    server.put(QStringLiteral("ed/app/file.lst"), "[a.dll]\nPATH = bin\nMD5 = X\nSIZE = 3\n");
    server.put(QStringLiteral("ed/documents.lst"), "[d.pdf]\nDATE = 01.02.2020\nLANG = 2\n");

    ASSERT_TRUE(updater.LoadBrands());
    ASSERT_EQ(updater.Brands.size(), 3u);
    ASSERT_EQ(updater.Brand, updater.Brands[1].get());
    ASSERT_TRUE(updater.LoadModules());
    ASSERT_EQ(updater.ModuleCount(), 1);
    // An index outside the list gives null on either side, not a failure.
    EXPECT_EQ(updater.Module(1), nullptr);
    EXPECT_EQ(updater.Module(-1), nullptr);
    TModuleUpdate *app = updater.Module(0);
    EXPECT_EQ(app->Name, QStringLiteral("Application"));
    ASSERT_TRUE(updater.ReadServerVersion(app));
    EXPECT_EQ(app->ServerVersion, QStringLiteral("25.03.2013"));
    ASSERT_TRUE(updater.LoadFileList(app));
    ASSERT_EQ(app->Files.size(), 1u);
    EXPECT_EQ(app->Files[0]->Path, QStringLiteral("bin"));
    ASSERT_TRUE(updater.LoadDocuments(false));
    ASSERT_EQ(updater.Documents()->size(), 1u);
    EXPECT_EQ(updater.Documents()->front()->Lang, 2);

    // A list that is not there leaves its target as it was, but the documents go.
    QFile::remove(server.root + QStringLiteral("login/ed/app/file.lst"));
    QFile::remove(server.root + QStringLiteral("login/ed/documents.lst"));
    EXPECT_FALSE(updater.LoadFileList(app));
    EXPECT_EQ(app->Files.size(), 1u);
    EXPECT_FALSE(updater.LoadDocuments(false));
    EXPECT_TRUE(updater.Documents()->empty());

    // Without our brand nothing further loads.
    server.put(QStringLiteral("brand.def"), "[Other]\nID = 99\nPATH = ed\n");
    // Loading succeeds because the list was read, even though no entry is ours; only Brand tells
    // the difference.
    ASSERT_TRUE(updater.LoadBrands());
    EXPECT_EQ(updater.Brand, nullptr);
    EXPECT_FALSE(updater.LoadModules());
    // The refused load must keep the old modules, since app points into that list and is used in
    // the calls below.
    EXPECT_EQ(updater.ModuleCount(), 1);
    EXPECT_FALSE(updater.ReadServerVersion(app));
    EXPECT_FALSE(updater.LoadFileList(app));
    EXPECT_FALSE(updater.LoadDocuments(false));
    EXPECT_FALSE(updater.DownloadModule(app));
    updater.Disconnect();
    EXPECT_GE(count(4), 1);
}

// Adds a server with a loaded brand, and an install folder for app, which is passed to
// DownloadModule directly and never enters the updater's own list. The password lives in the base
// class, so it is ready when server is built from it.
class DownloadTest : public UpdaterTest
{
  protected:
    void SetUp() override
    {
        UpdaterTest::SetUp();
        ASSERT_GT(server.port, 0);
        useServer(server);
        server.put(QStringLiteral("brand.def"),
                   "[Ours]\nID = " + QByteArray::number(BrandSpace()) + "\nPATH = ed\n");
        // DownloadModule refuses to work without a brand, so this comes before any download.
        ASSERT_TRUE(updater.LoadBrands());
        ASSERT_NE(updater.Brand, nullptr);
        install = QString::fromStdString(env.root) + QStringLiteral("install/");
        QDir().mkpath(install + QStringLiteral("bin"));
        app.InstallFolder = install;
    }
    // The returned pointer survives later calls, because the vector holds each entry by unique_ptr
    // and moves only the owner. It ends when the entry is popped.
    TFileUpdate *addFile(const QString &name, const QString &path, const QString &md5, int size)
    {
        auto file = std::make_unique<TFileUpdate>();
        file->Name = name;
        file->Path = path;
        file->MD5 = md5;
        file->Size = size;
        app.Files.push_back(std::move(file));
        return app.Files.back().get();
    }
    // Both length and numbers depend on n, so each n has its own digest: n = 1 gives at least 3500
    // bytes counting in fours, n = 2 at least 4000 in fives.
    QByteArray content(int n) const
    {
        QByteArray bytes;
        for (int i = 0; bytes.size() < 3000 + n * 500; ++i) {
            bytes += "line " + QByteArray::number(i * (n + 3)) + "\n";
        }
        return bytes;
    }
    QString temp() const
    {
        return TVarnelUpdater::TempFolder();
    }

    UpdateServer server{QStringLiteral("tester"), password};
    TModuleUpdate app;
    QString install;
};

TEST_F(DownloadTest, ChangedFilesAreFetchedOnceAndWaitWhole)
{
    // Five files: two current, one changed, one missing, and one more of the missing one's digest.
    const std::vector<QByteArray> bytes{content(0), content(1), content(2), content(3)};
    const QStringList md5 = server.putPayloads(bytes);
    ASSERT_EQ(md5.size(), 4);
    for (int i = 0; i < 4; ++i) {
        // The packer is a separate script, so its digest texts are compared with the updater's
        // spelling before anything relies on them.
        ASSERT_EQ(md5[i], QString::fromLatin1(md5Text(bytes[i])));
    }
    TrayEnvironment::write((install + QStringLiteral("a.dll")).toStdString(), bytes[0]);
    TrayEnvironment::write((install + QStringLiteral("bin/b.dll")).toStdString(), bytes[1]);
    TrayEnvironment::write((install + QStringLiteral("bin/c.dll")).toStdString(), "old");
    addFile(QStringLiteral("a.dll"), QString(), md5[0], bytes[0].size());
    addFile(QStringLiteral("b.dll"), QStringLiteral("bin"), md5[1], bytes[1].size());
    addFile(QStringLiteral("c.dll"), QStringLiteral("bin"), md5[2], bytes[2].size());
    addFile(QStringLiteral("d.dll"), QStringLiteral("bin"), md5[3], bytes[3].size());
    addFile(QStringLiteral("e.dll"), QStringLiteral("sub\\deeper"), md5[3], bytes[3].size());

    platform::TMessageBoxRecorder boxes;
    ASSERT_TRUE(updater.DownloadModule(&app));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(count(7, QStringLiteral("Checking : ")), 5);
    // Only c.dll and d.dll are fetched. The digest names the temporary file, so e.dll finds the
    // one d.dll has just left there.
    EXPECT_EQ(count(7, QStringLiteral("Downloading : ")), 2);
    EXPECT_EQ(count(8), 5);
    EXPECT_EQ(server.retrs(), 2);
    EXPECT_TRUE(server.log().contains(QStringLiteral("RETR /DATA/") + md5[2]));
    // A current file gets its local digest and no temporary file. The missing d.dll has nothing to
    // digest, so its LocalMD5 stays empty.
    EXPECT_EQ(app.Files[0]->LocalMD5, md5[0]);
    EXPECT_EQ(app.Files[0]->TempFile, QString());
    EXPECT_EQ(app.Files[3]->LocalMD5, QString());
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(app.Files[i]->TempFile, temp() + app.Files[i]->MD5);
        // There are four contents for five files; the last entry shares the fourth.
        EXPECT_EQ(TrayEnvironment::read(app.Files[i]->TempFile.toStdString()),
                  bytes[i < 4 ? i : 3]);
    }

    // A waiting file that is not whole is fetched again; the whole ones are kept.
    TrayEnvironment::write(app.Files[2]->TempFile.toStdString(), "planted");
    ASSERT_TRUE(updater.DownloadModule(&app));
    // Two fetches from the first run and one for the damaged file.
    EXPECT_EQ(server.retrs(), 3);
    EXPECT_EQ(TrayEnvironment::read(app.Files[2]->TempFile.toStdString()), bytes[2]);

    EXPECT_TRUE(updater.ClearTempFolder());
    EXPECT_TRUE(filesBelow(temp()).empty());
}

TEST_F(DownloadTest, HostileOrBrokenEntriesWriteNothingOutsideTheTemporaryFolder)
{
    const QByteArray good = content(1);
    const QString md5 = QString::fromLatin1(md5Text(good));
    server.put(QStringLiteral("/DATA/") + md5, pack(good));
    // A payload under the digest of other bytes, and one that is no LZMA stream.
    const QByteArray other = content(2);
    const QString otherMd5 = QString::fromLatin1(md5Text(other));
    // Valid as a stream, so only the digest of the unpacked bytes can reveal it.
    server.put(QStringLiteral("/DATA/") + otherMd5, pack(good));
    const QByteArray garbage = content(3);
    const QString garbageMd5 = QString::fromLatin1(md5Text(garbage));
    server.put(QStringLiteral("/DATA/") + garbageMd5, "no lzma stream at all, not a bit");
    server.put(QStringLiteral("/x"), pack(good));

    // The first four entries have a name, path or digest that leads out of its folder. They are to
    // be passed over without a fetch or a message.
    addFile(QStringLiteral(".."), QString(), md5, good.size());
    addFile(QStringLiteral("a/b"), QString(), md5, good.size());
    addFile(QStringLiteral("c.dll"), QStringLiteral("../.."), md5, good.size());
    addFile(QStringLiteral("d.dll"), QString(), QStringLiteral("../x"), good.size());
    addFile(QStringLiteral("e.dll"), QString(), md5, -1);
    addFile(QStringLiteral("f.dll"), QString(), md5, 0x7fffffff);
    addFile(QStringLiteral("g.dll"), QString(), otherMd5, other.size());
    addFile(QStringLiteral("h.dll"), QString(), garbageMd5, garbage.size());
    addFile(QStringLiteral("i.dll"), QString(), md5, good.size() - 1);
    addFile(QStringLiteral("j.dll"), QString(), md5, good.size() + 1);

    // Taken after the payloads are stored: TMPDIR already points below env.root when the server
    // makes its folder, so the server's files are part of this set too.
    const std::set<QString> before = filesBelow(QString::fromStdString(env.root));
    platform::TMessageBoxRecorder boxes;
    // Entries that fail do not fail the module; each shows its own message and the run goes on.
    ASSERT_TRUE(updater.DownloadModule(&app));
    EXPECT_EQ(count(7, QStringLiteral("Checking : ")), 10);
    // Sizes out of range, digest mismatch, undecodable payload, a size short of the stream's
    // and one beyond its end mark.
    ASSERT_EQ(boxes.boxes.size(), 6u);
    for (const auto &box : boxes.boxes) {
        EXPECT_EQ(box.text, "File unpacking error!!!");
    }
    // Fetches happen for g.dll to j.dll only. The two impossible sizes are refused before any
    // transfer, and i.dll and j.dll fetch the same payload twice because the failed one is not
    // kept.
    EXPECT_EQ(server.retrs(), 4);
    for (const auto &file : app.Files) {
        SCOPED_TRACE(file->Name.toStdString());
        EXPECT_FALSE(QFileInfo::exists(file->TempFile) && !file->TempFile.isEmpty());
    }
    const std::set<QString> after = filesBelow(QString::fromStdString(env.root));
    // Only added files count, so a file that has gone since the first look is no failure.
    for (const QString &file : after) {
        EXPECT_TRUE(before.count(file) == 1) << file.toStdString();
    }
}

TEST_F(DownloadTest, CancelStillDigestsAndLowerCaseDigestsFetchEveryRun)
{
    const QByteArray bytes = content(4);
    const QString lower = server.putPayloads({bytes}, true).value(0);
    ASSERT_EQ(lower, QString::fromLatin1(md5Text(bytes)).toLower());
    TrayEnvironment::write((install + QStringLiteral("l.dll")).toStdString(), bytes);
    TFileUpdate *file = addFile(QStringLiteral("l.dll"), QString(), lower, bytes.size());

    // Its size would bring up a message box in a normal run; under Cancel it must not.
    addFile(QStringLiteral("m.dll"), QString(), lower, -1);

    updater.Cancel = true;
    {
        platform::TMessageBoxRecorder boxes;
        ASSERT_TRUE(updater.DownloadModule(&app));
        EXPECT_TRUE(boxes.boxes.empty());
    }
    // Cancel stops the fetching but not the digests of the installed files.
    EXPECT_EQ(file->LocalMD5, QString::fromLatin1(md5Text(bytes)));
    EXPECT_EQ(server.retrs(), 0);
    EXPECT_FALSE(QFileInfo::exists(file->TempFile));
    // The entry with the bad size has to go, since no recorder catches its message in the runs
    // below.
    app.Files.pop_back();

    updater.Cancel = false;
    for (int run = 1; run <= 2; ++run) {
        ASSERT_TRUE(updater.DownloadModule(&app));
        // The installed file is identical, but its digest is in capitals and the listed one is
        // not, so the two never match. Emptying the folder after each run keeps a waiting file
        // from standing in for the next fetch.
        EXPECT_EQ(server.retrs(), run);
        EXPECT_EQ(TrayEnvironment::read(file->TempFile.toStdString()), bytes);
        updater.ClearTempFolder();
    }
}

TEST_F(DownloadTest, DisconnectOrCancelInsideAProgressEventStopsTheTransfer)
{
    // Four mebibytes, so that progress is reported while part of the file is still to come.
    // GetFile does not unpack, so the bytes need not be an LZMA stream.
    QByteArray big(4 << 20, '\0');
    for (int i = 0; i < big.size(); ++i) {
        // The product is unsigned and wraps, which is well defined; the shift then picks middle
        // bits for the byte.
        big[i] = char(i * 2654435761u >> 13);
    }
    server.put(QStringLiteral("/DATA/big"), big);
    ASSERT_TRUE(updater.Connect());
    for (const bool viaCancel : {false, true}) {
        SCOPED_TRACE(viaCancel ? "cancel" : "disconnect");
        bool asked = false;
        onEvent = [&](int kind, int64_t amount) {
            // Acts once and strictly inside the transfer, not at its first or last report.
            if (kind == 2 && amount > 0 && amount < big.size() && !asked) {
                asked = true;
                if (viaCancel) {
                    updater.Cancel = true;
                } else {
                    updater.Disconnect();
                }
            }
        };
        EXPECT_EQ(updater.GetFile(QStringLiteral("/DATA/big")), nullptr);
        EXPECT_TRUE(asked);
        // Cancel gives up the file but keeps the connection, while Disconnect drops it. As the
        // disconnect pass runs first, the second GetFile also has to connect again by itself.
        EXPECT_EQ(updater.FTP->Connected(), viaCancel);
        updater.Cancel = false;
    }
    // The hook refers to a variable of the finished loop pass, so it must go before the next
    // transfer raises events.
    onEvent = nullptr;
    events.clear();
    const auto whole = updater.GetFile(QStringLiteral("/DATA/big"));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->Size(), big.size());
    // The data comes back rewound, ready to be read from its start.
    EXPECT_EQ(whole->Position(), 0);
    ASSERT_GE(events.size(), 3u);
    // A whole transfer reports the full size first, then progress up to that size, then the end.
    // The connection is still open from the cancel pass, so no event of connecting comes before
    // these.
    EXPECT_EQ(events.front().kind, 1);
    EXPECT_EQ(events.front().amount, big.size());
    EXPECT_EQ(events[events.size() - 2].kind, 2);
    EXPECT_EQ(events[events.size() - 2].amount, big.size());
    EXPECT_EQ(events.back().kind, 3);
}

TEST_F(DownloadTest, StalledTransferFails)
{
    server.put(QStringLiteral("/DATA/x.stall"), "never sent");
    // Set after SetUp, because useServer has put the longer bound there.
    updater.FTP->StallTime = 1;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(updater.GetFile(QStringLiteral("/DATA/x.stall")), nullptr);
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST_F(UpdaterTest, WrongPasswordFailsAndStaysSecret)
{
    UpdateServer server(QStringLiteral("tester"), QStringLiteral("the right one"));
    ASSERT_GT(server.port, 0);
    useServer(server);
    // Both streams are captured around the three refused operations, so a password printed by any
    // of them would be found.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(updater.Connect());
    EXPECT_EQ(updater.GetFile(QStringLiteral("brand.def")), nullptr);
    EXPECT_FALSE(updater.LoadBrands());
    const std::string output =
        testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.find(password.toStdString()), std::string::npos);
    // One login per operation: a refused one is not followed by a transfer that logs in again.
    // The server's session thread may log the last refusal just after answering it.
    const auto failedLogins = [&server] {
        return server.log().filter(QStringLiteral("LOGIN FAILED tester")).size();
    };
    QElapsedTimer logWait;
    logWait.start();
    // Waits only until the third refusal is logged; the exact comparison afterwards catches one
    // too few, or an extra one logged by then.
    while (failedLogins() < 3 && logWait.elapsed() < 5000) {
        QThread::msleep(10);
    }
    EXPECT_EQ(failedLogins(), 3);
    for (const Event &e : events) {
        EXPECT_FALSE(e.message.contains(password)) << e.message.toStdString();
    }
    // Saved on purpose, so that settings.ini, which may hold the password, is the one file left
    // out of the search. The server's folder is searched as well, log included.
    settings.Save();
    for (const QString &root : {QString::fromStdString(env.root), server.dir.path()}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).fileName() != QStringLiteral("settings.ini")) {
                EXPECT_FALSE(TrayEnvironment::read(path.toStdString()).contains(password.toUtf8()))
                    << path.toStdString();
            }
        }
    }
}

TEST_F(UpdaterTest, SilentListenerTimesOut)
{
    // The connection itself succeeds here, so the bound must also cover the wait for the greeting.
    const tray_test::SilentServer silent;
    ASSERT_GT(silent.port, 0);
    settings.host = silent.host();
    updater.FTP->ConnectTimeout = 1;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(updater.Connect());
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST(UpdaterTransport, HostTextAndPathsBecomeSafeUrls)
{
    TFtpClient client;
    struct Case {
        const char *host;
        const char *path;
        const char *url;
    };
    // Without a port, 21 is added. A leading slash becomes %2F, which in an FTP URL means the root
    // and not the login folder. Characters such as ? and # are escaped, or they would cut the path
    // short. A host with a login, a slash or a port above 65535, or an empty one, gives no URL at
    // all.
    const Case cases[] = {
        {"updates.example", "brand.def", "ftp://updates.example:21/brand.def"},
        {"127.0.0.1:2121", "/DATA/ABC", "ftp://127.0.0.1:2121/%2FDATA/ABC"},
        {"h", "ed/a b/file.lst", "ftp://h:21/ed/a%20b/file.lst"},
        {"h", "ed/x?y#z", "ftp://h:21/ed/x%3Fy%23z"},
        {"[::1]:21", "a", "ftp://[::1]:21/a"},
        {"user:pw@h", "a", ""},
        {"h/evil", "a", ""},
        {"h:99999", "a", ""},
        {"", "a", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        client.Host = QString::fromUtf8(c.host);
        EXPECT_EQ(client.UrlOf(QString::fromUtf8(c.path)), QString::fromUtf8(c.url));
    }
}

} // namespace
