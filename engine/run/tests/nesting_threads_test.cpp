// The threads of the nesting manager and of a run: the pools that end_import builds (their
// size follows the CPU affinity), a nesting thread that cannot be created, de-initialisation
// during a run, the run's timing log, and the parameter file read at every start.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "debug_test_support.h"
#include "process_threads.h"
#include "callback_words.h"
#include "processor_time.h"
#include "clib_files.h"
#include "debug_folder.h"
#include "engine_context.h"
#include "nesting_thread.h"
#include "operations.h"
#include "placement.h"
#include "run_clock.h"
#include "square_import.h"

namespace
{

// What the callbacks saw, and how long word 8 keeps the nesting thread.
struct Words : CallbackWords {
    int word8_sleep_ms = 0;
};

Words words;

void word0()
{
    words.note(0);
}
void word7()
{
    words.note(7);
}
void word8()
{
    words.note(8);
    if (words.word8_sleep_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(words.word8_sleep_ms));
}

// Pins the calling thread (and every thread it creates later) to at most `wanted` of the
// processors it may use; the engine reads its processor count from that mask when attached.
class PinnedEngine : public ::testing::Test
{
  protected:
    void pin(int wanted)
    {
        ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
        cpu_set_t set;
        CPU_ZERO(&set);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < wanted; cpu++) {
            if (CPU_ISSET(cpu, &saved)) {
                CPU_SET(cpu, &set);
                taken++;
            }
        }
        pinned = taken;
        ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
        restore = true;
    }
    void start_engine()
    {
        engine_library_attach();
        attached = true;
        ASSERT_EQ(init_engine(), QRV_OK);
        words.word8_sleep_ms = 0;
        words.clear();
        ASSERT_EQ(set_callbacks((qrv_callback_word_t)word0, 0, 0, 0, 0, 0, 0,
                                (qrv_callback_word_t)word7, (qrv_callback_word_t)word8),
                  QRV_OK);
    }
    // One 10 mm square stencil on an open marker (or one of the given length).
    static void import_one_piece(int32_t length = 0, bool untuned = false)
    {
        import_square_piece(10000, length, untuned);
    }
    void TearDown() override
    {
        os_thread_simulate_create_failures(0, 0);
        set_timing_log(0);
        if (attached) {
            deinit_engine();
            engine_library_detach();
        }
        if (restore)
            sched_setaffinity(0, sizeof(saved), &saved);
    }
    static manager_t *manager()
    {
        return engine_context.manager;
    }
    cpu_set_t saved;
    bool restore = false;
    bool attached = false;
    int pinned = 0;
};

TEST_F(PinnedEngine, OneProcessorMeansOneContextAndNoWorkers)
{
    pin(1);
    start_engine();
    import_one_piece();
    manager_t *m = manager();
    EXPECT_EQ(m->thread_count, 1);
    EXPECT_EQ(m->context_count, 1);
    EXPECT_EQ(m->extra_count, 0);
    EXPECT_EQ(m->lock, nullptr);
    EXPECT_EQ(m->other_contexts, nullptr);
    EXPECT_EQ(m->pool.worker_count, 0);
    EXPECT_EQ(m->candidate_pool.worker_count, 0);
}

std::set<uint32_t> candidate_worker_ids(const manager_t *m)
{
    std::set<uint32_t> ids;
    for (int32_t i = 0; i < m->candidate_pool.worker_count; i++)
        ids.insert(m->candidate_pool.workers[i].id);
    return ids;
}

// How many of the threads are alive in this process; `settled` waits (at most 5 s) for that
// many, since an ended thread stays listed for a moment.
size_t alive(const std::set<uint32_t> &ids, size_t settled = SIZE_MAX)
{
    size_t count = 0;
    auto counted = [&] {
        count = 0;
        for (uint32_t id : ids)
            count += process_thread_listed(id);
        return settled == SIZE_MAX || count == settled;
    };
    process_threads_wait_until(counted);
    return count;
}

