#include "registry.h"

#include "platform_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<bool> machine_writes{false};

// Marks a key in its group: INI files keep no empty groups, and a key may have no values.
const QString key_marker = QStringLiteral("%key");
// The name of the unnamed (default) value; '%' alone never comes out of encode_name.
const QString default_value_name = QStringLiteral("%");

// Names go into the file %-encoded apart from letters, digits and " _-.": QSettings reads '/'
// and '\' in a name as group separators.
QString encode_name(const std::string &name)
{
    if (name.empty()) {
        return default_value_name;
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == ' ' || c == '_' || c == '-' || c == '.';
        if (plain) {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return QString::fromLatin1(out.data(), (qsizetype)out.size());
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string decode_name(const QString &encoded)
{
    if (encoded == default_value_name) {
        return std::string();
    }
    std::string in = encoded.toStdString();
    std::string out;
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 &&
            hex_digit(in[i + 2]) >= 0) {
            out += (char)(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

bool same_name(const std::string &a, const std::string &b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

std::vector<std::string> split_key(const std::string &key)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : key) {
        if (c == '\\') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

QString join_group(const QString &group, const QString &name)
{
    return group.isEmpty() ? name : group + QLatin1Char('/') + name;
}

// The existing child of group whose name equals name without regard to case, or "".
QString find_child(QSettings &store, const QString &group, const std::string &name,
                   bool values)
{
    store.beginGroup(group);
    QStringList children = values ? store.childKeys() : store.childGroups();
    store.endGroup();
    for (const QString &child : children) {
        if (child == key_marker) {
            continue;
        }
        if (same_name(decode_name(child), name)) {
            return child;
        }
    }
    return QString();
}

// The group of key in the store; creates the missing levels (with their markers) when create,
// and then tells in *created whether there were any. False when a level is missing and not
// created.
bool resolve(QSettings &store, const std::string &key, bool create, QString &group,
             bool *created = nullptr)
{
    group.clear();
    if (created) {
        *created = false;
    }
    for (const std::string &part : split_key(key)) {
        QString child = find_child(store, group, part, false);
        if (child.isEmpty()) {
            if (!create) {
                return false;
            }
            child = encode_name(part);
            store.setValue(join_group(join_group(group, child), key_marker), QString());
            if (created) {
                *created = true;
            }
        }
        group = join_group(group, child);
    }
    return true;
}

bool make_folders(const std::string &file)
{
    size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return false;
    }
    std::string folder = file.substr(0, slash);
    for (size_t at = 1; at <= folder.size(); at++) {
        if (at == folder.size() || folder[at] == '/') {
            std::string level = folder.substr(0, at);
            if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

bool synced(QSettings &store)
{
    store.sync();
    return store.status() == QSettings::NoError;
}

// QSettings keeps every file it has read in a cache per process and reads the file again only
// when its size or modification time (in milliseconds, or the file system's coarser steps) has
// changed. That check fails two ways: it takes the size and time after reading the contents, so a
// write another process makes in between is recorded as already read; and a change of equal size
// within one step of the clock passes for none. A read then returns old contents, and a write
// merges into them and drops the other process's change. So the store never hands its own files
// to QSettings: every operation has it parse a copy beside the file, under a name this process
// has not used before.
QString fresh_copy_name(const QString &file)
{
    static std::atomic<unsigned long> serial{0};
    return file + QStringLiteral(".%1.%2").arg((qint64)getpid()).arg(++serial);
}

// Copies from to the new file to, with from's permissions. Nothing is forced to disk (QFile::copy
// would, which takes milliseconds): a copy that is only read needs no durability, and one that
// replaces the hive's file is first written again by QSettings, which forces it.
bool copy_file(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        return false;
    }
    QByteArray contents = in.readAll();
    QFile out(to);
    if (in.error() != QFileDevice::NoError ||
        !out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    bool ok = out.write(contents) == contents.size() && out.setPermissions(in.permissions());
    out.close();
    if (!ok || out.error() != QFileDevice::NoError) {
        QFile::remove(to);
        return false;
    }
    return true;
}

// Calls read with the current contents of root's hive and returns what it returns.
template <class Read> auto read_store(HKEY root, Read read)
{
    QString file = QString::fromStdString(RegistryStoreFile(root));
    QString copy = fresh_copy_name(file);
    // Without a copy (no file yet, or a folder that takes no files: the machine hive's, which
    // changes only while the suite is installed) the file itself is read.
    bool copied = copy_file(file, copy);
    auto result = [&] {
        QSettings store(copied ? copy : file, QSettings::IniFormat);
        return read(store);
    }();
    if (copied) {
        QFile::remove(copy);
    }
    return result;
}

enum class Change { failed, none, made };

// Calls edit with the current contents of root's hive and, when it reports a change, replaces the
// file with the result at once. True unless edit failed or the file could not be written.
// The lock is the one QSettings takes to write a file (also in older builds of the suite, which
// write the store through QSettings directly), held from the read to the replace: no other
// write falls in between.
template <class Edit> bool change_store(HKEY root, Edit edit)
{
    QString file = QString::fromStdString(RegistryStoreFile(root));
    QLockFile lock(file + QStringLiteral(".lock"));
    if (!lock.lock()) {
        return false;
    }
    // A file that is a link (to a collection of settings files kept elsewhere) stays one: the
    // copy replaces the file linked to.
    QFileInfo info(file);
    if (info.isSymLink() && info.exists()) {
        file = info.canonicalFilePath();
    }
    QString copy = fresh_copy_name(file);
    QFile::remove(copy);
    if (QFile::exists(file) && !copy_file(file, copy)) {
        return false;
    }
    Change change;
    {
        QSettings store(copy, QSettings::IniFormat);
        change = edit(store);
        if (change == Change::made && !synced(store)) {
            change = Change::failed;
        }
    }
    bool ok = change == Change::none ||
              (change == Change::made && std::rename(QFile::encodeName(copy).constData(),
                                                     QFile::encodeName(file).constData()) == 0);
    QFile::remove(copy);
    return ok;
}

// Stored form of the two value types.
const QString string_prefix = QStringLiteral("sz:");
const QString integer_prefix = QStringLiteral("dword:");

} // namespace

std::string RegistryStoreFile(HKEY root)
{
    const char *file = root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE.ini"
                                                  : "HKEY_CURRENT_USER.ini";
    std::string folder = EnvironmentFolder("SUITE_REGISTRY_DIR");
    if (!folder.empty()) {
        return folder + file;
    }
    if (root == HKEY_LOCAL_MACHINE) {
        return SystemFolder() + "registry/" + file;
    }
    folder = UserConfigFolder();
    if (folder.empty()) {
        return std::string();
    }
    return folder + "varnel/registry/" + file;
}

void AllowMachineRegistryWrites(bool allow)
{
    machine_writes.store(allow);
}

TRegistry::TRegistry() : RootKey(HKEY_CURRENT_USER), is_open(false), read_only(false) {}

bool TRegistry::writable() const
{
    return is_open && !read_only;
}

bool TRegistry::open(const std::string &key, bool canCreate, bool readOnly)
{
    CloseKey();
    std::string file = RegistryStoreFile(RootKey);
    if (file.empty()) {
        return false;
    }
    bool hive_read_only = RootKey == HKEY_LOCAL_MACHINE && !machine_writes.load();
    readOnly = readOnly || hive_read_only;
    if (readOnly) {
        canCreate = false;
    }
    QString group;
    bool found = read_store(RootKey, [&](QSettings &store) {
        return resolve(store, key, false, group);
    });
    // Another process may create the key meanwhile: the creation looks again under the lock.
    if (!found && canCreate) {
        found = make_folders(file) && change_store(RootKey, [&](QSettings &store) {
            bool created = false;
            resolve(store, key, true, group, &created);
            return created ? Change::made : Change::none;
        });
    }
    if (!found) {
        return false;
    }
    current_path = key;
    current_group = group.toStdString();
    is_open = true;
    read_only = readOnly;
    return true;
}

bool TRegistry::OpenKey(const std::string &key, bool canCreate)
{
    return open(key, canCreate, false);
}

bool TRegistry::OpenKeyReadOnly(const std::string &key)
{
    return open(key, false, true);
}

void TRegistry::CloseKey()
{
    is_open = false;
    read_only = false;
    current_path.clear();
    current_group.clear();
}

bool TRegistry::KeyExists(const std::string &key) const
{
    return read_store(RootKey, [&](QSettings &store) {
        QString group;
        return resolve(store, key, false, group);
    });
}

bool TRegistry::DeleteKey(const std::string &key)
{
    if (RootKey == HKEY_LOCAL_MACHINE && !machine_writes.load()) {
        return false;
    }
    if (split_key(key).empty()) {
        return false;
    }
    return change_store(RootKey, [&](QSettings &store) {
        QString group;
        if (!resolve(store, key, false, group)) {
            return Change::failed;
        }
        store.remove(group);
        return Change::made;
    });
}

namespace {

// The stored text of the current key's value name, or a null text.
QString stored_value(HKEY root, const std::string &group, const std::string &name)
{
    return read_store(root, [&](QSettings &store) {
        QString g = QString::fromStdString(group);
        QString child = find_child(store, g, name, true);
        if (child.isEmpty()) {
            return QString();
        }
        QVariant value = store.value(join_group(g, child));
        return value.isValid() ? value.toString() : QString();
    });
}

} // namespace

bool TRegistry::ValueExists(const std::string &name) const
{
    return GetDataType(name) != rdUnknown;
}

TRegDataType TRegistry::GetDataType(const std::string &name) const
{
    if (!is_open) {
        return rdUnknown;
    }
    QString stored = stored_value(RootKey, current_group, name);
    if (stored.startsWith(string_prefix)) {
        return rdString;
    }
    if (stored.startsWith(integer_prefix)) {
        return rdInteger;
    }
    return rdUnknown;
}

bool TRegistry::ReadString(const std::string &name, std::string &value) const
{
    if (!is_open) {
        return false;
    }
    QString stored = stored_value(RootKey, current_group, name);
    if (!stored.startsWith(string_prefix)) {
        return false;
    }
    value = stored.mid(string_prefix.size()).toStdString();
    return true;
}

std::string TRegistry::ReadString(const std::string &name) const
{
    std::string value;
    ReadString(name, value);
    return value;
}

bool TRegistry::ReadInteger(const std::string &name, int32_t &value) const
{
    if (!is_open) {
        return false;
    }
    QString stored = stored_value(RootKey, current_group, name);
    if (!stored.startsWith(integer_prefix)) {
        return false;
    }
    bool ok = false;
    int read = stored.mid(integer_prefix.size()).toInt(&ok);
    if (!ok) {
        return false;
    }
    value = read;
    return true;
}

namespace {

bool write_value(HKEY root, const std::string &group, const std::string &name,
                 const QString &stored)
{
    return change_store(root, [&](QSettings &store) {
        QString g = QString::fromStdString(group);
        // The key may have gone since it was opened (another process deleted it): writing would
        // bring back a key without its marker, so the write fails as on a deleted key.
        if (!g.isEmpty()) {
            store.beginGroup(g);
            bool exists = store.contains(key_marker);
            store.endGroup();
            if (!exists) {
                return Change::failed;
            }
        }
        QString child = find_child(store, g, name, true);
        if (child.isEmpty()) {
            child = encode_name(name);
        }
        store.setValue(join_group(g, child), stored);
        return Change::made;
    });
}

} // namespace

bool TRegistry::WriteString(const std::string &name, const std::string &value)
{
    return writable() &&
           write_value(RootKey, current_group, name, string_prefix + QString::fromStdString(value));
}

bool TRegistry::WriteInteger(const std::string &name, int32_t value)
{
    return writable() &&
           write_value(RootKey, current_group, name, integer_prefix + QString::number(value));
}

bool TRegistry::DeleteValue(const std::string &name)
{
    if (!writable()) {
        return false;
    }
    return change_store(RootKey, [&](QSettings &store) {
        QString g = QString::fromStdString(current_group);
        QString child = find_child(store, g, name, true);
        if (child.isEmpty()) {
            return Change::failed;
        }
        store.remove(join_group(g, child));
        return Change::made;
    });
}

namespace {

std::vector<std::string> child_names(HKEY root, const std::string &group, bool values)
{
    QStringList children = read_store(root, [&](QSettings &store) {
        store.beginGroup(QString::fromStdString(group));
        QStringList found = values ? store.childKeys() : store.childGroups();
        store.endGroup();
        return found;
    });
    std::vector<std::string> names;
    for (const QString &child : children) {
        if (child != key_marker) {
            names.push_back(decode_name(child));
        }
    }
    return names;
}

} // namespace

std::vector<std::string> TRegistry::GetValueNames() const
{
    return is_open ? child_names(RootKey, current_group, true) : std::vector<std::string>();
}

std::vector<std::string> TRegistry::GetKeyNames() const
{
    return is_open ? child_names(RootKey, current_group, false) : std::vector<std::string>();
}

bool TRegistry::SaveKey(const std::string &key, const std::string &file) const
{
    if (file.empty()) {
        return false;
    }
    return read_store(RootKey, [&](QSettings &store) {
        QString group;
        if (!resolve(store, key, false, group)) {
            return false;
        }
        QString target_name = QString::fromStdString(file);
        QFile::remove(target_name);
        QSettings target(target_name, QSettings::IniFormat);
        store.beginGroup(group);
        for (const QString &name : store.allKeys()) {
            target.setValue(name, store.value(name));
        }
        store.endGroup();
        return synced(target);
    });
}

} // namespace platform
