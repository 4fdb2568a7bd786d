// import_bench: the wall time of end_import for jobs of garment pieces, through the operation
// table of LumTivora.so (loaded from beside this program, as the auto-marker program loads it).
//
// Two seeded jobs, every piece a stencil of its own whose instance allows the first flip:
//   distinct [count]                 count distinct garment-like pieces of 50 to 300 points
//                                    (100 by default);
//   runs [patterns] [sizes] [copies] a garment order: every pattern graded in `sizes` sizes and
//                                    every size cut `copies` times (100, 10 and 5 by default:
//                                    5,000 stencils of 1,000 distinct outlines).
// And one stencil of one detailed outline, at check level 0:
//   pinked [points]                  a 40 cm square whose edges are a 2 mm zigzag (4,000);
//   comb [points]                    a 100 cm comb of narrow teeth 5 cm long (4,000);
//   star [points per edge]           a {61/30} star, each edge cut into that many points
//                                    (500: 30,500 points, 1,769 crossings);
//   circle [turns]                   a circle of 127 points walked `turns` times, 0.1 mm
//                                    further out each time (256: 32,512 points).
// And, with quarter turns and both flips, as leather and apparel users digitise them:
//   hide [points]                    a 120 x 90 cm outline whose radius is a closed random walk,
//                                    each point's within 0.4 % of the last (20,000);
//   holed [points]                   a 60 cm square with a round hole of radius 7.5 cm, the
//                                    hole's ring of that many points (20,000);
//   ring-among [points]              ten small garment pieces and a 60 cm square with a round
//                                    hole of that many points (24,000), the hole passed before
//                                    the pieces, every construction offset by the gap;
//   ring-options [points]            the same with import options (0, 1, 2);
//   constructions-turned [points]    one hide (25,074 points) in eight constructions of one
//                                    instance shape, offset by 17 to 1,390 units and scaled;
// And the same hide's eight constructions with the first flip alone (as a job's piece without
// quarter turns):
//   constructions [points]
// And one a job file cannot hold (its outline lies beyond 150,000 cm):
//   spanning                         five points spanning the whole coordinate range, in three
//                                    constructions offset and stretched.
// Options before the job: --threads n (the engine's thread count, all it may use by default),
// --seed s, --alike (every piece brought to the size and proportions of one garment's pieces,
// so that far more pairs pass the box checks of the classification), --gap cm (the detailed
// outlines grown by that distance, as the auto-marker program imports a job's gap). Prints the stencils, the distinct outlines and the seconds end_import took; exits with
// 1 when the engine refuses a call. The processor seconds of every thread during end_import are
// printed beside its wall time, which a busy machine stretches, and so are those of the busiest
// thread; a refused import prints the engine's error text.
//
//   import_bench [--threads n] [--seed s] [--alike] [--gap cm] distinct|runs|pinked|comb|star|
//                circle|hide|holed|ring-among|ring-options|constructions|constructions-turned|spanning [...]
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "garment_pieces.h"
#include "qrv_interface.h"

