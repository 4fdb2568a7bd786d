// A recording stand-in for the nesting engine, built from the engine's public header and used
// only by tests: it answers every operation of the table from a script and writes every call
// with its arguments into a log, so that a test can check the exact sequence of engine calls a
// caller makes.
//
// Environment:
//   QRV_STANDIN_LOG     file that receives one line per call (appended):
//                         name(arg, arg, ...)[ -> out, out][ = code]
//                       Arrays are written [a, b, ...], point arrays [x y, x y, ...], absent
//                       arrays null, callback words fn or 0, result handles result or null.
//                       Numbers are written in their shortest exact form (2.5, 20000, 0.1).
//                       The code is shown only when it is not 0. The first call of
//                       qrv_get_interface in a loaded copy logs "qrv_get_interface() @<file>".
//   QRV_STANDIN_SCRIPT  file with the answers, read again at every call, one per line:
//                         <operation> <code>             return code (default 0)
//                         <operation>.<out> <value>      value of an out parameter
//                         <operation>.<out>.<row> <value>  the same for one row only
//                         get_error_text.text <text>     the latched error text
//                         get_result_stencil.code.<row> <code>  return code for one row
//                         @<file name> <line>            the line holds only for that copy
//                       '#' starts a comment line. A later line wins over an earlier one.
// Defaults: get_interface_version.version is QRV_INTERFACE_VERSION; shape, fabric and group ids
// count from 0 per import; get_result_stencil_count.count is the number of stencils begun in
// the last import; every other out value is 0.
//
// Besides qrv_get_interface the copy exports qrv_standin_call_word(word, result), which calls
// the registered callback word as the engine's nesting thread would (result goes to words 2
// and 6), and returns 0 when the word is not set.
//
// Scripted run: when the script holds "run." lines at a successful start_nesting_timed or
// start_nesting_timed_length_limited, a nesting thread of the stand-in calls word 0, then
// reports each layout through word 6, and ends with words 7 and 8 after the scripted end or
// a stop_nesting, whichever comes first (without "run.end" it waits for the stop):
//   run.report.<k> <delay ms> <length> <efficiency>[ <row>:<instance>[:<placed>[:<fixed>
//                  [:<x>[:<y>[:<angle>[:<tilt>[:<flip_a>[:<flip_b>]]]]]]]] ...]
//                  the k-th layout (k from 1, up to the first number missing), reported the
//                  delay after the previous one; the result handle of its word 6 answers the
//                  summary and the rows it lists (placed and fixed default to 1), the script
//                  the rest
//   run.end <delay ms>     the run ends by itself this long after the last report
//   run.ignore_stop 1      stop_nesting leaves the run going: an engine that never ends its
//                          run when asked (deinit_engine and the next start still end it)
//   run.thread_end <ms>    word 8 comes this long after word 7 (default 0); negative: never
//   run.say <text>         the thread writes the text as a line of its own to standard error
//                          after word 0, as the engine says what its run is doing
// The thread logs "word(<n>)" before each word, "word(6, report <k>)" for a report. A stop
// from inside a word does not wait for the thread; deinit_engine and the next start join it.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qrv_interface.h"

namespace {

// Guards the callback words, the id counters, the run pointer, the order buffer and the writing of
// log lines. It is not recursive: it must be free when a Call ends, because its destructor locks
// it, and while a callback word runs, because the callee may call the engine again.
std::mutex g_lock;
// All zero means that no word is registered. Set by set_callbacks, emptied by clear_callbacks and
// deinit_engine.
nesting_callbacks_t g_callbacks = {};
// This counter and the three after it go back to 0 at begin_import, so the ids a test expects
// depend only on the import it looks at.
int32_t g_next_shape = 0;
int32_t g_next_fabric = 0;
int32_t g_next_group = 0;
int32_t g_stencils_begun = 0;
bool g_announced = false;
std::string g_error_text;
// Backs the pointer that get_result_placement_order hands out. Its content holds until the next
// successful call of that operation, which resizes and refills it.
std::vector<int32_t> g_order;

struct ScriptedPlacement {
    int32_t instance = 0;
    int32_t placed = 1;
    int32_t fixed = 1;
    int32_t x = 0;
    int32_t y = 0;
    double angle = 0.0;
    double tilt = 0.0;
    int32_t flip_a = 0;
    int32_t flip_b = 0;
};

struct ScriptedReport {
    long delay_ms = 0;
    int32_t length = 0;
    double efficiency = 0.0;
    // Keyed by the engine's row. A row that is absent here is answered from the script instead.
    std::map<int32_t, ScriptedPlacement> rows;
};

// The stand-in's nesting thread and what it reports. Its reports stay put while it runs: their
// addresses are the result handles of word 6.
struct ScriptedRun {
    std::vector<ScriptedReport> reports;
    long end_ms = -1;
    // Between the end of the run (word 7) and the thread's own end (word 8), as a real
    // thread's joining of its workers takes; negative: word 8 never comes.
    long thread_end_ms = 0;
    bool ignore_stop = false;
    std::string say;
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    // Guarded by lock and never set back: after a stop every later wait() returns true at once. A
    // new start gets a new ScriptedRun.
    bool stopped = false;

    // Waits ms milliseconds (for ever when negative) or until stopped; true when stopped.
    bool wait(long ms)
    {
        // Both forms test the flag before sleeping, so a stop that came earlier, for instance from
        // inside the last word, is not missed. A wait of 0 ms just reports whether the run is
        // stopped.
        std::unique_lock<std::mutex> hold(lock);
        if (ms < 0)
            wake.wait(hold, [this] { return stopped; });
        else
            wake.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stopped; });
        return stopped;
    }

    void stop()
    {
        {
            // The flag changes under the lock that wait() holds while testing it. Otherwise the
            // notification could fall between the test and the sleep, and an endless wait would
            // not wake.
            std::lock_guard<std::mutex> hold(lock);
            stopped = true;
        }
        wake.notify_all();
    }
};

// Stays set after a run has ended by itself, so its result handles go on answering until the next
// successful start or deinit_engine.
ScriptedRun *g_run = nullptr; // the pointer is guarded by g_lock

