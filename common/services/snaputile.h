// Small numeric, text, file and XML-attribute utilities of the library.
#ifndef COMMON_SERVICES_SNAPUTILE_H
#define COMMON_SERVICES_SNAPUTILE_H

#include "xml_element.h"

#include <string>
#include <vector>

// Halves go up: 2.5 gives 3, -2.5 gives -2.
double RotunjesteDouble(double x);
double RotunjestePrecis(double x, int n);
int Modul(int a);

// Comparisons of coordinates (thousandths) with a tolerance of one unit.
bool MaiMareCuToleranta(double a, double b);
bool MaiMareSauEgalCuToleranta(double a, double b);
bool MaiMicCuToleranta(double a, double b);
bool MaiMicSauEgalCuToleranta(double a, double b);

// Greatest common divisor; 0 unless both are positive.
int CMMDC(int a, int b);

// True when (x, y) lies on the segment within 0.001, measured upright from its line.
bool IsOnSegment(double x1, double y1, double x2, double y2, double x, double y);

// The weighted sum of (character − '0') over the text, last character weight 1. Long or
// non-digit texts add up in unsigned 32-bit arithmetic and give its bits.
int ToLong(const std::string &text);

// Every "&" becomes "&&", so that a caption shows the sign.
void DubleazaAmpersand(std::string &text);

// Deletes the file, after giving its owner write permission (other bits kept). A symbolic link
// is removed itself; its target is not touched.
bool ForceDeleteFile(const std::string &path);

// Copies source onto target: the copy is written beside the target and then takes its place,
// so a failed copy leaves the old target whole and a link at target is replaced, not followed.
// The copy gets the source's permission bits, as the copy of a read-only file does. True only
// when every byte was copied.
bool ForceCopyFile(const std::string &source, const std::string &target);

bool IsLibraryDebug();

// Packs flags into bytes, eight to a byte, the first flag of each byte in its highest bit.
// bytes becomes a new buffer of count bytes (new[]), which the caller frees with delete[].
void GetBytesFromBoolSet(std::vector<bool> &flags, int &count, unsigned char *&bytes);
// The reverse: n flags from bytes; empty when n <= 0 or bytes is null.
std::vector<bool> GetBoolSetFromBytes(const unsigned char *bytes, int n);

// Typed attributes of an element: integers as decimal text, booleans as "1" and "0". A read
// fails (false, value unchanged) when the attribute is missing or not a number.
void ScrieAtributXml(platform::TXmlDElement *e, const std::string &name, const std::string &value);
void ScrieAtributXml(platform::TXmlDElement *e, const std::string &name, const char *value);
void ScrieAtributXml(platform::TXmlDElement *e, const std::string &name, int value);
void ScrieAtributXml(platform::TXmlDElement *e, const std::string &name, bool value);
bool CitesteAtributXml(platform::TXmlDElement *e, const std::string &name, std::string &value);
bool CitesteAtributXml(platform::TXmlDElement *e, const std::string &name, int &value);
bool CitesteAtributXml(platform::TXmlDElement *e, const std::string &name, bool &value);

#endif
