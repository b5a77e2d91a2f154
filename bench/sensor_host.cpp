// pdux-bench-sensor: the simulated sensor of the acquisition benchmark, in a process of its own so
// that the benchmark's CPU and memory figures are the program's alone. It plays the sensor with
// the simulator library exactly as pdux-sensor-sim does, and watches the simulator's request
// counters: when the order-8 requests reach --mark it writes 'M' to a second pseudo-terminal, the
// trigger port, then 'T' at the end of each of --segments equal parts of the run and 'S' when
// they reach --stop. The benchmark's notification on that port takes a snapshot at each byte and
// clicks STOP at 'S', so the acquisition loops run unchanged.
//
// Standard output: "sensor PATH" and "trigger PATH", then, after a line on standard input, one
// line of counters: requests per order code, the process's CPU share, the request counts at the
// triggers, and the distribution of the line's idle time from a reply's last byte to the next
// request between the first and the last trigger. Standard input closing ends the process.
//
// With --flood SECONDS the sensor answers the program's start-up and then, at a first line on
// standard input, puts random bytes on the line for SECONDS as fast as the line takes them (no
// pacing, never more than a little ahead of the reader); the counters follow the second line.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "sim/sensor_sim.h"

namespace {

constexpr int MEASUREMENT_ORDER = 8;
constexpr int SENSOR_NICE = -10;
constexpr int MAX_SEGMENTS = 100;
// The flood keeps this many bytes waiting for the line, in pieces of FLOOD_PIECE.
constexpr size_t FLOOD_AHEAD = 65536;
constexpr size_t FLOOD_PIECE = 16384;

int Fail(const std::string &message) {
    std::fprintf(stderr, "pdux-bench-sensor: %s\n", message.c_str());
    return 2;
}

// Master side of a raw pseudo-terminal; `holder` keeps the slave open so that the master never
// sees a hang-up while the benchmark has not opened it yet.
bool OpenTriggerPty(int &master, int &holder, std::string &path) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return false;
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0)
        return false;
    path = name;
    holder = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (holder < 0)
        return false;
    termios t{};
    tcgetattr(holder, &t);
    cfmakeraw(&t);
    tcsetattr(holder, TCSANOW, &t);
    return true;
}

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The value below which a share `q` of the sorted values lie (nearest rank).
double Quantile(const std::vector<double> &sorted, double q) {
    if (sorted.empty())
        return 0;
    const size_t rank = size_t(std::ceil(q * double(sorted.size())));
    return sorted[std::clamp(rank, size_t(1), sorted.size()) - 1];
}

