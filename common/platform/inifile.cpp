/*
 * Keeps a whole INI file in memory as a list of lines and edits that list in place, so text it
 * does not parse survives a rewrite. Lookups scan the lines afresh: findSection finds the header,
 * findKey the key below it, and key_line splits the line found. Typed reads and writes go through
 * ReadString and WriteString. Changes reach the disk only when UpdateFile is called.
 */
#include "inifile.h"

#include "sysutils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool same_name(const std::string &a, const std::string &b)
{
    // Sizes are compared first, as strncasecmp looks at just the given count and would accept a
    // mere prefix.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The name of a "[name]" line, or false when the line is no section header.
bool header_name(const std::string &line, std::string &name)
{
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[') {
        return false;
    }
    const size_t close = t.find(']');
    if (close == std::string::npos) {
        return false;
    }
    // Text after the bracket is ignored: "[ Main ] x" gives "Main".
    name = Trim(t.substr(1, close - 1));
    return true;
}

// Splits a "key=value" line; false for lines without '=' or with an empty key.
bool key_line(const std::string &line, std::string &key, std::string &value)
{
    // Split at the first '=', so "a = b=c" gives key "a" and value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
        return false;
    }
    key = Trim(line.substr(0, eq));
    // A leading ';' marks a comment, even one that contains '='.
    if (key.empty() || key[0] == ';') {
        return false;
    }
    value = Trim(line.substr(eq + 1));
    return true;
}

bool write_all(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // write may take only part of the data; the next round goes on from here.
        done += (size_t)n;
    }
    return true;
}

} // namespace

TIniFile::TIniFile(const std::string &file) : path(file)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        // The carriage return of a CRLF line end is dropped and UpdateFile writes plain line
        // feeds, so saving changes such a file's line ends.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
}

// When a section name occurs twice, the first one serves reads and writes alike.
int TIniFile::findSection(const std::string &section) const
{
    std::string name;
    for (size_t i = 0; i < lines.size(); i++) {
        if (header_name(lines[i], name) && same_name(name, section)) {
            return (int)i;
        }
    }
    return -1;
}

// header must be a valid index from findSection. The scan stops at the next header, so a key of
// the same name in a later section is not taken.
int TIniFile::findKey(int header, const std::string &key) const
{
    std::string name, value;
    for (size_t i = (size_t)header + 1; i < lines.size(); i++) {
        if (header_name(lines[i], name)) {
            break;
        }
        if (key_line(lines[i], name, value) && same_name(name, key)) {
            return (int)i;
        }
    }
    return -1;
}

bool TIniFile::SectionExists(const std::string &section) const
{
    return findSection(section) >= 0;
}

bool TIniFile::ValueExists(const std::string &section, const std::string &key) const
{
    const int header = findSection(section);
    return header >= 0 && findKey(header, key) >= 0;
}

std::string TIniFile::ReadString(const std::string &section, const std::string &key,
                                 const std::string &defaultValue) const
{
    const int header = findSection(section);
    const int at = header < 0 ? -1 : findKey(header, key);
    if (at < 0) {
        return defaultValue;
    }
    std::string name, value;
    key_line(lines[(size_t)at], name, value);
    return value;
}

int TIniFile::ReadInteger(const std::string &section, const std::string &key, int def) const
{
    int value;
    return TryStrToInt(ReadString(section, key, std::string()), value) ? value : def;
}

bool TIniFile::ReadBool(const std::string &section, const std::string &key, bool def) const
{
    // The default travels as 1 or 0; a stored 2 or -1 also reads as true.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string &section, const std::string &key,
                           const std::string &value)
{
    // A line break in a value would start a line of its own when read back.
    std::string clean = value;
    for (char &c : clean) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    int header = findSection(section);
    if (header < 0) {
        lines.push_back("[" + section + "]");
        lines.push_back(key + "=" + clean);
        return;
    }
    const int at = findKey(header, key);
    if (at >= 0) {
        std::string name, old;
        key_line(lines[(size_t)at], name, old);
        // The key keeps the spelling it has in the file, not the caller's.
        lines[(size_t)at] = name + "=" + clean;
        return;
    }
    // After the section's last key line, so trailing blank lines stay between sections.
    size_t insert = (size_t)header + 1;
    // With the lines [A], x=1, a blank and [B], a new key for A gets insert 2, right after x=1.
    // Comment lines count as content too; a section with no content gets the key just below its
    // header.
    std::string name, old;
    for (size_t i = (size_t)header + 1; i < lines.size(); i++) {
        if (header_name(lines[i], name)) {
            break;
        }
        if (!Trim(lines[i]).empty()) {
            insert = i + 1;
        }
    }
    lines.insert(lines.begin() + (std::ptrdiff_t)insert, key + "=" + clean);
}

void TIniFile::WriteInteger(const std::string &section, const std::string &key, int value)
{
    WriteString(section, key, IntToStr(value));
}

void TIniFile::WriteBool(const std::string &section, const std::string &key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::UpdateFile() const
{
    std::string text;
    for (const std::string &line : lines) {
        text += line;
        text += '\n';
    }
    // The temporary file lies beside the target, so rename stays in one folder and replaces the
    // file in one step.
    const std::string temp = path + ".tmp" + std::to_string((long)::getpid());
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return false;
    }
    // Flushed to disk before the rename, so a crash does not leave the final name on data that was
    // never stored.
    const bool written = write_all(fd, text) && ::fsync(fd) == 0;
    // close is evaluated first, so the descriptor is released even after a failed write; the
    // rename runs only when all before it succeeded.
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace platform