TEST_F(PinnedEngine, CandidateWorkersLiveFromOneImportToTheNext)
{
    pin(4);
    if (pinned < 2)
        GTEST_SKIP() << "needs two processors";
    start_engine();
    import_one_piece();
    manager_t *m = manager();
    ASSERT_EQ(m->thread_count, pinned);
    EXPECT_EQ(m->context_count, pinned);
    EXPECT_NE(m->lock, nullptr);
    EXPECT_EQ(m->pool.worker_count, pinned - 1) << "placement workers are made per run";
    ASSERT_EQ(m->candidate_pool.worker_count, pinned - 1);
    std::set<uint32_t> first = candidate_worker_ids(m);
    EXPECT_EQ(first.size(), (size_t)pinned - 1);
    EXPECT_EQ(alive(first), first.size()) << "parked, not ended";

    import_one_piece();
    std::set<uint32_t> second = candidate_worker_ids(m);
    EXPECT_EQ(second.size(), (size_t)pinned - 1);
    EXPECT_EQ(alive(second), second.size());
    for (uint32_t id : second)
        EXPECT_EQ(first.count(id), 0u) << "the workers of the last import were replaced";
    EXPECT_EQ(alive(first, 0), 0u) << "and have ended";

    // set_thread_count leaves that many contexts at work.
    ASSERT_EQ(set_thread_count(1), QRV_OK);
    EXPECT_EQ(m->master_switches.entries[0]->load(), 1);
    EXPECT_EQ(m->master_switches.entries[pinned - 1]->load(), 0);

    deinit_engine();
    EXPECT_EQ(alive(second, 0), 0u);
}

TEST_F(PinnedEngine, FailedNestingThreadStartsNothing)
{
    pin(2);
    start_engine();
    import_one_piece();
    manager_t *m = manager();
    // The placement workers start; the nesting thread after them is refused.
    os_thread_simulate_create_failures(m->extra_count, 1);
    EXPECT_EQ(start_nesting_timed(2, 30.0), QRV_OUT_OF_MEMORY);
    EXPECT_EQ(m->run_active.load(), 0);
    EXPECT_EQ(m->nesting_thread, nullptr);
    EXPECT_EQ(check_import_state(), QRV_OK) << "nothing latched";
    EXPECT_EQ(set_result_stencil_free(0), QRV_OK) << "no run holds the engine";
    EXPECT_TRUE(words.seen().empty()) << "no callback for a run that never began";

    ASSERT_EQ(start_nesting_timed(2, 30.0), QRV_OK);
    ASSERT_TRUE(words.wait_for(0));
    EXPECT_EQ(stop_nesting(), QRV_OK);
    ASSERT_TRUE(words.wait_for(8));
    EXPECT_EQ(words.seen(), (std::vector<int>{0, 7, 8}));
}

std::set<std::string> library_logs()
{
    std::set<std::string> names;
    char folder[OS_PATH_SIZE];
    if (!clib_dump_folder(folder, DEBUG_FOLDER_NAME))
        return names;
    DIR *dir = opendir(folder);
    if (dir == nullptr)
        return names;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind("qrv_library_", 0) == 0)
            names.insert(std::string(folder) + name);
    }
    closedir(dir);
    return names;
}

// The library timing logs written since `known` was listed, read whole.
std::string new_library_logs(const std::set<std::string> &known)
{
    std::string text;
    for (const std::string &path : library_logs())
        if (known.count(path) == 0)
            text += read_text_file(path);
    return text;
}

TEST_F(PinnedEngine, DeinitDuringARunStopsItFirst)
{
    pin(2);
    start_engine();
    import_one_piece();
    std::set<std::string> known = library_logs();
    set_timing_log(1);
    ASSERT_EQ(start_nesting_timed(2, 30.0), QRV_OK);
    ASSERT_TRUE(words.wait_for(0));
    EXPECT_EQ(deinit_engine(), QRV_OK);
    EXPECT_EQ(words.seen(), (std::vector<int>{0, 7, 8})) << "the run ended before deinit returned";
    EXPECT_EQ(engine_context.initialised, 0);
    std::string log = new_library_logs(known);
    EXPECT_NE(log.find("@ nesting stoppped"), std::string::npos) << log;
}

TEST_F(PinnedEngine, DeinitWaitsOnForALongThreadEnd)
{
    pin(2);
    start_engine();
    import_one_piece();
    std::set<std::string> known = library_logs();
    set_timing_log(1);
    // Word 8 holds the thread a second longer than de-initialisation waits for it. The shorter
    // wait is put back however the test ends: a failed assertion must not leave it to the
    // fixture's own de-initialisation or to the tests after it.
    struct WaitRestore {
        int32_t saved = engine_deinit_nesting_wait_ms;
        ~WaitRestore() { engine_deinit_nesting_wait_ms = saved; }
    } wait_restore;
    engine_deinit_nesting_wait_ms = 500;
    words.word8_sleep_ms = 1500;
    ASSERT_EQ(start_nesting_timed(2, 30.0), QRV_OK);
    ASSERT_TRUE(words.wait_for(0));
    EXPECT_EQ(deinit_engine(), QRV_OK);
    EXPECT_EQ(words.seen(), (std::vector<int>{0, 7, 8}));
    std::string log = new_library_logs(known);
    EXPECT_NE(log.find("@ nesting still running"), std::string::npos) << log;
}

