// The soak: run mode for a long stretch against the simulated sensor, unpaced, with every
// measurement request facing a 1% chance of a fault (seeded, so a run can be repeated).
//
// The fault kind rotates in segments of requests. Kinds that run mode lives through (surplus
// bytes, wrong sync word, wrong echo, garbage) get long segments; kinds that end run mode (no
// reply, late reply and short reply end in the 1.5 s time-out, a hang-up in a lost device) get
// short ones, since each costs a time-out or a reconnection. After every end the soak does what
// a user does: starts run mode again, and after a hang-up plugs the sensor in again (a power
// cycle of the simulator) and chooses the port again.
//
// The program runs in a child process, so that a crash is counted and reported rather than
// ending the soak silently, and a hang is cut off at the time limit.
//
//   bench_soak [--frames N] [--rate R] [--seed S] [--time-limit SECONDS]
//
// Prints frames, faults by kind, time-outs, hang-ups, crashes and the memory growth after the
// first segment; exits 0 only with no crash, no hang, every reconnection made and less than
// 1 MiB of growth.

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/startup.h"
#include "app/window.h"
#include "com232/link.h"
#include "layout/controls.h"
#include "platform/runtime.h"
#include "sim/sensor_sim.h"

namespace {

constexpr int SENSOR_PORT = 1;
constexpr int TICK_PORT = MAX_COM_PORT; // never one the panel offers
constexpr int MEASUREMENT_ORDER = 8;
constexpr uint64_t LONG_SEGMENT = 20000; // requests per segment of a kind run mode lives through
constexpr uint64_t SHORT_SEGMENT = 500;  // ... of a kind that ends run mode
constexpr long GROWTH_LIMIT = 1 << 20;

struct Options {
    uint64_t frames = 1000000; // about 13 minutes on 2 idle cores
    double rate = 0.01;
    uint64_t seed = 1;
    double timeLimit = 3600;
};

struct Segment {
    sim::Fault fault;
    uint64_t requests;
};
const Segment CYCLE[] = {
    {sim::Fault::ExtraBytes, LONG_SEGMENT}, {sim::Fault::NoReply, SHORT_SEGMENT},
    {sim::Fault::WrongSync, LONG_SEGMENT},  {sim::Fault::LateReply, SHORT_SEGMENT},
    {sim::Fault::WrongEcho, LONG_SEGMENT},  {sim::Fault::ShortReply, SHORT_SEGMENT},
    {sim::Fault::Garbage, LONG_SEGMENT},    {sim::Fault::HangUp, SHORT_SEGMENT},
};
constexpr int CYCLE_LEN = int(sizeof CYCLE / sizeof CYCLE[0]);

// What the child reports to the parent, as one binary record on a pipe.
struct Result {
    uint64_t frames = 0;
    uint64_t faults[sim::FAULT_KINDS] = {};
    uint64_t timeouts = 0;
    uint64_t hangups = 0;
    uint64_t reconnectFailures = 0;
    uint64_t unexpectedEnds = 0; // run mode ended without a time-out, a hang-up or our STOP
    long rssBaseline = 0;
    long rssEnd = 0;
    long rssPeak = 0;
    double seconds = 0;
    int startFailed = 0;
};

long ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// ---------------------------------------------------------------------------------------------
// The child: the program, the simulated sensor, the ticker
// ---------------------------------------------------------------------------------------------

// A pseudo-terminal whose bytes, written every 10 ms by a thread, run the soak's bookkeeping
// inside the program's own event processing (the run loop runs nested in its button's callback).
struct Ticker {
    int master = -1;
    int holder = -1;
    std::string path;
    volatile bool running = false;
    std::thread thread;

