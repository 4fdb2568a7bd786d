#include "text_table.h"

#include <sqlite3.h>

#include <cstdio>
#include <set>
#include <sys/stat.h>

namespace platform
{

const char *const TextTable::TableName = "Texts";
const char *const TextTable::CodeColumn = "Code";

namespace
{

void set_error(std::string *error, const std::string &text)
{
    if (error != nullptr) {
        *error = text;
    }
}

std::string lower_ascii(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

// A name as an SQL identifier: quoted, its quotes doubled, so that names such as
// "Arabic(Egypt)" are taken as they are.
std::string quoted(const std::string &name)
{
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

// Finalizes the statement however the caller leaves.
class Statement
{
  public:
    Statement(sqlite3 *db, const std::string &sql)
    {
        code = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size() + 1), &stmt, nullptr);
    }
    ~Statement()
    {
        sqlite3_finalize(stmt);
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    int code;
    sqlite3_stmt *stmt = nullptr;
};

std::string select_row_sql()
{
    return std::string("SELECT * FROM ") + quoted(TextTable::TableName) + " WHERE " +
           quoted(TextTable::CodeColumn) + " = ?1";
}

} // namespace

std::unique_ptr<TextTable> TextTable::Open(const std::string &path, std::string *error)
{
    sqlite3 *db = nullptr;
    // Read-only never creates the file (nor a journal); a missing file fails here.
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        set_error(error, path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    return std::unique_ptr<TextTable>(new TextTable(db));
}

TextTable::~TextTable()
{
    sqlite3_close(db);
}

TextTable::Lookup TextTable::Read(int code, const std::string &column, std::string &value,
                                  std::string *error)
{
    Statement select(db, select_row_sql());
    if (select.code != SQLITE_OK) {
        set_error(error, sqlite3_errmsg(db));
        return Lookup::Failed;
    }
    const std::string wanted = lower_ascii(column);
    int index = -1;
    for (int i = 0; i < sqlite3_column_count(select.stmt); i++) {
        if (lower_ascii(sqlite3_column_name(select.stmt, i)) == wanted) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        return Lookup::NoSuchColumn;
    }
    sqlite3_bind_int(select.stmt, 1, code);
    int rc = sqlite3_step(select.stmt);
    if (rc == SQLITE_DONE) {
        return Lookup::NoSuchRow;
    }
    if (rc != SQLITE_ROW) {
        set_error(error, sqlite3_errmsg(db));
        return Lookup::Failed;
    }
    const unsigned char *text = sqlite3_column_text(select.stmt, index);
    value = text != nullptr ? std::string(reinterpret_cast<const char *>(text),
                                          size_t(sqlite3_column_bytes(select.stmt, index)))
                            : std::string();
    return Lookup::Found;
}

std::vector<std::string> TextTable::Columns(std::string *error)
{
    std::vector<std::string> names;
    Statement select(db, select_row_sql());
    if (select.code != SQLITE_OK) {
        set_error(error, sqlite3_errmsg(db));
        return names;
    }
    for (int i = 0; i < sqlite3_column_count(select.stmt); i++) {
        names.push_back(sqlite3_column_name(select.stmt, i));
    }
    return names;
}

namespace
{

// Why the column names cannot make a table, or "".
std::string check_columns(const std::vector<std::string> &columns)
{
    std::set<std::string> seen{lower_ascii(TextTable::CodeColumn)};
    for (const std::string &name : columns) {
        if (name.empty()) {
            return "empty column name";
        }
        for (char c : name) {
            if ((unsigned char)c < 0x20 || c == 0x7F) {
                return "column name \"" + name + "\" holds a control character";
            }
        }
        if (!seen.insert(lower_ascii(name)).second) {
            return "column \"" + name + "\" named twice (or it is the key column)";
        }
    }
    return "";
}

// Runs sql without results; "" or the error.
std::string execute(sqlite3 *db, const std::string &sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) {
        return "";
    }
    std::string text = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return text;
}

std::string fill(sqlite3 *db, const std::vector<std::string> &columns,
                 const std::vector<TextTable::Row> &rows)
{
    std::string create = "CREATE TABLE " + quoted(TextTable::TableName) + " (" +
                         quoted(TextTable::CodeColumn) + " INTEGER PRIMARY KEY";
    std::string insert = "INSERT INTO " + quoted(TextTable::TableName) + " VALUES (?1";
    for (size_t i = 0; i < columns.size(); i++) {
        create += ", " + quoted(columns[i]) + " TEXT";
        insert += ", ?" + std::to_string(i + 2);
    }
    create += ")";
    insert += ")";
    std::string failure = execute(db, "BEGIN");
    if (failure.empty()) {
        failure = execute(db, create);
    }
    if (!failure.empty()) {
        return failure;
    }
    Statement statement(db, insert);
    if (statement.code != SQLITE_OK) {
        return sqlite3_errmsg(db);
    }
    for (const TextTable::Row &row : rows) {
        if (row.texts.size() != columns.size()) {
            return "code " + std::to_string(row.code) + ": " + std::to_string(row.texts.size()) +
                   " texts for " + std::to_string(columns.size()) + " columns";
        }
        sqlite3_reset(statement.stmt);
        sqlite3_bind_int(statement.stmt, 1, row.code);
        for (size_t i = 0; i < row.texts.size(); i++) {
            sqlite3_bind_text(statement.stmt, int(i + 2), row.texts[i].data(),
                              int(row.texts[i].size()), SQLITE_TRANSIENT);
        }
        if (sqlite3_step(statement.stmt) != SQLITE_DONE) {
            return "code " + std::to_string(row.code) + ": " + sqlite3_errmsg(db);
        }
    }
    return execute(db, "COMMIT");
}

} // namespace

bool TextTable::Create(const std::string &path, const std::vector<std::string> &columns,
                       const std::vector<Row> &rows, std::string *error)
{
    std::string failure = check_columns(columns);
    if (!failure.empty()) {
        set_error(error, path + ": " + failure);
        return false;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        set_error(error, path + ": already exists");
        return false;
    }
    sqlite3 *db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    failure = rc == SQLITE_OK ? fill(db, columns, rows)
                              : (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if (sqlite3_close(db) != SQLITE_OK && failure.empty()) {
        failure = "cannot close the file";
    }
    if (!failure.empty()) {
        std::remove(path.c_str());
        set_error(error, path + ": " + failure);
        return false;
    }
    return true;
}

} // namespace platform
