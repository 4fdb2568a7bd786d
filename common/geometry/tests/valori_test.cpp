/*
 * Tests the Scrie writers and Citeste readers, which store single values through a FisierValori
 * handle wrapping either a C file or a memory stream, and the CCrc checksum. The Values fixture
 * fixes the process-wide state they depend on: the settings object from SetariVarnel, the program
 * path, the clock and the number and date formats. A typical test picks a format and check mode,
 * writes through Scrie, inspects or damages the raw bytes with written and replace, then reads
 * back with Citeste. Failures are judged by the returned bool, by what the caller's variable holds
 * afterwards and by the exact text of the event log.
 */
#include "brand.h"
#include "platform_paths.h"
#include "setari_generale.h"
#include "sysutils.h"
#include "translate.h"
#include "valori.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;
typedef std::vector<uint8_t> Bytes;

// Values in a temporary file and the event log in a temporary program folder that sees the
// shipped text tables; write and read format 1 unless a test says otherwise.
class Values : public testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal assertion here keeps the test body from running, so no test works on a missing
        // folder.
        ASSERT_TRUE(root.isValid());
        folder = root.path().toStdString() + "/";
        // The link puts the shipped text tables beside the made-up program path set next, so that
        // message texts can be looked up while the log lands in the temporary folder.
        fs::create_directory_symlink(SUITE_TRANSLATIONS_DIR, folder + "Translations");
        platform::SetProgramPathForTests(folder + "Tesmor");
        // The fixed day is the one entry() spells out as 12/14/2026; the two must change together.
        platform::SetNowClock([] { return platform::EncodeDate(2026, 12, 14); });
        formats_before = platform::FormatSettings();
        platform::FormatSettings() = platform::TFormatSettings();
        // Settings are global, so values left by an earlier test are dropped before the formats
        // are set on a new object.
        DeleteSetariVarnel();
        SetariVarnel()->SetVerFisierScriere(1);
        SetariVarnel()->SetVerFisierCitire(1);
        file = tmpfile();
        ASSERT_NE(file, nullptr);
    }
    void TearDown() override
    {
        // The settings, clock, formats and program path outlive the fixture object, so they are
        // put back here for whichever test runs next.
        fclose(file);
        DeleteSetariVarnel();
        platform::SetNowClock(nullptr);
        platform::FormatSettings() = formats_before;
        platform::SetProgramPathForTests("");
    }
    // Writing and reading are switched together because a checked value carries four extra bytes;
    // a reader set differently from the writer would lose its place in the file.
    void checks(bool on)
    {
        SetariVarnel()->CRCLaSalvare = on;
        SetariVarnel()->CRCLaCitire = on;
    }
    // Takes the current position as the length, so it must be called right after writing, with the
    // position at the end. It leaves the file rewound, and tests rely on that to read the values
    // back without a rewind of their own.
    Bytes written()
    {
        fflush(file);
        Bytes bytes(static_cast<size_t>(ftell(file)));
        rewind(file);
        EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), file), bytes.size());
        rewind(file);
        return bytes;
    }
    // Swaps in a new temporary file holding just these bytes, positioned at the start. The old
    // FILE is closed, so a handle built from it earlier must not be used again; an empty vector
    // gives an empty file ready for writing.
    void replace(const Bytes &bytes)
    {
        fclose(file);
        file = tmpfile();
        if (!bytes.empty()) {
            fwrite(bytes.data(), 1, bytes.size(), file);
        }
        rewind(file);
    }
    // The event log's text; brand 13's log has no name and is never written.
    std::string event_log() const
    {
        if (GET_FILENAME_ERRORS().empty()) {
            return "";
        }
        std::ifstream in(folder + GET_FILENAME_ERRORS(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Builds one expected log record, to be joined with others in order and compared with the
    // whole log. For a brand without a log name it returns an empty string, as event_log() does,
    // so the same expectation holds for both kinds of brand.
    std::string entry(const std::string &msg) const
    {
        if (GET_FILENAME_ERRORS().empty()) {
            return "";
        }
        return "\n** 12/14/2026 " + msg + "\n";
    }

    QTemporaryDir root;
    // Ends in a slash, since file names are appended to it directly.
    std::string folder;
    FILE *file = nullptr;
    platform::TFormatSettings formats_before;
};

// Slow reference for CCrc: bits enter from the highest of each byte, the register starts at 0 and
// nothing is inverted at the end. No input therefore gives 0, and the single byte 0x01 gives the
// polynomial itself, because seven zero bits leave the register at 0 and the last bit brings the
// polynomial in.
uint32_t crc_bit_by_bit(uint32_t polynomial, const uint8_t *data, size_t n)
{
    uint32_t r = 0;
    for (size_t i = 0; i < n; i++) {
        for (int bit = 7; bit >= 0; bit--) {
            bool top = ((r >> 31) & 1) != (((data[i] >> bit) & 1) != 0);
            r <<= 1;
            if (top) {
                r ^= polynomial;
            }
        }
    }
    return r;
}

TEST(Crc, MatchesABitByBitReference)
{
    const char *check = "123456789";
    EXPECT_EQ(CCrc(PolinomCRCVersiunePozitiva).Calculeaza(check, 9), 0x89A1897Fu);
    EXPECT_EQ(CCrc(PolinomCRCVersiuneNegativa).Calculeaza(check, 9), 0xC052A8C8u);
    EXPECT_EQ(CCrc(PolinomCRCVersiunePozitiva).Calculeaza(check, 0), 0u);

    // The constant seed makes a failing round, named by its index, repeatable. Lengths run from 0
    // to 299, so empty buffers can occur too.
    std::mt19937 random(20261214);
    for (int i = 0; i < 1000; i++) {
        Bytes buffer(random() % 300);
        for (uint8_t &b : buffer) {
            b = static_cast<uint8_t>(random());
        }
        for (uint32_t polynomial : {PolinomCRCVersiunePozitiva, PolinomCRCVersiuneNegativa}) {
            CCrc crc(polynomial);
            // The register starts again after each value.
            uint32_t first = crc.Calculeaza(buffer.data(), static_cast<int>(buffer.size()));
            uint32_t again = crc.Calculeaza(buffer.data(), static_cast<int>(buffer.size()));
            uint32_t expected = crc_bit_by_bit(polynomial, buffer.data(), buffer.size());
            ASSERT_EQ(first, expected) << i;
            ASSERT_EQ(again, expected) << i;
        }
    }
}

TEST_F(Values, FileBytes)
{
    // Pins the stored layout byte by byte. A checked int is its four bytes, lowest first, then
    // four check bytes. A checked empty string is length 1 (the NUL counts), the length's check,
    // the NUL, then a zero check, since a checksum over no bytes is 0; the empty checked block is
    // four zeros for the same reason.
    const struct {
        const char *what;
        bool check;
        std::function<bool(FisierValori)> write;
        Bytes bytes;
    } cases[] = {
        {"int", false, [](FisierValori h) { return Scrie(h, 5); }, {5, 0, 0, 0}},
        {"int checked",
         true,
         [](FisierValori h) { return Scrie(h, 5); },
         {5, 0, 0, 0, 0xB2, 0xD6, 0x98, 0xA0}},
        {"empty string checked",
         true,
         [](FisierValori h) { return Scrie(h, std::string()); },
         {1, 0, 0, 0, 0xB7, 0x9A, 0x6D, 0xDC, 0, 0, 0, 0, 0}},
        {"string up to its NUL",
         false,
         [](FisierValori h) { return Scrie(h, std::string("ab\0c", 4)); },
         {3, 0, 0, 0, 'a', 'b', 0}},
        {"short", false, [](FisierValori h) { return Scrie(h, (short)-2); }, {0xFE, 0xFF}},
        {"bool", false, [](FisierValori h) { return Scrie(h, true); }, {1}},
        {"double",
         false,
         [](FisierValori h) { return Scrie(h, 1.0); },
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"empty block checked", true, [](FisierValori h) { return Scrie(h, "", 0); }, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        // A new file per row keeps the bytes of one case out of the next comparison.
        replace({});
        checks(c.check);
        EXPECT_TRUE(c.write(file)) << c.what;
        EXPECT_EQ(written(), c.bytes) << c.what;
    }
}

// Every type goes out and comes back, in a checked file and in a stream; one value more is past
// the end: silently false in a file, false with a log line in a stream.
TEST_F(Values, RoundTripInBothModes)
{
    checks(true);
    platform::TMemoryStream stream;
    for (bool in_stream : {false, true}) {
        // The mode has to match the kind of handle built on the next line, otherwise the calls are
        // refused.
        SetariVarnel()->ModStream = in_stream;
        FisierValori h = in_stream ? FisierValori(&stream) : FisierValori(file);
        const uint8_t block[3] = {9, 8, 7};
        ASSERT_TRUE(Scrie(h, std::string("text")));
        ASSERT_TRUE(Scrie(h, -123456));
        ASSERT_TRUE(Scrie(h, -2.5));
        ASSERT_TRUE(Scrie(h, (short)-300));
        ASSERT_TRUE(Scrie(h, (unsigned short)65000));
        ASSERT_TRUE(Scrie(h, true));
        ASSERT_TRUE(Scrie(h, SDataOra{46370.75}));
        ASSERT_TRUE(Scrie(h, block, 3));
        // Reading starts at the current position, which is still behind the last value. For a C
        // file, repositioning is also required between writing and reading.
        if (in_stream) {
            stream.SetPosition(0);
        } else {
            rewind(file);
        }
        std::string s;
        int i = 0;
        double d = 0;
        short sh = 0;
        unsigned short us = 0;
        bool b = false;
        SDataOra date;
        uint8_t back[3] = {};
        // Values are read in the order they were written, as the stored bytes carry no type to
        // recognise them by. The chain stops at the first failure, leaving the later variables at
        // their initial values.
        EXPECT_TRUE(Citeste(h, s) && Citeste(h, i) && Citeste(h, d) && Citeste(h, sh) &&
                    Citeste(h, us) && Citeste(h, b) && Citeste(h, date) && Citeste(h, back, 3));
        EXPECT_EQ(s, "text");
        EXPECT_EQ(i, -123456);
        EXPECT_EQ(d, -2.5);
        EXPECT_EQ(sh, -300);
        EXPECT_EQ(us, 65000);
        EXPECT_TRUE(b);
        EXPECT_EQ(date.valoare, 46370.75);
        EXPECT_EQ(memcmp(back, block, 3), 0);
        // In the second pass this also proves that the file's read past the end, made in the first
        // pass, logged nothing.
        EXPECT_EQ(event_log(), "");
        EXPECT_FALSE(Citeste(h, i));
        EXPECT_EQ(i, -123456);
    }
    EXPECT_EQ(event_log(), entry("Scrie: Eroare la citire int: Stream read error"));
}

TEST_F(Values, ScrambledDoublesRoundTripBitForBit)
{
    SetariVarnel()->SetVerFisierScriere(-1);
    SetariVarnel()->SetVerFisierCitire(-1);
    checks(true);
    // Both zeros, both infinities, two NaNs with payload bits, the smallest positive and the
    // largest-magnitude negative subnormal, and 1.0. They are compared as integers because a NaN
    // differs from itself and -0.0 equals 0.0, so comparing doubles would prove nothing about the
    // bits.
    const uint64_t patterns[] = {0x0000000000000000, 0x8000000000000000, 0x7FF0000000000000,
                                 0xFFF0000000000000, 0x7FF8000000000001, 0xFFF4000000ABCDEF,
                                 0x0000000000000001, 0x800FFFFFFFFFFFFF, 0x3FF0000000000000};
    // The filler does not come from the C runtime's generator, whose sequence the host owns.
    srand(5);
    // Remembers the first number after seed 5 and seeds again; if writing or reading drew from
    // rand(), the last check of the test would see a later number.
    const int host_first = rand();
    srand(5);
    for (uint64_t bits : patterns) {
        double value;
        memcpy(&value, &bits, 8);
        replace({});
        ASSERT_TRUE(Scrie(file, value));
        ASSERT_TRUE(Scrie(file, value));
        Bytes bytes = written();
        // Two records of 24 bytes, each 20 bytes of scrambled data and filler followed by a 4-byte
        // check.
        ASSERT_EQ(bytes.size(), 48u);
        // Compares bytes 0 to 19 with bytes 24 to 43, leaving out the checks: the same value
        // written twice must not look the same.
        EXPECT_NE(Bytes(bytes.begin(), bytes.begin() + 20),
                  Bytes(bytes.begin() + 24, bytes.end() - 4));
        for (int i = 0; i < 2; i++) {
            double back;
            ASSERT_TRUE(Citeste(file, back));
            uint64_t back_bits;
            memcpy(&back_bits, &back, 8);
            EXPECT_EQ(back_bits, bits);
        }
    }
    EXPECT_EQ(rand(), host_first);
}

// The settings' initial format 0 stores no double in a file; a stream does not consult it.
TEST_F(Values, DoubleFormatZeroIsRefusedAndLogged)
{
    // Throws away the format 1 chosen in SetUp, so that the next call creates settings with their
    // initial values.
    DeleteSetariVarnel();
    SetariVarnel();
    const std::string text = TranslateComponents(273, nullptr);
    // Without this, a missing text table would yield an empty message on both sides of the log
    // comparison and go unnoticed.
    ASSERT_FALSE(text.empty());
    EXPECT_FALSE(Scrie(file, 1.5));
    EXPECT_TRUE(written().empty());
    // These are the bytes of 1.0 as format 1 stores it, so the refusal comes from the format and
    // not from the data.
    replace({0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
    double d = 7;
    EXPECT_FALSE(Citeste(file, d));
    EXPECT_EQ(d, 7);
    EXPECT_EQ(event_log(), entry("Scrie: Eroare la scriere double: " + text + ", value = 1.5") +
                               entry("Scrie: Eroare la citire double: " + text));
}

TEST_F(Values, CheckMismatchKeepsTheValueRead)
{
    // The check bytes belong to the value 5, as in the checked int of FileBytes, while the stored
    // value is 7. The caller gets the 7 along with false, so the result has to be tested before
    // the variable is used.
    replace({7, 0, 0, 0, 0xB2, 0xD6, 0x98, 0xA0});
    checks(true);
    int i = 0;
    EXPECT_FALSE(Citeste(file, i));
    EXPECT_EQ(i, 7);
    EXPECT_EQ(event_log(), "");
}

// A caller's bool that holds no value yet is only written, never read.
TEST_F(Values, BoolIntoAnUnsetVariable)
{
    replace({2});
    bool b;
    // 0xA0 is no valid bool, so reading b before it is assigned would be undefined. The stored
    // byte 2 shows that a nonzero byte other than 1 also becomes true.
    memset(&b, 0xA0, 1);
    EXPECT_TRUE(Citeste(file, b));
    EXPECT_TRUE(b);
}

// A damaged length is refused before anything is allocated for it.
TEST_F(Values, StoredStringLengthsOutsideTheFile)
{
    // Three bytes follow the length field. 0 is refused because even an empty string counts its
    // NUL, and 4 because it asks for one byte more than is there; 3 would fit.
    for (int32_t length : {0, -5, std::numeric_limits<int32_t>::max(), 4}) {
        Bytes bytes(4);
        memcpy(bytes.data(), &length, 4);
        bytes.insert(bytes.end(), {'a', 'b', 0});
        replace(bytes);
        std::string s = "kept";
        EXPECT_FALSE(Citeste(file, s)) << length;
        EXPECT_EQ(s, "kept");
    }
    EXPECT_EQ(event_log(), "");
}

// The check value covers the text without its NUL: a damaged terminator is caught by the length
// alone, checked or not, and the caller's string stays.
TEST_F(Values, StringWithoutItsTerminatorIsRefused)
{
    for (bool checked : {false, true}) {
        replace({});
        checks(checked);
        ASSERT_TRUE(Scrie(file, std::string("PANTS")));
        Bytes bytes = written();
        // The NUL follows the length, the length's own check when checks are on, and five letters:
        // offset 13 checked, 9 unchecked. The assertion below confirms the spot before it is
        // damaged.
        const size_t terminator = checked ? 4 + 4 + 5 : 4 + 5;
        ASSERT_EQ(bytes[terminator], 0) << checked;
        bytes[terminator] = '!';
        replace(bytes);
        std::string s = "kept";
        EXPECT_FALSE(Citeste(file, s)) << checked;
        EXPECT_EQ(s, "kept") << checked;
    }
    EXPECT_EQ(event_log(), "");
}

// Colours go out through the int writer and come back whole, in a checked file and a stream.
TEST_F(Values, ColoursReadBackWhatTheIntWriterWrote)
{
    checks(true);
    // The last two have the top bit set and pass through the writer as negative ints, so they show
    // that no bit is lost on the way back.
    const components::TColor colours[] = {0x000000FFu, 0x00FFFFFFu, 0x80000005u, 0xFFFFFFFFu};
    platform::TMemoryStream stream;
    for (bool in_stream : {false, true}) {
        SetariVarnel()->ModStream = in_stream;
        FisierValori h = in_stream ? FisierValori(&stream) : FisierValori(file);
        for (components::TColor c : colours) {
            ASSERT_TRUE(Scrie(h, static_cast<int>(c)));
        }
        if (in_stream) {
            stream.SetPosition(0);
        } else {
            // Four colours of four value bytes and four check bytes each. The call is needed for
            // more than the size, because written() also rewinds the file for the reads below.
            EXPECT_EQ(written().size(), 4 * 8u);
        }
        for (components::TColor c : colours) {
            components::TColor back = 0;
            EXPECT_TRUE(Citeste(h, back)) << in_stream;
            EXPECT_EQ(back, c) << in_stream;
        }
        components::TColor past = 7;
        EXPECT_FALSE(Citeste(h, past)) << in_stream;
    }
    // A damaged colour is read with its check value refused; a handle of the wrong kind is logged.
    SetariVarnel()->ModStream = false;
    // The value 5 with its last check byte changed from 0xA0 to 0xA1; the colour is still handed
    // over with the false result.
    replace({5, 0, 0, 0, 0xB2, 0xD6, 0x98, 0xA1});
    components::TColor c = 0;
    EXPECT_FALSE(Citeste(file, c));
    EXPECT_EQ(c, 5u);
    EXPECT_FALSE(Citeste(&stream, c));
    EXPECT_EQ(event_log(), entry("Scrie: Eroare la citire TColor: Stream read error") +
                               entry("Scrie: Eroare la citire TColor: The handle is a stream, "
                                     "not a file"));
}

TEST_F(Values, StreamStringsUpToTheirLengthField)
{
    SetariVarnel()->ModStream = true;
    platform::TMemoryStream stream;
    // 32767 is the largest length a signed 16-bit field can hold; one character more is refused
    // below.
    const std::string longest(32767, 'x');
    EXPECT_TRUE(Scrie(&stream, longest));
    EXPECT_TRUE(Scrie(&stream, std::string("a\0b", 3)));
    EXPECT_FALSE(Scrie(&stream, std::string(32768, 'y')));
    // Each record is a two-byte length and the characters, without an added NUL. The text with an
    // inner NUL is stored with all three characters, unlike in a file, yet reads back as "a". The
    // refused string adds nothing.
    EXPECT_EQ(stream.Size(), 2 + 32767 + 2 + 3);
    stream.SetPosition(0);
    std::string s;
    EXPECT_TRUE(Citeste(&stream, s));
    EXPECT_EQ(s, longest);
    EXPECT_TRUE(Citeste(&stream, s));
    EXPECT_EQ(s, "a");
    EXPECT_EQ(event_log(), entry("Scrie: Eroare la scriere AnsiString: Text of 32768 characters "
                                 "does not fit a stream text record, value = " +
                                 std::string(32768, 'y')));
}

TEST_F(Values, HandleOfTheWrongKindIsRefused)
{
    platform::TMemoryStream stream;
    // ModStream is still off here, so a stream handle is refused before a byte reaches it; the
    // second half turns the mode on and offers a file instead.
    EXPECT_FALSE(Scrie(&stream, 1));
    EXPECT_EQ(stream.Size(), 0);
    SetariVarnel()->ModStream = true;
    int i;
    EXPECT_FALSE(Citeste(file, i));
    EXPECT_EQ(event_log(),
              entry("Scrie: Eroare la scriere int: The handle is a stream, not a file, value = 1") +
                  entry("Scrie: Eroare la citire int: The handle is a file, not a stream"));
}

// A file-size limit refuses the bytes at the flush; SIGXFSZ ignored, the write fails instead.
TEST_F(Values, WriteBeyondTheFileSizeLimitIsFalse)
{
    const std::string path = folder + "limited";
    // The size limit and the ignored signal apply to a whole process, so they are confined to a
    // child and cannot disturb later tests.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        // Two bytes hold exactly the short; the int after it would bring the file to six.
        struct rlimit limit = {2, 2};
        FILE *f = fopen(path.c_str(), "wb");
        if (f == nullptr || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            // Status 2 means the setup failed, 1 a wrong result from Scrie and 0 success. _exit
            // ends the child without running the exit handlers or flushing the buffers it
            // inherited from the test process.
            _exit(2);
        }
        bool small = Scrie(f, (short)1);
        bool large = Scrie(f, 5);
        _exit(small && !large ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this is settled before the status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
