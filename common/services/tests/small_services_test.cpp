/*
 * Tests a few small helpers that share no state. Write and Read put texts into a stream as records
 * of a two-byte length followed by the characters, and the tests check the bytes, the stream
 * position and what is left after a failure. The other tests run tables through the address check
 * and the file name shortener, both of which change their argument in place, so the text is
 * compared after each call as well as any result.
 */
#include "small_services.h"

#include <gtest/gtest.h>

using platform::TMemoryStream;

namespace {

// Returns the raw bytes of one record, so that the tests can compare the layout without going
// through Read.
std::vector<unsigned char> stream_record(const std::string &text)
{
    TMemoryStream stream;
    Write(&stream, text);
    return stream.Memory();
}

TEST(StreamText, RecordsRoundTrip)
{
    EXPECT_EQ(stream_record(""), (std::vector<unsigned char>{0, 0}));
    EXPECT_EQ(stream_record("ab"), (std::vector<unsigned char>{2, 0, 'a', 'b'}));
    // 32767 is the longest text accepted. Its length 0x7FFF is stored low byte first as FF 7F, and
    // with the two length bytes the record takes 32769.
    std::vector<unsigned char> longest = stream_record(std::string(32767, 'z'));
    ASSERT_EQ(longest.size(), 32769u);
    EXPECT_EQ(longest[0], 0xFF);
    EXPECT_EQ(longest[1], 0x7F);

    for (size_t length : {0, 1, 32767}) {
        TMemoryStream stream;
        std::string text(length, 'q');
        Write(&stream, text);
        // A second record follows so that a Read that took too few or too many bytes from the
        // first one would fail on this one.
        Write(&stream, "next");
        stream.SetPosition(0);
        // Filled beforehand, so that the check sees Read replace the old text, also with an empty
        // one.
        std::string back = "dirty";
        EXPECT_TRUE(Read(&stream, back));
        EXPECT_EQ(back, text);
        EXPECT_TRUE(Read(&stream, back));
        EXPECT_EQ(back, "next");
        // At the end of the stream.
        back = "dirty";
        EXPECT_FALSE(Read(&stream, back));
        EXPECT_EQ(back, "");
    }
}

TEST(StreamText, ZeroBytesCutRecordsAndTooLongTexts)
{
    TMemoryStream stream;
    // The explicit length keeps the zero byte in the text. All 5 characters are stored, and
    // reading moves past 2 + 5 = 7 bytes, but the text returned ends before the zero.
    Write(&stream, std::string("ab\0cd", 5));
    stream.SetPosition(0);
    std::string back;
    EXPECT_TRUE(Read(&stream, back));
    EXPECT_EQ(back, "ab");
    EXPECT_EQ(stream.Position(), 7);

    TMemoryStream cut;
    // The length promises 5 characters and 2 follow. Read gives false and an empty text, not the
    // part that is there.
    const unsigned char record[] = {5, 0, 'a', 'b'};
    cut.WriteBuffer(record, sizeof(record));
    cut.SetPosition(0);
    back = "dirty";
    EXPECT_FALSE(Read(&cut, back));
    EXPECT_EQ(back, "");

    TMemoryStream half;
    // One byte is half of the length field, so not even the length can be read.
    half.WriteBuffer(record, 1);
    half.SetPosition(0);
    EXPECT_FALSE(Read(&half, back));

    TMemoryStream untouched;
    Write(&untouched, "kept");
    // The first is one above the limit. The other two would wrap in a 16-bit length, 65536 to 0
    // and 70000 to 4464, and look like short records if the size were not checked first.
    for (size_t length : {32768, 65536, 70000}) {
        EXPECT_THROW(Write(&untouched, std::string(length, 'x')), platform::EWriteError);
    }
    EXPECT_EQ(untouched.Memory(), stream_record("kept"));
    EXPECT_EQ(untouched.Position(), 6);
}

TEST(ValidateIp, MaskedAddresses)
{
    struct Case {
        const char *in;
        bool ok;
        const char *out;
    } cases[] = {
        {"10.0.0.1", false, "10.0.0.1"},
        {"010.000.000.001", true, "10.0.0.1"},
        {"256.000.000.001", false, "256.000.000.001"},
        {"192.168.001.  2", true, "192.168.1.2"},
        {" 1 . 2 .  3.4  ", true, "1.2.3.4"},
        {"255.255.255.255", true, "255.255.255.255"},
        {"192.168.001.", false, "192.168.001."},
        {"", false, ""},
        {"abc.000.000.001", false, "abc.000.000.001"},
        {"-01.000.000.001", false, "-01.000.000.001"},
        {"1 2.000.000.001", true, "12.0.0.1"},
    };
    for (const Case &c : cases) {
        std::string ip = c.in;
        EXPECT_EQ(ValidateIpString(ip), c.ok) << c.in;
        EXPECT_EQ(ip, c.out);
    }
    // Just the space character is removed; the tab between b and c stays.
    EXPECT_EQ(EliminaSpatii(" a b\tc "), "ab\tc");
    EXPECT_EQ(GetExeVersion(), -1);
}

TEST(TrimFileName, Table)
{
    // In the first row 14 characters must become 10, so the 4 characters "defg" are taken out,
    // leaving "abc" and "hij.txt". A smaller keepTail moves the cut to the right: with -3 it takes
    // "ij.t". When the cut would begin before the start of the name, as with a keepTail of 20, the
    // name stays whole. Separately, characters such as '<' and '*' are dropped, while '\\' and ':'
    // stay.
    struct Case {
        const char *in;
        int keepTail, maxLen;
        const char *out;
    } cases[] = {
        {"abcdefghij.txt", 2, 10, "abchij.txt"},
        {"abcdefghijklmnop", 0, 5, "abcdefghijklmnop"},
        {"abcdefghijklmnop", 3, 5, "abcdefghijklmnop"},
        {"a/b<c>d*e|f\"g?h.txt", 0, 100, "abcdefgh.txt"},
        {"dir\\c:..\\x.txt", 0, 100, "dir\\c:..\\x.txt"},
        {"abcdefghij.txt", 20, 10, "abcdefghij.txt"},
        {"abcdefghij.txt", 2, 0, "abcdefghij.txt"},
        {"abcdefghij.txt", 2, -5, "abcdefghij.txt"},
        {"abcdefghij.txt", 2, 14, "abcdefghij.txt"},
        {"abcdefghij.txt", -3, 10, "abcdefghxt"},
        {"abcdefghij.txt", -8, 2, "abcde"}, // the cut runs to the end
        {"abcdefghij.txt", 2, 2147483647, "abcdefghij.txt"},
        {"abcdefghij.txt", -2147483647 - 1, -2147483647 - 1, "abcdefghij.txt"},
        {"abcdefghij.txt", 2147483647, -2147483647 - 1, "abcdefghij.txt"},
        {"", 0, 0, ""},
        {"a.b", 0, 1, "a.b"},
    };
    for (const Case &c : cases) {
        std::string name = c.in;
        TrimFileName(name, c.keepTail, c.maxLen);
        EXPECT_EQ(name, c.out) << c.in << " " << c.keepTail << " " << c.maxLen;
    }
}

} // namespace