namespace
{

const qrv_interface_t *engine = nullptr;
const int32_t no_flags[3] = {0, 0, 0};

// The processor seconds of every thread of this process so far: on a machine that others share,
// the wall time of end_import says little, its processor time much more.
double process_cpu_seconds()
{
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 +
           (double)usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
}

bool accepted(int32_t rc, const char *what)
{
    if (rc == QRV_OK)
        return true;
    std::fprintf(stderr, "%s returned %d\n", what, rc);
    return false;
}

// The folder of this program, where the build puts the engine too.
std::string program_folder()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return ".";
    path[n] = 0;
    std::string s(path);
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

// A graded size of a pattern: wider and longer by different steps about the pattern's centre, as
// grading does, with a slight swell along the outline, so that no size is a mere scale of
// another.
GarmentOutline graded(const GarmentOutline &base, int size)
{
    const double sx = 1.0 + 0.035 * size, sy = 1.0 + 0.02 * size;
    GarmentOutline out;
    for (const point_t &p : base) {
        const double r = std::hypot((double)p.x, (double)p.y);
        const double swell = 1.0 + 0.004 * size * std::sin(r / 40000.0);
        out.push_back({(int32_t)std::lround(p.x * sx * swell), (int32_t)std::lround(p.y * sy)});
    }
    return out;
}

// A piece brought to the proportions and size of one garment's pieces: its height 55 to 85 % of
// its width and its box diagonal 60 to 90 cm.
GarmentOutline garment_sized(std::mt19937 &rng)
{
    GarmentOutline piece = garment_piece(rng, 0, 0);
    int32_t min_x = piece[0].x, max_x = min_x, min_y = piece[0].y, max_y = min_y;
    for (const point_t &p : piece) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double w = (double)max_x - min_x, h = (double)max_y - min_y;
    const double aspect = (0.55 + 0.3 * unit(rng)) * w / h;
    const double factor = (600000.0 + 300000.0 * unit(rng)) / std::hypot(w, h * aspect);
    for (point_t &p : piece)
        p = {(int32_t)std::lround(p.x * factor), (int32_t)std::lround(p.y * factor * aspect)};
    return piece;
}

// A 40 cm square whose four edges run as a zigzag of 2 mm depth: `points` corners in all, as even
// a share per edge as the count allows. Clockwise.
GarmentOutline pinked_square(int points)
{
    const int32_t side = 400000, depth = 2000;
    GarmentOutline out;
    // The four sides from the corners (0,0) up, along the top, down and back along the bottom;
    // outward is left of the walk.
    const point_t corner[4] = {{0, 0}, {0, side}, {side, side}, {side, 0}};
    const point_t outward[4] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
    for (int e = 0; e < 4; e++) {
        const int n = points / 4 + (e < points % 4 ? 1 : 0);
        const point_t a = corner[e], b = corner[(e + 1) % 4];
        for (int i = 0; i < n; i++) {
            const double t = (double)i / n;
            const int32_t out_by = (i % 2) ? depth : 0;
            out.push_back({(int32_t)std::lround(a.x + t * (b.x - a.x)) + outward[e].x * out_by,
                           (int32_t)std::lround(a.y + t * (b.y - a.y)) + outward[e].y * out_by});
        }
    }
    return out;
}

// A comb 100 cm long: a 5 cm spine with (points - 1) / 4 teeth 5 cm long, each half its pitch
// wide. Clockwise.
GarmentOutline comb(int points)
{
    const int teeth = std::max(1, (points - 1) / 4);
    const int32_t length = 1000000, spine = 50000, tooth = 50000;
    const double pitch = (double)length / teeth;
    GarmentOutline out;
    out.push_back({0, 0});
    out.push_back({0, spine + tooth});
    for (int t = 0; t < teeth; t++) {
        const int32_t left = (int32_t)std::lround(t * pitch);
        const int32_t right = (int32_t)std::lround(t * pitch + pitch / 2);
        const int32_t next = (int32_t)std::lround((t + 1) * pitch);
        if (t > 0)
            out.push_back({left, spine + tooth});
        // The last tooth's right side is the comb's own end.
        if (t + 1 == teeth)
            break;
        out.push_back({right, spine + tooth});
        out.push_back({right, spine});
        out.push_back({next, spine});
    }
    out.push_back({length, spine + tooth});
    out.push_back({length, 0});
    return out;
}

// A {61/30} star of radius 20 cm, each of its 61 edges cut into `per_edge` points.
GarmentOutline cut_star(int per_edge)
{
    const int n = 61, step = 30;
    const double radius = 200000;
    GarmentOutline out;
    for (int e = 0; e < n; e++) {
        const double a0 = 2 * M_PI * ((e * step) % n) / n, a1 = 2 * M_PI * (((e + 1) * step) % n) / n;
        const double x0 = radius * std::cos(a0), y0 = radius * std::sin(a0);
        const double x1 = radius * std::cos(a1), y1 = radius * std::sin(a1);
        for (int i = 0; i < per_edge; i++) {
            const double t = (double)i / per_edge;
            out.push_back({(int32_t)std::lround(x0 + t * (x1 - x0)),
                           (int32_t)std::lround(y0 + t * (y1 - y0))});
        }
    }
    return out;
}

// A circle of radius 10 cm and 127 points walked `turns` times clockwise, every point 0.1 mm
// further out than the one a turn before: the closing edge crosses every turn.
GarmentOutline walked_circle(int turns)
{
    const int per_turn = 127;
    GarmentOutline out;
    for (int i = 0; i < turns * per_turn; i++) {
        const double a = -2 * M_PI * i / per_turn, r = 100000 + 100.0 * i / per_turn;
        out.push_back({(int32_t)std::lround(r * std::cos(a)), (int32_t)std::lround(r * std::sin(a))});
    }
    return out;
}

// A hide of 120 x 90 cm and `points` points: about its centre each point's radius is the last
// one's within 0.4 % (a random walk in the logarithm of the radius, closed by taking its drift
// off evenly), so the outline is star-shaped and simple, then brought to the box. Clockwise.
GarmentOutline digitised_hide(int points, std::mt19937 &rng)
{
    std::uniform_real_distribution<double> step(-0.0038, 0.0038);
    std::vector<double> walk((size_t)points + 1, 0.0);
    for (int i = 1; i <= points; i++)
        walk[(size_t)i] = walk[(size_t)i - 1] + step(rng);
    std::vector<double> xs, ys;
    double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
    for (int i = 0; i < points; i++) {
        const double a = -2 * M_PI * i / points;
        const double r = std::exp(walk[(size_t)i] - walk[(size_t)points] * i / points);
        xs.push_back(r * std::cos(a));
        ys.push_back(r * std::sin(a));
        min_x = std::min(min_x, xs.back());
        max_x = std::max(max_x, xs.back());
        min_y = std::min(min_y, ys.back());
        max_y = std::max(max_y, ys.back());
    }
    GarmentOutline out;
    for (size_t i = 0; i < xs.size(); i++)
        out.push_back({(int32_t)std::lround((xs[i] - min_x) * 1200000 / (max_x - min_x)),
                       (int32_t)std::lround((ys[i] - min_y) * 900000 / (max_y - min_y))});
    return out;
}

// A 60 cm square, clockwise, and a round hole of radius 7.5 cm at its centre, counter-clockwise.
GarmentOutline holed_square()
{
    return {{0, 0}, {0, 600000}, {600000, 600000}, {600000, 0}};
}

GarmentOutline round_hole(int points)
{
    GarmentOutline out;
    for (int i = 0; i < points; i++) {
        const double a = 2 * M_PI * i / points;
        out.push_back({300000 + (int32_t)std::lround(75000 * std::cos(a)),
                       300000 + (int32_t)std::lround(75000 * std::sin(a))});
    }
    return out;
}

int32_t add_shape(const GarmentOutline &outline)
{
    std::vector<int32_t> xy;
    for (const point_t &p : outline) {
        xy.push_back(p.x);
        xy.push_back(p.y);
    }
    int32_t shape = -1;
    if (!accepted(engine->add_geometric_shape_int_points(xy.data(), (int32_t)outline.size(), 0,
                                                         &shape),
                  "add_geometric_shape_int_points"))
        return -1;
    return shape;
}

// How a construction shapes its outline: the offset (the gap), the scales and the stretches.
struct Shaping {
    int32_t offset = 0;
    double scale_x = 1, scale_y = 1, stretch_x = 0, stretch_y = 0;
};

// One stencil of one instance whose instance shape holds a construction of the outline for each
// shaping and one of every hole shaped as the first; `groups` are the instance's groups.
bool add_piece(const GarmentOutline &outline, const std::vector<GarmentOutline> &holes,
               const std::vector<int32_t> &groups, const std::vector<Shaping> &shapings)
{
    const int32_t outline_shape = add_shape(outline);
    std::vector<int32_t> shapes(shapings.size(), outline_shape);
    for (const GarmentOutline &hole : holes)
        shapes.push_back(add_shape(hole));
    bool ok = std::find(shapes.begin(), shapes.end(), -1) == shapes.end() &&
              accepted(engine->begin_stencil_import(1), "begin_stencil_import") &&
              accepted(engine->begin_instance_import(1, 0.0f, 0.0f), "begin_instance_import") &&
              accepted(engine->set_instance_groups(groups.data(), (int32_t)groups.size()),
                       "set_instance_groups") &&
              accepted(engine->begin_instance_shape_import((int32_t)shapes.size(), no_flags,
                                                           no_flags, 0, 0, 0),
                       "begin_instance_shape_import");
    for (size_t k = 0; ok && k < shapes.size(); k++) {
        const Shaping &c = shapings[k < shapings.size() ? k : 0];
        ok = accepted(engine->add_instance_shape_geometric_construction(
                          shapes[k], 0, 0, 0, 0, 0, 0, 0, c.offset, c.scale_x, c.scale_y,
                          c.stretch_x, c.stretch_y, -1),
                      "add_instance_shape_geometric_construction");
    }
    return ok;
}

// The processor seconds of each thread of this process, sampled every 20 ms while an import
// runs: the busiest thread's seconds bound the wall time however many processors there are.
class ThreadSampler
{
  public:
    ThreadSampler() : sampler_([this]() { run(); }) {}
    ~ThreadSampler() { stop(); }
    // The most seconds any thread spent since the sampler began.
    double stop()
    {
        if (sampler_.joinable()) {
            done_ = true;
            sampler_.join();
            sample();
        }
        double most = 0;
        for (const auto &t : seconds_)
            most = std::max(most, t.second - (start_.count(t.first) ? start_[t.first] : 0.0));
        return most;
    }

