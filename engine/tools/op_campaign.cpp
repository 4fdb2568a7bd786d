// A seeded campaign against the operation table of the built engine: random sequences of
// imports (ordinary, extreme and degenerate outlines, holes, pattern fabrics, matching groups,
// clusters), settings, draft and timed runs, stops and deinit_engine while a run goes on, result
// reads, compactions, marking and subsets, each sequence from its own seed.
//
// A fault is a return code outside the documented ones, a run whose last word (8) does not come
// within a bound after its limit (or its first layout, which a timed run does not cut short),
// its stop or a deinit_engine, a word after the last one, deinit_engine that does not return in
// time, an end_import over its bound, a call that does not return within the hang bound, or a
// resident size over the memory bound; each is printed with the sequence's seed and its last
// operations (with their number arguments, and each outline's point count and box), and the
// program ends with status 1. The sanitizers' reports end the program on their own; the death
// callback then prints the sequence's seed and its last operations. A hang, the memory bound,
// SIGINT and SIGTERM end the campaign at once.
//
// With --threads, a second thread asks for stops at random moments while a run goes on (never
// while deinit_engine runs), the caller polls the live summary, and the result words read the
// live result and sometimes stop the run themselves: the table's own rules for other threads
// (the caller makes every other call from its one thread).
//
// Usage: op_campaign [--seed s] [--seconds t] [--sequences n] [--threads] [--replay seed]...
//                    [--no-extreme] [--no-tangled] [--no-offset] [--hang s] [--memory gb]
//                    [--verbose]
// --no-extreme leaves out the outlines at the ends of the coordinate range; --no-tangled the
// outlines of thousands of points that are slow to clean and the offset outline options, as the
// campaign ran before it had them (the seeds it found then replay as they did); --no-offset the
// offset outline options alone (their imports of range-end outlines take minutes and gigabytes,
// which hides every other fault), the other draws as they are. --replay may be
// given several times: the sequences run one after another. --hang sets the hang bound (300 s),
// --memory the memory bound (8 GB). --verbose prints every call and the time of each that takes
// half a second or more.
// Prints, however it ends: sequences, operations, runs, stops, deinits during runs and faults.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "qrv_interface.h"

// The sanitizers' runtime, where the program is built with one.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

using clock_type = std::chrono::steady_clock;
const std::chrono::seconds import_bound(10);

const qrv_interface_t *g_qrv = nullptr;

struct Counts {
    std::atomic<long> sequences{0}, operations{0}, runs{0}, stops{0}, deinits{0}, faults{0};
} g_counts;

// The current sequence's seed and its last operations, for the death callback.
std::mutex g_trace_lock;
uint64_t g_sequence_seed = 0;
// Never freed: the death callback may read it after the program's static objects are gone (the
// leak check runs at exit).
std::vector<std::string> &g_trace = *new std::vector<std::string>;
bool g_verbose = false;
bool g_extreme = true;
bool g_tangled = true;
bool g_offset = true;

void trace(const std::string &text)
{
    std::lock_guard<std::mutex> hold(g_trace_lock);
    if (g_trace.size() >= 40)
        g_trace.erase(g_trace.begin());
    g_trace.push_back(text);
    if (g_verbose)
        fprintf(stderr, "  %s\n", text.c_str());
}

void print_trace()
{
    fprintf(stderr, "op_campaign: sequence seed %llu, last operations:\n",
            (unsigned long long)g_sequence_seed);
    for (const std::string &t : g_trace)
        fprintf(stderr, "  %s\n", t.c_str());
}

void print_counts()
{
    printf("sequences %ld operations %ld runs %ld stops %ld deinits-during-runs %ld faults %ld\n",
           g_counts.sequences.load(), g_counts.operations.load(), g_counts.runs.load(),
           g_counts.stops.load(), g_counts.deinits.load(), g_counts.faults.load());
    fflush(stdout);
}

void on_death()
{
    // The sanitizer is already stopping the process: no lock, the trace may be mid-change.
    print_trace();
    print_counts();
}

void fault(const std::string &what)
{
    g_counts.faults++;
    std::lock_guard<std::mutex> hold(g_trace_lock);
    fprintf(stderr, "op_campaign: FAULT: %s\n", what.c_str());
    print_trace();
}