// Asks the loader which file holds this copy's export and keeps the part after the last slash:
// "/tmp/a/LumTivora.so" gives "LumTivora.so". Empty when the loader cannot tell, and then no "@"
// line with a file name matches.
std::string own_file_name()
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void *>(&qrv_get_interface), &info) == 0 ||
        info.dli_fname == nullptr)
        return std::string();
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::map<std::string, std::string> read_script()
{
    std::map<std::string, std::string> answers;
    const char *path = getenv("QRV_STANDIN_SCRIPT");
    if (path == nullptr)
        return answers;
    std::ifstream in(path);
    const std::string self = own_file_name();
    std::string line;
    while (std::getline(in, line)) {
        // Takes off the carriage return of a script with Windows line ends; it would otherwise
        // become part of the value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // For "@LumTivora.so end_import 3" the name between "@" and the first blank must equal
        // this copy's file name in full. The rest, "end_import 3", is then handled like any other
        // line.
        if (line[0] == '@') {
            size_t blank = line.find(' ');
            if (blank == std::string::npos || line.compare(1, blank - 1, self) != 0)
                continue;
            line = line.substr(blank + 1);
        }
        // Splits at the first blank only, so "get_error_text.text Width missing" keeps "Width
        // missing" as its value. A line without a blank carries no answer and is skipped.
        size_t blank = line.find(' ');
        if (blank == std::string::npos)
            continue;
        // Assigning, where insert() would keep the older value, is what lets a later line win.
        answers[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return answers;
}

// The caller holds g_lock, so lines from the nesting thread and from the test's thread do not mix.
// The file is opened and closed for each line, so a test can read it between calls and may switch
// to another log by changing the variable.
void write_log(const std::string &line)
{
    const char *path = getenv("QRV_STANDIN_LOG");
    if (path == nullptr)
        return;
    FILE *f = fopen(path, "a");
    if (f == nullptr)
        return;
    fputs(line.c_str(), f);
    fputc('\n', f);
    fclose(f);
}

// For whole numbers; the two overloads below take float and double, because a non-template
// function wins over the template when both fit equally well.
template <typename T> std::string number(T v)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), v);
    return std::string(buffer, result.ptr);
}

// Reals in plain decimals (600000, not 6e+05), shortest exact digits; scientific only where
// the plain form would be unwieldy.
template <typename T> std::string real_number(T v)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::fixed);
    // In plain decimals a value such as 1e300 needs more than the 64 characters and the conversion
    // reports an error. The second call then writes the short scientific form.
    if (result.ec != std::errc())
        result = std::to_chars(buffer, buffer + sizeof(buffer), v);
    return std::string(buffer, result.ptr);
}
// Float has its own overload so that its shortest digits are those of a float: 0.1f gives 0.1,
// while the same value widened to double would show the digits of its rounding.
std::string number(float v) { return real_number(v); }
std::string number(double v) { return real_number(v); }

// One recorded call: collects the arguments, looks up the scripted answers, writes the line.
class Call
{
public:
    // Every operation lives in one Call: the script is read as it begins and the log line is
    // written as it ends. A script changed by a test therefore acts from the next operation on,
    // and the line can include the out values set in between.
    explicit Call(const char *name) : m_name(name), m_answers(read_script())
    {
        // The key without a suffix is the return code: "end_import 3" makes end_import return 3.
        // With no such line the operation succeeds.
        m_code = static_cast<int32_t>(integer(m_name, 0));
    }
    // Writes, for example, "get_result_stencil(result, 0) -> 1, 1", or "get_result_stencil(result,
    // 1) = 4" for a refused row. It takes g_lock, so a function must have released that lock
    // before its Call goes out of scope.
    ~Call()
    {
        std::string line = m_name + "(" + m_args + ")";
        if (!m_outs.empty())
            line += " -> " + m_outs;
        if (m_code != 0)
            line += " = " + number(m_code);
        std::lock_guard<std::mutex> guard(g_lock);
        write_log(line);
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    bool ok() const { return m_code == 0; }
    int32_t code() const { return m_code; }
    // For a refusal found only after the script was read. It changes the stored code, so the log
    // line shows the same code that the caller receives.
    int32_t refuse(int32_t code)
    {
        m_code = code;
        return code;
    }

    Call &arg(const std::string &text)
    {
        if (m_any)
            m_args += ", ";
        m_args += text;
        // Kept apart from the text, since it decides whether the next argument needs a comma
        // before it.
        m_any = true;
        return *this;
    }
    Call &arg(int32_t v) { return arg(number(v)); }
    Call &arg(uint32_t v) { return arg(number(v)); }
    Call &arg(float v) { return arg(number(v)); }
    Call &arg(double v) { return arg(number(v)); }
    // A null array is logged without reading from it, whatever n says. With n of 0 or less a
    // present array becomes "[]".
    template <typename T> Call &array(const T *values, int32_t n)
    {
        if (values == nullptr)
            return arg(std::string("null"));
        std::string text = "[";
        for (int32_t i = 0; i < n; i++)
            text += (i ? ", " : "") + number(values[i]);
        return arg(text + "]");
    }
    // Here n counts points, so 2 * n values are read: 0, 0, 60, 0 with n = 2 gives "[0 0, 60 0]".
    template <typename T> Call &points(const T *values, int32_t n)
    {
        if (values == nullptr)
            return arg(std::string("null"));
        std::string text = "[";
        for (int32_t i = 0; i < n; i++)
            text += (i ? ", " : "") + number(values[2 * i]) + " " + number(values[2 * i + 1]);
        return arg(text + "]");
    }
    // Only whether the word is set is logged: function addresses differ from one program run to
    // the next and could not be compared with an expected line.
    Call &word(qrv_callback_word_t w) { return arg(std::string(w ? "fn" : "0")); }
    Call &handle(const void *result) { return arg(std::string(result ? "result" : "null")); }

    // Scripted value of an out parameter, for one row when the script names it.
    double value(const char *out, double fallback, int32_t row = -1) const
    {
        std::string key = m_name + "." + out;
        // The narrower key is tried first. For row 3 of get_result_placement,
        // "get_result_placement.x.3" beats "get_result_placement.x", which beats the fallback.
        // Negative rows, the default, skip the first step. Callers cast the result to int32_t; a
        // double holds each such value exactly.
        if (row >= 0) {
            auto it = m_answers.find(key + "." + number(row));
            if (it != m_answers.end())
                return strtod(it->second.c_str(), nullptr);
        }
        return real(key, fallback);
    }
    std::string text(const char *out) const
    {
        auto it = m_answers.find(m_name + "." + out);
        return it == m_answers.end() ? std::string() : it->second;
    }
    template <typename T> void out(T *target, T v)
    {
        // A null target is neither written nor logged, so the list after "->" shows just the
        // values that the caller really received.
        if (target == nullptr)
            return;
        *target = v;
        if (!m_outs.empty())
            m_outs += ", ";
        m_outs += number(v);
    }

private:
    long integer(const std::string &key, long fallback) const
    {
        // A missing key gives the fallback, but a value that does not begin with a number reads as
        // 0, which for a return code means success.
        auto it = m_answers.find(key);
        return it == m_answers.end() ? fallback : strtol(it->second.c_str(), nullptr, 10);
    }
    double real(const std::string &key, double fallback) const
    {
        auto it = m_answers.find(key);
        return it == m_answers.end() ? fallback : strtod(it->second.c_str(), nullptr);
    }

    std::string m_name;
    std::map<std::string, std::string> m_answers;
    std::string m_args;
    std::string m_outs;
    bool m_any = false;
    int32_t m_code = 0;
};

// The shape shared by the operations without arguments. The code is copied for the return before
// the Call ends and writes its line.
int32_t plain(const char *name)
{
    Call c(name);
    return c.code();
}

int32_t with_int(const char *name, int32_t a)
{
    Call c(name);
    c.arg(a);
    return c.code();
}

int32_t with_ints(const char *name, std::initializer_list<int32_t> values)
{
    Call c(name);
    for (int32_t v : values)
        c.arg(v);
    return c.code();
}

// Hands out the old value, so the first id is 0. The lock is released on return, before the
// caller's Call needs it.
int32_t next_id(int32_t &counter)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return counter++;
}

