/*
 * Writes and reads single typed values on a C file or a stream, whichever the settings name at the
 * time of the call. The public overloads run inside pazit, which turns a library exception into a
 * log line and false, and mod_stream vets the handle before a byte moves. In a file the raw bytes
 * may be followed by four check bytes computed with CCrc, and a write ends in incheie. Nothing
 * stored marks a value's type, so a reader must ask for the same types in the same order, under
 * settings that match those used for writing.
 */
#include "valori.h"

#include "evarnel.h"
#include "logs.h"
#include "setari_generale.h"
#include "small_services.h"
#include "translate.h"

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

namespace
{

typedef std::array<uint32_t, 256> Tabel;

// Entry i is what the register becomes when the byte i is pushed through eight shift steps. Entry
// 0 is 0; for i = 1 seven shifts bring the bit to the top and the eighth drops it and folds the
// polynomial in, so entry 1 is the polynomial itself.
const Tabel &tabel_pentru(uint32_t polinom)
{
    // The returned reference is used after the lock is gone. That holds because a std::map does
    // not move its elements on insertion, no entry is erased, and a table is filled before the
    // lock is released.
    static std::mutex lock;
    static std::map<uint32_t, Tabel> tabele;
    std::lock_guard<std::mutex> guard(lock);
    auto found = tabele.find(polinom);
    if (found != tabele.end()) {
        return found->second;
    }
    Tabel &t = tabele[polinom];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; bit++) {
            r = (r & 0x80000000u) ? (r << 1) ^ polinom : r << 1;
        }
        t[i] = r;
    }
    return t;
}

// Output byte i of a scrambled block is block byte P[i]; 7 is prime to 20, so this permutes.
int P(int i)
{
    // P(0) = 3, P(1) = 10, P(2) = 17 and P(3) = 24 % 20 = 4. The other way round, the value's
    // first byte, plain[0], lands in block byte 11, since 7 * 11 + 3 = 80.
    return (7 * i + 3) % MarimeDoubleAmestecat;
}

// The filler's own generator: seeding the C runtime's would change what the host's rand() gives.
uint8_t umplutura()
{
    // Each call advances the one generator that all threads share, so the lock must cover the
    // draw.
    static std::mutex lock;
    static std::mt19937 generator(std::random_device{}());
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<uint8_t>(generator() & 0xFF);
}

// Whether the call works on a stream; a handle of the other kind than the settings say, or none,
// is refused (a stream taken for a C file would be written over as one).
bool mod_stream(FisierValori h)
{
    // A handle made from a null stream counts as a file, so in stream mode this comparison already
    // refuses it. A null C file passes it in file mode and is caught by the next test.
    bool stream = SetariVarnel()->ModStream;
    if (stream != h.EsteStream()) {
        throw EVarnel(stream ? "The handle is a file, not a stream"
                             : "The handle is a stream, not a file");
    }
    if (stream ? h.Stream() == nullptr : h.Fisier() == nullptr) {
        throw EVarnel("No handle");
    }
    return stream;
}

// Zero bytes succeed without touching data, so an empty block may come with a null pointer.
bool pune(FILE *f, const void *data, size_t n)
{
    return n == 0 || fwrite(data, 1, n, f) == n;
}

bool ia(FILE *f, void *data, size_t n)
{
    return n == 0 || fread(data, 1, n, f) == n;
}

// A fresh CCrc for each call starts the register at 0; only the table is shared. The length is
// narrowed to int, so callers must keep n within INT32_MAX.
uint32_t crc(uint32_t polinom, const void *data, size_t n)
{
    return CCrc(polinom).Calculeaza(data, static_cast<int>(n));
}

// The bytes, then their check value when the settings ask for one.
bool pune_verificat(FILE *f, const void *data, size_t n)
{
    bool ok = pune(f, data, n);
    const CSetariGenerale *s = SetariVarnel();
    if (s->CRCLaSalvare) {
        uint32_t c = crc(s->GetCRCSalvare(), data, n);
        // The call stands before ok so that the check value is still attempted after a failed
        // write. An empty block gets one too: the register stays at 0 and four zero bytes go out.
        ok = pune(f, &c, 4) && ok;
    }
    return ok;
}

// A value has gone out only when the C library has handed it to the system: a full disk or a
// size limit shows up at the flush.
bool incheie(FILE *f, bool ok)
{
    // The flush comes first so that it happens even when ok is already false. ferror stays set
    // until it is cleared, so an earlier error on the same file also makes this write answer
    // false.
    return fflush(f) == 0 && ok && !ferror(f);
}