// Every operation returns one of the four documented codes.
int32_t checked(const char *name, int32_t code)
{
    g_counts.operations++;
    if (code < QRV_OK || code > QRV_INVALID_ARGUMENT)
        fault(std::string(name) + " returned " + std::to_string(code));
    return code;
}
// An operation's name and its number arguments, as the trace shows them.
template <typename T> void describe(std::string &text, const T &v)
{
    if constexpr (std::is_integral_v<T>) {
        text += " " + std::to_string(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        char number[32];
        snprintf(number, sizeof number, " %g", (double)v);
        text += number;
    }
}
// The caller's call that is under way (its start on the steady clock, 0 for none), for the
// watchdog.
std::atomic<const char *> g_call_name{""};
std::atomic<clock_type::rep> g_call_began{0};

// Traces and makes one call; its arguments are worked out once, before the trace.
template <typename Function, typename... Args>
int32_t call(const char *name, Function function, Args... args)
{
    std::string text = name;
    (describe(text, args), ...);
    trace(text);
    const auto began = std::chrono::steady_clock::now();
    g_call_name = name;
    g_call_began = began.time_since_epoch().count();
    const int32_t code = checked(name, function(args...));
    g_call_began = 0;
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (g_verbose && took >= 0.5)
        fprintf(stderr, "  (%s took %.1f s)\n", name, took);
    return code;
}
#define OP(name, ...) call(#name, g_qrv->name, ##__VA_ARGS__)

// What the callback words of the current run did.
struct RunWords {
    std::mutex lock;
    std::condition_variable changed;
    bool running = false, ended = false;
    // When the first placement phase ended (word 3): a timed run cannot end before it.
    bool first_phase_ended = false;
    std::chrono::steady_clock::time_point first_phase_end;
    int after_end = 0; // words seen after word 8
    std::atomic<int> stop_in_word{0}; // a result word stops the run when this reaches 1
} g_words;

void note_word(int word)
{
    std::lock_guard<std::mutex> hold(g_words.lock);
    if (g_words.ended)
        g_words.after_end++;
    if (word == 3 && !g_words.first_phase_ended) {
        g_words.first_phase_ended = true;
        g_words.first_phase_end = std::chrono::steady_clock::now();
    }
    if (word == 8) {
        g_words.ended = true;
        g_words.changed.notify_all();
    }
}

template <int N> void notify_word()
{
    note_word(N);
}

// A result word reads the live best result whole, as a host copies it out.
template <int N> void result_word(void *best)
{
    int32_t rows = 0;
    checked("get_result_stencil_count", g_qrv->get_result_stencil_count(&rows));
    for (int32_t row = 0; row < rows; row++) {
        int32_t instance = 0, count = 0;
        if (checked("get_result_stencil", g_qrv->get_result_stencil(best, row, &instance,
                                                                    &count)) != QRV_OK)
            continue;
        for (int32_t c = 0; c < count; c++) {
            int32_t placed, fixed, x, y, fa, fb, pinned, unmarked;
            double angle, extra;
            checked("get_result_placement",
                    g_qrv->get_result_placement(best, row, c, &placed, &fixed, &x, &y, &angle,
                                                &extra, &fa, &fb, &pinned, &unmarked));
        }
    }
    int32_t to_place, placed, length;
    double efficiency;
    checked("get_result_summary",
            g_qrv->get_result_summary(best, &to_place, &placed, &length, &efficiency));
    const int32_t *order = nullptr;
    int32_t count = 0;
    if (checked("get_result_placement_order",
                g_qrv->get_result_placement_order(best, &order, &count)) == QRV_OK)
        for (int32_t i = 0; i < count; i++)
            (void)order[i];
    if (g_words.stop_in_word.fetch_sub(1) == 1) {
        g_counts.stops++;
        checked("stop_nesting", g_qrv->stop_nesting());
    }
    note_word(N);
}

int32_t set_recording_callbacks()
{
    return OP(set_callbacks, (qrv_callback_word_t)notify_word<0>,
              (qrv_callback_word_t)notify_word<1>, (qrv_callback_word_t)result_word<2>,
              (qrv_callback_word_t)notify_word<3>, (qrv_callback_word_t)notify_word<4>,
              (qrv_callback_word_t)notify_word<5>, (qrv_callback_word_t)result_word<6>,
              (qrv_callback_word_t)notify_word<7>, (qrv_callback_word_t)notify_word<8>);
}

// ---------------------------------------------------------------------------------------------
// Outlines.

using Ring = std::vector<double>; // x0, y0, x1, y1, ...

struct Piece {
    Ring outline;
    std::vector<Ring> holes;
    int rotation = 0;
    bool first_flip = false, second_flip = false;
    int match = -1; // index of a pattern fabric this piece is matched to
};

class Generator
{
  public:
    explicit Generator(uint64_t seed) : rng(seed) {}
    std::mt19937_64 rng;

    int64_t range(int64_t low, int64_t high)
    {
        return std::uniform_int_distribution<int64_t>(low, high)(rng);
    }
    double real(double low, double high)
    {
        return std::uniform_real_distribution<double>(low, high)(rng);
    }
    bool chance(double p)
    {
        return real(0, 1) < p;
    }

    static Ring rectangle(double x0, double y0, double x1, double y1)
    {
        return {x0, y0, x1, y0, x1, y1, x0, y1};
    }

    // A star-shaped polygon of n points around (cx, cy), either way round.
    Ring star(double cx, double cy, double radius, int n)
    {
        Ring r;
        const bool clockwise = chance(0.5);
        for (int i = 0; i < n; i++) {
            const double a = (clockwise ? -1 : 1) * 2 * M_PI * i / n;
            const double rr = radius * real(0.3, 1.0);
            r.push_back(std::round(cx + rr * std::cos(a)));
            r.push_back(std::round(cy + rr * std::sin(a)));
        }
        return r;
    }

    Piece ordinary()
    {
        Piece p;
        if (chance(0.5)) {
            const double w = (double)range(10000, 400000), h = (double)range(10000, 400000);
            p.outline = rectangle(0, 0, w, h);
            if (chance(0.2)) {
                const double m = std::min(w, h) / 4;
                p.holes.push_back(rectangle(m, m, w - m, h - m));
            }
        } else {
            p.outline = star((double)range(-500000, 500000), (double)range(-500000, 500000),
                             (double)range(20000, 300000), (int)range(3, 40));
        }
        return p;
    }

    Piece extreme()
    {
        const double lo = INT32_MIN, hi = INT32_MAX;
        Piece p;
        switch (range(0, 7)) {
        case 0:
            p.outline = rectangle(lo, lo, hi, hi);
            break;
        case 1:
            p.outline = rectangle(lo, lo, hi, hi);
            p.holes.push_back(rectangle(lo + 1000, lo + 1000, hi - 1000, hi - 1000));
            break;
        case 2:
            p.outline = {lo, lo, hi, hi - (double)range(1, 5000000), hi, hi};
            break;
        case 3:
            p.outline = rectangle(hi - (double)range(1000, 300000),
                                  hi - (double)range(1000, 300000), hi, hi);
            break;
        case 4:
            p.outline = rectangle(lo, lo, lo + (double)range(1000, 300000),
                                  lo + (double)range(1000, 300000));
            break;
        case 5:
            p.outline = chance(0.5) ? rectangle(0, lo, (double)range(1000, 300000), hi)
                                    : rectangle(lo, 0, hi, (double)range(1000, 300000));
            break;
        case 6: {
            // Points drawn from the range ends, zero and anywhere in the range.
            const int n = (int)range(3, 12);
            const double picks[] = {lo, hi, 0, lo + 1, hi - 1};
            for (int i = 0; i < 2 * n; i++)
                p.outline.push_back(chance(0.6) ? picks[range(0, 4)] : (double)range(lo, hi));
            break;
        }
        default:
            p.outline = star(0, 0, hi, (int)range(3, 30));
            for (double &v : p.outline)
                v = std::max(lo, std::min(hi, v));
            break;
        }
        return p;
    }

    // Outlines of thousands of points that take an import long to clean: random points in a
    // box of 6 to 63 cm (crossing themselves everywhere), or a square of 100 cm walked back and
    // forth along its sides, every one of its 32767 vertices on a corner.
    Piece tangled()
    {
        Piece p;
        if (chance(0.5)) {
            const int n = (int)range(2000, 16337);
            const double w = (double)range(60000, 630000), h = (double)range(60000, 630000);
            for (int i = 0; i < n; i++) {
                p.outline.push_back(std::round(real(0, w)));
                p.outline.push_back(std::round(real(0, h)));
            }
        } else {
            const double side = 1000000;
            const double corners[4][2] = {{0, 0}, {side, 0}, {side, side}, {0, side}};
            int at = 0;
            for (int i = 0; i < 32767; i++) {
                p.outline.push_back(corners[at][0]);
                p.outline.push_back(corners[at][1]);
                at = (at + (chance(0.5) ? 1 : 3)) % 4;
            }
        }
        return p;
    }

    Piece degenerate()
    {
        Piece p;
        const double s = (double)range(1, 200000);
        switch (range(0, 8)) {
        case 0:
            p.outline = {s, s};
            break;
        case 1:
            p.outline = {0, 0, s, s};
            break;
        case 2:
            p.outline = {0, 0, s, 0, 2 * s, 0};
            break;
        case 3:
            p.outline = {s, s, s, s, s, s, s, s};
            break;
        case 4:
            p.outline = {0, 0, s, s, s, 0, 0, s}; // a bow tie
            break;
        case 5:
            p.outline = {0, 0, 0, 0, s, 0, s, 0, s, s, 0, s, 0, s};
            break;
        case 6:
            p.outline = rectangle(0, 0, s, 0);
            break;
        case 7:
            p.outline = {0, 0, s, 0, s, s, s / 2, 10 * s, s / 2, 0.5, 0, s}; // a spike
            break;
        default:
            p.outline = rectangle(0, 0, s, s);
            p.holes.push_back(chance(0.5) ? rectangle(2 * s, 2 * s, 3 * s, 3 * s)
                                          : rectangle(-s, s / 4, s / 2, s / 2));
            break;
        }
        return p;
    }
};

// Adds a ring with one of the shape operations; the shape id or -1.
int32_t add_ring(Generator &g, const Ring &ring, int32_t kind = 0)
{
    const int32_t n = (int32_t)(ring.size() / 2);
    if (n > 0) {
        // What the fault report needs to rebuild the outline's kind: its size and its box.
        double x0 = ring[0], y0 = ring[1], x1 = ring[0], y1 = ring[1];
        for (size_t i = 0; i + 1 < ring.size(); i += 2) {
            x0 = std::min(x0, ring[i]);
            x1 = std::max(x1, ring[i]);
            y0 = std::min(y0, ring[i + 1]);
            y1 = std::max(y1, ring[i + 1]);
        }
        char text[160];
        snprintf(text, sizeof text, "(outline of %d points, box %.0f %.0f to %.0f %.0f)", n, x0,
                 y0, x1, y1);
        trace(text);
    }
    int32_t id = -1;
    std::vector<int32_t> xs, ys, points;
    for (size_t i = 0; i + 1 < ring.size(); i += 2) {
        xs.push_back((int32_t)ring[i]);
        ys.push_back((int32_t)ring[i + 1]);
        points.push_back((int32_t)ring[i]);
        points.push_back((int32_t)ring[i + 1]);
    }
    switch (g.range(0, 2)) {
    case 0:
        OP(add_geometric_shape_int_arrays, xs.data(), ys.data(), n, kind, &id);
        break;
    case 1:
        OP(add_geometric_shape_int_points, points.data(), n, kind, &id);
        break;
    default:
        OP(add_geometric_shape_double_points, ring.data(), n, kind, &id);
        break;
    }
    return id;
}

// ---------------------------------------------------------------------------------------------
// One sequence.

struct Sequence {
    Generator g;
    bool threaded;
    int32_t rows = 0;
    bool initialised = false;
    bool callbacks = false; // the recording callbacks are set: a run's end can be seen

    // Draws of their own for what the campaign learnt later (tangled outlines, offset outline
    // options), so that the sequences of earlier seeds stay as they were without them.
    Generator later;

    Sequence(uint64_t seed, bool threaded_)
        : g(seed), threaded(threaded_), later(seed ^ 0x5DEECE66Dull)
    {
    }

    void init()
    {
        if (OP(init_engine) == QRV_OK) {
            initialised = true;
            callbacks = g.chance(0.9) && set_recording_callbacks() == QRV_OK;
        }
    }

    void import()
    {
        OP(begin_import);
        if (g.chance(0.3))
            OP(set_free_rotation_angle, (int32_t)g.range(-1, 6));
        if (g.chance(0.2))
            OP(set_tilt_attribute, (int32_t)g.range(0, 3));
        if (g.chance(0.3))
            OP(set_buffer, (int32_t)g.range(0, 5000), (int32_t)g.range(0, 2));
        if (g.chance(0.2))
            OP(set_angle_option, (int32_t)g.range(0, 2), g.real(-30, 30), g.real(-30, 30));

        // Pattern fabrics: lines across or along the marker, with repeats.
        std::vector<int32_t> matching;
        const int fabrics = g.chance(0.3) ? (int)g.range(1, 2) : 0;
        for (int f = 0; f < fabrics; f++) {
            const int32_t type = g.chance(0.5) ? 2 : 3;
            const int32_t lines = (int32_t)g.range(1, 3);
            const Ring line = type == 2 ? Ring{0, 0, 0, 100000} : Ring{0, 0, 100000, 0};
            const int32_t shape = add_ring(g, line, 1);
            int32_t id = -1;
            if (OP(begin_fabric_import, type, lines, &id) != QRV_OK)
                continue;
            for (int32_t l = 0; l < lines; l++)
                OP(add_fabric_geometric_construction_simple, shape,
                   type == 2 ? (int32_t)g.range(0, 5000) : 0,
                   type == 3 ? (int32_t)g.range(0, 5000) : 0,
                   type == 2 ? (int32_t)g.range(0, 40000) : 0,
                   type == 3 ? (int32_t)g.range(0, 40000) : 0);
            int32_t group = -1;
            if (OP(add_matching_group, (int32_t)g.range(0, 1), id, &group) == QRV_OK)
                matching.push_back(group);
        }

        // Step-and-repeat items laid before the pieces, ordinary or at the range ends.
        const int items = g.chance(0.2) ? (int)g.range(1, 2) : 0;
        for (int f = 0; f < items; f++) {
            const Piece p = g_extreme && g.chance(0.4) ? g.extreme() : g.ordinary();
            const int32_t shape = add_ring(g, p.outline);
            int32_t id = -1;
            if (OP(begin_fabric_import, g.chance(0.5) ? 0 : 5, 1, &id) != QRV_OK)
                continue;
            const int32_t repeats[] = {0, 1, 26754, 73710, 400000, INT32_MAX};
            OP(add_fabric_geometric_construction_simple, shape,
               g.chance(0.2) ? INT32_MAX - (int32_t)g.range(0, 1000) : (int32_t)g.range(0, 5000),
               g.chance(0.2) ? INT32_MIN + (int32_t)g.range(0, 1000) : (int32_t)g.range(0, 5000),
               repeats[g.range(0, 5)], repeats[g.range(0, 5)]);
        }

        const int n = (int)g.range(1, 10);
        OP(reserve_stencils, n);
        const int32_t margins[3] = {0, 0, 0};
        const int32_t gap = (int32_t)g.range(0, 5000);
        int32_t imported = 0;
        for (int i = 0; i < n; i++) {
            const double kind = g.real(0, 1);
            Piece p = kind < 0.55                ? g.ordinary()
                      : kind < 0.8 && g_extreme ? g.extreme()
                                                : g.degenerate();
            if (g_tangled && later.chance(0.03)) {
                p.outline = later.tangled().outline;
                p.holes.clear();
            }
            p.rotation = (int)g.range(0, 4);
            p.first_flip = g.chance(0.3);
            p.second_flip = g.chance(0.2);
            const int32_t instances = g.chance(0.15) ? 2 : 1;
            if (OP(begin_stencil_import, instances) != QRV_OK)
                continue;
            for (int32_t k = 0; k < instances; k++) {
                OP(begin_instance_import, 1, (float)g.real(0, 2), (float)g.real(0, 2));
                std::vector<int32_t> shapes;
                shapes.push_back(add_ring(g, p.outline));
                for (const Ring &h : p.holes)
                    shapes.push_back(add_ring(g, h));
                OP(begin_instance_shape_import, (int32_t)shapes.size(), margins, margins, 0.0,
                   0, 0);
                OP(set_instance_shape_offset, 0, 0);
                for (int32_t shape : shapes)
                    OP(add_instance_shape_geometric_construction, shape, 0, 0,
                       g.chance(0.2) ? g.real(0, 360) : 0.0, 0, 0, 0, 0, gap, 1.0, 1.0, 0.0, 0.0,
                       -1);
                int32_t rotation = -1, first = -1, second = -1;
                OP(add_rotation_group, 0, p.rotation, &rotation);
                OP(add_first_flip_group, 0, p.first_flip ? 1 : 0, &first);
                OP(add_second_flip_group, 0, p.second_flip ? 1 : 0, &second);
                std::vector<int32_t> groups = {rotation, first, second};
                if (!matching.empty() && g.chance(0.6))
                    groups.push_back(matching[(size_t)g.range(0, (int64_t)matching.size() - 1)]);
                OP(set_instance_groups, groups.data(), (int32_t)groups.size());
            }
            imported++;
        }
        // Clusters of two or three pieces, a little apart.
        if (imported >= 2 && g.chance(0.35)) {
            const int32_t members = (int32_t)g.range(2, std::min<int64_t>(3, imported));
            OP(begin_cluster_import, members);
            for (int32_t m = 0; m < members; m++)
                OP(add_cluster_member, (int32_t)g.range(0, imported - 1), 0, 0,
                   (int32_t)g.range(0, 600000), (int32_t)g.range(0, 600000), 0.0, 0.0, 0, 0);
        }
        const int32_t widths[] = {1500000, 1500000, 800000, 3000000, INT32_MAX, 1000};
        OP(set_main_fabric, widths[g.range(0, 5)]);
        if (g.chance(0.2))
            OP(set_main_fabric_length, (int32_t)g.range(500000, 5000000));
        // Drawn with or without --no-offset, so that the rest of the sequence stays as it is.
        const bool offset = g_tangled && later.chance(0.2);
        const int32_t offset_option = offset ? (int32_t)later.range(0, 10) : -1;
        if (offset && g_offset)
            OP(set_import_options, 1, 1, offset_option);
        else
            OP(set_import_options, 1, 0, -1);
        OP(set_overlap, (int32_t)g.range(0, 100));
        if (g_tangled && later.chance(0.2))
            OP(set_geometry_check_level, (int32_t)later.range(0, 2));
        const auto began = clock_type::now();
        OP(end_import);
        // A job must not hold its program for minutes before it can start: every outline of up
        // to 32767 points is cleaned or refused within the bound (instrumented builds, shared
        // machine).
        if (clock_type::now() - began > import_bound)
            fault("end_import took over " + std::to_string(import_bound.count()) + " s");
        rows = imported;
        int32_t count = 0;
        if (OP(get_result_stencil_count, &count) == QRV_OK)
            rows = count;
        for (int32_t row = 0; row < rows; row++)
            OP(set_result_stencil_free, row);
    }

    int32_t any_row()
    {
        return (int32_t)g.range(-1, rows);
    }

    // Waits for word 8 until the deadline; false when it did not come.
    bool wait_end(clock_type::time_point deadline)
    {
        std::unique_lock<std::mutex> hold(g_words.lock);
        return g_words.changed.wait_until(hold, deadline, [] { return g_words.ended; });
    }

    // One run, started, then waited for, stopped or ended by deinit_engine.
    void run()
    {
        {
            std::lock_guard<std::mutex> hold(g_words.lock);
            g_words.ended = false;
            g_words.first_phase_ended = false;
            g_words.after_end = 0;
        }
        g_words.stop_in_word = threaded && g.chance(0.3) ? (int)g.range(1, 6) : 0;
        if (!callbacks && g.chance(0.7))
            callbacks = set_recording_callbacks() == QRV_OK;
        int32_t threads = 1, most = 1;
        if (OP(get_max_thread_count, &most) == QRV_OK && most > 0)
            threads = (int32_t)g.range(1, most);
        OP(set_thread_count, threads);
        const int32_t mode = (int32_t)g.range(0, 1);
        double seconds = 0;
        int32_t code;
        switch (g.range(0, 3)) {
        case 0:
            code = OP(start_draft_nesting, mode);
            break;
        case 1:
            code = OP(start_draft_nesting_length_limited, mode, (int32_t)g.range(0, 3000000),
                      (int32_t)g.range(0, 1));
            break;
        case 2:
            seconds = g.real(0.05, 1.5);
            code = OP(start_nesting_timed, mode, seconds);
            break;
        default:
            seconds = g.real(0.05, 1.5);
            code = OP(start_nesting_timed_length_limited, mode, seconds,
                      (int32_t)g.range(0, 3000000), (int32_t)g.range(0, 1));
            break;
        }
        if (code != QRV_OK)
            return;
        g_counts.runs++;

        std::atomic<bool> poll{threaded};
        std::thread poller;
        if (threaded) {
            const uint64_t seed = g.rng();
            poller = std::thread([&poll, seed] {
                std::mt19937_64 rng(seed);
                while (poll.load()) {
                    if (rng() % 20 == 0) {
                        g_counts.stops++;
                        checked("stop_nesting", g_qrv->stop_nesting());
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
                }
            });
        }

        // Without the callbacks the run's end cannot be seen: it is ended by deinit_engine.
        enum { STOP, DEINIT, WAIT } action;
        const double pick = g.real(0, 1);
        action = !callbacks ? DEINIT : pick < 0.35 ? STOP : pick < 0.55 ? DEINIT : WAIT;
        const auto start = clock_type::now();
        // Bounds for the instrumented builds on a shared machine.
        const auto after_stop = std::chrono::seconds(10);
        const auto draft_bound = std::chrono::seconds(120);
        bool ended_by_deinit = false;
        if (action == STOP) {
            std::this_thread::sleep_for(std::chrono::milliseconds(g.range(0, 400)));
            g_counts.stops++;
            OP(stop_nesting);
            if (!wait_end(clock_type::now() + after_stop))
                fault("no word 8 within 10 s of stop_nesting");
        } else if (action == DEINIT) {
            std::this_thread::sleep_for(std::chrono::milliseconds(g.range(0, 400)));
            // A stop from another thread never meets deinit_engine: the host's stop button is
            // gone before it closes the engine.
            poll = false;
            if (poller.joinable())
                poller.join();
            const bool was_running = !wait_end(clock_type::now());
            const auto before = clock_type::now();
            OP(deinit_engine);
            if (was_running)
                g_counts.deinits++;
            if (clock_type::now() - before > std::chrono::seconds(12))
                fault("deinit_engine during a run took over 12 s");
            initialised = false;
            ended_by_deinit = true;
        } else {
            // Reads of the engine's own result while the run goes on, then its end. A timed
            // run's first layout is not cut at its limit (the engine says so when it is late):
            // until it is laid the run has a draft's bound, and from then on its limit's.
            const auto deadline = [&] {
                if (seconds <= 0)
                    return start + draft_bound;
                std::lock_guard<std::mutex> hold(g_words.lock);
                if (!g_words.first_phase_ended)
                    return start + draft_bound;
                return std::max<clock_type::time_point>(
                           start + std::chrono::milliseconds((int)(seconds * 1000)),
                           g_words.first_phase_end) +
                       std::chrono::seconds(20);
            };
            while (!wait_end(clock_type::now() + std::chrono::milliseconds(20)) &&
                   clock_type::now() < deadline()) {
                int32_t to_place, placed, length;
                double efficiency;
                OP(get_result_summary, nullptr, &to_place, &placed, &length, &efficiency);
            }
            if (!wait_end(clock_type::now()))
                fault("no word 8 within the run's bound");
        }
        poll = false;
        if (poller.joinable())
            poller.join();
        if (!ended_by_deinit) {
            // Words after the last one would come from a thread the engine no longer owns.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::lock_guard<std::mutex> hold(g_words.lock);
            if (g_words.after_end > 0)
                fault("a callback word after word 8");
        }
    }

    void result_writes()
    {
        const int32_t row = any_row();
        switch (g.range(0, 5)) {
        case 0:
            OP(set_result_stencil_instance, row, (int32_t)g.range(-1, 1));
            break;
        case 1: {
            const int32_t big[] = {0, 100000, -100000, INT32_MAX, INT32_MIN};
            OP(set_result_placement, row, (int32_t)g.range(-1, 1), (int32_t)g.range(0, 1),
               (int32_t)g.range(0, 1),
               g.chance(0.3) ? big[g.range(0, 4)] : (int32_t)g.range(0, 2000000),
               g.chance(0.3) ? big[g.range(0, 4)] : (int32_t)g.range(0, 1500000),
               g.chance(0.5) ? 90.0 * (double)g.range(0, 3) : g.real(-720, 720), g.real(-5, 5),
               (int32_t)g.range(0, 1), (int32_t)g.range(0, 1), (int32_t)g.range(0, 1),
               (int32_t)g.range(0, 1));
            break;
        }
        case 2:
            OP(set_result_stencil_none, row);
            break;
        case 3:
            OP(set_result_stencil_free, row);
            break;
        case 4:
            OP(set_result_placement_unplaced, row, (int32_t)g.range(-1, 1));
            break;
        default:
            OP(set_result_placement_fixed, row, (int32_t)g.range(-1, 1), (int32_t)g.range(0, 1));
            break;
        }
    }

    void result_reads()
    {
        int32_t count = 0, instance = 0, placements = 0;
        OP(get_result_stencil_count, &count);
        const int32_t row = any_row();
        OP(get_result_stencil, nullptr, row, &instance, &placements);
        int32_t placed, fixed, x, y, fa, fb, pinned, unmarked;
        double angle, extra;
        OP(get_result_placement, nullptr, row, (int32_t)g.range(-1, 1), &placed, &fixed, &x, &y,
           &angle, &extra, &fa, &fb, &pinned, &unmarked);
        int32_t to_place, length;
        double efficiency;
        OP(get_result_summary, nullptr, &to_place, &placed, &length, &efficiency);
        const int32_t *order = nullptr;
        OP(get_result_placement_order, nullptr, &order, &count);
        int32_t width;
        OP(get_main_fabric_width, &width);
        int32_t size = 0;
        OP(get_error_text, nullptr, &size);
        if (size > 0 && size < 100000) {
            std::vector<char> text((size_t)size + 1);
            size += 1;
            OP(get_error_text, text.data(), &size);
        }
    }

    void layout_operations()
    {
        switch (g.range(0, 9)) {
        case 0:
            OP(compact_layout_pass0);
            break;
        case 1:
            OP(compact_layout_pass1);
            break;
        case 2:
            OP(compact_layout_pass2);
            break;
        case 3:
            OP(compact_layout_pass2_limited, (int32_t)g.range(0, 3000000), (int32_t)g.range(0, 1));
            break;
        case 4:
            OP(compact_layout_timed_default, (int32_t)g.range(0, 1), (int32_t)g.range(0, 1));
            break;
        case 5:
            OP(mark_layout_overlaps, (int32_t)g.range(0, 1));
            break;
        case 6:
            OP(check_layout_overlaps, (int32_t)g.range(0, 1), (int32_t)g.range(0, 1),
               (int32_t)g.range(0, 5000), 0, 0, 0, 0);
            break;
        case 7:
            OP(check_layout_overlaps_ex, (int32_t)g.range(0, 100000), (int32_t)g.range(0, 100000),
               0, 0, (int32_t)g.range(0, 5000), 0, 0, 0);
            break;
        default: {
            if (rows < 2)
                break;
            const int32_t n = (int32_t)g.range(1, rows / 2);
            std::vector<int32_t> template_rows, target_rows, instances((size_t)n, 0);
            for (int32_t i = 0; i < n; i++) {
                template_rows.push_back(i);
                target_rows.push_back(rows - 1 - i);
            }
            OP(optimise_piece_subset, template_rows.data(), instances.data(), target_rows.data(),
               instances.data(), n, (int32_t)g.range(0, 1), (int32_t)g.range(0, 1),
               (int32_t)g.range(0, 1), (int32_t)g.range(0, 1));
            int32_t status = 0;
            OP(get_piece_subset_status, &status);
            break;
        }
        }
    }

    void go()
    {
        init();
        const int steps = (int)g.range(3, 14);
        for (int s = 0; s < steps; s++) {
            if (!initialised) {
                init();
                if (g.chance(0.5))
                    import();
                continue;
            }
            const double what = g.real(0, 1);
            if (s == 0 || what < 0.1)
                import();
            else if (what < 0.45)
                run();
            else if (what < 0.6)
                result_writes();
            else if (what < 0.7)
                result_reads();
            else if (what < 0.85)
                layout_operations();
            else if (what < 0.9) {
                OP(set_results_option, (int32_t)g.range(0, 1));
                OP(set_geometry_check_level, (int32_t)g.range(0, 2));
            } else if (what < 0.95) {
                OP(clear_callbacks);
                callbacks = g.chance(0.7) && set_recording_callbacks() == QRV_OK;
            } else {
                OP(deinit_engine);
                initialised = false;
            }
        }
        OP(deinit_engine);
    }
};

// Ends the campaign with its counts when it cannot go on: a call of the caller that has not
// returned after the hang bound (a run's bounds are checked after the call that ends it, which
// never comes when the engine hangs), a resident size over the memory bound (an import that
// takes gigabytes would take the shared machine's memory next), or SIGINT or SIGTERM (a
// campaign run under timeout). The signals are blocked in every other thread.
void watchdog(sigset_t signals, double hang_seconds, double memory_gb)
{
    const long page = sysconf(_SC_PAGESIZE);
    for (;;) {
        const timespec tick = {0, 200 * 1000 * 1000};
        const int signal = sigtimedwait(&signals, nullptr, &tick);
        std::string why;
        if (signal > 0) {
            why = std::string("ended by ") + strsignal(signal);
        } else {
            const clock_type::rep began = g_call_began.load();
            const double busy =
                began == 0 ? 0
                           : std::chrono::duration<double>(
                                 clock_type::now() -
                                 clock_type::time_point(clock_type::duration(began)))
                                 .count();
            long size = 0, resident = 0;
            if (FILE *statm = fopen("/proc/self/statm", "r")) {
                if (fscanf(statm, "%ld %ld", &size, &resident) != 2)
                    resident = 0;
                fclose(statm);
            }
            const double gb = (double)resident * (double)page / 1e9;
            char text[200];
            if (busy > hang_seconds) {
                snprintf(text, sizeof text, "%s has not returned after %.0f s",
                         g_call_name.load(), busy);
                why = text;
            } else if (gb > memory_gb) {
                snprintf(text, sizeof text, "resident size %.1f GB (over %.1f GB) in %s", gb,
                         memory_gb, began == 0 ? "the campaign" : g_call_name.load());
                why = text;
            }
        }
        if (!why.empty()) {
            fault(why);
            print_counts();
            _exit(signal > 0 ? 128 + signal : 1);
        }
    }
}

uint64_t sequence_seed(uint64_t base, long index)
{
    uint64_t z = base * 0x9E3779B97F4A7C15ull + (uint64_t)index + 1;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

extern "C" __attribute__((weak, used, visibility("default"))) const char *__asan_default_options()
{
    // See engine/tests/draft_run_support.h: the engine's thread-locals, bound with dlopen.
    return "intercept_tls_get_addr=0";
}

int main(int argc, char **argv)
{
    uint64_t seed = 1;
    std::vector<uint64_t> replays;
    double seconds = 60;
    long sequences = -1;
    bool threaded = false;
    double hang_seconds = 300, memory_gb = 8;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--seed" && i + 1 < argc)
            seed = strtoull(argv[++i], nullptr, 10);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = atof(argv[++i]);
        else if (a == "--sequences" && i + 1 < argc)
            sequences = atol(argv[++i]);
        else if (a == "--hang" && i + 1 < argc)
            hang_seconds = atof(argv[++i]);
        else if (a == "--memory" && i + 1 < argc)
            memory_gb = atof(argv[++i]);
        else if (a == "--threads")
            threaded = true;
        else if (a == "--replay" && i + 1 < argc) {
            replays.push_back(strtoull(argv[++i], nullptr, 10));
        } else if (a == "--verbose")
            g_verbose = true;
        else if (a == "--no-extreme")
            g_extreme = false;
        else if (a == "--no-tangled")
            g_tangled = false;
        else if (a == "--no-offset")
            g_offset = false;
        else {
            fprintf(stderr,
                    "usage: op_campaign [--seed s] [--seconds t] [--sequences n] [--threads] "
                    "[--replay seed]... [--no-extreme] [--no-tangled] [--no-offset] [--hang s] "
                    "[--memory gb] [--verbose]\n");
            return 2;
        }
    }
    void *library = dlopen(QRV_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "op_campaign: %s\n", dlerror());
        return 2;
    }
    auto get_interface = (qrv_get_interface_fn)dlsym(library, "qrv_get_interface");
    if (get_interface == nullptr) {
        fprintf(stderr, "op_campaign: no qrv_get_interface\n");
        return 2;
    }
    g_qrv = get_interface();
    if (__sanitizer_set_death_callback != nullptr)
        __sanitizer_set_death_callback(on_death);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(watchdog, signals, hang_seconds, memory_gb).detach();

    const auto end = clock_type::now() + std::chrono::milliseconds((long)(seconds * 1000));
    const bool replaying = !replays.empty();
    for (long i = 0; replaying ? i < (long)replays.size() : (sequences < 0 || i < sequences);
         i++) {
        if (!replaying && clock_type::now() >= end)
            break;
        const uint64_t s = replaying ? replays[(size_t)i] : sequence_seed(seed, i);
        {
            std::lock_guard<std::mutex> hold(g_trace_lock);
            g_sequence_seed = s;
            g_trace.clear();
        }
        if (g_verbose)
            fprintf(stderr, "sequence %ld seed %llu\n", i, (unsigned long long)s);
        Sequence(s, threaded).go();
        g_counts.sequences++;
    }
    print_counts();
    return g_counts.faults.load() > 0 ? 1 : 0;
}