int32_t shape_out(Call &c, int32_t *shape_id)
{
    // A refused call takes no id, so the accepted ones stay numbered without gaps. An accepted
    // call with a null target does use one up, because the id is drawn before out() looks at the
    // target.
    if (c.ok())
        c.out(shape_id, next_id(g_next_shape));
    return c.code();
}

int32_t group_out(Call &c, int32_t *group_id)
{
    // All kinds of groups draw from this one counter: a rotation group followed by a flip group
    // and a section group gets the ids 0, 1 and 2.
    if (c.ok())
        c.out(group_id, next_id(g_next_group));
    return c.code();
}

// Calls a registered callback word; 0 when the word is not set.
int32_t call_word(int32_t word, void *result)
{
    // Answers a number outside the table like an unset word, before it can index the array.
    if (word < 0 || word >= QRV_CALLBACK_WORD_COUNT)
        return 0;
    // A copy made under the lock and used after its release. The callback is free to call
    // operations that lock again, such as stop_nesting or set_callbacks. A word copied here is
    // still called if the table is emptied in the meantime.
    qrv_callback_word_t words[QRV_CALLBACK_WORD_COUNT];
    {
        std::lock_guard<std::mutex> guard(g_lock);
        memcpy(words, &g_callbacks, sizeof(words));
    }
    const qrv_callback_word_t value = words[word];
    if (value == 0)
        return 0;
    // Words 2 and 6 take the result handle, the others take nothing. The cast must match the
    // function the caller registered, as calling it through another type is undefined.
    if (word == 2 || word == 6)
        reinterpret_cast<qrv_result_callback_fn>(value)(result);
    else
        reinterpret_cast<qrv_notify_callback_fn>(value)();
    // Reached after the callback has returned, so whoever gets 1 can check its effects at once.
    return 1;
}

// The scripted report a result handle stands for, or null for any other handle.
const ScriptedReport *scripted_report(const void *result)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_run == nullptr || result == nullptr)
        return nullptr;
    // Compares addresses and never looks into the handle, so a test may pass any pointer, even
    // that of an int, and get null here. A pointer that is found stays good until end_scripted_run
    // deletes the run.
    for (const ScriptedReport &report : g_run->reports)
        if (&report == result)
            return &report;
    return nullptr;
}

// Null for a foreign handle as well as for a row the report does not list; in both cases the
// callers turn to the script.
const ScriptedPlacement *scripted_row(const void *result, int32_t row)
{
    const ScriptedReport *report = scripted_report(result);
    if (report == nullptr)
        return nullptr;
    auto it = report->rows.find(row);
    return it == report->rows.end() ? nullptr : &it->second;
}

// Splits at the colons: "0:0:1:1:10000:0" is row 0, instance 0, placed, fixed, x 10000, y 0, with
// angle, tilt and flips left at 0. The short "1:0" is row 1, instance 0, placed and fixed by
// default.
ScriptedPlacement parse_placement(const std::string &text, int32_t *row)
{
    ScriptedPlacement p;
    std::vector<std::string> fields;
    std::stringstream in(text);
    std::string field;
    while (std::getline(in, field, ':'))
        fields.push_back(field);
    // The fallback stands for fields missing at the end. One left empty in the middle reads as 0:
    // "0:0::1" is not placed, although a missing third field would mean placed.
    const auto integer = [&fields](size_t i, int32_t fallback) {
        return i < fields.size() ? static_cast<int32_t>(strtol(fields[i].c_str(), nullptr, 10))
                                 : fallback;
    };
    const auto real = [&fields](size_t i) {
        return i < fields.size() ? strtod(fields[i].c_str(), nullptr) : 0.0;
    };
    *row = integer(0, -1);
    p.instance = integer(1, 0);
    p.placed = integer(2, 1);
    p.fixed = integer(3, 1);
    p.x = integer(4, 0);
    p.y = integer(5, 0);
    p.angle = real(6);
    p.tilt = real(7);
    p.flip_a = integer(8, 0);
    p.flip_b = integer(9, 0);
    return p;
}

// The run the script describes, or null when it names none.
ScriptedRun *parse_run(const std::map<std::string, std::string> &answers)
{
    // The map is sorted, so the first key not below "run." either starts with it or no key does.
    // Any such line is enough: "run.say" alone gives a run without reports that waits for the
    // stop.
    auto first = answers.lower_bound("run.");
    if (first == answers.end() || first->first.compare(0, 4, "run.") != 0)
        return nullptr;
    ScriptedRun *run = new ScriptedRun;
    for (int k = 1;; k++) {
        auto it = answers.find("run.report." + number(k));
        // The numbering ends at the first gap: with run.report.1 and run.report.3 only the first
        // is reported.
        if (it == answers.end())
            break;
        ScriptedReport report;
        std::istringstream in(it->second);
        in >> report.delay_ms >> report.length >> report.efficiency;
        std::string placement;
        // What follows the three numbers is one placement per blank-separated word. If a row is
        // listed twice, the later one replaces the earlier.
        while (in >> placement) {
            int32_t row = -1;
            const ScriptedPlacement p = parse_placement(placement, &row);
            report.rows[row] = p;
        }
        // Growing the vector may move its elements, so all reports have to be in before the thread
        // starts handing out their addresses.
        run->reports.push_back(report);
    }
    auto end = answers.find("run.end");
    // Without this line end_ms stays -1, which wait() takes as waiting until stopped.
    if (end != answers.end())
        run->end_ms = strtol(end->second.c_str(), nullptr, 10);
    auto thread_end = answers.find("run.thread_end");
    if (thread_end != answers.end())
        run->thread_end_ms = strtol(thread_end->second.c_str(), nullptr, 10);
    auto ignore = answers.find("run.ignore_stop");
    // Any number other than 0 switches it on.
    run->ignore_stop = ignore != answers.end() && strtol(ignore->second.c_str(), nullptr, 10) != 0;
    auto say = answers.find("run.say");
    if (say != answers.end())
        run->say = say->second;
    return run;
}