// The bytes go straight into data before the check value is compared, so after a mismatch data
// holds what was read, not its old content.
bool ia_verificat(FILE *f, void *data, size_t n)
{
    if (!ia(f, data, n)) {
        return false;
    }
    const CSetariGenerale *s = SetariVarnel();
    if (!s->CRCLaCitire) {
        return true;
    }
    uint32_t stored;
    return ia(f, &stored, 4) && stored == crc(s->GetCRCCitire(), data, n);
}

EVarnel format_necunoscut()
{
    return EVarnel(TranslateComponents(273, nullptr));
}

// Runs one write or read; a library error becomes a line of the event log and false.
template <typename Body, typename Text> bool pazit(const char *prefix, Body body, Text value_text)
{
    // Only library exceptions end here; others, such as std::bad_alloc, pass on to the caller.
    // value_text is called only after a failure, so a successful call does not pay for it.
    try {
        return body();
    } catch (const platform::Exception &e) {
        std::string line = std::string(prefix) + e.Message;
        std::string text = value_text();
        if (!text.empty()) {
            line += ", value = " + text;
        }
        WriteLog(line);
        return false;
    }
}

std::string fara_valoare()
{
    return "";
}

// Stores the object's own bytes, so T must be a plain type whose size is the same wherever the
// file is read.
template <typename T>
bool scrie_simplu(FisierValori h, const T &value, const char *prefix, std::string value_text)
{
    return pazit(
        prefix,
        [&] {
            if (mod_stream(h)) {
                h.Stream()->WriteBuffer(&value, sizeof(T));
                return true;
            }
            return incheie(h.Fisier(), pune_verificat(h.Fisier(), &value, sizeof(T)));
        },
        [&] { return value_text; });
}

template <typename T> bool citeste_simplu(FisierValori h, T &value, const char *prefix)
{
    return pazit(
        prefix,
        [&] {
            if (mod_stream(h)) {
                h.Stream()->ReadBuffer(&value, sizeof(T));
                return true;
            }
            return ia_verificat(h.Fisier(), &value, sizeof(T));
        },
        fara_valoare);
}

} // namespace

CCrc::CCrc(uint32_t polinom)
{
    Initializeaza(polinom);
}

// Also drops whatever the register had gathered, so an object can be turned to another polynomial
// at any point. The table pointer stays valid for the whole run and is not owned.
void CCrc::Initializeaza(uint32_t p)
{
    polinom = p;
    registru = 0;
    tabel = tabel_pentru(p).data();
}

// Goes on from the register as it stands: bytes given to Actualizeaza beforehand count towards the
// result. With a count of 0 it returns just those.
uint32_t CCrc::Calculeaza(const void *data, int count)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    for (int i = 0; i < count; i++) {
        Actualizeaza(bytes[i]);
    }
    uint32_t result = registru;
    registru = 0;
    return result;
}

void CCrc::Actualizeaza(uint8_t b)
{
    // The register's top byte and the new byte pick the entry, an index from 0 to 255. From a
    // register of 0, the byte 1 gives tabel[1], the polynomial.
    registru = (registru << 8) ^ tabel[(registru >> 24) ^ b];
}

// The filler has to go in first, as the value then overwrites the first 8 of the 20 bytes. Because
// the filler is random, two blocks of one value normally differ and cannot be compared byte by
// byte.
void AmestecaDouble(double value, uint8_t block[MarimeDoubleAmestecat])
{
    uint8_t plain[MarimeDoubleAmestecat];
    for (uint8_t &b : plain) {
        b = umplutura();
    }
    memcpy(plain, &value, sizeof value);
    for (int i = 0; i < MarimeDoubleAmestecat; i++) {
        block[i] = plain[P(i)];
    }
}

// Undoes AmestecaDouble by swapping the index to the other side: block[11] goes back to plain[0].
// Only the first 8 bytes are used; the filler is dropped.
double DescifreazaDouble(const uint8_t block[MarimeDoubleAmestecat])
{
    uint8_t plain[MarimeDoubleAmestecat];
    for (int i = 0; i < MarimeDoubleAmestecat; i++) {
        plain[P(i)] = block[i];
    }
    double value;
    memcpy(&value, plain, sizeof value);
    return value;
}

