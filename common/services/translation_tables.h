// Translation tables of forms and reports: one row per translatable property of a component,
// keyed by the component's owner, class, name and property, holding the text found in the form
// and one column per language. The form and report translation appends a row for every text it
// meets without one, so that translators later fill in the language columns.
//
// The tables are keyed text tables (SQLite) in the Translations folder. Their secondary index
// stands for the index files that a damaged table loses; a file that is no usable table is moved
// aside, never deleted, before the table is started anew.
#ifndef COMMON_SERVICES_TRANSLATION_TABLES_H
#define COMMON_SERVICES_TRANSLATION_TABLES_H

#include "brand.h"
#include "text_table.h"

#include <memory>
#include <string>
#include <vector>

// What the checks of a table answer.
enum StareTabelaTraduceri {
    TabelaBuna = 0,          // usable as it is
    TabelaReparata = 1,      // usable after its indexes were made again
    TabelaDeteriorata = 2,   // no usable table
    TabelaIndisponibila = 3, // held by another program or unreadable now: nothing touched
};

// What CautaSauAdaugaRand answers.
enum RezultatCautare {
    RandNecompletat = -3, // the row could be neither read nor appended; nothing was written
    TextGol = -2,         // the text is empty: nothing looked up
    RandAdaugat = -1,
    RandLaFel = 0,   // the row exists and its translation is the text
    RandDiferit = 1, // the row exists and its translation differs
};

// A translation table: its file in a folder, the columns and indexes it is made with, and, while
// it is open, the row that the last look-up found.
class TTable
{
  public:
    typedef platform::KeyedTextTable::Result Result;

    TTable(const std::string &databaseName, const std::string &tableName);
    ~TTable();
    TTable(const TTable &) = delete;
    TTable &operator=(const TTable &) = delete;

    // The folder (ending with '/') and the file's name in it.
    std::string DatabaseName;
    std::string TableName;
    // The text columns that CreateTable makes besides the key "Id", and the secondary indexes.
    std::vector<std::string> FieldDefs;
    std::vector<platform::KeyedTextTable::Index> IndexDefs;

    std::string Path() const
    {
        return DatabaseName + TableName;
    }
    bool Exists() const;

    // Opens the file (again): Ok, Failed (no such file), or what its check of the key columns
    // answers (Busy, Damaged, Failed).
    Result Open(std::string *error = nullptr);
    void Close();
    bool Active() const
    {
        return data != nullptr;
    }
    // Makes the file from FieldDefs and IndexDefs; refuses an existing one.
    Result CreateTable(std::string *error = nullptr);
    // The open file; null when closed.
    platform::KeyedTextTable *Data() const
    {
        return data.get();
    }
    // Whether the open file has a column of that name (ASCII case ignored).
    bool HasField(const std::string &name) const;

    // The row that the last look-up found; empty when it found none.
    platform::KeyedTextTable::Values CurrentRow;
    // The text of column in the current row; "" when there is no row or no such column.
    std::string FieldByName(const std::string &name) const;

  private:
    std::unique_ptr<platform::KeyedTextTable> data;
    std::vector<std::string> columns;
};

// The file of the components table, or of the module's table for module (IndexModul); "" when
// the module has none.
std::string GetNumeTabelaTraduceri(bool componentsTable, int module);

// The language columns of a new table for brand: the language table's columns, then, for a
// brand with a translation prefix, the prefix before each of its active languages and before
// "English"; each name once. The brand sweep that defines them leaves IndexBrandTraducere as it
// found it.
std::vector<std::string> ColoaneLimbiTabelaTraduceri(unsigned brand = BrandSpace());
// Sets the columns and the index "idxPCNP" of a new translation table.
void DefinesteTabelaTraduceri(TTable *table, unsigned brand = BrandSpace());

// name without its last "_" and what follows, when what follows is an integer.
std::string NumeFaraSufix(const std::string &name);

// Looks up the row of (NumeFaraSufix(owner), className, name, property) and compares its
// translation with text, or appends the row when there is none (RezultatCautare). After
// RandLaFel or RandDiferit the table's current row is the one found.
int CautaSauAdaugaRand(TTable *table, const std::string &owner, const std::string &className,
                       const std::string &name, const std::string &property,
                       const std::string &text);

// The translation in the current row: the current language's column, else the English one (both
// with the brand's prefix), one "*pk*" alternative chosen; "" when neither holds a text.
std::string CitesteTextTradus(TTable *table);

// Checks the table's file on a connection of its own and makes missing or misdefined indexes
// again (StareTabelaTraduceri); with reopen, opens table after a usable answer. repair has no
// further effect: indexes live inside the file, so a file that cannot be read as a table is not
// helped by making them again.
int VerificaTabelaTraduceri(TTable *table, bool repair, bool reopen);
// Checks each index of table on the open second (the same file) and makes them all again when
// one is missing or misdefined. Rows are never touched. A file that cannot be written keeps its
// indexes and stays usable: a look-up without the index finds the same rows.
int VerificaIndecsiTabela(TTable *table, TTable *second);
// Closes table and deletes its index files: with all, every file of the folder whose name is the
// table's base name (up to its first '.') followed by '.'; without, its secondary indexes alone.
void StergeFisiereTabela(TTable *table, bool all);
// Deletes the table's files and makes and opens it anew; false when it cannot.
bool RecreeazaTabelaTraduceri(TTable *table);
// Moves a damaged table's file aside as <base>-damaged-<yyyymmdd-hhnnss>.db in its folder (a
// name that the deletion of the table's files never matches); the new name, or "" when it was
// not moved.
std::string PastreazaTabelaDeteriorata(TTable *table);

// Opens the components table or the module's table for a translation run, making the folder and
// the table when missing, checking it and starting a damaged one anew after the error box. Null
// when nothing may be translated (no folder, no table for the module, a table another program
// holds, a table that cannot be made).
std::unique_ptr<TTable> DeschideTabelaTraduceri(bool componentsTable);

#endif