// Logs first and calls afterwards, so whatever the callback asks of the engine stands below its
// word in the log. Tests rely on this, for example to see stop_nesting() after "word(6, report
// 2)". A report of 0 means none, which is why reports count from 1.
void announce_word(int32_t word, void *result = nullptr, size_t report = 0)
{
    std::string line = "word(" + number(word);
    if (report != 0)
        line += ", report " + number(static_cast<uint32_t>(report));
    {
        // Released before call_word, which takes the same lock itself.
        std::lock_guard<std::mutex> guard(g_lock);
        write_log(line + ")");
    }
    call_word(word, result);
}

void run_thread(ScriptedRun *run)
{
    announce_word(0);
    if (!run->say.empty())
        fprintf(stderr, "%s\n", run->say.c_str());
    for (size_t k = 0; k < run->reports.size(); k++) {
        // True means stopped, and the report is left out. A stop from inside the word of report 2
        // makes the wait before report 3 return at once, so "word(6, report 3)" does not appear.
        if (run->wait(run->reports[k].delay_ms))
            break;
        announce_word(6, &run->reports[k], k + 1);
    }
    // After a stop this returns immediately, so word 7 follows directly. Otherwise it is the time
    // from the last report to the scripted end, or an endless wait without one.
    run->wait(run->end_ms);
    announce_word(7);
    // The thread still ends here; only its word 8 is withheld, as from an engine that does not
    // announce its end.
    if (run->thread_end_ms < 0)
        return;
    // A plain sleep that a stop does not shorten, so joining the thread can take this long.
    std::this_thread::sleep_for(std::chrono::milliseconds(run->thread_end_ms));
    announce_word(8);
}

// Stops and joins the current run and forgets it. From the run's own thread (a word that
// ends the engine) the thread is left to finish by itself.
void end_scripted_run()
{
    ScriptedRun *run;
    {
        // Held just to read the pointer. Keeping it during the join below would block for ever,
        // since the thread needs g_lock to log its last words.
        std::lock_guard<std::mutex> guard(g_lock);
        run = g_run;
    }
    if (run == nullptr)
        return;
    // Goes straight to the run and not through stop_scripted_run, so run.ignore_stop does not keep
    // an ending engine or a new start waiting.
    run->stop();
    // A thread cannot join itself; std::thread would throw. This happens when a callback word
    // calls deinit_engine or starts the next run.
    if (run->thread.get_id() == std::this_thread::get_id()) {
        run->thread.detach();
        return; // the run stays known (and allocated): its reports are still being read
    }
    if (run->thread.joinable())
        run->thread.join();
    {
        // Cleared only after the join, so the handles still answer while the thread delivers its
        // last words.
        std::lock_guard<std::mutex> guard(g_lock);
        g_run = nullptr;
    }
    // Frees the reports too: a handle kept from this run must not be used for a scripted answer
    // any more.
    delete run;
}

void start_scripted_run()
{
    // The old run ends completely, words 7 and 8 included, before the script is read for the new
    // one, so the words of two runs do not mix in the log.
    end_scripted_run();
    ScriptedRun *run = parse_run(read_script());
    if (run == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Published before the thread starts: its first word may already call stop_nesting, and
        // its first report is looked up through g_run.
        g_run = run;
    }
    run->thread = std::thread(run_thread, run);
}

void stop_scripted_run()
{
    // Only marks the run as stopped and does not join, so a callback word can call it. Holding
    // g_lock keeps the run from being deleted meanwhile. The order is g_lock first and then the
    // run's own lock; wait() holds the second without asking for the first.
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_run != nullptr && !g_run->ignore_stop)
        g_run->stop();
}

int32_t get_interface_version(int32_t *version)
{
    Call c("get_interface_version");
    // Unlike the getters further down, this sets the version even when the script gives a return
    // code. "get_interface_version.version 73" lets a test play an engine of another interface.
    c.out(version, static_cast<int32_t>(c.value("version", QRV_INTERFACE_VERSION)));
    return c.code();
}

int32_t init_engine(void) { return plain("init_engine"); }

int32_t deinit_engine(void)
{
    // Before the callbacks are emptied, so that words 7 and 8 of a run still going reach the
    // caller. After this a joined run calls nothing more.
    end_scripted_run();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_callbacks = nesting_callbacks_t{};
    }
    return plain("deinit_engine");
}

int32_t begin_import(void)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Happens before the script is asked, so a refused begin_import resets the numbering as
        // well.
        g_next_shape = g_next_fabric = g_next_group = g_stencils_begun = 0;
    }
    return plain("begin_import");
}

int32_t end_import(void) { return plain("end_import"); }
int32_t reserve_geometric_shapes(int32_t n) { return with_int("reserve_geometric_shapes", n); }

// The three number types of the interface share this body but log under their own operation names,
// so a test sees which one the caller chose. The elements are printed in their own type.
template <typename T>
int32_t shape_arrays(const char *name, const T *xs, const T *ys, int32_t n, int32_t kind,
                     int32_t *shape_id)
{
    Call c(name);
    c.array(xs, n).array(ys, n).arg(n).arg(kind);
    return shape_out(c, shape_id);
}

// The counterpart for coordinates that lie as x, y pairs in one array; n is the number of points,
// half the number of values.
template <typename T>
int32_t shape_points(const char *name, const T *points, int32_t n, int32_t kind,
                     int32_t *shape_id)
{
    Call c(name);
    c.points(points, n).arg(n).arg(kind);
    return shape_out(c, shape_id);
}

int32_t add_geometric_shape_int_arrays(const int32_t *xs, const int32_t *ys, int32_t n,
                                       int32_t kind, int32_t *shape_id)
{
    return shape_arrays("add_geometric_shape_int_arrays", xs, ys, n, kind, shape_id);
}

int32_t add_geometric_shape_float_arrays(const float *xs, const float *ys, int32_t n,
                                         int32_t kind, int32_t *shape_id)
{
    return shape_arrays("add_geometric_shape_float_arrays", xs, ys, n, kind, shape_id);
}

int32_t add_geometric_shape_double_arrays(const double *xs, const double *ys, int32_t n,
                                          int32_t kind, int32_t *shape_id)
{
    return shape_arrays("add_geometric_shape_double_arrays", xs, ys, n, kind, shape_id);
}