// Runs with the call made inside callback word 0 on the nesting thread.
int32_t (*inside_word0)(void) = nullptr;
int32_t inside_word0_answer = -1;

void word0_calling()
{
    words.note(0);
    if (inside_word0 != nullptr)
        inside_word0_answer = inside_word0();
}

int32_t deinit_from_inside()
{
    return deinit_engine();
}

int32_t start_from_inside()
{
    return start_nesting_timed(2, 1.0);
}

int32_t end_import_from_inside()
{
    return end_import();
}

TEST_F(PinnedEngine, TheNestingThreadCannotEndOrRestartItsOwnRun)
{
    pin(2);
    start_engine();
    import_one_piece();
    ASSERT_EQ(set_callbacks((qrv_callback_word_t)word0_calling, 0, 0, 0, 0, 0, 0,
                            (qrv_callback_word_t)word7, (qrv_callback_word_t)word8),
              QRV_OK);
    int32_t (*calls[])(void) = {deinit_from_inside, start_from_inside, end_import_from_inside};
    int run = 0;
    for (auto call : calls) {
        inside_word0 = call;
        inside_word0_answer = -1;
        ASSERT_EQ(start_nesting_timed(2, 0.05), QRV_OK);
        ASSERT_TRUE(words.wait_for(8, ++run));
        manager_join_nesting(manager());
        EXPECT_EQ(inside_word0_answer, QRV_WRONG_STATE) << "call " << run;
    }
    inside_word0 = nullptr;
    EXPECT_EQ(engine_context.initialised, 1);
    EXPECT_EQ(check_import_state(), QRV_OK);
}

int32_t start_timed()
{
    return start_nesting_timed(2, 0.05);
}
int32_t start_timed_limited()
{
    return start_nesting_timed_length_limited(2, 0.05, 300000, 0);
}
int32_t start_draft()
{
    return start_draft_nesting(2);
}
int32_t start_draft_limited()
{
    return start_draft_nesting_length_limited(2, 300000, 0);
}

TEST_F(PinnedEngine, EachRunLogsTheModeItChoseAndItsEnd)
{
    pin(2);
    start_engine();
    set_timing_log(1);
    ASSERT_EQ(set_results_option(1), QRV_OK);
    struct Case {
        int32_t (*start)();
        int32_t marker_length;
        const char *algorithm, *sbs, *limit;
        bool search; // the search logs its procedure around its preprocess
    } cases[] = {
        {start_timed, 0, "engine", "no", "no", true},
        {start_timed, 400000, "engine", "no", "yes", true},
        {start_draft, 0, "draft complete engine", "no", "no", false},
        {start_timed_limited, 0, "engine", "yes", "no", true},
        {start_draft_limited, 400000, "draft engine", "yes", "yes", false},
    };
    for (const Case &c : cases) {
        import_one_piece(c.marker_length);
        words.clear();
        ASSERT_EQ(c.start(), QRV_OK);
        ASSERT_TRUE(words.wait_for(8));
        EXPECT_EQ(words.seen(), (std::vector<int>{0, 7, 8}));
        manager_join_nesting(manager());
        timing_log_t *log = &manager()->nesting_log;
        ASSERT_EQ(log->file_made, 1);
        std::string entry0 = "nesting thread [(][0-9]+ = [0-9]+ x [0-9]+[)]";
        std::vector<std::string> lines = {
            started("", entry0),
            std::string("[|]\t@ nesting algorithm - ") + c.algorithm,
            std::string("[|]\t@ nesting sbs - ") + c.sbs,
            std::string("[|]\t@ nesting length limit - ") + c.limit,
        };
        if (c.search) {
            lines.push_back(started("[|]\t", "nesting procedure"));
            lines.push_back(started("[|]\t[|]\t", "nesting preprocess"));
            lines.push_back(finished("[|]\t[|]\t", "nesting preprocess"));
            lines.push_back(finished("[|]\t", "nesting procedure"));
        }
        lines.push_back(started("[|]\t", "thread end callback"));
        lines.push_back(finished("[|]\t", "thread end callback"));
        lines.push_back(finished("", entry0));
        lines.push_back("");
        // The search marks each step it reaches inside its procedure, each run of the tail
        // re-layout and a first layout that ends after the limit; how far a 50 ms run gets
        // depends on the machine, so the marks are checked for their place only.
        std::vector<std::string> logged = lines_of(read_text_file(log->path));
        std::vector<std::string> kept;
        bool in_procedure = false;
        for (const std::string &line : logged) {
            if (full_match(line, "([|]\t)*@ nesting procedure [[](step [0-9]+ at [0-9]+[.][0-9] s|"
                                 "tail (final )?run [0-9]+|run estimate|strip re-nesting|"
                                 "first layout not ready at the time limit): .*[]]")) {
                EXPECT_TRUE(in_procedure) << line;
                continue;
            }
            if (full_match(line, started("[|]\t", "nesting procedure")))
                in_procedure = true;
            if (full_match(line, finished("[|]\t", "nesting procedure")))
                in_procedure = false;
            kept.push_back(line);
        }
        ASSERT_EQ(kept.size(), lines.size()) << read_text_file(log->path);
        for (size_t i = 0; i < kept.size(); i++) {
            EXPECT_TRUE(full_match(kept[i], lines[i]))
                << "line " << i << ": \"" << kept[i] << "\" against " << lines[i];
        }
        // The next run opens a log of its own.
        unlink(log->path);
        timing_log_free(log);
        memset(log, 0, sizeof(*log));
    }
}

