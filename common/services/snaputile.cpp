/*
 * Gathers small independent helpers: rounding and tolerant comparison, integer and segment
 * arithmetic, text conversion, forced file deletion and copying, packing of flags into bits, and
 * typed XML attributes. The file helpers share clear_read_only(), and the typed attribute readers
 * build on one another, from bool to int to text.
 */
#include "snaputile.h"

#include "sysutils.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

double RotunjesteDouble(double x)
{
    // Halves go up, towards positive infinity, for negative numbers too: 2.5 gives 3 and -2.5
    // gives -2.
    double whole = std::floor(x);
    return x - whole >= 0.5 ? whole + 1 : whole;
}

double RotunjestePrecis(double x, int n)
{
    double scale = std::pow(10.0, n);
    return RotunjesteDouble(x * scale) / scale;
}

int Modul(int a)
{
    // The one value without a positive counterpart stays itself instead of overflowing.
    return a < 0 && a != INT32_MIN ? -a : a;
}

bool MaiMareCuToleranta(double a, double b)
{
    // Values up to 1 apart count as equal in these four comparisons: 10.5 against 10 is not
    // greater here, but passes the "or equal" form.
    return a > b && std::fabs(a - b) > 1;
}

bool MaiMareSauEgalCuToleranta(double a, double b)
{
    return a > b || std::fabs(a - b) <= 1;
}

bool MaiMicCuToleranta(double a, double b)
{
    return a < b && std::fabs(a - b) > 1;
}

bool MaiMicSauEgalCuToleranta(double a, double b)
{
    return a < b || std::fabs(a - b) <= 1;
}

int CMMDC(int a, int b)
{
    // Zero is the answer for operands that are not positive, so a caller must check the result
    // before dividing by it.
    if (a <= 0 || b <= 0) {
        return 0;
    }
    while (b != 0) {
        int r = a % b;
        a = b;
        b = r;
    }
    return a;
}

bool IsOnSegment(double x1, double y1, double x2, double y2, double x, double y)
{
    const double tolerance = 0.001;
    // Each product is negative between the two ends, zero at an end and positive outside: on
    // 0..10, x = 5 gives -25 and x = 12 gives 24. The tolerance applies to the product, not to a
    // distance.
    if ((x - x1) * (x - x2) > tolerance || (y - y1) * (y - y2) > tolerance) {
        return false;
    }
    // A nearly vertical segment is compared by x alone, because the slope below would divide by
    // almost zero.
    if (std::fabs(x1 - x2) < tolerance) {
        return std::fabs(x1 - x) < tolerance;
    }
    double slope = (y1 - y2) / (x1 - x2);
    double intercept = y1 - slope * x1;
    return std::fabs(y - (x * slope + intercept)) < tolerance;
}

int ToLong(const std::string &text)
{
    // Unsigned arithmetic lets a long text wrap around instead of overflowing a signed number.
    // Empty text gives 0.
    uint32_t sum = 0;
    uint32_t weight = 1;
    for (size_t i = text.size(); i-- > 0;) {
        uint32_t digit = (uint32_t)((int)(unsigned char)text[i] - '0');
        sum += digit * weight;
        weight *= 10;
    }
    return (int)(int32_t)sum;
}

void DubleazaAmpersand(std::string &text)
{
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '&') {
            text.insert(i, 1, '&');
            // Steps over the original ampersand, now pushed one place right; without this the loop
            // would double it for ever.
            i++;
        }
    }
}

namespace {

// Gives the owner write permission on a file that is not a link.
void clear_read_only(const std::string &path)
{
    struct stat st;
    // lstat looks at the link itself, so a link is not a regular file here and its target keeps
    // its mode.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
        chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
    }
}

} // namespace

bool ForceDeleteFile(const std::string &path)
{
    clear_read_only(path);
    return unlink(path.c_str()) == 0;
}