int32_t add_geometric_shape_int_points(const int32_t *points, int32_t n, int32_t kind,
                                       int32_t *shape_id)
{
    return shape_points("add_geometric_shape_int_points", points, n, kind, shape_id);
}

int32_t add_geometric_shape_float_points(const float *points, int32_t n, int32_t kind,
                                         int32_t *shape_id)
{
    return shape_points("add_geometric_shape_float_points", points, n, kind, shape_id);
}

int32_t add_geometric_shape_double_points(const double *points, int32_t n, int32_t kind,
                                          int32_t *shape_id)
{
    return shape_points("add_geometric_shape_double_points", points, n, kind, shape_id);
}

int32_t reserve_stencils(int32_t n) { return with_int("reserve_stencils", n); }

int32_t begin_stencil_import(int32_t instance_count)
{
    Call c("begin_stencil_import");
    c.arg(instance_count);
    // Uses the id counter as a plain count, whose returned value is not needed. Refused stencils
    // are not counted, and get_result_stencil_count gives the sum as its default.
    if (c.ok())
        next_id(g_stencils_begun);
    return c.code();
}

int32_t begin_instance_import(int32_t count, float tilt_cw, float tilt_ccw)
{
    Call c("begin_instance_import");
    c.arg(count).arg(tilt_cw).arg(tilt_ccw);
    return c.code();
}

int32_t set_instance_groups(const int32_t *group_ids, int32_t n)
{
    Call c("set_instance_groups");
    c.array(group_ids, n).arg(n);
    return c.code();
}

int32_t begin_instance_shape_import(int32_t construction_count, const int32_t *first_flags,
                                    const int32_t *second_flags, double angle,
                                    int32_t first_flip, int32_t second_flip)
{
    Call c("begin_instance_shape_import");
    // Exactly three values are read from each flag array, as the interface passes no length for
    // them; null is logged as null.
    c.arg(construction_count).array(first_flags, 3).array(second_flags, 3).arg(angle);
    c.arg(first_flip).arg(second_flip);
    return c.code();
}

int32_t set_instance_shape_offset(int32_t x, int32_t y)
{
    return with_ints("set_instance_shape_offset", {x, y});
}

int32_t set_instance_shape_extra_offsets(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    return with_ints("set_instance_shape_extra_offsets", {x1, y1, x2, y2});
}

int32_t add_instance_shape_geometric_construction(int32_t shape_id, int32_t dx, int32_t dy,
                                                  double angle, int32_t first_flip,
                                                  int32_t second_flip, int32_t grow_x,
                                                  int32_t grow_y, int32_t offset_distance,
                                                  double scale_x, double scale_y,
                                                  double stretch_x, double stretch_y,
                                                  int32_t leather_quality)
{
    Call c("add_instance_shape_geometric_construction");
    c.arg(shape_id).arg(dx).arg(dy).arg(angle).arg(first_flip).arg(second_flip).arg(grow_x);
    c.arg(grow_y).arg(offset_distance).arg(scale_x).arg(scale_y).arg(stretch_x).arg(stretch_y);
    c.arg(leather_quality);
    return c.code();
}

int32_t set_main_fabric(int32_t width) { return with_int("set_main_fabric", width); }
int32_t set_main_fabric_length(int32_t length) { return with_int("set_main_fabric_length", length); }

int32_t set_main_fabric_limits(uint32_t first_limit, uint32_t second_limit)
{
    Call c("set_main_fabric_limits");
    c.arg(first_limit).arg(second_limit);
    return c.code();
}

int32_t reserve_fabrics(int32_t n) { return with_int("reserve_fabrics", n); }

int32_t begin_fabric_import(int32_t type, int32_t construction_count, int32_t *fabric_id)
{
    Call c("begin_fabric_import");
    c.arg(type).arg(construction_count);
    if (c.ok())
        c.out(fabric_id, next_id(g_next_fabric));
    return c.code();
}

int32_t add_fabric_geometric_construction(int32_t shape_id, int32_t dx, int32_t dy,
                                          double angle, int32_t first_flip, int32_t second_flip,
                                          int32_t grow_x, int32_t grow_y,
                                          int32_t offset_distance, double scale_x,
                                          double scale_y, double stretch_x, double stretch_y,
                                          int32_t x_repeat, int32_t y_repeat)
{
    Call c("add_fabric_geometric_construction");
    c.arg(shape_id).arg(dx).arg(dy).arg(angle).arg(first_flip).arg(second_flip).arg(grow_x);
    c.arg(grow_y).arg(offset_distance).arg(scale_x).arg(scale_y).arg(stretch_x).arg(stretch_y);
    c.arg(x_repeat).arg(y_repeat);
    return c.code();
}

int32_t add_fabric_geometric_construction_simple(int32_t shape_id, int32_t dx, int32_t dy,
                                                 int32_t x_repeat, int32_t y_repeat)
{
    return with_ints("add_fabric_geometric_construction_simple",
                     {shape_id, dx, dy, x_repeat, y_repeat});
}

int32_t reserve_groups(int32_t n) { return with_int("reserve_groups", n); }

int32_t add_rotation_group(int32_t mode, int32_t code, int32_t *group_id)
{
    Call c("add_rotation_group");
    c.arg(mode).arg(code);
    // Shares its numbering with the other group operations, so the id depends on the order of all
    // groups of the import.
    return group_out(c, group_id);
}

int32_t add_rotation_step_group(int32_t mode, double step, double range, int32_t *group_id)
{
    Call c("add_rotation_step_group");
    c.arg(mode).arg(step).arg(range);
    return group_out(c, group_id);
}

int32_t add_first_flip_group(int32_t mode, int32_t value, int32_t *group_id)
{
    Call c("add_first_flip_group");
    c.arg(mode).arg(value);
    return group_out(c, group_id);
}

int32_t add_second_flip_group(int32_t mode, int32_t value, int32_t *group_id)
{
    Call c("add_second_flip_group");
    c.arg(mode).arg(value);
    return group_out(c, group_id);
}

int32_t add_matching_group(int32_t mode, int32_t fabric_index, int32_t *group_id)
{
    Call c("add_matching_group");
    c.arg(mode).arg(fabric_index);
    return group_out(c, group_id);
}

int32_t add_section_group(int32_t mode, const int32_t *section_ids, int32_t n, int32_t *group_id)
{
    Call c("add_section_group");
    c.arg(mode).array(section_ids, n).arg(n);
    return group_out(c, group_id);
}

int32_t begin_cluster_import(int32_t member_count)
{
    return with_int("begin_cluster_import", member_count);
}

