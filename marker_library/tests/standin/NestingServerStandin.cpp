// A nesting server for the server driver's tests, run as a process of its own beside the test,
// reached only through the shared folders as the real server is:
//
//   nesting_server_standin --server DIR --work DIR --name NAME [--heartbeat N] [--frozen]
//                          [--answer-early] [--paused FILE] [--lifetime MS]
//
// DIR of --server is the server's program folder: there it publishes "NesterOk" (line 1 NAME,
// its name for the shared working directory; line 2 the heartbeat counter, from N, and 0; line
// 3 a text) under the lock folder "Sync_Temoin", advancing the counter every few milliseconds
// unless --frozen. DIR of --work is the working directory as this machine reaches it: when
// "StartNester" and "Infos" are both there it takes them under "Sync_Infos" (removing both),
// keeps a copy of the Infos bytes as "taken_Infos_<n>" in the server folder, maps the paths of
// the Infos lines back from NAME to DIR and follows the script in the request file, one command
// a line (words separated by white space):
//   estimate A B C   writes the estimate file
//   work MS          works for MS milliseconds; a stop file ends the job, and is removed
//   ok               writes the OK file
//   error TEXT       writes the error file, TEXT its first line
//   freeze           the heartbeat stops, the process lives on
//   die              the process is killed on the spot
// A path of the Infos file that is not under NAME cannot be served: the server says so in its
// log and ends, and so does its heartbeat. --answer-early writes the OK file as soon as a
// complete Infos file is there, before the job is started: a job that ended before the driver
// looked. While the FILE of --paused exists the server takes no job, as one busy elsewhere.
// Every event goes to "standin.log" in the server folder, one line each. The process
// ends on SIGTERM or after --lifetime (default 30 s), never holding a lock folder. An answer
// is in the log before its file is written, a taken stop file is gone before "stopped" is.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_terminate = 0;

void onTerminate(int)
{
    g_terminate = 1;
}

using Clock = std::chrono::steady_clock;

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