TEST_F(PinnedEngine, WorkersThatCannotStartLeaveFewerThreads)
{
    pin(2);
    if (pinned < 2)
        GTEST_SKIP() << "needs two processors";
    start_engine();
    // The import's preparation threads (a master and its workers, once: the import is not
    // tuned) start before the candidate worker and are left alone.
    const model_t *model = engine_context.model;
    const int32_t preparation_threads =
        model->pool_worker_count > 0 ? model->pool_worker_count + 1 : 0;
    os_thread_simulate_create_failures(preparation_threads, 1);
    import_one_piece(0, true);
    manager_t *m = manager();
    EXPECT_EQ(m->candidate_pool.done_list.count, 0) << "the candidate worker was refused";
    os_thread_simulate_create_failures(0, 1);
    ASSERT_EQ(start_nesting_timed(2, 30.0), QRV_OK) << "the nesting thread starts all the same";
    ASSERT_TRUE(words.wait_for(0));
    EXPECT_EQ(stop_nesting(), QRV_OK);
    ASSERT_TRUE(words.wait_for(8));
    manager_join_nesting(m);
    EXPECT_EQ(m->pool.done_list.count, 0) << "the run went on without its placement worker";
    import_one_piece();
    EXPECT_EQ(m->candidate_pool.done_list.count, 1) << "the next import has all its workers";
}

// Holds the lock on "qrv.ini" beside the test program that every test writing it takes.
class QrvIniFile
{
  public:
    QrvIniFile()
    {
        char folder[OS_PATH_SIZE];
        EXPECT_EQ(os_host_program_folder(folder), 1);
        path = std::string(folder) + "qrv.ini";
        lock_fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(lock_fd, 0);
        EXPECT_EQ(flock(lock_fd, LOCK_EX), 0);
    }
    ~QrvIniFile()
    {
        unlink(path.c_str());
        if (lock_fd >= 0)
            close(lock_fd);
    }
    void put(const std::string &text)
    {
        FILE *file = fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs(text.c_str(), file);
        fclose(file);
    }
    std::string path;
    int lock_fd = -1;
};

// One stencil of one instance made of the given shape, without turns or flips.
void add_plain_stencil(int32_t shape)
{
    const int32_t no_flags[3] = {0, 0, 0};
    ASSERT_EQ(begin_stencil_import(1), QRV_OK);
    ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
    ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
    ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0,
                                                        -1),
              QRV_OK);
}

// A piece of the given size on a 1.5 m wide marker with a 20 x 10 mm step-and-repeat item of the
// given fabric type, stepped 73.71 mm along the marker and 26.754 mm across it: a column holds
// 56 of them, and a grid laid far beyond the layout takes seconds. A 40 x 15 mm piece fits
// between the items; a 100 x 80 mm piece fits nowhere.
void import_grid_job(int32_t type, int32_t width, int32_t height, int32_t x_repeat = 73710)
{
    ASSERT_EQ(begin_import(), QRV_OK);
    const int32_t piece[] = {0, 0, width, 0, width, height, 0, height};
    const int32_t item[] = {0, 0, 20000, 0, 20000, 10000, 0, 10000};
    int32_t piece_id = -1, item_id = -1, fabric = -1;
    ASSERT_EQ(add_geometric_shape_int_points(piece, 4, 0, &piece_id), QRV_OK);
    ASSERT_EQ(add_geometric_shape_int_points(item, 4, 0, &item_id), QRV_OK);
    ASSERT_EQ(set_main_fabric(1500000), QRV_OK);
    ASSERT_EQ(begin_fabric_import(type, 1, &fabric), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(item_id, 0, 0, x_repeat, 26754), QRV_OK);
    ASSERT_NO_FATAL_FAILURE(add_plain_stencil(piece_id));
    ASSERT_EQ(end_import(), QRV_OK);
}

