// Builds a text table file from its TSV source when the suite is built:
//     text_table_tool <table.tsv> <table.db>
// The TSV's first line is "Code" and language names (the language table's column names); each
// further line a code and one cell per language, taken verbatim (escapes are expanded when a text
// is shown, not here). The columns get the build brand's translation prefix. A malformed source
// is refused, naming its file and line, and leaves no table behind.
#include "brand.h"
#include "text_table.h"
#include "translate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <cstdint>

namespace
{

struct Failure {
    std::string message;
};

std::vector<std::string> split_tabs(const std::string &line)
{
    std::vector<std::string> cells;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        cells.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) {
            return cells;
        }
        start = tab + 1;
    }
}

// A decimal code without blanks, sign allowed, in the 32-bit range.
bool parse_code(const std::string &text, int &code)
{
    size_t digits = text.size() > 0 && text[0] == '-' ? 1 : 0;
    if (digits == text.size()) {
        return false;
    }
    for (size_t i = digits; i < text.size(); i++) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    code = int(value);
    return true;
}

bool is_language(const std::string &name)
{
    for (int i = 0; i < NumarLimbi; i++) {
        if (GetNumeColoanaLimba(i) == name) {
            return true;
        }
    }
    return false;
}

void build(const std::string &source, const std::string &target)
{
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        throw Failure{source + ": cannot be read"};
    }
    std::vector<std::string> columns;
    std::vector<platform::TextTable::Row> rows;
    std::map<int, int> line_of_code;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::string where = source + ":" + std::to_string(number) + ": ";
        std::vector<std::string> cells = split_tabs(line);
        if (number == 1) {
            if (cells[0] != platform::TextTable::CodeColumn || cells.size() < 2) {
                throw Failure{where + "the header must be \"Code\" and language names"};
            }
            for (size_t i = 1; i < cells.size(); i++) {
                if (!is_language(cells[i])) {
                    throw Failure{where + "\"" + cells[i] + "\" is no language"};
                }
                columns.push_back(GET_TRANSLATE_PREFIX() + cells[i]);
            }
            continue;
        }
        if (cells.size() != columns.size() + 1) {
            throw Failure{where + std::to_string(cells.size()) + " cells, the header has " +
                          std::to_string(columns.size() + 1)};
        }
        int code = 0;
        if (!parse_code(cells[0], code)) {
            throw Failure{where + "code \"" + cells[0] + "\" is not an integer"};
        }
        auto seen = line_of_code.emplace(code, number);
        if (!seen.second) {
            throw Failure{where + "code " + cells[0] + " repeats line " +
                          std::to_string(seen.first->second)};
        }
        rows.push_back({code, std::vector<std::string>(cells.begin() + 1, cells.end())});
    }
    if (number == 0) {
        throw Failure{source + ":1: no header"};
    }
    // Built beside the target and moved over it, so a failed build leaves the old table whole
    // and a half-written one is never read.
    const std::string temporary = target + ".tmp";
    std::remove(temporary.c_str());
    std::string error;
    if (!platform::TextTable::Create(temporary, columns, rows, &error)) {
        throw Failure{error};
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw Failure{target + ": cannot be written"};
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: text_table_tool <table.tsv> <table.db>\n";
        return 2;
    }
    try {
        build(argv[1], argv[2]);
    } catch (const Failure &failure) {
        std::cerr << "text_table_tool: " << failure.message << "\n";
        return 1;
    }
    return 0;
}
