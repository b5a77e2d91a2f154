// Several sensors measured at once: pdux-ka-cli measure on N simulated sensors paced at 19200
// baud, each in a process of its own (pdux-sensor-sim), so that the tool's CPU and memory figures
// are its own. The tool writes JSON lines (each with its port and timestamp) for a fixed time;
// each sensor's frame rate is taken from its own first and last timestamp and set against the
// line limit (1920 bytes/s over a 36-byte request and a 36-byte reply: 26.67 frames/s). CPU time
// and peak memory are the tool's process's (wait4).
//
//     bench_measure_many [--sensors N]... [--seconds S]     (default: 1, 4 and 16 sensors, 20 s)

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/child_program.h"

namespace {

constexpr double LINE_LIMIT = 1920.0 / 72.0; // frames/s at 19200 baud
constexpr double GOAL_RATIO = 0.99;

// Everything `fd` gives until its end.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, size_t(n));
    }
    return text;
}

// The first line `fd` gives (a simulated sensor's device path).
std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// The value of "key":"..." in a JSON line, or empty.
std::string Field(const std::string &line, const std::string &key) {
    const std::string start = "\"" + key + "\":\"";
    const size_t at = line.find(start);
    if (at == std::string::npos)
        return "";
    const size_t from = at + start.size();
    return line.substr(from, line.find('"', from) - from);
}

// Seconds since midnight of "2026-12-17T01:02:03.456+01:00".
double TimeOfDay(const std::string &stamp) {
    if (stamp.size() < 23)
        return 0;
    return std::atoi(stamp.substr(11, 2).c_str()) * 3600.0 +
           std::atoi(stamp.substr(14, 2).c_str()) * 60.0 + std::atof(stamp.substr(17, 6).c_str());
}

struct PortFrames {
    long frames = 0;
    double first = 0, last = 0;
    double Rate() const { return frames > 1 && last > first ? (frames - 1) / (last - first) : 0; }
};

struct Row {
    int sensors = 0;
    double minRate = 0, medianRate = 0, maxRate = 0;
    long frames = 0;
    double cpuShare = 0; // of one core
    double peakMb = 0;
    int exitCode = -1;
};

bool RunCase(int sensors, double seconds, Row &row) {
    std::vector<ChildProgram> simulators;
    std::vector<std::string> args;
    bool started = true;
    for (int k = 0; k < sensors && started; ++k) {
        simulators.push_back(
            StartChildProgram(PDUX_SENSOR_SIM, {"--serial", std::to_string(10001 + k)}));
        const std::string device = ReadLine(simulators.back().out);
        started = !device.empty();
        args.insert(args.end(), {"--port", device});
    }
    if (started) {
        args.insert(args.end(),
                    {"--json", "--quiet", "measure", "--seconds", std::to_string(seconds)});
        ChildProgram tool = StartChildProgram(PDUX_KA_CLI, args);
        close(tool.err);
        const std::string out = ReadAll(tool.out);
        close(tool.out);
        int status = 0;
        rusage usage{};
        wait4(tool.pid, &status, 0, &usage);
        row.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::map<std::string, PortFrames> ports;
        size_t at = 0;
        for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = out.substr(at, end - at);
            const std::string stamp = Field(line, "time");
            if (stamp.empty())
                continue;
            PortFrames &p = ports[Field(line, "port")];
            const double t = TimeOfDay(stamp);
            if (p.frames++ == 0)
                p.first = t;
            p.last = t;
        }
        std::vector<double> rates;
        for (const auto &[port, p] : ports) {
            rates.push_back(p.Rate());
            row.frames += p.frames;
        }
        while (int(rates.size()) < sensors)
            rates.push_back(0); // a sensor that gave no frame
        std::sort(rates.begin(), rates.end());
        row.sensors = sensors;
        row.minRate = rates.front();
        row.medianRate = rates[rates.size() / 2];
        row.maxRate = rates.back();
        const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                           usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
        row.cpuShare = cpu / seconds; // the start-up's CPU counts too: an upper bound
        row.peakMb = usage.ru_maxrss / 1024.0;
    }
    for (const ChildProgram &s : simulators) {
        kill(s.pid, SIGTERM);
        close(s.out);
        close(s.err);
        waitpid(s.pid, nullptr, 0);
    }
    return started;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<int> counts;
    double seconds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--sensors") == 0) {
            counts.push_back(std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: %s [--sensors N]... [--seconds S]\n", argv[0]);
            return 2;
        }
    }
    if (counts.empty())
        counts = {1, 4, 16};
    std::printf("pdux-ka-cli measure on N sensors at once, 19200 baud, %.0f s; line limit %.2f "
                "frames/s per sensor\n\n",
                seconds, LINE_LIMIT);
    std::printf("| sensors | frames | frames/s per sensor: min | median | max | min ratio to the "
                "line limit | CPU %% of a core | peak RSS MB | exit code |\n"
                "|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    bool met = true;
    for (int n : counts) {
        Row row;
        if (!RunCase(n, seconds, row)) {
            std::fprintf(stderr, "cannot start %d simulated sensors\n", n);
            return 1;
        }
        std::printf("| %d | %ld | %.2f | %.2f | %.2f | %.3f | %.2f | %.1f | %d |\n", row.sensors,
                    row.frames, row.minRate, row.medianRate, row.maxRate, row.minRate / LINE_LIMIT,
                    100 * row.cpuShare, row.peakMb, row.exitCode);
        std::fflush(stdout);
        met = met && row.exitCode == 0 && row.minRate / LINE_LIMIT >= GOAL_RATIO;
    }
    std::printf("\nGoal: every sensor at least %.2f of the line limit: %s\n", GOAL_RATIO,
                met ? "met" : "NOT MET");
    return 0;
}