bool Scrie(FisierValori h, const std::string &value)
{
    return pazit(
        "Scrie: Eroare la scriere AnsiString: ",
        [&] {
            if (mod_stream(h)) {
                Write(h.Stream(), value);
                return true;
            }
            const size_t length = strlen(value.c_str());
            // Checked before anything is written, so a refused text leaves no partial record, and
            // length + 1 below fits in 32 bits.
            if (length >= static_cast<size_t>(INT32_MAX)) {
                throw EVarnel("Text too long for a value record");
            }
            FILE *f = h.Fisier();
            // "abc" gives L = 4: four length bytes, then the text and its NUL, 8 bytes in all.
            // With check values on, one follows the length and one the text, which makes 16.
            int32_t L = static_cast<int32_t>(length + 1);
            bool ok = pune_verificat(f, &L, 4);
            ok = pune(f, value.c_str(), static_cast<size_t>(L)) && ok;
            const CSetariGenerale *s = SetariVarnel();
            if (s->CRCLaSalvare) {
                // Covers the text without its terminator, and the reader must leave out the same
                // byte.
                uint32_t c = crc(s->GetCRCSalvare(), value.data(), length);
                ok = pune(f, &c, 4) && ok;
            }
            return incheie(f, ok);
        },
        [&] { return value; });
}

// Without this overload a literal would go to the bool one, as the language prefers pointer to
// bool over building a std::string. Null is written as an empty string.
bool Scrie(FisierValori h, const char *value)
{
    return Scrie(h, std::string(value != nullptr ? value : ""));
}

bool Scrie(FisierValori h, int value)
{
    int32_t v = value;
    return scrie_simplu(h, v, "Scrie: Eroare la scriere int: ", platform::IntToStr(value));
}

bool Scrie(FisierValori h, double value)
{
    return pazit(
        "Scrie: Eroare la scriere double: ",
        [&] {
            if (mod_stream(h)) {
                h.Stream()->WriteBuffer(&value, sizeof value);
                return true;
            }
            FILE *f = h.Fisier();
            // The format matters only in files: 8 bytes for 1, 20 for -1. Any other number throws
            // before a byte is written.
            switch (SetariVarnel()->GetVerFisierScriere()) {
            case 1:
                return incheie(f, pune_verificat(f, &value, sizeof value));
            case -1: {
                uint8_t block[MarimeDoubleAmestecat];
                AmestecaDouble(value, block);
                return incheie(f, pune_verificat(f, block, sizeof block));
            }
            default:
                throw format_necunoscut();
            }
        },
        [&] { return platform::FloatToStr(value); });
}

bool Scrie(FisierValori h, short value)
{
    return scrie_simplu(h, value, "Scrie: Eroare la scriere short: ", platform::IntToStr(value));
}

bool Scrie(FisierValori h, unsigned short value)
{
    return scrie_simplu(h, value, "Scrie: Eroare la scriere short: ", platform::IntToStr(value));
}

bool Scrie(FisierValori h, bool value)
{
    // Widened to one byte of 0 or 1, so the record does not depend on the size of bool.
    uint8_t b = value ? 1 : 0;
    return scrie_simplu(h, b, "Scrie: Eroare la scriere bool: ", value ? "1" : "0");
}

bool Scrie(FisierValori h, SDataOra value)
{
    double day = std::trunc(value.valoare);
    // Converting a double outside the range of int is undefined, so such days, and NaN, which
    // fails the comparison, are printed as doubles. This affects the log text alone; the stored
    // value keeps its time of day.
    std::string text = std::fabs(day) < 2147483648.0 ? platform::IntToStr(static_cast<int>(day))
                                                     : platform::FloatToStr(day);
    return scrie_simplu(h, value.valoare, "Scrie: Eroare la scriere TDateTime: ", text);
}

bool Scrie(FisierValori h, const void *data, int count)
{
    return pazit(
        "Scrie: Eroare la scriere void: ",
        [&] {
            bool stream = mod_stream(h);
            if (count < 0 || (count > 0 && data == nullptr)) {
                throw EVarnel("No block of " + platform::IntToStr(count) + " bytes");
            }
            if (stream) {
                h.Stream()->WriteBuffer(data, count);
                return true;
            }
            return incheie(h.Fisier(),
                           pune_verificat(h.Fisier(), data, static_cast<size_t>(count)));
        },
        fara_valoare);
}

