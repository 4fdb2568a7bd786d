// Text tables: one SQLite file per table, holding one SQL table whose integer "Code" column is
// the primary key and whose other columns are texts (one per language). The shipped tables are
// built from TSV files when the suite is built; programs only read them.
//
// Codes and texts reach SQL as bound parameters. Column names are never put into a query that
// reads: the row is read whole and the column found by its name (ASCII case ignored, as SQL
// names are); only Create writes them, as quoted identifiers.
//
// Keyed text tables are the ones that programs write as well (the translation tables of forms):
// rows keyed by texts, found through a secondary index and appended by the program.
#ifndef COMMON_PLATFORM_TEXT_TABLE_H
#define COMMON_PLATFORM_TEXT_TABLE_H

#include <memory>
#include <utility>
#include <string>
#include <vector>

struct sqlite3;

namespace platform
{

class TextTable
{
  public:
    // The name of the SQL table inside every text-table file, and of its key column.
    static const char *const TableName;
    static const char *const CodeColumn;

    // How long a read waits for a table that another connection is writing before it gives up.
    static const int BusyTimeoutMs = 250;

    enum class Lookup {
        Found,        // value holds the text ("" for an empty or unset cell)
        NoSuchRow,    // no row has exactly this code
        NoSuchColumn, // the table has no column of that name
        Failed,       // the file is no text table, or it could not be read (message in *error)
    };

    struct Row {
        int code;
        std::vector<std::string> texts; // one per text column, in the columns' order
    };

    // Opens an existing table file for reading. Never creates a file: a missing one is refused.
    // Null, with the reason in *error when given, when the file cannot be opened. A file that
    // opens but is not a database fails at the first Read.
    static std::unique_ptr<TextTable> Open(const std::string &path, std::string *error = nullptr);

    // Creates the file path with the key column and the text columns named in columns, and
    // inserts rows, all in one transaction. Refuses an existing path, an empty, repeated or
    // reserved column name, a row whose text count differs from the column count and a
    // repeated code; nothing is left at path when it fails.
    static bool Create(const std::string &path, const std::vector<std::string> &columns,
                       const std::vector<Row> &rows, std::string *error = nullptr);

    ~TextTable();
    TextTable(const TextTable &) = delete;
    TextTable &operator=(const TextTable &) = delete;

    // The text in column of the row whose code is exactly code.
    Lookup Read(int code, const std::string &column, std::string &value,
                std::string *error = nullptr);

    // The table's column names in their order, the key column first; empty when the file is no
    // text table (reason in *error).
    std::vector<std::string> Columns(std::string *error = nullptr);

  private:
    explicit TextTable(sqlite3 *db) : db(db) {}
    sqlite3 *db;
};

// A text table that programs also write: one SQLite file, its one SQL table (named as a text
// table's) holding the auto-increment key "Id" and text columns of any length, secondary
// indexes over text columns (not unique, texts compared byte for byte). Rows are found by the
// exact texts of some columns and appended one at a time, each in a transaction of its own.
//
// Texts always reach SQL as bound parameters. Column and index names are written into SQL as
// quoted identifiers; they must come from the caller's fixed lists, never from outside input.
// Names of the schema's own (the table's, an index's) are bound where SQL allows it.
class KeyedTextTable
{
  public:
    static const char *const IdColumn;

    // How long any statement waits for a table that another connection holds before it gives up
    // with Busy.
    static const int BusyTimeoutMs = 1000;

    enum class Result {
        Ok,
        NotFound, // Find: no row has these texts
        Busy,     // another connection holds the table; nothing was changed
        ReadOnly, // the file or its folder cannot be written; nothing was changed
        Damaged,  // the file is no usable keyed table (not a database, malformed, columns missing)
        Failed,   // anything else (a missing column in a write, a missing file); nothing changed
    };

    struct Index {
        std::string name;
        std::vector<std::string> columns;
    };

    // Column names paired with texts.
    typedef std::vector<std::pair<std::string, std::string>> Values;

    // Creates the file path with the key column, the text columns and the secondary indexes, in
    // one transaction. Refuses an existing path and an empty, repeated or reserved column name;
    // nothing is left at path when it fails.
    static Result Create(const std::string &path, const std::vector<std::string> &columns,
                         const std::vector<Index> &indexes, std::string *error = nullptr);

    // Opens an existing file for reading and writing, or for reading alone when it cannot be
    // written. Never creates a file: a missing one gives null with Failed. A file that is no
    // database opens and fails at Check.
    static std::unique_ptr<KeyedTextTable> Open(const std::string &path, Result &result,
                                                std::string *error = nullptr);

    ~KeyedTextTable();
    KeyedTextTable(const KeyedTextTable &) = delete;
    KeyedTextTable &operator=(const KeyedTextTable &) = delete;

    // True when the file was opened for reading alone.
    bool ReadOnly() const;

    // The whole file's structure (SQLite's quick check) and the table: Ok when the table exists
    // with "Id" as its key and every column of required; Damaged when not; Busy.
    Result Check(const std::vector<std::string> &required, std::string *error = nullptr);

    // Ok when an index of that name exists on the table over exactly these columns, in order,
    // not unique, not partial, ascending, texts compared byte for byte; Damaged when it is
    // missing or defined otherwise; Busy or Failed when the schema cannot be read.
    Result CheckIndex(const Index &index, std::string *error = nullptr);

    // Drops the indexes of these names and makes them again as given, in one transaction: rows
    // are never touched. Ok, Busy, ReadOnly or Failed (nothing changed).
    Result RebuildIndexes(const std::vector<Index> &indexes, std::string *error = nullptr);

    // Drops the indexes of these names (those that exist), in one transaction. Ok, Busy,
    // ReadOnly or Failed (nothing changed).
    Result DropIndexes(const std::vector<Index> &indexes, std::string *error = nullptr);

    // The first row (lowest "Id") whose columns hold exactly the texts of key: Ok with every
    // column of the row in row (the key column first, an unset cell as ""), NotFound, Busy or
    // Failed (a key column that the table lacks).
    Result Find(const Values &key, Values &row, std::string *error = nullptr);

    // Appends one row with these texts (other columns unset) in a transaction of its own, rolled
    // back when any part fails: Ok, Busy, ReadOnly or Failed (a column the table lacks).
    Result Append(const Values &values, std::string *error = nullptr);

    // The table's column names in their order, the key column first; empty when there is none.
    std::vector<std::string> Columns(std::string *error = nullptr);

  private:
    explicit KeyedTextTable(sqlite3 *db) : db(db) {}
    Result run(const std::string &sql, std::string *error);
    Result in_transaction(const std::vector<std::string> &statements, std::string *error);
    sqlite3 *db;
};

} // namespace platform

#endif