// Both kinds of step-and-repeat fabric: a plain one and the one whose step is the marker's
// repeat.
const int32_t grid_fabric_types[] = {0, 5};

TEST_F(PinnedEngine, ADraftLaysTheStepAndRepeatGridOnlyALimitStepPastTheLayout)
{
    pin(2);
    start_engine();
    for (int32_t type : grid_fabric_types) {
        SCOPED_TRACE(type);
        ASSERT_NO_FATAL_FAILURE(import_grid_job(type, 40000, 15000));
        ASSERT_EQ(start_draft_nesting(2), QRV_OK);
        ASSERT_TRUE(words.wait_for(8));
        manager_join_nesting(manager());
        words.clear();
        const placement_context_t *context = manager()->main_context;
        ASSERT_NE(context, nullptr);
        const placement_list_t &list = context->list;
        int32_t grid = 0, pieces = 0, furthest = 0;
        for (int32_t i = 0; i < list.count; i++) {
            if (list.items[i].kind == PLACEMENT_KIND_GRID) {
                grid++;
                furthest = std::max(furthest, list.items[i].x);
            } else {
                pieces++;
            }
        }
        EXPECT_EQ(pieces, 1);
        EXPECT_GT(grid, 0);
        // The last column starts before the limit: within a step of it.
        EXPECT_LE((int64_t)furthest, (int64_t)list.limit + 2 * (int64_t)context->limit_step + 73710)
            << grid << " grid placements";
    }
}

// Copies stacked a micrometre apart meet thousands of one another each: the grid is cut short
// (no piece laid where its copies are missing; this piece fits nowhere before its first column)
// and a draft, which has no time limit, or a timed run's first layout, ends.
TEST_F(PinnedEngine, ARunOnStackedStepAndRepeatCopiesEnds)
{
    pin(2);
    start_engine();
    for (int32_t type : grid_fabric_types)
        for (int timed : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "fabric type " << type << ", timed " << timed);
            ASSERT_NO_FATAL_FAILURE(import_grid_job(type, 40000, 15000, 1));
            ASSERT_EQ(timed ? start_nesting_timed(2, 1.0) : start_draft_nesting(2), QRV_OK);
            ASSERT_TRUE(words.wait_for(8));
            manager_join_nesting(manager());
            words.clear();
            const placement_list_t &list = manager()->main_context->list;
            for (int32_t i = 0; i < list.count; i++)
                EXPECT_EQ(list.items[i].kind, PLACEMENT_KIND_GRID)
                    << "a piece at " << list.items[i].x << ", " << list.items[i].y;
        }
}

// A job of the 20 x 10 mm step-and-repeat item placed at (x, y) with the given repeats, on a
// marker of the given width (and length, when not 0), with `pieces` 40 x 15 mm pieces and, when
// asked, one piece longer than any position may end (1.6 km) and one of 100 x 80 mm, imported
// before them.
struct ItemGridJob {
    int32_t width, length;
    int32_t x, y, x_repeat, y_repeat;
    int32_t pieces;
    bool long_piece;
    bool big_piece = false;
};

void import_item_grid_job(const ItemGridJob &job)
{
    ASSERT_EQ(begin_import(), QRV_OK);
    const int32_t long_piece[] = {0, 0, 1600000000, 0, 1600000000, 10000, 0, 10000};
    const int32_t big_piece[] = {0, 0, 100000, 0, 100000, 80000, 0, 80000};
    const int32_t piece[] = {0, 0, 40000, 0, 40000, 15000, 0, 15000};
    const int32_t item[] = {0, 0, 20000, 0, 20000, 10000, 0, 10000};
    int32_t long_id = -1, big_id = -1, piece_id = -1, item_id = -1, fabric = -1;
    ASSERT_EQ(add_geometric_shape_int_points(piece, 4, 0, &piece_id), QRV_OK);
    ASSERT_EQ(add_geometric_shape_int_points(item, 4, 0, &item_id), QRV_OK);
    if (job.long_piece) {
        ASSERT_EQ(add_geometric_shape_int_points(long_piece, 4, 0, &long_id), QRV_OK);
    }
    if (job.big_piece) {
        ASSERT_EQ(add_geometric_shape_int_points(big_piece, 4, 0, &big_id), QRV_OK);
    }
    ASSERT_EQ(set_main_fabric(job.width), QRV_OK);
    if (job.length > 0) {
        ASSERT_EQ(set_main_fabric_length(job.length), QRV_OK);
    }
    ASSERT_EQ(begin_fabric_import(0, 1, &fabric), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(item_id, job.x, job.y, job.x_repeat,
                                                       job.y_repeat),
              QRV_OK);
    if (job.long_piece) {
        ASSERT_NO_FATAL_FAILURE(add_plain_stencil(long_id));
    }
    if (job.big_piece) {
        ASSERT_NO_FATAL_FAILURE(add_plain_stencil(big_id));
    }
    for (int32_t i = 0; i < job.pieces; i++)
        ASSERT_NO_FATAL_FAILURE(add_plain_stencil(piece_id));
    ASSERT_EQ(end_import(), QRV_OK);
}

