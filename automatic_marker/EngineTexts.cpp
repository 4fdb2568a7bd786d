#include "EngineTexts.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace QRV
{

namespace
{

// The number at `at` (digits only), its end in `end`; -1 when there is none or it is too long to
// be a row.
long numberAt(const std::string &text, size_t at, size_t *end)
{
    size_t i = at;
    long value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - at < 9)
        value = value * 10 + (text[i++] - '0');
    *end = i;
    if (i == at || (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))))
        return -1;
    return value;
}

// Where "(geometric shape G)" after a stencil ends, or `at` when none follows.
size_t shapeNoteEnd(const std::string &text, size_t at)
{
    static const char kNote[] = " (geometric shape ";
    if (text.compare(at, sizeof(kNote) - 1, kNote) != 0)
        return at;
    size_t end = 0;
    const size_t digits = at + sizeof(kNote) - 1;
    if (numberAt(text, digits, &end) < 0 || end >= text.size() || text[end] != ')')
        return at;
    return end + 1;
}

// The rows' pieces for the lines on standard error, and their lock. Never destroyed: the engine
// may still write while the process's static objects are destroyed.
struct StandardErrorRows {
    std::mutex lock;
    std::vector<int> pieces;
};
StandardErrorRows &standardErrorRows()
{
    static StandardErrorRows *rows = new StandardErrorRows;
    return *rows;
}

// The stream's writer: the engine's lines rewritten, every byte to standard error's descriptor.
// The stream is unbuffered, so one formatted write of the engine arrives here whole.
ssize_t writeRewritten(void *, const char *bytes, size_t size)
{
    std::string text(bytes, size);
    if (text.compare(0, 4, "qrv:") == 0) {
        std::vector<int> pieces;
        {
            StandardErrorRows &rows = standardErrorRows();
            const std::lock_guard<std::mutex> hold(rows.lock);
            pieces = rows.pieces;
        }
        text = engineTextForJob(text, pieces);
    }
    for (size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (written <= 0)
            break;
        done += static_cast<size_t>(written);
    }
    // The caller counts what it handed over.
    return static_cast<ssize_t>(size);
}

} // namespace

std::string engineTextForJob(const std::string &text, const std::vector<int> &rowPieces)
{
    // The engine's two names for a row: its stencil, and its row of the result.
    static const char *const kNames[] = {"stencil ", "row "};
    std::string out;
    size_t from = 0;
    for (size_t at = 0; at < text.size(); at++) {
        if (at > 0 &&
            (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_'))
            continue;
        for (const char *name : kNames) {
            const size_t length = std::strlen(name);
            if (text.compare(at, length, name) != 0)
                continue;
            size_t end = 0;
            const long row = numberAt(text, at + length, &end);
            if (row < 0 || row >= static_cast<long>(rowPieces.size()) || rowPieces[row] < 0)
                break;
            out.append(text, from, at - from);
            out += "piece " + std::to_string(rowPieces[row]);
            from = shapeNoteEnd(text, end);
            at = from - 1;
            break;
        }
    }
    out.append(text, from, std::string::npos);
    return out;
}

QString engineTextForJob(const QString &text, const QVector<int> &rowPieces)
{
    return QString::fromStdString(
        engineTextForJob(text.toStdString(), std::vector<int>(rowPieces.begin(), rowPieces.end())));
}

void setEngineRowPieces(const QVector<int> &rowPieces)
{
    StandardErrorRows &rows = standardErrorRows();
    const std::lock_guard<std::mutex> hold(rows.lock);
    rows.pieces.assign(rowPieces.begin(), rowPieces.end());
}

void rewriteEngineLinesOnStandardError()
{
    static bool done = false;
    if (done)
        return;
    cookie_io_functions_t functions;
    std::memset(&functions, 0, sizeof(functions));
    functions.write = writeRewritten;
    FILE *stream = fopencookie(nullptr, "w", functions);
    if (stream == nullptr || setvbuf(stream, nullptr, _IONBF, 0) != 0) {
        if (stream != nullptr)
            fclose(stream);
        return;
    }
    std::fflush(stderr);
    // Every part of the process writes through this variable, the engine too.
    stderr = stream;
    done = true;
}

} // namespace QRV
