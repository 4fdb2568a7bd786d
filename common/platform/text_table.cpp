/*
 * Keeps texts in SQLite files, one table per file, in two forms: a table looked up by integer code
 * and opened for reading, and a keyed table that is searched by texts and appended to. Both Create
 * functions check the names, refuse an occupied path, build everything in one transaction and
 * remove the file again on failure. An open object owns one connection, and its methods prepare
 * local statements on it. For the keyed table, SQLite codes pass through result_of to become
 * results, and writes run between BEGIN IMMEDIATE and COMMIT or ROLLBACK. Callers run Check after
 * Open, since opening does not examine the content.
 */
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

// Folds A to Z alone, as SQLite does when it compares names: 'G' (71) becomes 71 - 65 + 97 = 103,
// 'g'. Bytes of multi-byte UTF-8 characters pass unchanged.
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
    // For example, a"b becomes "a""b", which SQL reads back as the one name a"b.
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
    // A constructor cannot return the result of preparing, so it is kept in code. Callers must
    // look at it before they use stmt, which stays null when the SQL does not compile.
    Statement(sqlite3 *db, const std::string &sql)
    {
        code = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size() + 1), &stmt, nullptr);
    }
    ~Statement()
    {
        // Finalizing a null statement does nothing, so a failed prepare needs no case of its own.
        sqlite3_finalize(stmt);
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    int code;
    sqlite3_stmt *stmt = nullptr;
};

// Read binds ?1 and steps the statement. Columns merely prepares it, since the column names are
// known without running it.
std::string select_row_sql()
{
    return std::string("SELECT * FROM ") + quoted(TextTable::TableName) + " WHERE " +
           quoted(TextTable::CodeColumn) + " = ?1";
}

} // namespace