int32_t add_cluster_member(int32_t stencil_index, int32_t instance_index,
                           int32_t instance_shape_index, int32_t x, int32_t y,
                           double first_angle, double second_angle, int32_t flip_a,
                           int32_t flip_b)
{
    Call c("add_cluster_member");
    c.arg(stencil_index).arg(instance_index).arg(instance_shape_index).arg(x).arg(y);
    c.arg(first_angle).arg(second_angle).arg(flip_a).arg(flip_b);
    return c.code();
}

int32_t set_overlap(int32_t value) { return with_int("set_overlap", value); }
int32_t set_buffer(int32_t value, int32_t mode) { return with_ints("set_buffer", {value, mode}); }
int32_t set_buffer_0(int32_t value, int32_t mode)
{
    return with_ints("set_buffer_0", {value, mode});
}
int32_t set_buffer_1(int32_t value) { return with_int("set_buffer_1", value); }
int32_t set_buffer_2(int32_t value) { return with_int("set_buffer_2", value); }
int32_t set_import_options(int32_t a, int32_t b, int32_t c)
{
    return with_ints("set_import_options", {a, b, c});
}
int32_t set_tilt_attribute(int32_t attribute) { return with_int("set_tilt_attribute", attribute); }
int32_t set_free_rotation_angle(int32_t level) { return with_int("set_free_rotation_angle", level); }

int32_t set_angle_option(int32_t mode, double first_angle, double second_angle)
{
    Call c("set_angle_option");
    c.arg(mode).arg(first_angle).arg(second_angle);
    return c.code();
}

int32_t check_import_state(void) { return plain("check_import_state"); }

int32_t set_result_stencil_instance(int32_t row, int32_t instance)
{
    return with_ints("set_result_stencil_instance", {row, instance});
}

int32_t set_result_stencil_section(int32_t row, int32_t value)
{
    return with_ints("set_result_stencil_section", {row, value});
}

int32_t set_result_placement(int32_t row, int32_t column, int32_t placed, int32_t fixed,
                             int32_t x, int32_t y, double angle, double extra_angle,
                             int32_t flip_a, int32_t flip_b, int32_t pinned, int32_t unmarked)
{
    Call c("set_result_placement");
    c.arg(row).arg(column).arg(placed).arg(fixed).arg(x).arg(y).arg(angle).arg(extra_angle);
    c.arg(flip_a).arg(flip_b).arg(pinned).arg(unmarked);
    return c.code();
}

int32_t set_result_placement_fixed(int32_t row, int32_t column, int32_t fixed)
{
    return with_ints("set_result_placement_fixed", {row, column, fixed});
}

int32_t set_result_stencil_none(int32_t row) { return with_int("set_result_stencil_none", row); }
int32_t set_result_stencil_free(int32_t row) { return with_int("set_result_stencil_free", row); }

int32_t set_result_placement_unplaced(int32_t row, int32_t column)
{
    return with_ints("set_result_placement_unplaced", {row, column});
}

int32_t set_result_placement_unpositioned(int32_t row, int32_t column)
{
    return with_ints("set_result_placement_unpositioned", {row, column});
}

int32_t get_main_fabric_width(int32_t *width)
{
    Call c("get_main_fabric_width");
    if (c.ok())
        c.out(width, static_cast<int32_t>(c.value("width", 0)));
    return c.code();
}

int32_t get_result_stencil_count(int32_t *count)
{
    Call c("get_result_stencil_count");
    // Read in a block of its own: the lock has to be free again before the Call ends and logs.
    int32_t begun;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        begun = g_stencils_begun;
    }
    if (c.ok())
        c.out(count, static_cast<int32_t>(c.value("count", begun)));
    return c.code();
}

int32_t get_result_stencil(const void *result, int32_t row, int32_t *instance, int32_t *count)
{
    Call c("get_result_stencil");
    c.handle(result).arg(row);
    // Looks for "get_result_stencil.code.<row>", then "get_result_stencil.code", then keeps the
    // code of the whole operation. With "get_result_stencil 4" and "get_result_stencil.code.0 0"
    // only row 0 succeeds.
    const int32_t row_code = static_cast<int32_t>(c.value("code", c.code(), row));
    if (row_code != c.code())
        c.refuse(row_code);
    if (c.ok()) {
        // A listed row supplies the instance, while the count comes from the script in either case
        // and is 1 by default.
        const ScriptedPlacement *p = scripted_row(result, row);
        c.out(instance, p ? p->instance : static_cast<int32_t>(c.value("instance", 0, row)));
        c.out(count, static_cast<int32_t>(c.value("count", 1, row)));
    }
    return c.code();
}

int32_t get_result_placement(const void *result, int32_t row, int32_t column, int32_t *placed,
                             int32_t *fixed, int32_t *x, int32_t *y, double *angle,
                             double *extra_angle, int32_t *flip_a, int32_t *flip_b,
                             int32_t *pinned, int32_t *unmarked)
{
    Call c("get_result_placement");
    c.handle(result).arg(row).arg(column);
    // A row listed in the report is answered completely from there, and script lines for this
    // operation's out values do not touch it. A refused call enters neither branch and leaves the
    // caller's variables as they were.
    if (const ScriptedPlacement *p = c.ok() ? scripted_row(result, row) : nullptr) {
        c.out(placed, p->placed);
        c.out(fixed, p->fixed);
        c.out(x, p->x);
        c.out(y, p->y);
        c.out(angle, p->angle);
        c.out(extra_angle, p->tilt);
        c.out(flip_a, p->flip_a);
        c.out(flip_b, p->flip_b);
        c.out(pinned, 0);
        c.out(unmarked, 0);
    } else if (c.ok()) {
        // Each value may differ by row. Placed and fixed default to 0 here, whereas a listed row
        // has them at 1, so a test that answers by script must set both.
        c.out(placed, static_cast<int32_t>(c.value("placed", 0, row)));
        c.out(fixed, static_cast<int32_t>(c.value("fixed", 0, row)));
        c.out(x, static_cast<int32_t>(c.value("x", 0, row)));
        c.out(y, static_cast<int32_t>(c.value("y", 0, row)));
        c.out(angle, c.value("angle", 0, row));
        c.out(extra_angle, c.value("extra_angle", 0, row));
        c.out(flip_a, static_cast<int32_t>(c.value("flip_a", 0, row)));
        c.out(flip_b, static_cast<int32_t>(c.value("flip_b", 0, row)));
        c.out(pinned, static_cast<int32_t>(c.value("pinned", 0, row)));
        c.out(unmarked, static_cast<int32_t>(c.value("unmarked", 0, row)));
    }
    return c.code();
}

