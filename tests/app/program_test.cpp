// The real pdux-ka program as a subprocess: exit codes and what it prints.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "sim/sensor_sim.h"
#include "tests/support/child_program.h"
#include "tests/support/lock_file.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1; // -1: did not end by itself within the deadline (then killed)
    std::string out, err;
};

using Started = ChildProgram;

// Starts pdux-ka with `args` on the offscreen platform, its output going into two pipes.
Started StartProgram(const std::vector<std::string> &args) {
    return StartChildProgram(PDUX_KA_PROGRAM, args, "offscreen");
}

// Collects the output of a started program until it ends, or kills it after `timeoutMs`.
RunResult FinishProgram(const Started &started, int timeoutMs = 20000) {
    RunResult r;
    if (started.pid < 0)
        return r;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{started.out, POLLIN, 0}, {started.err, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || poll(fds, 2, int(left)) <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    if (open > 0) {
        kill(started.pid, SIGKILL);
        waitpid(started.pid, &status, 0);
    } else if (waitpid(started.pid, &status, 0) == started.pid && WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    }
    for (const pollfd &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    return r;
}

// Runs pdux-ka with `args` on the offscreen platform and collects its output.
RunResult RunProgram(const std::vector<std::string> &args, int timeoutMs = 20000) {
    return FinishProgram(StartProgram(args), timeoutMs);
}

} // namespace

TEST(Program, HelpAndVersion) {
    const RunResult help = RunProgram({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: pdux-ka"), std::string::npos) << help.out;
    // Every option the parser takes, each on a line of its own with what it does.
    for (const char *option : {"--port N=DEVICE ", "--simulate[=PROFILE] ", "--layout FILE ",
                               "-h, --help ", "--version "})
        EXPECT_NE(help.out.find("\n  " + std::string(option)), std::string::npos) << option;

    const RunResult version = RunProgram({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "pdux-ka 2.51\n");
}

// The message names what was wrong; an unknown sensor profile lists the known ones.
TEST(Program, UnusableCommandLineEndsWithCode2) {
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--bogus"},
                                                 {"--port", "0=/dev/ttyS0"},
                                                 {"--layout"},
                                                 {"--simulate=no-such-sensor"}}) {
        const RunResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_EQ(r.err.rfind("pdux-ka: ", 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty());
        if (args[0].rfind("--simulate", 0) == 0)
            EXPECT_NE(r.err.find("  default "), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find("Try 'pdux-ka --help'"), std::string::npos) << r.err;
    }
}

// -1 from main reaches the shell as 255; the panels are never shown.
TEST(Program, MissingLayoutEndsWithMinusOne) {
    const RunResult r = RunProgram({"--layout", "/nonexistent/P-DUX-KADavazA251.ui"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.err.find("cannot load the panels from /nonexistent/P-DUX-KADavazA251.ui"),
              std::string::npos)
        << r.err;
}

// A layout, trace or certificate file the program cannot use ends it at once with a message that
// names the file and the reason: a FIFO used to block the start for ever (as a certificate file:
// the broker thread, and the end of the program waiting for it), a layout nested 50,000 deep
// crashed the loader, a device took the trace.
TEST(Program, UnusableLayoutOrTraceFileEndsItAtOnce) {
    const fs::path dir = fs::temp_directory_path() / ("pdux-program-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path deep = dir / "deep.ui";
    {
        std::ofstream out(deep);
        out << "<ui version=\"4.0\">";
        for (int i = 0; i < 50000; ++i)
            out << "<widget class=\"QWidget\" name=\"w" << i << "\">";
        for (int i = 0; i < 50000; ++i)
            out << "</widget>";
        out << "</ui>\n";
    }
    const fs::path huge = dir / "huge.ui";
    std::ofstream(huge) << "<ui version=\"4.0\">";
    fs::resize_file(huge, 64 << 20); // a hole: no disk is used
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{"--layout", fifo.string()},
         255,
         "Layout " + fifo.string() + ": the name is a FIFO (named pipe), not a file"},
        {{"--layout", deep.string()}, 255, ": nests elements deeper than 256 levels"},
        {{"--layout", huge.string()}, 255, ": is larger than 8 MiB, more than any layout"},
        {{"--trace", fifo.string()},
         2,
         "cannot write the trace file " + fifo.string() +
             ": the name is a FIFO (named pipe), not a file"},
        {{"--trace", "/dev/full"},
         2,
         "cannot write the trace file /dev/full: the name is a device, not a file"},
        {{"--mqtt-cafile", fifo.string(), "--publish", "mqtts://127.0.0.1:1/pdux", "--simulate"},
         2,
         "--publish: the certificate file " + fifo.string() + " is not a regular file"},
    };
    for (const Case &c : cases) {
        const RunResult r = RunProgram(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1] << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    fs::remove_all(dir);
}

// SIGTERM (a service manager, a shutdown), SIGINT (Ctrl+C) and SIGHUP (a closed terminal) end
// the program as closing its window does: exit code 0, the port closed with the line settings
// it had before restored, and its lock removed, so the next program, of any user, gets it.
TEST(Program, TerminationSignalsEndItAsClosingTheWindowDoes) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        sim::SensorSim sensor(sim::Options{});
        ASSERT_TRUE(sensor.start()) << sensor.lastError();
        const std::string device = sensor.devicePath();
        const int line = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(line, 0);
        termios before{};
        ASSERT_EQ(tcgetattr(line, &before), 0);
        const std::string trace = "/tmp/pdux-signal-trace-" + std::to_string(getpid());
        std::remove(trace.c_str());

        const Started started = StartProgram({"--port", "1=" + device, "--trace", trace});
        // Running with the port open: the lock is there and the first frames are traced.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool running = false;
        while (!running && std::chrono::steady_clock::now() < until) {
            struct stat st {};
            running =
                !LockFileOf(device).empty() && stat(trace.c_str(), &st) == 0 && st.st_size > 0;
            if (!running)
                poll(nullptr, 0, 10);
        }
        EXPECT_TRUE(running);
        kill(started.pid, signalNumber);
        const RunResult r = FinishProgram(started);

        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(LockFileOf(device).empty());
        termios after{};
        ASSERT_EQ(tcgetattr(line, &after), 0);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
        close(line);
        std::remove(trace.c_str());
    }
}

// A settings file that is a FIFO used to block the start for ever (the window never appeared,
// only SIGKILL ended it); one that is a link to a device was replaced by a regular file when the
// window was closed. Both start, run and end on SIGTERM within the time limit, and the node is
// left as it was.
TEST(Program, SettingsFileThatIsNoFileIsLeftAsItIs) {
    const fs::path dir = fs::temp_directory_path() / ("pdux-settings-" + std::to_string(getpid()));
    fs::remove_all(dir);
    // A device of our own, a copy of /dev/null's node; an ordinary user links to /dev/null itself,
    // which only root could replace.
    const fs::path device =
        mknod((dir.string() + "-null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0
            ? fs::path(dir.string() + "-null")
            : fs::path("/dev/null");
    struct Case {
        const char *kind;
        std::function<void(const fs::path &)> make;
        fs::file_type typeAfter;
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path &p) { mkfifo(p.c_str(), 0600); }, fs::file_type::fifo},
        {"link to a device", [&](const fs::path &p) { fs::create_symlink(device, p); },
         fs::file_type::symlink},
    };
    const std::string ownConfig = std::getenv("XDG_CONFIG_HOME");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const fs::path config = dir / c.kind;
        fs::create_directories(config / "pdux-ka");
        const fs::path settings = config / "pdux-ka" / "pdux-ka.conf";
        c.make(settings);
        const fs::path trace = dir / (std::string(c.kind) + ".trace");
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        const Started started = StartProgram({"--simulate", "--trace", trace.string()});
        setenv("XDG_CONFIG_HOME", ownConfig.c_str(), 1);
        // Running: the start-up talks to the simulated sensor.
        const auto traced = [&trace] {
            std::error_code ec;
            const auto size = fs::file_size(trace, ec);
            return ec ? 0 : size;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (traced() == 0 && std::chrono::steady_clock::now() < until)
            poll(nullptr, 0, 10);
        EXPECT_GT(traced(), 0u) << "the program did not start";
        kill(started.pid, SIGTERM);
        const RunResult r = FinishProgram(started);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(fs::symlink_status(settings).type(), c.typeAfter);
    }
    EXPECT_TRUE(fs::is_character_file(device));
    if (device != "/dev/null")
        fs::remove(device);
    fs::remove_all(dir);
}