std::unique_ptr<TextTable> TextTable::Open(const std::string &path, std::string *error)
{
    // SQLITE_OPEN_NOMUTEX leaves out the connection's own lock, so two threads must not use one
    // object at the same time.
    sqlite3 *db = nullptr;
    // Read-only never creates the file (nor a journal); a missing file fails here.
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and must be
        // closed. It is null when SQLite could not allocate one, and then the text comes from the
        // code alone.
        set_error(error, path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    return std::unique_ptr<TextTable>(new TextTable(db));
}

TextTable::~TextTable()
{
    // Closing succeeds only when no statement is left on the connection. The methods hold theirs
    // as locals, so they are finalized by now.
    sqlite3_close(db);
}

// Finds the column's position among the names of the prepared statement, then runs it for the
// code. A missing column is therefore reported before a missing row, and value is written only
// when a row is found.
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
    // The code is the primary key, so there is at most one row and a single step settles the
    // look-up.
    int rc = sqlite3_step(select.stmt);
    if (rc == SQLITE_DONE) {
        return Lookup::NoSuchRow;
    }
    if (rc != SQLITE_ROW) {
        set_error(error, sqlite3_errmsg(db));
        return Lookup::Failed;
    }
    // The text must be fetched before its byte count, because fetching may convert the cell and
    // change its size. An SQL NULL gives a null pointer and becomes "".
    const unsigned char *text = sqlite3_column_text(select.stmt, index);
    // Taking the length from SQLite keeps texts with embedded zero bytes whole. The copy is needed
    // because the pointer dies with the statement.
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
std::string check_columns(const std::vector<std::string> &columns,
                          const char *key_column = TextTable::CodeColumn)
{
    // Starting with the key column makes a text column of that name count as a repeat. With the
    // columns "German" and "german" the second insert finds "german" present and the list is
    // refused, as SQLite would see one name twice.
    std::set<std::string> seen{lower_ascii(key_column)};
    for (const std::string &name : columns) {
        if (name.empty()) {
            return "empty column name";
        }
        for (char c : name) {
            // Without the cast, a platform with signed char would see UTF-8 bytes as negative
            // numbers, such as 0xC3 as -61, and refuse them as control characters.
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
    // The message is SQLite's own allocation: it is copied here, then released with sqlite3_free,
    // which accepts null.
    std::string text = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return text;
}

// Creates the table and inserts the rows in one transaction, returning "" or the reason for
// failure. Early returns leave the transaction open: Create then closes the connection, which
// rolls it back, and removes the file.
std::string fill(sqlite3 *db, const std::vector<std::string> &columns,
                 const std::vector<TextTable::Row> &rows)
{
    std::string create = "CREATE TABLE " + quoted(TextTable::TableName) + " (" +
                         quoted(TextTable::CodeColumn) + " INTEGER PRIMARY KEY";
    std::string insert = "INSERT INTO " + quoted(TextTable::TableName) + " VALUES (?1";
    // Both statements grow together so that parameters match columns. The columns A and B give
    // ("Code" INTEGER PRIMARY KEY, "A" TEXT, "B" TEXT) and VALUES (?1, ?2, ?3): ?1 is the code, so
    // column i takes ?(i + 2).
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
    // The insert can be prepared only now, since preparing it needs the table to exist.
    Statement statement(db, insert);
    if (statement.code != SQLITE_OK) {
        return sqlite3_errmsg(db);
    }
    for (const TextTable::Row &row : rows) {
        // Resetting a statement keeps its old bindings, so a row with too few texts would silently
        // take over those of the row before.
        if (row.texts.size() != columns.size()) {
            return "code " + std::to_string(row.code) + ": " + std::to_string(row.texts.size()) +
                   " texts for " + std::to_string(columns.size()) + " columns";
        }
        // A statement that has run refuses new bindings until it is reset. Before the first run
        // this does nothing.
        sqlite3_reset(statement.stmt);
        sqlite3_bind_int(statement.stmt, 1, row.code);
        for (size_t i = 0; i < row.texts.size(); i++) {
            // SQLITE_TRANSIENT makes SQLite copy the text at once. The explicit length keeps
            // embedded zero bytes, and an empty text is stored as "", not as NULL.
            sqlite3_bind_text(statement.stmt, int(i + 2), row.texts[i].data(),
                              int(row.texts[i].size()), SQLITE_TRANSIENT);
        }
        // A repeated code breaks the primary key and fails here, so the message can name the code.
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
    // Unlike stat, lstat also sees a symbolic link whose target is missing, so such a path counts
    // as taken too.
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
    // The connection is closed whatever happened before, and an earlier failure keeps its message.
    // The statement in fill is already finalized, as it was local to that function.
    if (sqlite3_close(db) != SQLITE_OK && failure.empty()) {
        failure = "cannot close the file";
    }
    if (!failure.empty()) {
        // The check above found nothing at path, so a half-made file can go without losing earlier
        // data.
        std::remove(path.c_str());
        set_error(error, path + ": " + failure);
        return false;
    }
    return true;
}

const char *const KeyedTextTable::IdColumn = "Id";

namespace
{

using Result = KeyedTextTable::Result;

Result result_of(int rc)
{
    // Extended codes carry the basic code in their low byte. For example, SQLITE_BUSY_SNAPSHOT is
    // 517, and 517 & 0xFF is 5, SQLITE_BUSY.
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return Result::Ok;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Result::Busy;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN: // the journal beside a file in a folder that cannot be written
    case SQLITE_PERM:
        return Result::ReadOnly;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return Result::Damaged;
    default:
        return Result::Failed;
    }
}

// Reports a step or prepare that did not end as it had to. A code that is harmless in itself still
// becomes Failed: when quick_check gives SQLITE_DONE where a row was due, result_of alone would
// say Ok.
Result failed(sqlite3 *db, int rc, std::string *error)
{
    set_error(error, sqlite3_errmsg(db));
    Result result = result_of(rc);
    return result == Result::Ok ? Result::Failed : result;
}

std::string name_list(const std::vector<std::string> &names)
{
    std::string out;
    for (const std::string &name : names) {
        out += (out.empty() ? "" : ", ") + quoted(name);
    }
    return out;
}

// Names neither UNIQUE, WHERE, a collation nor DESC, so over the plain TEXT columns SQLite's
// defaults apply. CheckIndex tests for those same defaults, so a change here needs one there.
std::string create_index_sql(const KeyedTextTable::Index &index)
{
    return "CREATE INDEX " + quoted(index.name) + " ON " + quoted(TextTable::TableName) + " (" +
           name_list(index.columns) + ")";
}

std::string text_of(sqlite3_stmt *stmt, int column)
{
    const unsigned char *text = sqlite3_column_text(stmt, column);
    return text != nullptr ? std::string(reinterpret_cast<const char *>(text),
                                         size_t(sqlite3_column_bytes(stmt, column)))
                           : std::string();
}

// A quoted name that names no column must be an error: left to SQLite's old habit it would be
// taken for a string, and a look-up by a missing column would quietly find nothing while an
// index over one would be made over a constant.
void names_are_never_strings(sqlite3 *db)
{
    // These settings belong to the connection and are not stored in the file, so Create and Open
    // must each make them. The first covers queries and inserts, the second covers CREATE INDEX.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
}

void bind_text(sqlite3_stmt *stmt, int index, const std::string &text)
{
    sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

} // namespace

// Builds the table and its indexes through one SQL string. An index over a column that is not in
// the table is not caught by the checks up front but by SQLite, and it fails the whole creation.
Result KeyedTextTable::Create(const std::string &path, const std::vector<std::string> &columns,
                              const std::vector<Index> &indexes, std::string *error)
{
    std::string failure = check_columns(columns, IdColumn);
    for (const Index &index : indexes) {
        if (index.name.empty() || index.columns.empty()) {
            failure = "an index without a name or columns";
        }
    }
    if (!failure.empty()) {
        set_error(error, path + ": " + failure);
        return Result::Failed;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        set_error(error, path + ": already exists");
        return Result::Failed;
    }
    sqlite3 *db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    Result result = Result::Ok;
    if (rc != SQLITE_OK) {
        failure = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        result = result_of(rc);
    } else {
        names_are_never_strings(db);
        // AUTOINCREMENT never hands out a number again, even after rows are deleted, so a later
        // row gets a higher "Id" and the lowest one marks the earliest row.
        std::string create = "CREATE TABLE " + quoted(TextTable::TableName) + " (" +
                             quoted(IdColumn) + " INTEGER PRIMARY KEY AUTOINCREMENT";
        for (const std::string &column : columns) {
            create += ", " + quoted(column) + " TEXT";
        }
        // For a column A with an index X the string reads BEGIN; CREATE TABLE "Texts" ("Id" ...,
        // "A" TEXT); CREATE INDEX "X" ON "Texts" ("A"); COMMIT. Execution stops at the first
        // failing statement, so COMMIT is not reached after an error.
        std::string sql = "BEGIN; " + create + ");";
        for (const Index &index : indexes) {
            sql += " " + create_index_sql(index) + ";";
        }
        failure = execute(db, sql + " COMMIT");
        if (!failure.empty()) {
            // execute returns just the message, so the code is asked of the connection, which must
            // happen before it is closed.
            result = result_of(sqlite3_errcode(db));
        }
    }
    if (sqlite3_close(db) != SQLITE_OK && failure.empty()) {
        failure = "cannot close the file";
    }
    if (!failure.empty()) {
        std::remove(path.c_str());
        // SQLite keeps its rollback journal beside the database under this name, so one that was
        // left behind goes with the file.
        std::remove((path + "-journal").c_str());
        set_error(error, path + ": " + failure);
        // When closing alone failed, result is still Ok and must not be returned as such.
        return result == Result::Ok ? Result::Failed : result;
    }
    return Result::Ok;
}

std::unique_ptr<KeyedTextTable> KeyedTextTable::Open(const std::string &path, Result &result,
                                                     std::string *error)
{
    sqlite3 *db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file fails here; a file that cannot be written opens
    // for reading alone.
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        set_error(error, path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        sqlite3_close(db);
        // Set directly, not through result_of: a missing file gives SQLITE_CANTOPEN, which would
        // be translated to ReadOnly.
        result = Result::Failed;
        return nullptr;
    }
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    names_are_never_strings(db);
    result = Result::Ok;
    return std::unique_ptr<KeyedTextTable>(new KeyedTextTable(db));
}

KeyedTextTable::~KeyedTextTable()
{
    sqlite3_close(db);
}

bool KeyedTextTable::ReadOnly() const
{
    // SQLite answers 1 for read-only, 0 for writable and -1 for an unknown database name, hence
    // the comparison.
    return sqlite3_db_readonly(db, "main") == 1;
}

// Goes from the file to the table to its columns and stops at the first problem. Lock trouble
// comes back as Busy and not as Damaged, so a caller can tell a file to retry from one to replace.
Result KeyedTextTable::Check(const std::vector<std::string> &required, std::string *error)
{
    {
        // The inner block finalizes this statement before the next query, because it stops after
        // one row and would otherwise stay active.
        Statement check(db, "PRAGMA quick_check");
        if (check.code != SQLITE_OK) {
            return failed(db, check.code, error);
        }
        // A sound file gives the single row "ok". Otherwise each row describes a problem, and the
        // first one serves as the message.
        int rc = sqlite3_step(check.stmt);
        if (rc != SQLITE_ROW) {
            return failed(db, rc, error);
        }
        std::string verdict = text_of(check.stmt, 0);
        if (verdict != "ok") {
            set_error(error, verdict);
            return Result::Damaged;
        }
    }
    Statement info(db, "SELECT name, pk FROM pragma_table_info(?1)");
    if (info.code != SQLITE_OK) {
        return failed(db, info.code, error);
    }
    bind_text(info.stmt, 1, TextTable::TableName);
    std::set<std::string> names;
    bool keyed = false;
    int rc;
    while ((rc = sqlite3_step(info.stmt)) == SQLITE_ROW) {
        std::string name = lower_ascii(text_of(info.stmt, 0));
        names.insert(name);
        // Only an INTEGER PRIMARY KEY of its own is the row number that rows are kept by.
        keyed = keyed || (name == lower_ascii(IdColumn) && sqlite3_column_int(info.stmt, 1) == 1);
    }
    // The loop also ends on an error. Without this test a lock met halfway would look like missing
    // columns and be reported as Damaged.
    if (rc != SQLITE_DONE) {
        return failed(db, rc, error);
    }
    if (!keyed) {
        set_error(error, std::string("no table with the key column ") + IdColumn);
        return Result::Damaged;
    }
    for (const std::string &column : required) {
        if (names.count(lower_ascii(column)) == 0) {
            set_error(error, "no column " + column);
            return Result::Damaged;
        }
    }
    return Result::Ok;
}

Result KeyedTextTable::CheckIndex(const Index &index, std::string *error)
{
    // The words unique and desc are SQL keywords, so they are quoted here and in the second query
    // to be read as column names.
    Statement list(db, "SELECT \"unique\", partial FROM pragma_index_list(?1) WHERE name = ?2");
    if (list.code != SQLITE_OK) {
        return failed(db, list.code, error);
    }
    bind_text(list.stmt, 1, TextTable::TableName);
    bind_text(list.stmt, 2, index.name);
    int rc = sqlite3_step(list.stmt);
    if (rc == SQLITE_DONE) {
        set_error(error, "no index " + index.name);
        return Result::Damaged;
    }
    if (rc != SQLITE_ROW) {
        return failed(db, rc, error);
    }
    // A unique index would refuse rows with equal texts, and a partial one would leave some rows
    // out.
    if (sqlite3_column_int(list.stmt, 0) != 0 || sqlite3_column_int(list.stmt, 1) != 0) {
        set_error(error, "index " + index.name + " is unique or partial");
        return Result::Damaged;
    }
    Statement info(db, "SELECT name, coll, \"desc\" FROM pragma_index_xinfo(?1) WHERE key = 1 "
                       "ORDER BY seqno");
    if (info.code != SQLITE_OK) {
        return failed(db, info.code, error);
    }
    bind_text(info.stmt, 1, index.name);
    size_t count = 0;
    while ((rc = sqlite3_step(info.stmt)) == SQLITE_ROW) {
        // The range test comes first so that an index with too many columns does not read past the
        // list. With A and B expected, an index over A, B, C fails here at count 2, while one over
        // A alone passes and fails at the count after the loop.
        bool same = count < index.columns.size() &&
                    lower_ascii(text_of(info.stmt, 0)) == lower_ascii(index.columns[count]) &&
                    text_of(info.stmt, 1) == "BINARY" && sqlite3_column_int(info.stmt, 2) == 0;
        count++;
        if (!same) {
            set_error(error, "index " + index.name + " is defined otherwise");
            return Result::Damaged;
        }
    }
    if (rc != SQLITE_DONE) {
        return failed(db, rc, error);
    }
    if (count != index.columns.size()) {
        set_error(error, "index " + index.name + " has other columns");
        return Result::Damaged;
    }
    return Result::Ok;
}

// Runs SQL that returns no rows. The error may be null, which the rollbacks use to keep the
// message of the failure that caused them.
Result KeyedTextTable::run(const std::string &sql, std::string *error)
{
    char *message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) {
        return Result::Ok;
    }
    set_error(error, message != nullptr ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    Result result = result_of(rc);
    return result == Result::Ok ? Result::Failed : result;
}

Result KeyedTextTable::in_transaction(const std::vector<std::string> &statements,
                                      std::string *error)
{
    // IMMEDIATE takes the write lock at the start, so waiting for another connection happens
    // before any change and not halfway through.
    Result result = run("BEGIN IMMEDIATE", error);
    for (size_t i = 0; i < statements.size() && result == Result::Ok; i++) {
        result = run(statements[i], error);
    }
    if (result == Result::Ok) {
        result = run("COMMIT", error);
    }
    // SQLite ends the transaction itself after some errors, and a failed BEGIN never starts one.
    // Autocommit is on again in both cases, and a ROLLBACK would then be an error.
    if (result != Result::Ok && !sqlite3_get_autocommit(db)) {
        run("ROLLBACK", nullptr);
    }
    return result;
}

Result KeyedTextTable::RebuildIndexes(const std::vector<Index> &indexes, std::string *error)
{
    std::vector<std::string> statements;
    // Each index is dropped just before it is made again. As all pairs share one transaction, a
    // CREATE that fails also brings back the indexes already dropped.
    for (const Index &index : indexes) {
        statements.push_back("DROP INDEX IF EXISTS " + quoted(index.name));
        statements.push_back(create_index_sql(index));
    }
    return in_transaction(statements, error);
}

Result KeyedTextTable::DropIndexes(const std::vector<Index> &indexes, std::string *error)
{
    std::vector<std::string> statements;
    for (const Index &index : indexes) {
        statements.push_back("DROP INDEX IF EXISTS " + quoted(index.name));
    }
    return in_transaction(statements, error);
}

// Builds a query from the column names and binds the texts. The key A=x, B=y gives WHERE "A" = ?1
// AND "B" = ?2 ORDER BY "Id" LIMIT 1, and an empty key has no WHERE and yields the first row of
// the table.
Result KeyedTextTable::Find(const Values &key, Values &row, std::string *error)
{
    std::string sql = "SELECT * FROM " + quoted(TextTable::TableName);
    for (size_t i = 0; i < key.size(); i++) {
        sql += (i == 0 ? " WHERE " : " AND ") + quoted(key[i].first) + " = ?" +
               std::to_string(i + 1);
    }
    sql += std::string(" ORDER BY ") + quoted(IdColumn) + " LIMIT 1";
    Statement select(db, sql);
    // A key column that the table lacks fails here, thanks to names_are_never_strings.
    if (select.code != SQLITE_OK) {
        return failed(db, select.code, error);
    }
    for (size_t i = 0; i < key.size(); i++) {
        bind_text(select.stmt, int(i + 1), key[i].second);
    }
    int rc = sqlite3_step(select.stmt);
    if (rc == SQLITE_DONE) {
        return Result::NotFound;
    }
    if (rc != SQLITE_ROW) {
        return failed(db, rc, error);
    }
    // Cleared only once a row is there, so the caller's values survive NotFound and errors.
    row.clear();
    for (int i = 0; i < sqlite3_column_count(select.stmt); i++) {
        // An unset cell comes out as "", yet a search for "" does not match it, since NULL equals
        // nothing in SQL.
        row.emplace_back(sqlite3_column_name(select.stmt, i), text_of(select.stmt, i));
    }
    return Result::Ok;
}

Result KeyedTextTable::Append(const Values &values, std::string *error)
{
    std::string sql = "INSERT INTO " + quoted(TextTable::TableName) + " (";
    std::string marks;
    // The names and marks are built in step: A and B give ("A", "B") VALUES (?1, ?2). An empty
    // list gives empty parentheses, which SQLite rejects, so the result is Failed.
    for (size_t i = 0; i < values.size(); i++) {
        sql += (i == 0 ? "" : ", ") + quoted(values[i].first);
        marks += (i == 0 ? "?" : ", ?") + std::to_string(i + 1);
    }
    sql += ") VALUES (" + marks + ")";
    Result result = run("BEGIN IMMEDIATE", error);
    if (result != Result::Ok) {
        return result;
    }
    {
        // Prepared inside the transaction, so an unknown column takes the same way out as a failed
        // insert, through the rollback below. The block finalizes the statement before COMMIT or
        // ROLLBACK runs.
        Statement insert(db, sql);
        int rc = insert.code;
        if (rc == SQLITE_OK) {
            for (size_t i = 0; i < values.size(); i++) {
                bind_text(insert.stmt, int(i + 1), values[i].second);
            }
            rc = sqlite3_step(insert.stmt);
        }
        if (rc != SQLITE_DONE && rc != SQLITE_OK) {
            result = failed(db, rc, error);
        }
    }
    if (result == Result::Ok) {
        result = run("COMMIT", error);
    }
    if (result != Result::Ok && !sqlite3_get_autocommit(db)) {
        run("ROLLBACK", nullptr);
    }
    return result;
}

std::vector<std::string> KeyedTextTable::Columns(std::string *error)
{
    std::vector<std::string> names;
    // Asks the schema and not a SELECT, so a database without the table gives an empty list and no
    // message. The cid is the column's position in the table.
    Statement info(db, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    if (info.code != SQLITE_OK) {
        set_error(error, sqlite3_errmsg(db));
        return names;
    }
    bind_text(info.stmt, 1, TextTable::TableName);
    while (sqlite3_step(info.stmt) == SQLITE_ROW) {
        names.push_back(text_of(info.stmt, 0));
    }
    return names;
}

} // namespace platform
