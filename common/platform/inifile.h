// INI files as the profile functions read and write them: section and key names compare without
// regard to case, a value is the text after the first '=' with blanks trimmed (no quoting, so
// ';', ',' and '=' stay part of it), booleans are read as integers (anything but 0 is true) and
// written "1" or "0". Lines the class does not understand (comments, blank lines) are kept.
#ifndef COMMON_PLATFORM_INIFILE_H
#define COMMON_PLATFORM_INIFILE_H

#include <string>
#include <vector>

namespace platform {

class TIniFile {
public:
    // Reads path when it exists (a missing or unreadable file reads as empty). Writes stay in
    // memory until UpdateFile.
    explicit TIniFile(const std::string &path);

    const std::string &FileName() const { return path; }

    bool SectionExists(const std::string &section) const;
    bool ValueExists(const std::string &section, const std::string &key) const;
    std::string ReadString(const std::string &section, const std::string &key,
                           const std::string &defaultValue) const;
    // def when the key is missing or its value is not a decimal integer.
    int ReadInteger(const std::string &section, const std::string &key, int def) const;
    bool ReadBool(const std::string &section, const std::string &key, bool def) const;

    void WriteString(const std::string &section, const std::string &key,
                     const std::string &value);
    void WriteInteger(const std::string &section, const std::string &key, int value);
    void WriteBool(const std::string &section, const std::string &key, bool value);

    // Writes the text to the file by atomic replace, as a file only this user may read (mode
    // 0600), never through a link. False when it cannot be written; the file is then unchanged.
    bool UpdateFile() const;

private:
    // Index of the section's header line, or -1.
    int findSection(const std::string &section) const;
    // Index of the key's line inside the section starting at header, or -1.
    int findKey(int header, const std::string &key) const;

    std::string path;
    std::vector<std::string> lines;
};

} // namespace platform

#endif