  private:
    void run()
    {
        sample();
        start_ = seconds_;
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sample();
        }
    }
    void sample()
    {
        DIR *tasks = opendir("/proc/self/task");
        if (tasks == nullptr)
            return;
        while (const dirent *entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string path = std::string("/proc/self/task/") + entry->d_name + "/schedstat";
            FILE *file = std::fopen(path.c_str(), "r");
            unsigned long long ns = 0;
            if (file != nullptr && std::fscanf(file, "%llu", &ns) == 1)
                seconds_[std::atol(entry->d_name)] = ns * 1e-9;
            if (file != nullptr)
                std::fclose(file);
        }
        closedir(tasks);
    }
    std::map<long, double> seconds_, start_;
    std::atomic<bool> done_{false};
    std::thread sampler_;
};

int usage()
{
    std::fprintf(stderr, "usage: import_bench [--threads n] [--seed s] [--alike] distinct [count]\n"
                         "       import_bench [--threads n] [--seed s] [--alike] runs [patterns] "
                         "[sizes] [copies]\n"
                         "       import_bench [--threads n] [--gap cm] pinked|comb|star|circle|"
                         "hide|holed|ring-among|ring-options|constructions|constructions-turned|spanning [count]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int threads = 0;
    unsigned seed = 2024;
    bool alike = false;
    int32_t gap = 0;
    int a = 1;
    for (; a < argc && argv[a][0] == '-'; a++) {
        if (std::strcmp(argv[a], "--alike") == 0)
            alike = true;
        else if (a + 1 < argc && std::strcmp(argv[a], "--threads") == 0)
            threads = std::atoi(argv[++a]);
        else if (a + 1 < argc && std::strcmp(argv[a], "--gap") == 0)
            gap = (int32_t)std::lround(std::atof(argv[++a]) * 10000);
        else if (a + 1 < argc && std::strcmp(argv[a], "--seed") == 0)
            seed = (unsigned)std::strtoul(argv[++a], nullptr, 10);
        else
            return usage();
    }
    if (a >= argc)
        return usage();
    const std::string job = argv[a++];
    std::vector<int> numbers;
    for (; a < argc; a++)
        numbers.push_back(std::atoi(argv[a]));
    const auto number = [&](size_t i, int fallback) {
        return i < numbers.size() && numbers[i] > 0 ? numbers[i] : fallback;
    };
    std::mt19937 rng(seed);
    const auto piece = [&]() { return alike ? garment_sized(rng) : garment_piece(rng, 0, 0); };
    std::vector<GarmentOutline> outlines; // one per stencil
    std::vector<GarmentOutline> holes;    // of the detailed outline
    std::vector<Shaping> shapings; // the constructions of the first outline; the gap when none
    int distinct = 0;
    bool detailed = false, turned = false;
    int32_t options[3] = {1, 0, -1};
    if (job == "distinct") {
        distinct = number(0, 100);
        for (int i = 0; i < distinct; i++)
            outlines.push_back(piece());
    } else if (job == "runs") {
        const int patterns = number(0, 100), sizes = number(1, 10), copies = number(2, 5);
        distinct = patterns * sizes;
        for (int p = 0; p < patterns; p++) {
            const GarmentOutline base = piece();
            for (int s = 0; s < sizes; s++) {
                const GarmentOutline size = graded(base, s);
                for (int c = 0; c < copies; c++)
                    outlines.push_back(size);
            }
        }
    } else if (job == "pinked" || job == "comb" || job == "star" || job == "circle") {
        detailed = true;
        distinct = 1;
        if (job == "pinked")
            outlines.push_back(pinked_square(number(0, 4000)));
        else if (job == "comb")
            outlines.push_back(comb(number(0, 4000)));
        else if (job == "star")
            outlines.push_back(cut_star(number(0, 500)));
        else
            outlines.push_back(walked_circle(number(0, 256)));
    } else if (job == "hide" || job == "holed" || job == "ring-among" || job == "ring-options") {
        detailed = turned = true;
        distinct = 1;
        if (job == "hide") {
            outlines.push_back(digitised_hide(number(0, 20000), rng));
        } else {
            outlines.push_back(holed_square());
            holes.push_back(round_hole(number(0, job == "holed" ? 20000 : 24000)));
        }
        if (job == "ring-among" || job == "ring-options") {
            for (int i = 0; i < 10; i++)
                outlines.push_back(garment_sized(rng));
            distinct += 10;
        }
        if (job == "ring-options") {
            options[0] = 0;
            options[1] = 1;
            options[2] = 2;
        }
    } else if (job == "constructions" || job == "constructions-turned") {
        // One detailed outline in eight constructions, each offset (17 to 1,390 units) and
        // scaled.
        detailed = true;
        turned = job == "constructions-turned";
        distinct = 1;
        const int32_t offsets[8] = {17, 60, 150, 300, 520, 800, 1100, 1390};
        const double scales[8] = {1, 0.98, 1.02, 0.95, 1.05, 0.9, 1.1, 1};
        outlines.push_back(digitised_hide(number(0, 25074), rng));
        for (int k = 0; k < 8; k++) {
            Shaping c;
            c.offset = offsets[k];
            c.scale_x = scales[k];
            c.scale_y = scales[7 - k];
            shapings.push_back(c);
        }
    } else if (job == "spanning") {
        // Five points spanning the whole coordinate range, offset and stretched.
        detailed = true;
        distinct = 1;
        outlines.push_back({{INT32_MIN, INT32_MIN},
                            {INT32_MAX, INT32_MIN},
                            {INT32_MAX, INT32_MAX},
                            {0, INT32_MAX - 1000},
                            {INT32_MIN, INT32_MAX}});
        const double stretches[3][2] = {{0, 0}, {990, 990}, {-5000, -20000}};
        const int32_t offsets[3] = {1000, 20000, 300};
        for (int k = 0; k < 3; k++) {
            Shaping c;
            c.offset = offsets[k];
            c.stretch_x = stretches[k][0];
            c.stretch_y = stretches[k][1];
            shapings.push_back(c);
        }
    }
    if (detailed) {
        const size_t longest = std::max(outlines[0].size(), holes.empty() ? 0 : holes[0].size());
        if (longest > 32767) {
            std::fprintf(stderr, "%s: %zu points, over the engine's 32,767\n", job.c_str(),
                         longest);
            return 2;
        }
    }
    if (outlines.empty())
        return usage();

    const std::string path = program_folder() + "/LumTivora.so";
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        return 1;
    }
    auto get_interface = (qrv_get_interface_fn)dlsym(library, "qrv_get_interface");
    if (get_interface == nullptr) {
        std::fprintf(stderr, "the engine has no qrv_get_interface\n");
        return 1;
    }
    engine = get_interface();
    if (!accepted(engine->init_engine(), "init_engine"))
        return 1;
    if (threads > 0 && !accepted(engine->set_thread_count(threads), "set_thread_count"))
        return 1;
    int32_t used = 0;
    engine->get_max_thread_count(&used);
    int32_t flip = -1, turns = -1, second_flip = -1;
    bool ok = accepted(engine->begin_import(), "begin_import") &&
              accepted(engine->set_main_fabric(1600000), "set_main_fabric") &&
              accepted(engine->add_first_flip_group(0, 1, &flip), "add_first_flip_group") &&
              (!turned ||
               (accepted(engine->add_rotation_group(0, 2, &turns), "add_rotation_group") &&
                accepted(engine->add_second_flip_group(0, 1, &second_flip),
                         "add_second_flip_group"))) &&
              accepted(engine->reserve_stencils((int32_t)outlines.size()), "reserve_stencils") &&
              (!detailed || accepted(engine->set_geometry_check_level(0), "set_geometry_check_level"));
    std::vector<int32_t> groups = {flip};
    if (turned)
        groups = {turns, flip, second_flip};
    for (size_t i = 0; ok && i < outlines.size(); i++) {
        Shaping grown;
        grown.offset = detailed ? gap : 0;
        ok = add_piece(outlines[i], i == 0 ? holes : std::vector<GarmentOutline>(), groups,
                       i == 0 && !shapings.empty() ? shapings : std::vector<Shaping>{grown});
    }
    // The auto-marker program's options for a job's pieces.
    ok = ok && (!detailed || gap == 0 ||
                (accepted(engine->set_import_options(options[0], options[1], options[2]),
                          "set_import_options") &&
                 accepted(engine->set_overlap(0), "set_overlap")));
    if (!ok)
        return 1;
    ThreadSampler sampler;
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const int32_t rc = engine->end_import();
    const double cpu_seconds = process_cpu_seconds() - cpu_start;
    const double busiest = sampler.stop();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (detailed)
        std::printf("%s (%zu points, gap %d): threads %d: end_import %.3f s, processor %.3f s, "
                    "busiest thread %.3f s (rc %d)\n",
                    job.c_str(), holes.empty() ? outlines[0].size() : holes[0].size(), gap,
                    threads > 0 ? threads : used, seconds, cpu_seconds, busiest, rc);
    else
        std::printf("%s%s: %zu stencils, %d distinct outlines, threads %d: end_import %.3f s, "
                    "processor %.3f s, busiest thread %.3f s (rc %d)\n",
                    job.c_str(), alike ? " (alike)" : "", outlines.size(), distinct,
                    threads > 0 ? threads : used, seconds, cpu_seconds, busiest, rc);
    if (rc != QRV_OK) {
        int32_t size = 0;
        engine->get_error_text(nullptr, &size);
        // The call takes the room of the buffer, the closing zero included.
        std::vector<char> text((size_t)std::max(size, 0) + 1, 0);
        size = (int32_t)text.size();
        engine->get_error_text(text.data(), &size);
        std::printf("  refused: %s\n", text.data());
    }
    engine->deinit_engine();
    dlclose(library);
    return rc == QRV_OK ? 0 : 1;
}