// Blocks until a line (or the end) comes on standard input.
bool WaitForLine() {
    char line[64];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

// The flood case: the start-up is answered as always, then random bytes go out as fast as the
// line takes them, while the program, which awaits nothing, idles.
int Flood(const sim::Options &options, double seconds) {
    sim::SensorSim sensor(options);
    if (!sensor.start())
        return Fail(sensor.lastError());
    std::printf("sensor %s\ntrigger none\n", sensor.devicePath().c_str());
    std::fflush(stdout);
    if (!WaitForLine())
        return 0;
    const uint64_t before = sensor.stats().bytesSent;
    const double firstCpu = CpuSeconds();
    const double end = Now() + seconds;
    while (Now() < end) {
        if (sensor.stats().pendingBytes < FLOOD_AHEAD)
            sensor.injectNoise(FLOOD_PIECE);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double cpu = (CpuSeconds() - firstCpu) / seconds;
    const uint64_t bytes = sensor.stats().bytesSent - before;
    if (!WaitForLine())
        return 0;
    std::printf("counts bytes=%llu cpu=%.6f\n", (unsigned long long)bytes, cpu);
    std::fflush(stdout);
    sensor.stop();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    sim::Options options;
    options.paced = true;
    options.recordReplyGaps = true;
    long mark = 0, stop = 0, segments = 1;
    double floodSeconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--profile" && hasValue)
            options.profile = argv[++i];
        else if (a == "--pacing")
            options.paced = true;
        else if (a == "--no-pacing")
            options.paced = false;
        else if (a == "--mark" && hasValue)
            mark = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--stop" && hasValue)
            stop = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--segments" && hasValue)
            segments = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--flood" && hasValue)
            floodSeconds = std::strtod(argv[++i], nullptr);
        else
            return Fail("usage: pdux-bench-sensor --profile NAME [--pacing|--no-pacing] "
                        "(--mark N --stop N [--segments N] | --flood SECONDS)");
    }
    if (floodSeconds > 0)
        return Flood(options, floodSeconds);
    if (!sim::findProfile(options.profile))
        return Fail("unknown profile " + options.profile);
    if (mark < 1 || stop <= mark)
        return Fail("need 1 <= --mark < --stop");
    if (segments < 1 || segments > MAX_SEGMENTS || segments > stop - mark)
        return Fail("need 1 <= --segments <= 100 and no more than the frames");

    int triggerMaster = -1, triggerHolder = -1;
    std::string triggerPath;
    if (!OpenTriggerPty(triggerMaster, triggerHolder, triggerPath))
        return Fail(std::string("cannot create the trigger port: ") + std::strerror(errno));

    // A real sensor answers on its own hardware, whatever the PC does. The simulator shares the
    // PC's cores with the program and anything else running, and a late wake-up of its thread
    // would show as a slow line. Raised priority (where allowed) keeps its timing; the simulator's
    // thread, started below, inherits it.
    if (setpriority(PRIO_PROCESS, 0, SENSOR_NICE) != 0)
        std::fprintf(stderr, "pdux-bench-sensor: running at normal priority (%s)\n",
                     std::strerror(errno));

    sim::SensorSim sensor(options);
    if (!sensor.start())
        return Fail(sensor.lastError());
    std::printf("sensor %s\ntrigger %s\n", sensor.devicePath().c_str(), triggerPath.c_str());
    std::fflush(stdout);

    // The counters are polled: a callback on every request would cost the simulator's thread.
    // The period only decides how far a trigger comes after its count; the figures use the
    // counts read here, and the benchmark receives every trigger with the same delay.
    const auto poll = std::chrono::milliseconds(5);
    // Boundary k (0 = mark, segments = stop) and the count seen when its trigger was written.
    uint64_t seenAt[MAX_SEGMENTS + 1] = {};
    size_t gapsAtMark = 0, gapsAtStop = 0; // reply gaps recorded when the first and last trigger
                                           // were written
    int next = 0;
    double firstCpu = 0, lastCpu = 0, firstTime = 0, lastTime = 0;
    bool parentGone = false;
    while (next <= segments) {
        std::this_thread::sleep_for(poll);
        const uint64_t n = sensor.requestCount(MEASUREMENT_ORDER);
        const long due = mark + (stop - mark) * next / segments;
        if (n >= uint64_t(due)) {
            seenAt[next] = n;
            const char code = next == 0 ? 'M' : next == segments ? 'S' : 'T';
            if (next == 0) {
                firstCpu = CpuSeconds();
                firstTime = Now();
                gapsAtMark = sensor.stats().replyGaps.size();
            } else if (next == segments) {
                lastCpu = CpuSeconds();
                lastTime = Now();
                gapsAtStop = sensor.stats().replyGaps.size();
            }
            if (::write(triggerMaster, &code, 1) != 1)
                return Fail("cannot write to the trigger port");
            ++next;
        }
        // The benchmark died or gave up (a time-out ends the loop without our STOP).
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 0) > 0) {
            parentGone = true;
            break;
        }
    }
    if (!parentGone && !WaitForLine())
        return 0;

    const sim::Stats stats = sensor.stats();
    auto requests = [&](int order) {
        auto it = stats.requests.find(order);
        return it == stats.requests.end() ? 0ULL : (unsigned long long)it->second;
    };
    const double span = lastTime - firstTime;
    std::vector<double> gaps(stats.replyGaps.begin() + long(std::min(gapsAtMark, gapsAtStop)),
                             stats.replyGaps.begin() + long(gapsAtStop));
    std::sort(gaps.begin(), gaps.end());
    std::printf("counts order8=%llu order9=%llu order11=%llu bytes=%llu cpu=%.6f at=", requests(8),
                requests(9), requests(11), (unsigned long long)stats.bytesSent,
                span > 0 ? (lastCpu - firstCpu) / span : 0.0);
    for (int k = 0; k < next; ++k)
        std::printf("%s%llu", k ? "," : "", (unsigned long long)seenAt[k]);
    std::printf(" gaps=%zu gap_median=%.9f gap_p99=%.9f gap_max=%.9f\n", gaps.size(),
                Quantile(gaps, 0.5), Quantile(gaps, 0.99), gaps.empty() ? 0.0 : gaps.back());
    std::fflush(stdout);
    sensor.stop();
    ::close(triggerHolder);
    ::close(triggerMaster);
    return 0;
}