bool ForceCopyFile(const std::string &source, const std::string &target)
{
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    struct stat source_stat;
    if (fstat(in, &source_stat) != 0 || !S_ISREG(source_stat.st_mode)) {
        close(in);
        return false;
    }
    clear_read_only(target);
    // The copy is built beside the target and renamed over it at the end, so a failed copy leaves
    // the old target's content in place. The same folder matters because rename does not work
    // across file systems.
    std::string temporary = target + ".XXXXXX";
    int out = mkostemp(&temporary[0], O_CLOEXEC);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
        }
        if (n <= 0) {
            break;
        }
        // write may take fewer bytes than asked, so the rest of the block is offered again until
        // it is all out.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buffer + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                ok = false;
            } else {
                done += w;
            }
        }
        if (!ok) {
            break;
        }
    }
    close(in);
    // mkostemp creates the file for its owner alone; the source's permissions are put on before
    // the file appears under its final name.
    ok = ok && fchmod(out, source_stat.st_mode & 07777) == 0;
    // close comes first in the expression so that it runs after a failure too; an error it reports
    // makes the copy fail.
    ok = close(out) == 0 && ok;
    ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
    }
    return ok;
}

bool IsLibraryDebug()
{
    return true;
}

void GetBytesFromBoolSet(std::vector<bool> &flags, int &count, unsigned char *&bytes)
{
    count = (int)((flags.size() + 7) / 8);
    // The caller owns this array and frees it with delete[], also when count is 0. The parentheses
    // zero it, which matters because the loop only sets bits.
    bytes = new unsigned char[(size_t)count]();
    for (size_t i = 0; i < flags.size(); i++) {
        if (flags[i]) {
            // The first flag takes the highest bit: flag 0 is 0x80 of byte 0 and flag 9 is 0x40 of
            // byte 1.
            bytes[i / 8] |= (unsigned char)(0x80u >> (i % 8));
        }
    }
}

std::vector<bool> GetBoolSetFromBytes(const unsigned char *bytes, int n)
{
    std::vector<bool> flags;
    if (bytes == nullptr || n <= 0) {
        return flags;
    }
    // n counts flags, not bytes, so the array must hold at least n / 8 bytes, rounded up.
    flags.resize((size_t)n);
    for (size_t i = 0; i < (size_t)n; i++) {
        flags[i] = (bytes[i / 8] & (0x80u >> (i % 8))) != 0;
    }
    return flags;
}

void ScrieAtributXml(platform::TXmlDElement *e, const std::string &name, const std::string &value)
{
    e->SetAttribute(name, value);
}

// Without this overload a string literal would pick the bool version, since C++ prefers the
// built-in pointer-to-bool conversion to building a std::string.
void ScrieAtributXml(platform::TXmlDElement *e, const std::string &name, const char *value)
{
    e->SetAttribute(name, value != nullptr ? value : "");
}

void ScrieAtributXml(platform::TXmlDElement *e, const std::string &name, int value)
{
    e->SetAttribute(name, platform::IntToStr(value));
}

void ScrieAtributXml(platform::TXmlDElement *e, const std::string &name, bool value)
{
    e->SetAttribute(name, value ? "1" : "0");
}

bool CitesteAtributXml(platform::TXmlDElement *e, const std::string &name, std::string &value)
{
    if (!e->HasAttribute(name)) {
        return false;
    }
    value = e->GetAttribute(name);
    return true;
}

bool CitesteAtributXml(platform::TXmlDElement *e, const std::string &name, int &value)
{
    std::string text;
    return CitesteAtributXml(e, name, text) && platform::TryStrToInt(text, value);
}

bool CitesteAtributXml(platform::TXmlDElement *e, const std::string &name, bool &value)
{
    int number = 0;
    // Goes through the int reader, so any non-zero number is true, while a missing or non-numeric
    // attribute leaves value untouched.
    if (!CitesteAtributXml(e, name, number)) {
        return false;
    }
    value = number != 0;
    return true;
}