    bool Open() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        path = ptsname(master);
        holder = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        tcgetattr(holder, &t);
        cfmakeraw(&t);
        tcsetattr(holder, TCSANOW, &t);
        running = true;
        thread = std::thread([this] {
            while (running) {
                const char one = 1;
                if (::write(master, &one, 1) < 0) {
                    // full: the program is busy; the next tick comes anyway
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        return holder >= 0;
    }
    void Close() {
        running = false;
        if (thread.joinable())
            thread.join();
        ::close(holder);
        ::close(master);
    }
};

struct Soak {
    Options opt;
    sim::SensorSim *sensor = nullptr;
    const Window *window = nullptr;
    Result result;
    int segment = 0;
    uint64_t segmentStart = 0;
    bool stopping = false;

    uint64_t Requests() const { return sensor->requestCount(MEASUREMENT_ORDER); }

    void EnterSegment(int index) {
        segment = index;
        segmentStart = Requests();
        sensor->setFault(CYCLE[index % CYCLE_LEN].fault, MEASUREMENT_ORDER, opt.rate);
    }

    // On every tick, inside run mode or between runs.
    void Tick() {
        const uint64_t n = Requests();
        if (n - segmentStart >= CYCLE[segment % CYCLE_LEN].requests) {
            if (segment == 0)
                result.rssBaseline = ResidentBytes(); // after the first segment: caches are warm
            EnterSegment(segment + 1);
        }
        const long rss = ResidentBytes();
        if (rss > result.rssPeak)
            result.rssPeak = rss;
        if (n >= opt.frames && !stopping && window->sensor.link.stop_flag == 0) {
            stopping = true;
            ClickCtrl(panels.pHandle, PANEL_STOP);
        }
    }
};

Soak *soak = nullptr;

void OnTick(int, int eventMask, void *) {
    if (!(eventMask & COM_EVENT_NOTIFY_COUNT))
        return;
    char buf[256];
    for (int n; (n = GetInQLen(TICK_PORT)) > 0;)
        ComRd(TICK_PORT, buf, n < int(sizeof buf) ? n : int(sizeof buf));
    soak->Tick();
}

Result RunChild(const Options &opt, int argc, char **argv) {
    Result failed;
    failed.startFailed = 1;
    if (!InitRunTime(argc, argv, true))
        return failed;
    sim::Options simOptions;
    simOptions.seed = opt.seed;
    sim::SensorSim sensor(simOptions);
    if (!sensor.start())
        return failed;
    MapComPort(SENSOR_PORT, sensor.devicePath());
    char layout[PATH_BUFFER_SIZE];
    FindLayoutFile(nullptr, layout, sizeof layout);
    Window window;
    if (StartUp(window, layout) != 0)
        return failed;
    const std::string firmware = sensor.profile().firmware;
    char status[256] = {};
    GetCtrlVal(panels.pHandle, PANEL_STATUS, status, sizeof status);
    if (firmware != status)
        return failed;

    Ticker ticker;
    if (!ticker.Open())
        return failed;
    MapComPort(TICK_PORT, ticker.path);
    if (OpenComConfig(TICK_PORT, "", 19200, 0, 8, 1, 4096, 4096) < 0)
        return failed;
    InstallComCallback(TICK_PORT, COM_EVENT_NOTIFY_COUNT, 1, 0, OnTick, nullptr);

    Soak state;
    state.opt = opt;
    state.sensor = &sensor;
    state.window = &window;
    soak = &state;
    state.EnterSegment(0);
    const auto t0 = std::chrono::steady_clock::now();

    while (state.Requests() < opt.frames) {
        ClickCtrl(panels.pHandle, PANEL_RUN);
        GetCtrlVal(panels.pHandle, PANEL_STATUS, status, sizeof status);
        if (state.stopping)
            break;
        if (std::strcmp(status, "Timeout RS232-Line!") == 0) {
            ++state.result.timeouts;
        } else if (std::strncmp(status, "Sensor disconnected: ", 21) == 0) {
            // Plugged in again: a power cycle on a new device, found under the same port.
            ++state.result.hangups;
            sensor.stop();
            if (!sensor.start()) {
                ++state.result.reconnectFailures;
                break;
            }
            MapComPort(SENSOR_PORT, sensor.devicePath());
            OperateCtrl(panels.pHandle, PANEL_COMPORT, SENSOR_PORT);
            GetCtrlVal(panels.pHandle, PANEL_STATUS, status, sizeof status);
            if (firmware != status)
                ++state.result.reconnectFailures;
        } else {
            ++state.result.unexpectedEnds;
        }
    }

    state.result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.result.frames = state.Requests();
    const sim::Stats stats = sensor.stats();
    for (int k = 0; k < sim::FAULT_KINDS; ++k)
        state.result.faults[k] = stats.faults[size_t(k)];
    state.result.rssEnd = ResidentBytes();
    if (state.result.rssBaseline == 0)
        state.result.rssBaseline = state.result.rssEnd;
    InstallComCallback(TICK_PORT, 0, 1, 0, nullptr, nullptr);
    CloseCom(TICK_PORT);
    ticker.Close();
    ShutDown(window);
    return state.result;
}

// ---------------------------------------------------------------------------------------------
// The parent: starts the child, waits with a time limit, reports
// ---------------------------------------------------------------------------------------------

bool ParseOptions(int argc, char **argv, Options &opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value)
            return false;
        if (arg == "--frames")
            opt.frames = std::strtoull(value, nullptr, 10);
        else if (arg == "--rate")
            opt.rate = std::strtod(value, nullptr);
        else if (arg == "--seed")
            opt.seed = std::strtoull(value, nullptr, 10);
        else if (arg == "--time-limit")
            opt.timeLimit = std::strtod(value, nullptr);
        else
            return false;
        ++i;
    }
    return opt.frames > 0 && opt.rate >= 0 && opt.rate <= 1 && opt.timeLimit > 0;
}

} // namespace

int main(int argc, char **argv) {
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        std::fprintf(stderr,
                     "usage: bench_soak [--frames N] [--rate R] [--seed S] [--time-limit S]\n");
        return 2;
    }
    std::printf("Soak: run mode, unpaced, %" PRIu64 " frames, fault rate %.3g, seed %" PRIu64
                ", time limit %.0f s\n",
                opt.frames, opt.rate, opt.seed, opt.timeLimit);
    std::fflush(stdout);

