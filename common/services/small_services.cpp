/*
 * Writes and reads short texts as length-prefixed stream records, and tidies typed addresses and
 * file names. Write() and Read() share one record layout, so a change to either needs the same
 * change in the other.
 */
#include "small_services.h"

#include "sysutils.h"

#include <algorithm>
#include <cstdint>

void Write(platform::TStream *stream, const std::string &text)
{
    // The record's length field would wrap: such a record reads back empty or cut.
    if (text.size() > 32767) {
        throw platform::EWriteError("Text of " + std::to_string(text.size()) +
                                    " characters does not fit a stream text record");
    }
    int16_t n = (int16_t)text.size();
    // The bytes are split by hand so that the layout does not depend on the machine's byte order:
    // length 300 is written as 2C 01.
    unsigned char length[2] = {(unsigned char)(n & 0xFF), (unsigned char)((n >> 8) & 0xFF)};
    stream->WriteBuffer(length, 2);
    if (n > 0) {
        stream->WriteBuffer(text.data(), n);
    }
}

bool Read(platform::TStream *stream, std::string &text)
{
    text.clear();
    try {
        unsigned char length[2];
        stream->ReadBuffer(length, 2);
        int16_t n = (int16_t)(uint16_t)(length[0] | (length[1] << 8));
        // A negative length counts as an empty record: nothing more is read and the result is
        // still true.
        if (n <= 0) {
            return true;
        }
        std::string buffer((size_t)n, '\0');
        stream->ReadBuffer(&buffer[0], n);
        // All n bytes have been consumed by now, so the stream stands at the next record even when
        // a zero byte cuts the text.
        text = buffer.substr(0, buffer.find('\0'));
        return true;
    } catch (const platform::EStreamError &) {
        text.clear();
        return false;
    }
}

std::string EliminaSpatii(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c != ' ') {
            out += c;
        }
    }
    return out;
}

bool ValidateIpString(std::string &ip)
{
    int numbers[4];
    for (int k = 0; k < 4; k++) {
        size_t start = (size_t)k * 4;
        std::string part = start < ip.size() ? ip.substr(start, 3) : std::string();
        part = EliminaSpatii(platform::Trim(part));
        if (!platform::TryStrToInt(part, numbers[k]) || numbers[k] < 0 || numbers[k] > 255) {
            return false;
        }
    }
    ip = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
         std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
    return true;
}

void TrimFileName(std::string &name, int keepTail, int maxLen)
{
    std::string clean;
    for (char c : name) {
        if (std::string("/<>*|\"?").find(c) == std::string::npos) {
            clean += c;
        }
    }
    name = clean;
    // 64-bit arithmetic: no argument value can overflow the position.
    int64_t length = (int64_t)name.size();
    if (length < maxLen) {
        return;
    }
    size_t dot = name.rfind('.');
    int64_t p = dot == std::string::npos ? 0 : (int64_t)dot + 1;
    int64_t e = length - p + 1;
    // Positions here count from 1, and e is the extension's length with its dot. For
    // abcdefghijkl.txt with maxLen 10 and keepTail 1, e is 4, start is 5 and count is 6, which
    // leaves abcdkl.txt.
    int64_t start = (int64_t)maxLen - keepTail - e;
    int64_t count = length - maxLen;
    if (start < 1 || start > length || count <= 0) {
        return;
    }
    name.erase((size_t)(start - 1), (size_t)std::min(count, length - start + 1));
}

int GetExeVersion()
{
    return -1;
}
