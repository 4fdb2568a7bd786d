// Stream text records, the masked IPv4 address check, file-name trimming and the version number.
#ifndef COMMON_SERVICES_SMALL_SERVICES_H
#define COMMON_SERVICES_SMALL_SERVICES_H

#include "classes.h"

#include <string>

// Writes text as a record: its length as a signed 16-bit little-endian number, then its bytes.
// A text of 32,768 bytes or more does not fit: EWriteError, and nothing is written.
void Write(platform::TStream *stream, const std::string &text);
// Reads one record into text, up to its first zero byte. False, with text "", when the stream
// ends before the record does.
bool Read(platform::TStream *stream, std::string &text);

// Checks an address typed into the fixed-width mask "ddd.ddd.ddd.ddd" and, when its four numbers
// lie in 0..255, rewrites it plainly (192.168.001.  2 becomes 192.168.1.2).
bool ValidateIpString(std::string &ip);

// The text without its blanks.
std::string EliminaSpatii(const std::string &text);

// Removes / < > * | " ? and shortens a name of maxLen characters or more to maxLen, keeping
// its extension and the keepTail + 1 characters before it.
void TrimFileName(std::string &name, int keepTail, int maxLen);

int GetExeVersion();

#endif