int32_t get_result_summary(const void *result, int32_t *pieces_to_place, int32_t *pieces_placed,
                           int32_t *length, double *efficiency)
{
    Call c("get_result_summary");
    c.handle(result);
    if (c.ok()) {
        // Only length and efficiency belong to the report. The two piece counts come from the
        // script even for a scripted run and are 0 unless it names them.
        const ScriptedReport *report = scripted_report(result);
        c.out(pieces_to_place, static_cast<int32_t>(c.value("pieces_to_place", 0)));
        c.out(pieces_placed, static_cast<int32_t>(c.value("pieces_placed", 0)));
        c.out(length, report ? report->length : static_cast<int32_t>(c.value("length", 0)));
        c.out(efficiency, report ? report->efficiency : c.value("efficiency", 0));
    }
    return c.code();
}

int32_t get_result_placement_order(const void *result, const int32_t **order, int32_t *count)
{
    Call c("get_result_placement_order");
    c.handle(result);
    if (c.ok()) {
        // The order is the plain sequence 0 to n - 1: a count of 3 gives 0, 1, 2. A negative count
        // is taken as none, since it would become a huge size when cast.
        int32_t n = static_cast<int32_t>(c.value("count", 0));
        if (n < 0)
            n = 0;
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_order.resize(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; i++)
                g_order[static_cast<size_t>(i)] = i;
            if (order != nullptr)
                *order = g_order.data();
        }
        // Only the count is logged. The pointer is set under the lock above and has no form that a
        // test could compare.
        c.out(count, n);
    }
    return c.code();
}

int32_t check_layout_overlaps(int32_t a, int32_t b, int32_t distance, int32_t c, int32_t d,
                              int32_t e, int32_t f)
{
    return with_ints("check_layout_overlaps", {a, b, distance, c, d, e, f});
}

int32_t check_layout_overlaps_ex(int32_t reference_x, int32_t reference_y, int32_t g, int32_t d,
                                 int32_t distance, int32_t c, int32_t e, int32_t f)
{
    return with_ints("check_layout_overlaps_ex", {reference_x, reference_y, g, d, distance, c, e, f});
}

int32_t mark_layout_overlaps(int32_t value) { return with_int("mark_layout_overlaps", value); }
// The draft starts just record the call; a scripted run belongs to the two timed starts.
int32_t start_draft_nesting(int32_t run_mode) { return with_int("start_draft_nesting", run_mode); }

int32_t start_draft_nesting_length_limited(int32_t run_mode, int32_t length_limit,
                                           int32_t length_option)
{
    return with_ints("start_draft_nesting_length_limited", {run_mode, length_limit, length_option});
}

// The start is logged before its run's first word.
int32_t started(int32_t code)
{
    // A refused start leaves an earlier run as it is: it is ended only on the way to a new one.
    if (code == 0)
        start_scripted_run();
    return code;
}

int32_t start_nesting_timed(int32_t run_mode, double seconds)
{
    int32_t code;
    {
        // The inner block ends the Call, and so writes its line, before started() launches the
        // thread. With the Call still open, "word(0)" could come before the start in the log.
        Call c("start_nesting_timed");
        c.arg(run_mode).arg(seconds);
        code = c.code();
    }
    return started(code);
}

int32_t start_nesting_timed_length_limited(int32_t run_mode, double seconds,
                                           int32_t length_limit, int32_t length_option)
{
    int32_t code;
    {
        Call c("start_nesting_timed_length_limited");
        c.arg(run_mode).arg(seconds).arg(length_limit).arg(length_option);
        code = c.code();
    }
    return started(code);
}

int32_t stop_nesting(void)
{
    // Logged first, so the line stands above the word 7 it brings about. The run is woken even
    // when the script makes this operation return an error.
    const int32_t code = plain("stop_nesting");
    stop_scripted_run();
    return code;
}
int32_t compact_layout_pass0(void) { return plain("compact_layout_pass0"); }
int32_t compact_layout_pass1(void) { return plain("compact_layout_pass1"); }
int32_t compact_layout_pass2(void) { return plain("compact_layout_pass2"); }

int32_t compact_layout_pass0_limited(int32_t length, int32_t option)
{
    return with_ints("compact_layout_pass0_limited", {length, option});
}

int32_t compact_layout_pass1_limited(int32_t length, int32_t option)
{
    return with_ints("compact_layout_pass1_limited", {length, option});
}

int32_t compact_layout_pass2_limited(int32_t length, int32_t option)
{
    return with_ints("compact_layout_pass2_limited", {length, option});
}

int32_t compact_layout_timed(int32_t timed, double value, int32_t seconds)
{
    Call c("compact_layout_timed");
    c.arg(timed).arg(value).arg(seconds);
    return c.code();
}

int32_t compact_layout_timed_limited(int32_t timed, double value, int32_t seconds,
                                     int32_t length, int32_t option)
{
    Call c("compact_layout_timed_limited");
    c.arg(timed).arg(value).arg(seconds).arg(length).arg(option);
    return c.code();
}

int32_t compact_layout_timed_default(int32_t timed, int32_t seconds)
{
    return with_ints("compact_layout_timed_default", {timed, seconds});
}

int32_t compact_layout_timed_default_limited(int32_t timed, int32_t seconds, int32_t length,
                                             int32_t option)
{
    return with_ints("compact_layout_timed_default_limited", {timed, seconds, length, option});
}

int32_t optimise_piece_subset(const int32_t *template_rows, const int32_t *template_instances,
                              const int32_t *target_rows, const int32_t *target_instances,
                              int32_t n, int32_t keep_x, int32_t keep_y, int32_t mirror_x,
                              int32_t mirror_y)
{
    Call c("optimise_piece_subset");
    c.array(template_rows, n).array(template_instances, n).array(target_rows, n);
    c.array(target_instances, n).arg(n).arg(keep_x).arg(keep_y).arg(mirror_x).arg(mirror_y);
    return c.code();
}

// For getters with one value: out is both the name in the script and what the caller reads, so
// "get_thread_count.count 8" makes the thread count 8. A refusal leaves the target alone.
int32_t single_out(const char *name, const char *out, int32_t *target)
{
    Call c(name);
    if (c.ok())
        c.out(target, static_cast<int32_t>(c.value(out, 0)));
    return c.code();
}

int32_t get_piece_subset_status(int32_t *status)
{
    return single_out("get_piece_subset_status", "status", status);
}

int32_t clear_callbacks(void)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Emptied whatever code the script gives, while set_callbacks takes over new words only
        // when it succeeds.
        g_callbacks = nesting_callbacks_t{};
    }
    return plain("clear_callbacks");
}

