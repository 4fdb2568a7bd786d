/*
 * Keeps tables of translated interface texts, with rows keyed by parent form, class, name and
 * property. Opening one fills in its definition, creates a missing file, checks data and indexes
 * through a second table object, and moves a damaged file aside before making an empty one. A
 * look-up then either finds a row and leaves it in CurrentRow, where the translation is read, or
 * appends a new row. FieldDefs and IndexDefs must be set before a table is created or verified.
 */
#include "translation_tables.h"

#include "message_box.h"
#include "setari_generale.h"
#include "sysutils.h"
#include "translate.h"

#include <QDir>
#include <QString>

#include <cstdio>
#include <dirent.h>
#include <set>
#include <sys/stat.h>

namespace
{

using Result = platform::KeyedTextTable::Result;

const char *const IndexCheie = "idxPCNP";
// These four columns identify a row. Open demands them, the table definition puts them first and
// indexes them, and CautaSauAdaugaRand builds its key from the same names.
const std::vector<std::string> &coloane_cheie()
{
    static const std::vector<std::string> names = {"ParentForm", "ClassName", "Name", "Property"};
    return names;
}

// The languages that an appended row sets to the empty text, in the order they are written.
const char *const limbi_goale[] = {"French",     "Turkish", "Russian",       "Italian",
                                   "Espaniol",   "German",  "Bulgarian",     "SimplifiedChinese",
                                   "Vietnamese", "Farsi",   "Arabic(Egypt)", "Portuguese",
                                   "Serbian",    "Polish",  "Greek",         "Hungarian"};

// The brands that the creation and the append sweep over.
const int PrimulBrand = 1;
const int UltimulBrand = 16;

// Folds only A to Z; other bytes, such as those of UTF-8 letters, stay unchanged.
std::string lower_ascii(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

// Adds name to names unless a name equal to it as SQL compares names is there.
void adauga_o_data(std::vector<std::string> &names, std::set<std::string> &seen,
                   const std::string &name)
{
    // The first spelling wins and keeps its place: "FRENCH" after "French" is dropped.
    if (seen.insert(lower_ascii(name)).second) {
        names.push_back(name);
    }
}

bool is_regular_file(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link to a regular file is refused.
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string &path)
{
    struct stat st;
    // A link counts even when its target is missing, because the name is taken all the same.
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

// databaseName is a folder and must end with a slash, since file names are appended to it
// directly.
TTable::TTable(const std::string &databaseName, const std::string &tableName)
    : DatabaseName(databaseName), TableName(tableName)
{
}

TTable::~TTable() = default;

bool TTable::Exists() const
{
    return !TableName.empty() && exists(Path());
}

TTable::Result TTable::Open(std::string *error)
{
    // Closing first means that a failed Open leaves the table closed and without columns, not on
    // its earlier data.
    Close();
    if (TableName.empty()) {
        return Result::Failed;
    }
    Result result;
    auto opened = platform::KeyedTextTable::Open(Path(), result, error);
    if (opened == nullptr) {
        return result;
    }
    // The key columns are checked while the table is still held locally, so one that fails never
    // becomes the active data.
    result = opened->Check(coloane_cheie(), error);
    if (result != Result::Ok) {
        return result;
    }
    // The columns must be read before the move, which leaves opened empty.
    columns = opened->Columns(error);
    data = std::move(opened);
    return Result::Ok;
}

void TTable::Close()
{
    data.reset();
    columns.clear();
    CurrentRow.clear();
}

TTable::Result TTable::CreateTable(std::string *error)
{
    if (TableName.empty()) {
        return Result::Failed;
    }
    // Creating does not open: the caller still has to call Open.
    return platform::KeyedTextTable::Create(Path(), FieldDefs, IndexDefs, error);
}

bool TTable::HasField(const std::string &name) const
{
    const std::string wanted = lower_ascii(name);
    // The column list is filled by Open, so on a closed table this finds nothing.
    for (const std::string &column : columns) {
        if (lower_ascii(column) == wanted) {
            return true;
        }
    }
    return false;
}

std::string TTable::FieldByName(const std::string &name) const
{
    const std::string wanted = lower_ascii(name);
    for (const auto &cell : CurrentRow) {
        if (lower_ascii(cell.first) == wanted) {
            return cell.second;
        }
    }
    // A missing column and an empty cell look alike here, which lets CitesteTextTradus fall back
    // to English with a single test.
    return "";
}

std::string GetNumeTabelaTraduceri(bool componentsTable, int module)
{
    if (componentsTable) {
        return "TranslationsComponents.db";
    }
    switch (module) {
    case ModulDesign:
        return "TranslationsDesignModule.db";
    case ModulPlanner:
        return "TranslationsPlannerModule.db";
    case ModulNesting:
        return "TranslationsNestingModule.db";
    case ModulPhoto:
        return "TranslationsPhotoModule.db";
    case ModulLeather:
        return "TranslationsLeatherModule.db";
    default:
        // An unknown module has no table, and DeschideTabelaTraduceri then returns null.
        return "";
    }
}

std::vector<std::string> ColoaneLimbiTabelaTraduceri(unsigned brand)
{
    std::vector<std::string> names;
    std::set<std::string> seen;
    // Every table holds the columns that an append writes and the ones a reader of any
    // language asks for without a prefix.
    for (int i = 0; i < NumarLimbi; i++) {
        adauga_o_data(names, seen, GetNumeColoanaLimba(i));
    }
    // The prefix and the languages answer for the brand, not for the sweep's value, so each
    // value names the same columns again; they are made once.
    for (int value = PrimulBrand; value <= UltimulBrand; value++) {
        CIndexBrandTraducere sweep(value);
        const std::string prefix = GET_TRANSLATE_PREFIX(brand);
        if (prefix.empty()) {
            // Without a prefix the names would be the plain columns added above.
            continue;
        }
        const std::vector<bool> active = GET_ACTIVE_LANGUAGES(brand);
        // The second bound allows a shorter list; languages beyond its end count as inactive.
        for (int i = 0; i < NumarLimbi && i < (int)active.size(); i++) {
            if (active[i]) {
                adauga_o_data(names, seen, prefix + GetNumeColoanaLimba(i));
            }
        }
        // English is added even when it is not active, because readers fall back to it for an
        // empty text.
        adauga_o_data(names, seen, prefix + "English");
    }
    return names;
}

void DefinesteTabelaTraduceri(TTable *table, unsigned brand)
{
    // Assigning here and for the indexes, instead of appending, lets the definition be set twice
    // without doubling columns.
    table->FieldDefs = coloane_cheie();
    table->FieldDefs.push_back("CodeRO");
    for (const std::string &name : ColoaneLimbiTabelaTraduceri(brand)) {
        table->FieldDefs.push_back(name);
    }
    table->FieldDefs.push_back("Comments");
    table->IndexDefs = {{IndexCheie, coloane_cheie()}};
}

std::string NumeFaraSufix(const std::string &name)
{
    // Only the last part is cut, and only when it is a number: "Form_2" gives "Form", "A_1_2"
    // gives "A_1" and "Main_Form" stays whole.
    size_t underscore = name.rfind('_');
    if (underscore == std::string::npos) {
        return name;
    }
    int number = 0;
    return platform::TryStrToInt(name.substr(underscore + 1), number) ? name.substr(0, underscore)
                                                                      : name;
}

int CautaSauAdaugaRand(TTable *table, const std::string &owner, const std::string &className,
                       const std::string &name, const std::string &property,
                       const std::string &text)
{
    // This returns before CurrentRow is cleared, so after TextGol it may still hold the row of an
    // earlier look-up.
    if (text.empty()) {
        return TextGol;
    }
    table->CurrentRow.clear();
    if (!table->Active()) {
        return RandNecompletat;
    }
    // Numbered instances of a form share their rows: an owner "Form_2" is looked up and stored as
    // "Form".
    const std::string parent = NumeFaraSufix(owner);
    platform::KeyedTextTable::Values key = {
        {"ParentForm", parent}, {"ClassName", className}, {"Name", name}, {"Property", property}};
    platform::KeyedTextTable::Values row;
    Result found = table->Data()->Find(key, row);
    if (found == Result::Ok) {
        table->CurrentRow = row;
        // The comparison uses the text of the current language, after the English fallback and the
        // choice of alternative, not the raw cell.
        return CitesteTextTradus(table) == text ? RandLaFel : RandDiferit;
    }
    // Only a definite NotFound leads to an append. After any other failure the row might exist,
    // and appending could duplicate it.
    if (found != Result::NotFound) {
        return RandNecompletat;
    }
    platform::KeyedTextTable::Values values = key;
    // The source text goes into the English column too, so other languages have something to fall
    // back to until they are translated.
    for (const char *column : {"CodeRO", "Romanian", "English"}) {
        values.emplace_back(column, text);
    }
    for (const char *column : limbi_goale) {
        values.emplace_back(column, "");
    }
    // Remembers the columns already given a value, so that an empty prefix or one repeated by
    // several brands does not name a column twice in one append.
    std::set<std::string> written;
    for (const auto &value : values) {
        written.insert(lower_ascii(value.first));
    }
    for (int value = PrimulBrand; value <= UltimulBrand; value++) {
        CIndexBrandTraducere sweep(value);
        const std::string english = GET_TRANSLATE_PREFIX() + "English";
        // A table made without this brand's column still accepts the row; the column is just left
        // out.
        if (table->HasField(english) && written.insert(lower_ascii(english)).second) {
            values.emplace_back(english, text);
        }
    }
    // CurrentRow stays empty after an append, so the caller has to go on with its own text.
    return table->Data()->Append(values) == Result::Ok ? RandAdaugat : RandNecompletat;
}

std::string CitesteTextTradus(TTable *table)
{
    const std::string prefix = GET_TRANSLATE_PREFIX();
    // Reads from CurrentRow, so a successful look-up must come first; with an empty row the result
    // is empty.
    std::string text = table->FieldByName(prefix + GetNumeColoanaLimba(SetariVarnel()->IndexLimba));
    if (text.empty()) {
        text = table->FieldByName(prefix + "English");
    }
    AlegeAlternativaPk(text);
    return text;
}

namespace
{

// Only Damaged becomes TabelaDeteriorata, the state that makes DeschideTabelaTraduceri replace the
// file.
int stare(Result result)
{
    switch (result) {
    case Result::Ok:
        return TabelaBuna;
    case Result::Damaged:
        return TabelaDeteriorata;
    default:
        // Held by another program, or not readable for a reason that says nothing about the
        // file: it is left as it is.
        return TabelaIndisponibila;
    }
}

} // namespace

int VerificaTabelaTraduceri(TTable *table, bool repair, bool reopen)
{
    (void)repair;
    // The table's own connection is dropped first, so the check works on the file alone.
    table->Close();
    int result;
    {
        // The inner block ends the life of second, which releases the file before the table is
        // opened again.
        TTable second(table->DatabaseName, table->TableName);
        second.FieldDefs = table->FieldDefs;
        second.IndexDefs = table->IndexDefs;
        result = stare(second.Open());
        if (result == TabelaBuna) {
            result = VerificaIndecsiTabela(table, &second);
        }
    }
    if ((result == TabelaBuna || result == TabelaReparata) && reopen) {
        int opened = stare(table->Open());
        // A failed reopening overrides the result of the check. A successful one keeps it, so the
        // caller can still see TabelaReparata.
        if (opened != TabelaBuna) {
            return opened;
        }
    }
    return result;
}

int VerificaIndecsiTabela(TTable *table, TTable *second)
{
    if (second->Data() == nullptr) {
        return TabelaDeteriorata;
    }
    int result = TabelaBuna;
    for (const auto &index : table->IndexDefs) {
        Result check = second->Data()->CheckIndex(index);
        if (check == Result::Ok) {
            continue;
        }
        // Only a damaged index is worth rebuilding; other failures say nothing about its content
        // and end the check.
        if (check != Result::Damaged) {
            return stare(check);
        }
        // The rebuild covers the whole list of indexes, and later rounds of the loop check the
        // remaining ones again.
        Result rebuilt = second->Data()->RebuildIndexes(table->IndexDefs);
        // A read-only file cannot be rebuilt. That does not fail the check, and the result does
        // not claim a repair.
        if (rebuilt == Result::ReadOnly) {
            continue;
        }
        if (rebuilt != Result::Ok) {
            return stare(rebuilt);
        }
        result = TabelaReparata;
    }
    return result;
}

void StergeFisiereTabela(TTable *table, bool all)
{
    table->Close();
    // Without all, only the indexes are dropped and the file with its rows stays.
    if (!all) {
        Result result;
        auto data = platform::KeyedTextTable::Open(table->Path(), result);
        if (data != nullptr) {
            data->DropIndexes(table->IndexDefs);
        }
        return;
    }
    const std::string base = table->TableName.substr(0, table->TableName.find('.'));
    // An empty base would make the prefix a lone dot, which matches hidden files.
    if (base.empty()) {
        return;
    }
    // The dot limits the match: for "TranslationsPhotoModule.db" other endings of the same name go
    // too, but copies named "TranslationsPhotoModule-damaged-…" do not match and are kept.
    const std::string start = base + ".";
    DIR *folder = opendir(table->DatabaseName.c_str());
    if (folder == nullptr) {
        return;
    }
    // Names are collected first and deleted after the folder is closed, so it does not change
    // while it is being read.
    std::vector<std::string> names;
    while (struct dirent *entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name.compare(0, start.size(), start) == 0) {
            names.push_back(name);
        }
    }
    closedir(folder);
    for (const std::string &name : names) {
        const std::string path = table->DatabaseName + name;
        struct stat st;
        // Directories are skipped, and for a link the link itself is removed, not its target.
        if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            std::remove(path.c_str());
        }
    }
}

bool RecreeazaTabelaTraduceri(TTable *table)
{
    table->Close();
    // This discards all rows, so a file worth keeping must be moved away first with
    // PastreazaTabelaDeteriorata.
    StergeFisiereTabela(table, true);
    return table->CreateTable() == Result::Ok && table->Open() == Result::Ok;
}

std::string PastreazaTabelaDeteriorata(TTable *table)
{
    table->Close();
    // Only a regular file is set aside; the empty answer tells the caller that nothing was kept.
    if (!is_regular_file(table->Path())) {
        return "";
    }
    const std::string base = table->TableName.substr(0, table->TableName.find('.'));
    const std::string stamp = platform::FormatDateTime("yyyymmdd-hhnnss", platform::Now());
    std::string name = base + "-damaged-" + stamp + ".db";
    // Two damaged tables in one second keep each its own copy.
    for (int n = 2; exists(table->DatabaseName + name); n++) {
        name = base + "-damaged-" + stamp + "-" + std::to_string(n) + ".db";
    }
    const std::string target = table->DatabaseName + name;
    // The new name lies in the same folder, so this is a plain rename without copying. The name is
    // returned without its folder, for the message.
    return std::rename(table->Path().c_str(), target.c_str()) == 0 ? name : std::string();
}

std::unique_ptr<TTable> DeschideTabelaTraduceri(bool componentsTable)
{
    const std::string folder = GetCaleDirectorTraduceri();
    // mkpath also creates missing parent folders and succeeds when the folder is already there.
    if (folder.empty() || !QDir().mkpath(QString::fromStdString(folder))) {
        return nullptr;
    }
    const std::string name = GetNumeTabelaTraduceri(componentsTable, SetariVarnel()->IndexModul);
    if (name.empty()) {
        return nullptr;
    }
    auto table = std::make_unique<TTable>(folder, name);
    // Both the creation and the index check below work from this definition.
    DefinesteTabelaTraduceri(table.get());
    // Only a missing file is created here; an existing one, even a damaged one, goes to the check.
    if (!table->Exists() && table->CreateTable() != Result::Ok) {
        return nullptr;
    }
    // Asking for reopen means that a good or repaired table comes back open and ready for
    // look-ups.
    int state = VerificaTabelaTraduceri(table.get(), true, true);
    if (state == TabelaIndisponibila) {
        return nullptr;
    }
    if (state == TabelaDeteriorata) {
        // What cannot be kept is not deleted: the table stays as it is and nothing is
        // translated.
        const std::string kept = PastreazaTabelaDeteriorata(table.get());
        if (kept.empty()) {
            return nullptr;
        }
        platform::TStringList params;
        // The new file name goes into the message as its first parameter, so the user can find the
        // old table.
        params.Add(kept);
        platform::MessageBox(TranslateComponents(307, &params), TranslateComponents(303, nullptr),
                             platform::MB_OK | platform::MB_ICONERROR);
        // The damaged file has been renamed by now, so the deletion inside does not touch it and
        // the new table starts empty.
        if (!RecreeazaTabelaTraduceri(table.get())) {
            return nullptr;
        }
    }
    return table;
}
