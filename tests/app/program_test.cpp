// The real pdux-ka program as a subprocess: exit codes and what it prints.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct RunResult {
    int exitCode = -1; // -1: did not end by itself within the deadline (then killed)
    std::string out, err;
};

// Runs pdux-ka with `args` on the offscreen platform and collects its output.
RunResult RunProgram(const std::vector<std::string> &args, int timeoutMs = 20000) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::vector<char *> argv{const_cast<char *>(PDUX_KA_PROGRAM)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(PDUX_KA_PROGRAM, argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    RunResult r;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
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
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    }
    for (const pollfd &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    return r;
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