int32_t set_callbacks(qrv_callback_word_t w0, qrv_callback_word_t w1, qrv_callback_word_t w2,
                      qrv_callback_word_t w3, qrv_callback_word_t w4, qrv_callback_word_t w5,
                      qrv_callback_word_t w6, qrv_callback_word_t w7, qrv_callback_word_t w8)
{
    Call c("set_callbacks");
    // Logged as nine entries, such as "set_callbacks(fn, 0, 0, 0, 0, 0, fn, fn, fn)", so a test
    // can see which words the caller fills.
    c.word(w0).word(w1).word(w2).word(w3).word(w4).word(w5).word(w6).word(w7).word(w8);
    if (c.ok()) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_callbacks = nesting_callbacks_t{w0, w1, w2, w3, w4, w5, w6, w7, w8};
    }
    return c.code();
}

int32_t get_thread_limit(int32_t *limit) { return single_out("get_thread_limit", "limit", limit); }

int32_t get_max_thread_count(int32_t *count)
{
    return single_out("get_max_thread_count", "count", count);
}

int32_t get_thread_count(int32_t *count) { return single_out("get_thread_count", "count", count); }
int32_t set_thread_count(int32_t count) { return with_int("set_thread_count", count); }
int32_t set_timing_log(int32_t on) { return with_int("set_timing_log", on); }
int32_t set_call_log(int32_t on) { return with_int("set_call_log", on); }
int32_t set_geometry_check_level(int32_t level) { return with_int("set_geometry_check_level", level); }
int32_t set_dump_dat_file(int32_t on) { return with_int("set_dump_dat_file", on); }

int32_t get_error_text(char *text, int32_t *size)
{
    Call c("get_error_text");
    c.arg(std::string(text ? "buffer" : "null"));
    // The size as it comes in, before the call may change it, is logged as an argument.
    if (size != nullptr)
        c.arg(*size);
    if (!c.ok())
        return c.code();
    const std::string error = c.text("text");
    const int32_t length = static_cast<int32_t>(error.size());
    // First half of the usual pair of calls: a null buffer asks for the length, given without the
    // closing zero. "Width missing" gives 13, so the caller needs 14 bytes.
    if (text == nullptr) {
        c.out(size, length);
        return c.code();
    }
    // A buffer without a usable size cannot even take the closing zero, so nothing is written to
    // it.
    if (size == nullptr || *size <= 0)
        return c.refuse(QRV_INVALID_ARGUMENT);
    // Leaves room for the closing zero: with a size of 14 all 13 characters of "Width missing"
    // fit, with a size of 5 the caller gets "Widt".
    const int32_t copied = length < *size - 1 ? length : *size - 1;
    error.copy(text, static_cast<size_t>(copied));
    // std::string::copy adds no closing zero, so it is set here.
    text[copied] = '\0';
    return c.code();
}

int32_t set_results_option(int32_t value) { return with_int("set_results_option", value); }

const qrv_interface_t g_table = {
    get_interface_version,
    init_engine,
    deinit_engine,
    begin_import,
    end_import,
    reserve_geometric_shapes,
    add_geometric_shape_int_arrays,
    add_geometric_shape_float_arrays,
    add_geometric_shape_double_arrays,
    add_geometric_shape_int_points,
    add_geometric_shape_float_points,
    add_geometric_shape_double_points,
    reserve_stencils,
    begin_stencil_import,
    begin_instance_import,
    set_instance_groups,
    begin_instance_shape_import,
    set_instance_shape_offset,
    set_instance_shape_extra_offsets,
    add_instance_shape_geometric_construction,
    set_main_fabric,
    set_main_fabric_length,
    set_main_fabric_limits,
    reserve_fabrics,
    begin_fabric_import,
    add_fabric_geometric_construction,
    add_fabric_geometric_construction_simple,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    reserve_groups,
    add_rotation_group,
    add_rotation_step_group,
    add_first_flip_group,
    add_second_flip_group,
    add_matching_group,
    add_section_group,
    begin_cluster_import,
    add_cluster_member,
    set_overlap,
    set_buffer,
    set_buffer_0,
    set_buffer_1,
    set_buffer_2,
    set_import_options,
    set_tilt_attribute,
    set_free_rotation_angle,
    set_angle_option,
    check_import_state,
    check_import_state,
    nullptr,
    set_result_stencil_instance,
    set_result_stencil_section,
    set_result_placement,
    set_result_placement_fixed,
    nullptr,
    set_result_stencil_none,
    set_result_stencil_free,
    set_result_placement_unplaced,
    set_result_placement_unpositioned,
    get_main_fabric_width,
    get_result_stencil_count,
    get_result_stencil,
    get_result_placement,
    nullptr,
    get_result_summary,
    get_result_placement_order,
    check_layout_overlaps,
    check_layout_overlaps_ex,
    mark_layout_overlaps,
    start_draft_nesting,
    start_draft_nesting_length_limited,
    start_nesting_timed,
    start_nesting_timed_length_limited,
    stop_nesting,
    compact_layout_pass0,
    compact_layout_pass1,
    compact_layout_pass2,
    compact_layout_pass0_limited,
    compact_layout_pass1_limited,
    compact_layout_pass2_limited,
    compact_layout_timed,
    compact_layout_timed_limited,
    compact_layout_timed_default,
    compact_layout_timed_default_limited,
    optimise_piece_subset,
    get_piece_subset_status,
    clear_callbacks,
    set_callbacks,
    get_thread_limit,
    get_max_thread_count,
    get_thread_count,
    set_thread_count,
    set_timing_log,
    set_call_log,
    nullptr,
    nullptr,
    set_geometry_check_level,
    set_dump_dat_file,
    get_error_text,
    set_results_option,
    nullptr,
};

} // namespace

extern "C" {

QRV_EXPORT const qrv_interface_t *qrv_get_interface(void)
{
    bool first;
    {
        // Asks and sets the flag in one step, so that of two threads calling at once just one
        // writes the line.
        std::lock_guard<std::mutex> guard(g_lock);
        first = !g_announced;
        g_announced = true;
    }
    if (first) {
        std::lock_guard<std::mutex> guard(g_lock);
        // The file name shows a test which of several installed copies was loaded.
        write_log("qrv_get_interface() @" + own_file_name());
    }
    return &g_table;
}

// Runs the callback on the caller's own thread and returns after it. It does not pass through
// announce_word, so no "word(...)" line appears in the log, only the engine calls that the
// callback makes.
QRV_EXPORT int32_t qrv_standin_call_word(int32_t word, void *result)
{
    return call_word(word, result);
}

} // extern "C"