bool Citeste(FisierValori h, std::string &value)
{
    return pazit(
        "Scrie: Eroare la citire AnsiString: ",
        [&] {
            if (mod_stream(h)) {
                value.clear();
                if (!Read(h.Stream(), value)) {
                    // Thrown so that pazit logs it; in a file a short read answers false silently.
                    throw platform::EReadError("Stream read error");
                }
                return true;
            }
            FILE *f = h.Fisier();
            int32_t L;
            // The length counts the terminator, so even an empty string has 1.
            if (!ia_verificat(f, &L, 4) || L < 1) {
                return false;
            }
            // Read in slices: a damaged length costs no more memory than the file holds.
            std::string buffer;
            const size_t wanted = static_cast<size_t>(L);
            while (buffer.size() < wanted) {
                size_t start = buffer.size();
                // A length of 70,000 is read as 65,536 and then 4,464 bytes.
                size_t slice = std::min<size_t>(wanted - start, 1 << 16);
                buffer.resize(start + slice);
                if (!ia(f, &buffer[start], slice)) {
                    return false;
                }
            }
            const CSetariGenerale *s = SetariVarnel();
            if (s->CRCLaCitire) {
                uint32_t stored;
                if (!ia(f, &stored, 4) ||
                    stored != crc(s->GetCRCCitire(), buffer.data(), wanted - 1)) {
                    return false;
                }
            }
            // The check value leaves the terminator out: a damaged one shows only here.
            if (buffer[wanted - 1] != '\0') {
                return false;
            }
            // Assigning through c_str drops the terminator and ends the text at the first NUL.
            value = buffer.c_str();
            return true;
        },
        fara_valoare);
}

bool Citeste(FisierValori h, int &value)
{
    // Starts from the caller's value, so a call refused before reading hands it back unchanged.
    int32_t v = value;
    bool ok = citeste_simplu(h, v, "Scrie: Eroare la citire int: ");
    value = v;
    return ok;
}

bool Citeste(FisierValori h, double &value)
{
    return pazit(
        "Scrie: Eroare la citire double: ",
        [&] {
            if (mod_stream(h)) {
                h.Stream()->ReadBuffer(&value, sizeof value);
                return true;
            }
            FILE *f = h.Fisier();
            switch (SetariVarnel()->GetVerFisierCitire()) {
            case 1:
                return ia_verificat(f, &value, sizeof value);
            case -1: {
                uint8_t block[MarimeDoubleAmestecat];
                if (!ia_verificat(f, block, sizeof block)) {
                    return false;
                }
                // Reached only after the check matched, so in this format a failed read leaves
                // value alone, while format 1 reads straight into it.
                value = DescifreazaDouble(block);
                return true;
            }
            default:
                throw format_necunoscut();
            }
        },
        fara_valoare);
}

bool Citeste(FisierValori h, unsigned short &value)
{
    return citeste_simplu(h, value, "Scrie: Eroare la citire short: ");
}

bool Citeste(FisierValori h, short &value)
{
    return citeste_simplu(h, value, "Scrie: Eroare la citire short: ");
}

bool Citeste(FisierValori h, bool &value)
{
    // The byte goes into the caller's bool only once it has been read: the caller's variable may
    // hold no value yet.
    return pazit(
        "Scrie: Eroare la citire bool: ",
        [&] {
            uint8_t b;
            if (mod_stream(h)) {
                h.Stream()->ReadBuffer(&b, 1);
                value = b != 0;
                return true;
            }
            FILE *f = h.Fisier();
            if (!ia(f, &b, 1)) {
                return false;
            }
            value = b != 0;
            const CSetariGenerale *s = SetariVarnel();
            if (!s->CRCLaCitire) {
                return true;
            }
            uint32_t stored;
            // Computed over the byte as read, not over the bool, since any nonzero byte counts as
            // true. By now value is already set, even if the check fails.
            return ia(f, &stored, 4) && stored == crc(s->GetCRCCitire(), &b, 1);
        },
        fara_valoare);
}

bool Citeste(FisierValori h, SDataOra &value)
{
    return citeste_simplu(h, value.valoare, "Scrie: Eroare la citire TDateTime: ");
}

// Reads the four bytes that the int writer stores for a colour.
bool Citeste(FisierValori h, components::TColor &value)
{
    return citeste_simplu(h, value, "Scrie: Eroare la citire TColor: ");
}

bool Citeste(FisierValori h, void *data, int count)
{
    return pazit(
        "Scrie: Eroare la citire void: ",
        [&] {
            bool stream = mod_stream(h);
            if (count < 0 || (count > 0 && data == nullptr)) {
                throw EVarnel("No block of " + platform::IntToStr(count) + " bytes");
            }
            if (stream) {
                h.Stream()->ReadBuffer(data, count);
                return true;
            }
            // A count of 0 still consumes the four check bytes when checking is on, matching what
            // the writer put there.
            return ia_verificat(h.Fisier(), data, static_cast<size_t>(count));
        },
        fara_valoare);
}
