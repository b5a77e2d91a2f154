// pdux-sensor-sim as a subprocess: the device it prints, the link it makes, and the signals that
// stop it.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/child_program.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each FirstLine or Wait call gets its own 10 s from the moment it is called.
constexpr auto DEADLINE = std::chrono::seconds(10);

// Owns one child process and its two output pipes: fds[0] is standard output, fds[1] is standard
// error. Both are filled into out and err by Read. pid is -1 once Wait has reaped the child, so
// the destructor only kills a child that still runs.
class SimProgram {
public:
    explicit SimProgram(const std::vector<std::string> &args) {
        const ChildProgram child = StartChildProgram(PDUX_SENSOR_SIM_PROGRAM, args);
        pid = child.pid;
        fds[0] = {child.out, POLLIN, 0};
        fds[1] = {child.err, POLLIN, 0};
    }

    // A child that was never waited for is killed with SIGKILL and reaped. Only pipes still open
    // are closed, since Read already closed and cleared those that ended.
    ~SimProgram() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (const pollfd &f : fds)
            if (f.fd >= 0)
                close(f.fd);
    }

    // The first line of standard output: the device path.
    std::string FirstLine() {
        // Reads until a newline has arrived or Read gives up. Without a newline, substr with npos
        // returns all of out, which is empty when nothing came.
        const auto until = Clock::now() + DEADLINE;
        while (out.find('\n') == std::string::npos && Read(until)) {
        }
        return out.substr(0, out.find('\n'));
    }

    // Waits for the end; the exit code, or -1 when it did not end by itself.
    int Wait() {
        const auto until = Clock::now() + DEADLINE;
        while (Read(until)) {
        }
        int status = 0;
        // Both pipes must have ended before waitpid is tried; otherwise the child is taken as
        // still running and -1 is returned. A reaped child clears pid, so the destructor sends no
        // signal.
        if (fds[0].fd >= 0 || fds[1].fd >= 0 || waitpid(pid, &status, 0) != pid)
            return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Signal(int signalNumber) { kill(pid, signalNumber); }

    std::string out, err;

private:
    // Takes what either pipe holds; false once both have ended or the deadline has passed.
    bool Read(Clock::time_point until) {
        // poll skips entries whose fd is negative, so a closed pipe stays in the array without
        // being watched. Once both are closed, there is nothing left to wait for.
        if (fds[0].fd < 0 && fds[1].fd < 0)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // A poll timeout, an error or a passed deadline all end the reading loops of the callers.
        if (left <= 0 || poll(fds, 2, int(left)) <= 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[1024];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            // A read of 0 bytes (end of file) or an error closes that pipe and marks it -1.
            // POLLHUP is included so the end is seen even when no data is left.
            if (n > 0) {
                (i == 0 ? out : err).append(buf, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        return true;
    }

    pid_t pid = -1;
    pollfd fds[2] = {{-1, 0, 0}, {-1, 0, 0}};
};

class SensorSimProgram : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX suffix with a unique name and creates the directory. The link
    // path ttySENSOR lives inside it, and TearDown removes the whole tree.
    void SetUp() override {
        char pattern[] = "/tmp/pdux-sim-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        link = (dir / "ttySENSOR").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    std::string link;
};

TEST_F(SensorSimProgram, LinksItsDeviceUntilAStopSignalThenRemovesTheLink) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        // create_symlink throws if the path exists, so each round also relies on the previous run
        // having removed its link. The dangling link to "gone" makes the program replace a stale
        // link.
        fs::create_symlink(dir / "gone", link); // left by an earlier run: replaced
        SimProgram sim({"--no-pacing", "-s", link});
        const std::string device = sim.FirstLine();
        ASSERT_FALSE(device.empty()) << sim.err;
        // The link must resolve to exactly the device path the program printed, and that device
        // must exist while the program runs.
        EXPECT_EQ(fs::read_symlink(link).string(), device);
        EXPECT_TRUE(fs::exists(device));
        sim.Signal(signalNumber);
        // Each stop signal must end the program with exit code 0 and remove the link.
        EXPECT_EQ(sim.Wait(), 0) << sim.err;
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    }
}

TEST_F(SensorSimProgram, NeverReplacesAFileWithItsLink) {
    // A regular file at the link path must make the program exit with code 2 and the quoted
    // message. The file must keep its content.
    std::ofstream(link) << "keep\n";
    SimProgram sim({"--no-pacing", "-s", link});
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_NE(sim.err.find(link + " exists and is not a symbolic link; not replacing it"),
              std::string::npos)
        << sim.err;
    std::string text;
    std::getline(std::ifstream(link), text);
    EXPECT_EQ(text, "keep");
}

} // namespace