    int fds[2];
    if (pipe(fds) != 0)
        return 2;
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        ::close(fds[0]);
        const Result r = RunChild(opt, argc, argv);
        if (::write(fds[1], &r, sizeof r) != ssize_t(sizeof r))
            _exit(3);
        _exit(0);
    }
    ::close(fds[1]);

    Result r;
    size_t got = 0;
    bool hung = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(opt.timeLimit);
    while (got < sizeof r) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            hung = true;
            kill(child, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, int(std::min<long long>(left, 1000))) <= 0)
            continue;
        const ssize_t n = ::read(fds[0], reinterpret_cast<char *>(&r) + got, sizeof r - got);
        if (n <= 0)
            break; // the child died before reporting
        got += size_t(n);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    const int crashes = WIFSIGNALED(wstatus) && !hung ? 1 : 0;
    if (got < sizeof r) {
        std::printf(
            "crashes:   %d%s\nhangs:     %d\n", crashes,
            crashes ? (std::string(" (signal ") + strsignal(WTERMSIG(wstatus)) + ")").c_str() : "",
            hung ? 1 : 0);
        return 1;
    }
    if (r.startFailed) {
        std::printf("the program did not start against the simulated sensor\n");
        return 1;
    }

    uint64_t faults = 0;
    for (uint64_t f : r.faults)
        faults += f;
    const long growth = r.rssEnd - r.rssBaseline;
    std::printf("frames:    %" PRIu64 " in %.0f s (%.0f frames/s)\n", r.frames, r.seconds,
                r.frames / (r.seconds > 0 ? r.seconds : 1));
    std::printf("faults:    %" PRIu64 " (", faults);
    for (int k = 1; k < sim::FAULT_KINDS; ++k)
        std::printf("%s%s %" PRIu64, k > 1 ? ", " : "", sim::faultName(sim::Fault(k)), r.faults[k]);
    std::printf(")\n");
    std::printf("time-outs: %" PRIu64 "\n", r.timeouts);
    std::printf("hang-ups:  %" PRIu64 " (reconnections failed: %" PRIu64 ")\n", r.hangups,
                r.reconnectFailures);
    std::printf("other ends of run mode: %" PRIu64 "\n", r.unexpectedEnds);
    std::printf("crashes:   %d\nhangs:     %d\n", crashes, hung ? 1 : 0);
    std::printf("memory:    %.1f MiB after the first segment, %.1f MiB at the end, peak %.1f "
                "MiB: growth %+.0f KiB (limit %ld KiB)\n",
                r.rssBaseline / 1048576.0, r.rssEnd / 1048576.0, r.rssPeak / 1048576.0,
                growth / 1024.0, GROWTH_LIMIT / 1024);
    const bool ok = crashes == 0 && !hung && r.reconnectFailures == 0 && r.unexpectedEnds == 0 &&
                    growth < GROWTH_LIMIT && r.frames >= opt.frames;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
