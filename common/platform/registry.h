// The registry store: the two hives the tray side uses, each one INI file that the store owns.
// HKEY_CURRENT_USER lives in the user's configuration folder and may be written;
// HKEY_LOCAL_MACHINE lives in the system folder and is read-only. SUITE_REGISTRY_DIR (an absolute
// folder) moves both files there, for tests.
//
// Key paths use '\' between names; leading, trailing and doubled separators are ignored, so
// "\SOFTWARE\x\" and "Software\X" name one key. Every path is taken from the hive's root. Key
// and value names compare without regard to case; a new name keeps the spelling of its first
// writer. Values keep their type: a string is not read as an integer nor the other way round.
// Nothing is cached: every call reads the file, and every write merges into what other
// processes wrote meanwhile, under a lock, and replaces the file atomically.
#ifndef COMMON_PLATFORM_REGISTRY_H
#define COMMON_PLATFORM_REGISTRY_H

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum HKEY { HKEY_CURRENT_USER = 1, HKEY_LOCAL_MACHINE = 2 };

enum TRegDataType { rdUnknown, rdString, rdInteger };

class TRegistry {
public:
    TRegistry();

    // The hive that the next OpenKey uses (HKEY_CURRENT_USER at first).
    HKEY RootKey;

    // Makes key the current key. canCreate creates it (and the keys above) when missing; the
    // read-only hive never creates. False when the key is missing or cannot be made.
    bool OpenKey(const std::string &key, bool canCreate);
    bool OpenKeyReadOnly(const std::string &key);
    void CloseKey();
    // The current key's path as opened ("" when none).
    const std::string &CurrentPath() const { return current_path; }

    bool KeyExists(const std::string &key) const;
    // Deletes key with every key and value below it. False when missing or read-only.
    bool DeleteKey(const std::string &key);

    // Values of the current key. A read fails (false, output unchanged) when no key is open, the
    // value is missing or it has the other type; writes fail on the read-only hive.
    bool ValueExists(const std::string &name) const;
    TRegDataType GetDataType(const std::string &name) const;
    bool ReadString(const std::string &name, std::string &value) const;
    std::string ReadString(const std::string &name) const; // "" when it cannot be read
    bool ReadInteger(const std::string &name, int32_t &value) const;
    bool WriteString(const std::string &name, const std::string &value);
    bool WriteInteger(const std::string &name, int32_t value);
    bool DeleteValue(const std::string &name);
    std::vector<std::string> GetValueNames() const;
    std::vector<std::string> GetKeyNames() const;

    // Writes key and everything below it into file (an INI file of the store's form, keys
    // relative to key). False when the key is missing or the file cannot be written.
    bool SaveKey(const std::string &key, const std::string &file) const;

private:
    bool open(const std::string &key, bool canCreate, bool readOnly);
    bool writable() const;

    std::string current_path;
    std::string current_group; // the current key's group in the hive's file
    bool is_open;
    bool read_only;
};

// The file that holds root's hive.
std::string RegistryStoreFile(HKEY root);

// Lets HKEY_LOCAL_MACHINE be written while on (the installer's part; tests that prepare it).
void AllowMachineRegistryWrites(bool allow);

} // namespace platform

#endif
