// Typed values of the library's binary files and streams. Each Scrie writes one value and each
// Citeste reads one on a handle that is either a C file or a stream; the general settings say
// which of the two callers use (ModStream), whether a check value follows each value in a file
// (CRCLaSalvare, CRCLaCitire), with which polynomial, and how doubles are stored (1 plain, -1 a
// scrambled block). In a stream a value is its bytes alone. Multi-byte values are little-endian.
//
// Writers answer true only when every byte of the value and its check value went out; readers
// answer true when the value was read and its check value matched. Library errors (a refused
// format version, a stream error, a handle of the wrong kind) are logged to the event log and
// answered false; short reads and check mismatches are answered false without a line.
#ifndef COMMON_GEOMETRY_VALORI_H
#define COMMON_GEOMETRY_VALORI_H

#include "classes.h"
#include "sysutils.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace components
{
typedef uint32_t TColor;
}

// The handle of a value: a C file or a stream, and it knows which.
class FisierValori
{
  public:
    FisierValori(FILE *file) : file(file), stream(nullptr) {}
    FisierValori(platform::TStream *stream) : file(nullptr), stream(stream) {}

    bool EsteStream() const
    {
        return stream != nullptr;
    }
    FILE *Fisier() const
    {
        return file;
    }
    platform::TStream *Stream() const
    {
        return stream;
    }

  private:
    FILE *file;
    platform::TStream *stream;
};

// A date-time value: TDateTime is a double here, so its overloads take it wrapped to stay apart
// from the double ones. It is always stored as its 8 bytes, whatever the double format.
struct SDataOra {
    platform::TDateTime valoare = 0;
};

// A 32-bit cyclic redundancy check, most significant bit first, register starting at 0, no
// reflection and no final XOR. Each polynomial's table is built on first use and kept.
class CCrc
{
  public:
    explicit CCrc(uint32_t polinom);
    void Initializeaza(uint32_t polinom);
    // The check value of count bytes; the register starts again at 0 afterwards.
    uint32_t Calculeaza(const void *data, int count);
    void Actualizeaza(uint8_t b);

  private:
    uint32_t polinom;
    uint32_t registru = 0;
    const uint32_t *tabel;
};

// The scrambled block of a double: its 8 bytes among 12 filler bytes, reordered.
const int MarimeDoubleAmestecat = 20;
void AmestecaDouble(double value, uint8_t block[MarimeDoubleAmestecat]);
double DescifreazaDouble(const uint8_t block[MarimeDoubleAmestecat]);

// In a file a string is stored up to its first NUL, as its length + 1, then the text and a NUL.
// In a stream it is a signed 16-bit length and the text: strings of 32,768 bytes or more are
// refused.
bool Scrie(FisierValori h, const std::string &value);
bool Scrie(FisierValori h, const char *value);
bool Scrie(FisierValori h, int value);
bool Scrie(FisierValori h, double value);
bool Scrie(FisierValori h, short value);
bool Scrie(FisierValori h, unsigned short value);
bool Scrie(FisierValori h, bool value);
bool Scrie(FisierValori h, SDataOra value);
bool Scrie(FisierValori h, const void *data, int count);

// A string is changed only when the read succeeds (in a stream it is emptied first); a string
// in a file whose last byte is not its terminating NUL is a failed read. Colours have no writer
// of their own: they are written as int.
bool Citeste(FisierValori h, std::string &value);
bool Citeste(FisierValori h, int &value);
bool Citeste(FisierValori h, double &value);
bool Citeste(FisierValori h, unsigned short &value);
bool Citeste(FisierValori h, short &value);
bool Citeste(FisierValori h, bool &value);
bool Citeste(FisierValori h, SDataOra &value);
bool Citeste(FisierValori h, components::TColor &value);
bool Citeste(FisierValori h, void *data, int count);

#endif