// The grid placements and the pieces of a layout.
void count_placements(const placement_list_t &list, int32_t *copies, int32_t *pieces)
{
    *copies = *pieces = 0;
    for (int32_t i = 0; i < list.count; i++)
        (list.items[i].kind == PLACEMENT_KIND_GRID ? *copies : *pieces)++;
}

// A timed run, plain or length-limited on a marker of a fixed length, whose first layout is
// still laying the grid when its limit passes stops laying copies there and ends, and no piece
// lies where a copy of the whole grid would be: the pieces stay left of the column the grid
// stopped in.
TEST_F(PinnedEngine, ATimedRunsFirstLayoutStopsLayingTheGridAtTheLimit)
{
    pin(2);
    start_engine();
    for (int length_limited : {0, 1}) {
        SCOPED_TRACE(length_limited ? "length-limited" : "plain");
        // From x = 200 mm on, columns 200 mm apart, each of thousands of copies across a marker
        // of the whole coordinate range: laying one column takes far longer than the limit.
        ASSERT_NO_FATAL_FAILURE(import_item_grid_job(
            {INT32_MAX, length_limited ? 1000000 : 0, 200000, 0, 200000, 26754, 3, false}));
        const double limit = 0.3;
        const double started = processor_seconds();
        ASSERT_EQ(length_limited ? start_nesting_timed_length_limited(2, limit, 90, 0)
                                 : start_nesting_timed(2, limit),
                  QRV_OK);
        ASSERT_TRUE(words.wait_for(8));
        const double worked = processor_seconds() - started;
        manager_join_nesting(manager());
        words.clear();
        // The processor time of the run, which a busy machine does not stretch as it does the
        // wall clock: its two threads until the limit, and some seconds more at most to end.
        EXPECT_LT(worked, 2 * limit + 3.0) << "processor seconds of the run";
        const placement_list_t &list = manager()->main_context->list;
        int32_t copies = 0, pieces = 0;
        for (int32_t i = 0; i < list.count; i++) {
            const placement_t &p = list.items[i];
            if (p.kind == PLACEMENT_KIND_GRID) {
                copies++;
                continue;
            }
            pieces++;
            // Every copy of the whole grid, laid or not, against the piece's box.
            const int64_t x0 = p.x, x1 = (int64_t)p.x + 40000, y0 = p.y, y1 = (int64_t)p.y + 15000;
            for (int64_t cx = 200000; cx < x1; cx += 200000) {
                const int64_t first = std::max<int64_t>(0, (y0 - 10000) / 26754);
                for (int64_t k = first; k * 26754 < y1; k++)
                    EXPECT_FALSE(x0 < cx + 20000 && cx < x1 && y0 < k * 26754 + 10000 &&
                                 k * 26754 < y1)
                        << "a piece at " << p.x << ", " << p.y << " on the copy at " << cx << ", "
                        << k * 26754;
            }
        }
        // A slow machine (a sanitizer, other work) may reach the limit before the first copy is
        // laid: the cut then stands at the grid's first column, and none is laid at all.
        EXPECT_LT(copies, (int32_t)(INT32_MAX / 26754)) << "the first column was laid whole";
        EXPECT_EQ(pieces, 3);
    }
}

// A clock a second further on at each reading: a timed run's first layout is past its limit
// from its first step on, however fast the machine.
std::atomic<int64_t> racing_ms{0};
int64_t racing_clock()
{
    return racing_ms.fetch_add(1000) + 1000;
}

// A timed run whose first layout is late from the start still lays a fabric item without steps
// (one copy at the marker's start) and every piece beside it: the item has no further copies
// that the pieces must be kept from. It cut the layout at its own x, and nothing was laid.
TEST_F(PinnedEngine, ALateFirstLayoutLaysAnItemWithoutStepsAndThePiecesBesideIt)
{
    pin(2);
    start_engine();
    ASSERT_NO_FATAL_FAILURE(import_item_grid_job({150000, 0, 0, 0, 0, 0, 3, false}));
    run_clock_set_hook(racing_clock);
    const int32_t started = start_nesting_timed(2, 0.3);
    const bool ended = started == QRV_OK && words.wait_for(8);
    manager_join_nesting(manager());
    run_clock_set_hook(nullptr);
    ASSERT_EQ(started, QRV_OK);
    ASSERT_TRUE(ended);
    int32_t copies = 0, pieces = 0;
    count_placements(manager()->main_context->list, &copies, &pieces);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(pieces, 3);
}

