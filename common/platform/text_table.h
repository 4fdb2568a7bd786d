// Text tables: one SQLite file per table, holding one SQL table whose integer "Code" column is
// the primary key and whose other columns are texts (one per language). The shipped tables are
// built from TSV files when the suite is built; programs only read them.
//
// Codes and texts reach SQL as bound parameters. Column names are never put into a query that
// reads: the row is read whole and the column found by its name (ASCII case ignored, as SQL
// names are); only Create writes them, as quoted identifiers.
#ifndef COMMON_PLATFORM_TEXT_TABLE_H
#define COMMON_PLATFORM_TEXT_TABLE_H

#include <memory>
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

} // namespace platform

#endif
