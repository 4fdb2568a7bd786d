// A host that ends by returning from main with the engine still loaded, the call log on and a run
// on two threads behind it: the static destructors run before the library's unload hook, which
// then ends the call log's records (and, without deinit_engine, de-initialises the engine). The
// hook wrote into the freed buffer of the log's waiting records. Each case runs in a child process
// of this program, whose exit the sanitizers watch; it must end with status 0.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "draft_run_support.h"
#include "ini_test_support.h"

namespace
{

using namespace draft_run;

const qrv_interface_t *g_qrv = nullptr;
std::atomic<int> g_last_word{0};

void no_word() {}
void summary_word(void *best)
{
    int32_t to_place = 0, placed = 0, length = 0;
    double efficiency = 0;
    g_qrv->get_result_summary(best, &to_place, &placed, &length, &efficiency);
}
void last_word()
{
    g_last_word = 1;
}

// The child: the engine bound, the call log on, twelve rectangles under a timed run on two threads
// while this thread polls the summary; then, as QRV_EXIT_CASE says, deinit_engine, or waiting for
// the run's last word, or neither; then back from main without dlclose.
TEST(EngineExitChild, DISABLED_ReturnsFromMainWithTheEngineLoaded)
{
    const std::string how = getenv("QRV_EXIT_CASE") != nullptr ? getenv("QRV_EXIT_CASE") : "";
    void *library = dlopen(QRV_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto get_interface = (qrv_get_interface_fn)dlsym(library, "qrv_get_interface");
    ASSERT_NE(get_interface, nullptr);
    const qrv_interface_t *qrv = g_qrv = get_interface();
    ASSERT_EQ(qrv->init_engine(), QRV_OK);
    ASSERT_EQ(qrv->set_call_log(1), QRV_OK);
    const auto word = (qrv_callback_word_t)no_word;
    ASSERT_EQ(qrv->set_callbacks(word, word, (qrv_callback_word_t)summary_word, word, word, word,
                                 (qrv_callback_word_t)summary_word, word,
                                 (qrv_callback_word_t)last_word),
              QRV_OK);
    int32_t most = 0;
    ASSERT_EQ(qrv->get_max_thread_count(&most), QRV_OK);
    ASSERT_EQ(qrv->set_thread_count(std::min(2, std::max(most, 1))), QRV_OK);
    ASSERT_EQ(qrv->begin_import(), QRV_OK);
    for (int32_t i = 0; i < 12; i++)
        ASSERT_EQ(import_rectangle_stencil(qrv, 40000 + 5000 * (i % 4), 30000, -1), QRV_OK);
    ASSERT_EQ(qrv->set_main_fabric(300000), QRV_OK);
    ASSERT_EQ(qrv->end_import(), QRV_OK);
    ASSERT_EQ(qrv->start_nesting_timed(0, 0.6), QRV_OK);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        summary_word(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (how == "deinit") {
        EXPECT_EQ(qrv->deinit_engine(), QRV_OK);
    } else if (how == "ended") {
        for (int i = 0; i < 6000 && !g_last_word; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(g_last_word) << "the run did not end";
    }
}

// The files of a folder.
std::set<std::string> files_in(const std::filesystem::path &folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(EngineExit, ReturningFromMainWithTheCallLogOnIsClean)
{
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path logs = program.parent_path() / "qrv_debug_info";
    const std::set<std::string> before = files_in(logs);
    for (const char *how : {"deinit", "ended", "running"}) {
        SCOPED_TRACE(how);
        const std::string output = program.string() + "." + how + ".txt";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 ||
                setenv("QRV_EXIT_CASE", how, 1) != 0)
                _exit(120);
            execl(program.c_str(), program.c_str(), "--gtest_also_run_disabled_tests",
                  "--gtest_filter=EngineExitChild.*", (char *)nullptr);
            _exit(121);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                                   << file_bytes(output);
        unlink(output.c_str());
    }
    // The children's call logs go; they were written beside this program.
    for (const std::string &name : files_in(logs))
        if (before.count(name) == 0 && name.rfind("qrvicall", 0) == 0)
            std::filesystem::remove(logs / name);
}

} // namespace