// A piece longer than any position may end (1.6 km) and a 40 x 15 mm piece beside columns of
// the 20 x 10 mm item on a 1.5 m marker. The long piece is never offered to a choice, so its
// kind keeps no candidates: they were thousands of contact points with the grid's copies, each
// tested against every later copy, and a column of copies took minutes to learn.
TEST_F(PinnedEngine, AKindThatIsNeverOfferedKeepsNoCandidates)
{
    pin(2);
    start_engine();
    ASSERT_NO_FATAL_FAILURE(
        import_item_grid_job({1500000, 0, 200000, 0, 200000, 26754, 1, true}));
    ASSERT_EQ(start_draft_nesting(2), QRV_OK);
    ASSERT_TRUE(words.wait_for(8));
    manager_join_nesting(manager());
    const placement_context_t *context = manager()->main_context;
    int32_t pieces = 0, copies = 0;
    count_placements(context->list, &copies, &pieces);
    EXPECT_EQ(pieces, 1);
    EXPECT_GT(copies, 56);
    const kind_state_set_t &kinds = context->states.kinds;
    int32_t never_offered = 0;
    for (int32_t k = 0; k < kinds.active_count; k++) {
        const kind_state_t *kind = kinds.active[k];
        if (kind->variant == nullptr || !variant_never_offered(kind->variant))
            continue;
        never_offered++;
        EXPECT_EQ(kind->candidate_count, 0);
    }
    EXPECT_GT(never_offered, 0);
}

// The 20 x 10 mm item stepped 73.71 mm along a 1.5 m marker and 26.754 mm across it, with a
// 100 x 80 mm piece that fits between no two columns and two 40 x 15 mm pieces that do. The big
// piece's positions all lie past the grid laid so far, and each time the limit follows them
// the grid does too: the length rule once stopped the whole layout there, so a draft ended with
// no marker at all and a timed run's first layout never settled. The pieces that fit are laid
// and the big one stays out.
TEST_F(PinnedEngine, APieceThatFitsNoGapOfTheGridStaysOutAndThePiecesThatFitAreLaid)
{
    pin(2);
    start_engine();
    for (int timed : {0, 1}) {
        SCOPED_TRACE(timed ? "timed" : "draft");
        ASSERT_NO_FATAL_FAILURE(
            import_item_grid_job({1500000, 0, 0, 0, 73710, 26754, 2, false, true}));
        ASSERT_EQ(timed ? start_nesting_timed(2, 1.0) : start_draft_nesting(2), QRV_OK);
        ASSERT_TRUE(words.wait_for(8));
        manager_join_nesting(manager());
        words.clear();
        const placement_list_t &best = manager()->best_list;
        int32_t copies = 0, pieces = 0;
        count_placements(best, &copies, &pieces);
        EXPECT_EQ(pieces, 2);
        EXPECT_GT(copies, 0);
        EXPECT_EQ(best.unplaced, 1);
        // the two laid are the small pieces, each clear of every copy of the whole grid
        for (int32_t i = 0; i < best.count; i++) {
            const placement_t &p = best.items[i];
            if (p.kind == PLACEMENT_KIND_GRID)
                continue;
            const int64_t x0 = p.x, x1 = (int64_t)p.x + 40000, y0 = p.y, y1 = (int64_t)p.y + 15000;
            EXPECT_GE(y0, 0);
            EXPECT_LE(y1, 1500000);
            for (int64_t cx = 0; cx < x1; cx += 73710)
                for (int64_t cy = 0; cy < y1; cy += 26754)
                    EXPECT_FALSE(x0 < cx + 20000 && cx < x1 && y0 < cy + 10000 && cy < y1)
                        << "a piece at " << p.x << ", " << p.y << " on the copy at " << cx << ", "
                        << cy;
        }
    }
}

// A row of the 20 x 10 mm item imported at the coordinate range's left end, stepped 26.754 mm
// along the marker: the copies left of where any piece can lie are passed over, and the draft
// lays the row only from the marker on, beside the piece.
TEST_F(PinnedEngine, AGridImportedFarLeftIsLaidFromThePiecesReachOn)
{
    pin(2);
    start_engine();
    ASSERT_NO_FATAL_FAILURE(
        import_item_grid_job({1500000, 0, INT32_MIN + 1000, 500000, 26754, 0, 1, false}));
    ASSERT_EQ(start_draft_nesting(2), QRV_OK);
    ASSERT_TRUE(words.wait_for(8));
    manager_join_nesting(manager());
    const placement_list_t &list = manager()->main_context->list;
    int32_t pieces = 0, copies = 0, leftmost = INT32_MAX;
    count_placements(list, &copies, &pieces);
    for (int32_t i = 0; i < list.count; i++)
        if (list.items[i].kind == PLACEMENT_KIND_GRID)
            leftmost = std::min(leftmost, list.items[i].x);
    EXPECT_EQ(pieces, 1);
    EXPECT_GT(copies, 0);
    EXPECT_GT(leftmost, -100000) << copies << " copies";
}