bool exists(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool readAll(const std::string &path, std::string *bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    *bytes = all.str();
    return true;
}

bool writeAll(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    return !out.fail();
}

// The lines of a file written on Windows.
std::vector<std::string> splitLines(const std::string &bytes)
{
    std::vector<std::string> lines;
    std::string line;
    for (const char c : bytes) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

bool sameLetterIgnoringCase(char a, char b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
}

struct Server
{
    std::string serverDir;
    std::string workDir;
    std::string name;
    long long heartbeat = 0;
    bool frozen = false;
    bool answerEarly = false;
    std::string pausedPath;
    long long lifetimeMs = 30000;

    std::ofstream log;
    long long nextBeatMs = 0;
    bool published = false;
    int jobsTaken = 0;
    std::string earlyAnswered;

    // The job at hand.
    bool inJob = false;
    std::vector<std::string> script;
    size_t step = 0;
    long long busyUntilMs = 0;
    std::string errorPath, estimatePath, stopPath, okPath;

    void say(const std::string &line)
    {
        log << line << std::endl;
    }

    // A path of the Infos file, as the server names it, on this machine. Windows names: the
    // letter's case and the separators differ.
    bool mapBack(const std::string &serverPath, std::string *local) const
    {
        if (serverPath.size() < name.size())
            return false;
        for (size_t i = 0; i < name.size(); ++i) {
            const char a = serverPath[i], b = name[i];
            if (!(sameLetterIgnoringCase(a, b) || ((a == '\\' || a == '/') && (b == '\\' || b == '/'))))
                return false;
        }
        std::string rest = serverPath.substr(name.size());
        for (char &c : rest)
            if (c == '\\')
                c = '/';
        *local = workDir + "/" + rest;
        return true;
    }

    bool takeLock(const char *folder) const
    {
        return ::mkdir((serverDir + "/" + folder).c_str(), 0777) == 0;
    }

    void giveLock(const char *folder) const
    {
        ::rmdir((serverDir + "/" + folder).c_str());
    }

    void beat()
    {
        if ((frozen && published) || nowMs() < nextBeatMs)
            return;
        // Written beforehand and put in place by a rename: the lock is held for moments only,
        // however slow the disk, and the driver's few tries to take it do not run out.
        const long long next = published ? heartbeat + 1 : heartbeat;
        const std::string fresh = serverDir + "/NesterOk.new";
        writeAll(fresh, name + "\r\n" + std::to_string(next) + " 0 beats\r\nQuarsk stand-in\r\n");
        // Busy: the driver is reading; the next pass tries again.
        if (!takeLock("Sync_Temoin"))
            return;
        const bool moved = ::rename(fresh.c_str(), (serverDir + "/NesterOk").c_str()) == 0;
        giveLock("Sync_Temoin");
        if (!moved)
            return;
        heartbeat = next;
        published = true;
        nextBeatMs = nowMs() + 5;
    }

    void answerEarlyIfAsked()
    {
        std::string infos;
        if (!answerEarly || !readAll(workDir + "/Infos", &infos) || infos == earlyAnswered)
            return;
        const std::vector<std::string> lines = splitLines(infos);
        // Still being written.
        if (lines.size() < 8 || infos.size() < 2 || infos.compare(infos.size() - 2, 2, "\r\n") != 0)
            return;
        std::string ok;
        if (!mapBack(lines[5], &ok))
            return;
        say("early " + ok);
        writeAll(ok, std::string());
        earlyAnswered = infos;
    }

    // Returns false when the server cannot go on.
    bool takeJob()
    {
        if (inJob || (!pausedPath.empty() && exists(pausedPath)) || !exists(workDir + "/StartNester")
            || !exists(workDir + "/Infos"))
            return true;
        if (!takeLock("Sync_Infos"))
            return true;
        std::string infos;
        const bool read = readAll(workDir + "/Infos", &infos);
        if (read) {
            ::unlink((workDir + "/Infos").c_str());
            ::unlink((workDir + "/StartNester").c_str());
        }
        giveLock("Sync_Infos");
        if (!read)
            return true;
        ++jobsTaken;
        writeAll(serverDir + "/taken_Infos_" + std::to_string(jobsTaken), infos);
        const std::vector<std::string> lines = splitLines(infos);
        if (lines.size() != 8) {
            say("bad infos");
            return false;
        }
        std::string request;
        if (!mapBack(lines[1], &request) || !mapBack(lines[2], &errorPath) || !mapBack(lines[3], &estimatePath)
            || !mapBack(lines[4], &stopPath) || !mapBack(lines[5], &okPath)) {
            say("unmapped " + infos);
            return false;
        }
        say("job " + request + " program " + lines[6] + " argument " + lines[7]);
        std::string text;
        if (!readAll(request, &text)) {
            say("no request " + request);
            writeAll(errorPath, "Cannot read the request file\r\n");
            return true;
        }
        script = splitLines(text);
        step = 0;
        busyUntilMs = 0;
        inJob = true;
        return true;
    }

    void endJob(const std::string &why)
    {
        inJob = false;
        say(why);
    }

    void work()
    {
        if (!inJob)
            return;
        if (exists(stopPath)) {
            ::unlink(stopPath.c_str());
            endJob("stopped");
            return;
        }
        if (nowMs() < busyUntilMs)
            return;
        while (inJob && step < script.size()) {
            std::istringstream words(script[step++]);
            std::string command;
            words >> command;
            if (command == "estimate") {
                long a = 0, b = 0, c = 0;
                words >> a >> b >> c;
                writeAll(estimatePath, std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\r\n");
            } else if (command == "work") {
                long ms = 0;
                words >> ms;
                busyUntilMs = nowMs() + ms;
                return;
            } else if (command == "ok") {
                say("ok");
                writeAll(okPath, std::string());
            } else if (command == "error") {
                std::string text;
                std::getline(words >> std::ws, text);
                say("error " + text);
                writeAll(errorPath, text + "\r\nsee the server's log\r\n");
            } else if (command == "freeze") {
                frozen = true;
                say("frozen");
            } else if (command == "die") {
                say("dying");
                ::kill(::getpid(), SIGKILL);
            }
        }
        endJob("done");
    }

    int run()
    {
        log.open(serverDir + "/standin.log", std::ios::app);
        say("up " + name);
        const long long endMs = nowMs() + lifetimeMs;
        while (!g_terminate && nowMs() < endMs) {
            beat();
            answerEarlyIfAsked();
            if (!takeJob())
                return 5;
            work();
            ::usleep(1000);
        }
        say("down");
        return 0;
    }
};

} // namespace

int main(int argc, char **argv)
{
    Server server;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--server" && hasValue)
            server.serverDir = argv[++i];
        else if (option == "--work" && hasValue)
            server.workDir = argv[++i];
        else if (option == "--name" && hasValue)
            server.name = argv[++i];
        else if (option == "--heartbeat" && hasValue)
            server.heartbeat = std::atoll(argv[++i]);
        else if (option == "--lifetime" && hasValue)
            server.lifetimeMs = std::atoll(argv[++i]);
        else if (option == "--paused" && hasValue)
            server.pausedPath = argv[++i];
        else if (option == "--frozen")
            server.frozen = true;
        else if (option == "--answer-early")
            server.answerEarly = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (server.serverDir.empty() || server.workDir.empty()) {
        std::fprintf(stderr, "usage: %s --server DIR --work DIR --name NAME\n", argv[0]);
        return 2;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onTerminate;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return server.run();
}