void word1()
{
    words.note(1);
}

/* A stop asked while the run prepares its first layout (word 0) or while that layout lays the
 * grid (word 1) ends the run with less than a second of processor time (which a busy machine
 * does not stretch as it does the wall clock): every grid placement asks for the stop, and what
 * follows a stopped layout lays nothing more. */
TEST_F(PinnedEngine, AStopEndsARunWhileItsFirstLayoutLaysAStepAndRepeatGrid)
{
    pin(2);
    start_engine();
    ASSERT_EQ(set_callbacks((qrv_callback_word_t)word0, (qrv_callback_word_t)word1, 0, 0, 0, 0, 0,
                            (qrv_callback_word_t)word7, (qrv_callback_word_t)word8),
              QRV_OK);
    // A 1 um x repeat stacks the items: each one learnt meets the thousands before it.
    for (int32_t type : grid_fabric_types)
        for (int32_t x_repeat : {73710, 1})
            for (int stop_at : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "fabric type " << type << ", x repeat "
                                                << x_repeat << ", stop at word " << stop_at);
                ASSERT_NO_FATAL_FAILURE(import_grid_job(type, 100000, 80000, x_repeat));
                ASSERT_EQ(start_nesting_timed(2, 30.0), QRV_OK);
                ASSERT_TRUE(words.wait_for(stop_at));
                const double asked = processor_seconds();
                EXPECT_EQ(stop_nesting(), QRV_OK);
                ASSERT_TRUE(words.wait_for(8));
                const double worked = processor_seconds() - asked;
                manager_join_nesting(manager());
                words.clear();
                EXPECT_LT(worked, 1.0) << "processor seconds from the stop to the last word";
            }
}

std::string parameter_dump_of_last_run()
{
    char folder[OS_PATH_SIZE];
    if (!clib_dump_folder(folder, DEBUG_FOLDER_NAME))
        return "";
    std::string path = std::string(folder) + "ini/" + engine_context.run_stamp + "_qrv.ini";
    std::string text = read_text_file(path);
    unlink(path.c_str());
    return text;
}

TEST_F(PinnedEngine, EveryStartReadsTheParameterFileAndKeepsThePresets)
{
    QrvIniFile ini;
    pin(2);
    start_engine();
    import_one_piece();
    ASSERT_EQ(set_result_placement(0, 0, 1, 1, 1000, 2000, 90.0, 0.0, 1, 0, 1, 1), QRV_OK);
    const double factors[] = {2.5, 3.5};
    int run = 0;
    for (double factor : factors) {
        ini.put("[qrv_debug_params_t]\ndbg_params->dump_ini_file=1\n[marker_params_t]\n"
                "mp->eff_area_factor=" +
                std::to_string(factor) + "\n");
        ASSERT_EQ(start_nesting_timed(2, 30.0), QRV_OK);
        ASSERT_TRUE(words.wait_for(0, ++run));
        EXPECT_EQ(stop_nesting(), QRV_OK);
        ASSERT_TRUE(words.wait_for(8, run));
        manager_join_nesting(manager());
        std::string dump = parameter_dump_of_last_run();
        char expected[64];
        snprintf(expected, sizeof(expected), "mp->eff_area_factor = %.1f", factor);
        EXPECT_NE(dump.find(expected), std::string::npos) << dump;
    }
    int32_t placed = 0, fixed = 0, x = 0, y = 0, flip_a = 0, flip_b = 0, pinned_ = 0, unmarked = 0;
    double angle = 0, extra = 0;
    ASSERT_EQ(get_result_placement(engine_context.result, 0, 0, &placed, &fixed, &x, &y, &angle,
                                   &extra, &flip_a, &flip_b, &pinned_, &unmarked),
              QRV_OK);
    EXPECT_EQ(std::vector<double>({(double)placed, (double)fixed, (double)x, (double)y, angle,
                                   extra, (double)flip_a, (double)flip_b, (double)pinned_,
                                   (double)unmarked}),
              std::vector<double>({1, 1, 1000, 2000, 90.0, 0.0, 1, 0, 1, 1}));
}

} // namespace
