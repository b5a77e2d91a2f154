// The acquisition benchmark. Runs the program's real start-up against the simulated sensor in a
// process of its own (pdux-bench-sensor), then run mode or video mode for a fixed number of
// frames, and measures the frame rate, the program's CPU time (getrusage of this process, which
// holds nothing but the program) and its memory. Most cases run on the offscreen platform; the
// display cases start an X server of their own (Xvfb), show the window there as a user sees it,
// and also measure the X server's CPU time, which the program's repaints cost on top.
//
// How a run is measured without touching the loops: the sensor process counts the order-8
// requests it answers and writes to a second pseudo-terminal, the trigger port: 'M' (mark) once
// the start is behind, 'T' at the end of each of ten equal segments, 'S' (stop) at the end. Its
// notification runs inside the loop's own event processing: every byte takes a snapshot (time,
// CPU, memory, allocations) and 'S' clicks STOP. Frames are the order-8 requests between two
// snapshots, from the simulator's counters. Rates and CPU figures are the median over the
// segments, so that a moment of load from elsewhere on the machine does not decide them; memory
// growth is from the mark to the stop. The sensor process also reports how long the line stood
// idle from each reply's last byte to the next request (median, 99th percentile, maximum).
//
// Without arguments every case runs in a fresh process of its own (so peak memory is the
// case's) and one table with the goals is printed. `--case NAME` runs one case and prints its
// RESULT line; `--scale F` shortens every case (for trying the benchmark out); `--hidden` leaves
// the panel unshown (nothing is painted), to tell painting from the rest.

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "app/startup.h"
#include "app/window.h"
#include "bench/alloc_count.h"
#include "com232/link.h"
#include "com232/sensor.h"
#include "gui/measurement.h"
#include "layout/controls.h"
#include "platform/runtime.h"
#include "sim/sensor_sim.h"

extern char **environ;

namespace {

constexpr int SENSOR_PORT = 1;
constexpr int TRIGGER_PORT = MAX_COM_PORT;       // never one the panel offers
constexpr double LINE_BYTES_PER_SECOND = 1920.0; // 19200 baud, 8N1
constexpr double SETTLE_SECONDS = 0.5;           // first paint of the panel before the run
constexpr int SEGMENTS = 10;
constexpr int PACED_RUNS = 3;
constexpr double GOAL_PACED_RATIO = 0.99;
constexpr double GOAL_PACED_RUN_CPU = 0.05;
constexpr double GOAL_UNPACED_RUN_RATE = 5000.0;
constexpr double GOAL_PUBLISH_CPU = 0.005; // publishing's share of a core in paced run mode
constexpr double GOAL_SPIN_RATIO = 20.0;
// On the X server: against the bare link loop of the same run, and the CPU of the program and
// of the program and the X server together.
constexpr double GOAL_DISPLAY_RATIO = 0.99;
constexpr double GOAL_REPLY_GAP_P99 = 0.001;
constexpr double GOAL_DISPLAY_RUN_CPU = 0.025;
constexpr double GOAL_DISPLAY_RUN_CPU_WITH_SERVER = 0.04;
constexpr double GOAL_DISPLAY_VIDEO_CPU = 0.02;
constexpr double X_SERVER_START_SECONDS = 10.0;
// Idle, with random bytes coming as fast as the line takes them: at most this share of a core.
constexpr double GOAL_IDLE_NOISE_CPU = 0.10;
constexpr double FLOOD_SECONDS = 10.0;

// LINK: no program, the benchmark itself exchanges measurement frames with the sensor process as
// fast as they come: what the link and the simulator leave to the program. NOISE: the program
// idles after its start-up while random bytes come as fast as the line takes them.
enum class Mode { RUN, VIDEO, LINK, NOISE };
// Where the window is shown: nowhere a user sees it (the offscreen platform), or an X server.
enum class Screen { OFFSCREEN, X11 };

struct Case {
    const char *name;
    const char *label;
    Mode mode;
    const char *profile; // pcbtype 200 reads one 256-word block, pcbtype 100 four 64-word blocks
    bool paced;
    bool spinning;
    Screen screen;
    long mark;            // order-8 requests before the first snapshot
    long frames;          // frames measured between the first and the last snapshot
    int lineBytes;        // bytes on the line per frame or cycle, both directions
    bool publish = false; // every frame also goes to an MQTT broker started for the case
};

// Line bytes: a measurement frame is a 36-byte request and a 36-byte reply; a video block read
// adds its 36-byte request and 128 or 512 bytes of samples.
constexpr Screen OFF = Screen::OFFSCREEN;
constexpr Screen X11 = Screen::X11;
const Case CASES[] = {
    {"run-paced", "run mode", Mode::RUN, "default", true, false, OFF, 20, 300, 72},
    {"video64-paced", "video, 4 x 64 words", Mode::VIDEO, "pcb100", true, false, OFF, 3, 30, 728},
    {"video256-paced", "video, 256 words", Mode::VIDEO, "default", true, false, OFF, 3, 30, 620},
    {"run-paced-x11", "run mode", Mode::RUN, "default", true, false, X11, 20, 300, 72},
    {"video64-paced-x11", "video, 4 x 64 words", Mode::VIDEO, "pcb100", true, false, X11, 3, 30,
     728},
    {"video256-paced-x11", "video, 256 words", Mode::VIDEO, "default", true, false, X11, 3, 30,
     620},
    {"run-unpaced", "run mode", Mode::RUN, "default", false, false, OFF, 1000, 100000, 72},
    {"video64-unpaced", "video, 4 x 64 words", Mode::VIDEO, "pcb100", false, false, OFF, 20, 300,
     728},
    {"video256-unpaced", "video, 256 words", Mode::VIDEO, "default", false, false, OFF, 20, 300,
     620},
    {"run-paced-spinning", "run mode, spinning waits", Mode::RUN, "default", true, true, OFF, 20,
     300, 72},
    {"link-paced", "link and simulator alone", Mode::LINK, "default", true, false, OFF, 20, 300,
     72},
    {"link-unpaced", "link and simulator alone", Mode::LINK, "default", false, false, OFF, 1000,
     100000, 72},
    {"idle-noise", "idle, random bytes on the line", Mode::NOISE, "default", false, false, OFF, 1,
     1, 1},
    {"run-paced-publish", "run mode, publishing", Mode::RUN, "default", true, false, OFF, 20, 300,
     72, true},
    {"run-unpaced-publish", "run mode, publishing", Mode::RUN, "default", false, false, OFF, 1000,
     100000, 72, true},
};

const Case *FindCase(const std::string &name) {
    for (const Case &c : CASES)
        if (name == c.name)
            return &c;
    return nullptr;
}

std::string ProgramDir() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string p(path, size_t(n));
    return p.substr(0, p.rfind('/'));
}

long FramesOf(const Case &c, double scale) {
    return std::max(long(SEGMENTS), std::lround(double(c.frames) * scale));
}

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Splits "key=value key=value" into numbers; a value may be a comma-separated list.
std::map<std::string, std::vector<double>> ParseFields(char *text) {
    std::map<std::string, std::vector<double>> fields;
    char *save = nullptr;
    for (char *tok = strtok_r(text, " \n", &save); tok; tok = strtok_r(nullptr, " \n", &save)) {
        char *eq = std::strchr(tok, '=');
        if (!eq)
            continue;
        *eq = '\0';
        std::vector<double> &values = fields[tok];
        for (char *v = eq + 1; *v;) {
            char *end = nullptr;
            values.push_back(std::strtod(v, &end));
            if (end == v)
                break;
            v = *end == ',' ? end + 1 : end;
        }
    }
    return fields;
}

double First(const std::map<std::string, std::vector<double>> &fields, const char *key) {
    auto it = fields.find(key);
    return it == fields.end() || it->second.empty() ? 0 : it->second.front();
}

// ---------------------------------------------------------------------------------------------
// One case, in this process
// ---------------------------------------------------------------------------------------------

struct Snapshot {
    double time = 0;
    double cpu = 0;       // seconds, user + system, of this process
    double serverCpu = 0; // seconds, of the X server (display cases)
    long maxRssKb = 0;
    long rssKb = 0;
    uint64_t heapBytes = 0;
    uint64_t allocations = 0;
};

// Mark, the segment boundaries, stop: taken inside event processing, so fixed storage.
Snapshot shots[SEGMENTS + 1];
int shotsTaken = 0;
bool panelHidden = false;
clockid_t serverClock{}; // CPU clock of the X server's process
bool serverRunning = false;

double CpuSeconds(const rusage &ru) {
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// Anonymous resident memory now (heap, stacks, pictures), from /proc without allocating. Pages
// of the program's files (code run for the first time) are left out: they are not memory the
// program took.
long CurrentRssKb() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[128] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    long sizePages = 0, residentPages = 0, filePages = 0;
    if (std::sscanf(text, "%ld %ld %ld", &sizePages, &residentPages, &filePages) != 3)
        return -1;
    return (residentPages - filePages) * (sysconf(_SC_PAGESIZE) / 1024);
}

void TakeSnapshot() {
    if (shotsTaken > SEGMENTS)
        return;
    Snapshot &s = shots[shotsTaken++];
    // The allocation count first, so that nothing this snapshot does is counted.
    s.allocations = AllocationCount();
    s.heapBytes = HeapBytesInUse();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    s.cpu = CpuSeconds(ru);
    timespec server{};
    if (serverRunning && clock_gettime(serverClock, &server) == 0)
        s.serverCpu = double(server.tv_sec) + double(server.tv_nsec) * 1e-9;
    s.maxRssKb = ru.ru_maxrss;
    s.rssKb = CurrentRssKb();
    s.time = Timer();
}

// The trigger port's notification: runs inside the acquisition loop's event processing.
void OnTrigger(int, int eventMask, void *) {
    if (!(eventMask & COM_EVENT_NOTIFY_COUNT))
        return;
    char bytes[16];
    const int waiting = GetInQLen(TRIGGER_PORT);
    const int n = ComRd(TRIGGER_PORT, bytes, waiting < 16 ? waiting : 16);
    for (int i = 0; i < n; ++i) {
        if (bytes[i] != 'M' && bytes[i] != 'T' && bytes[i] != 'S')
            continue;
        TakeSnapshot();
        if (bytes[i] == 'S')
            ClickCtrl(panels.pHandle, PANEL_STOP);
    }
}

// The sensor process, with a pipe to its standard input and one from its standard output.
struct SensorProcess {
    pid_t pid = -1;
    FILE *in = nullptr;
    FILE *out = nullptr;
};

bool StartSensor(const Case &c, double scale, SensorProcess &sp, std::string &sensorPath,
                 std::string &triggerPath) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
        return false;
    const std::string program = ProgramDir() + "/pdux-bench-sensor";
    const std::string mark = std::to_string(c.mark);
    const std::string stop = std::to_string(c.mark + FramesOf(c, scale));
    const std::string segments = std::to_string(SEGMENTS);
    const std::string flood = std::to_string(FLOOD_SECONDS * scale);
    const char *counted[] = {
        program.c_str(), "--profile",      c.profile, c.paced ? "--pacing" : "--no-pacing",
        "--mark",        mark.c_str(),     "--stop",  stop.c_str(),
        "--segments",    segments.c_str(), nullptr};
    const char *flooding[] = {program.c_str(), "--profile",   c.profile, "--no-pacing",
                              "--flood",       flood.c_str(), nullptr};
    const char **args = c.mode == Mode::NOISE ? flooding : counted;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    const int err = posix_spawn(&sp.pid, program.c_str(), &actions, nullptr,
                                const_cast<char **>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (err != 0) {
        std::fprintf(stderr, "bench: cannot start %s: %s\n", program.c_str(), std::strerror(err));
        return false;
    }
    sp.in = fdopen(toChild[1], "w");
    sp.out = fdopen(fromChild[0], "r");
    char line[512];
    char path[400];
    for (int i = 0; i < 2 && std::fgets(line, sizeof line, sp.out); ++i) {
        if (std::sscanf(line, "sensor %399s", path) == 1)
            sensorPath = path;
        else if (std::sscanf(line, "trigger %399s", path) == 1)
            triggerPath = path;
    }
    return !sensorPath.empty() && (c.mode == Mode::NOISE || !triggerPath.empty());
}

// Asks the sensor process for its counters and lets it end.
std::map<std::string, std::vector<double>> StopSensor(SensorProcess &sp) {
    std::map<std::string, std::vector<double>> counts;
    std::fputs("report\n", sp.in);
    std::fflush(sp.in);
    char line[4096];
    if (std::fgets(line, sizeof line, sp.out) && std::strncmp(line, "counts ", 7) == 0)
        counts = ParseFields(line + 7);
    std::fclose(sp.in);
    std::fclose(sp.out);
    int status = 0;
    waitpid(sp.pid, &status, 0);
    return counts;
}

// The X server of a display case: Xvfb on a free display number, ended with this process.
struct XServer {
    pid_t pid = -1;
};

bool StartXServer(XServer &server) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The server goes when the benchmark does, also when the benchmark dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int fd = 3; // where the server writes its display number when it is ready
        dup2(ready[1], fd);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten",
               "tcp", "-noreset", (char *)nullptr);
        _exit(127);
    }
    ::close(ready[1]);
    server.pid = pid;
    char text[32] = {};
    size_t got = 0;
    while (got < sizeof text - 1 && !std::memchr(text, '\n', got)) {
        pollfd p{ready[0], POLLIN, 0};
        if (::poll(&p, 1, int(X_SERVER_START_SECONDS * 1000)) <= 0)
            break;
        const ssize_t n = ::read(ready[0], text + got, sizeof text - 1 - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(ready[0]);
    if (!std::memchr(text, '\n', got)) {
        std::fprintf(stderr, "bench: Xvfb did not start (is the xvfb package installed?)\n");
        return false;
    }
    const std::string display = ":" + std::string(text, std::strcspn(text, "\n"));
    setenv("DISPLAY", display.c_str(), 1);
    serverRunning = clock_getcpuclockid(pid, &serverClock) == 0;
    return serverRunning;
}

// A mosquitto broker of the case's own on 127.0.0.1, with its configuration in a temporary
// folder; it goes when the benchmark does.
struct Broker {
    pid_t pid = -1;
    int port = 0;
    std::string folder;
};

bool StartBroker(Broker &broker) {
    char folder[] = "/tmp/pdux-bench-broker-XXXXXX";
    if (!mkdtemp(folder))
        return false;
    broker.folder = folder;
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &size) != 0)
        return false;
    ::close(s);
    broker.port = ntohs(a.sin_port);
    const std::string conf = broker.folder + "/mosquitto.conf";
    FILE *f = std::fopen(conf.c_str(), "w");
    if (!f)
        return false;
    std::fprintf(f, "listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n%s",
                 broker.port, getuid() == 0 ? "user root\n" : "");
    std::fclose(f);
    broker.pid = fork();
    if (broker.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("mosquitto", "mosquitto", "-c", conf.c_str(), (char *)nullptr);
        // Debian puts it in /usr/sbin, which an ordinary user's PATH lacks.
        execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(), (char *)nullptr);
        _exit(127);
    }
    for (int k = 0; k < 200 && broker.pid > 0; ++k) {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        a.sin_port = htons(uint16_t(broker.port));
        const bool up = connect(probe, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(probe);
        if (up)
            return true;
        usleep(25000);
    }
    std::fprintf(stderr, "bench: mosquitto did not start (is the mosquitto package installed?)\n");
    return false;
}

void StopBroker(Broker &broker) {
    if (broker.pid > 0) {
        kill(broker.pid, SIGTERM);
        waitpid(broker.pid, nullptr, 0);
    }
    broker.pid = -1;
    if (!broker.folder.empty())
        std::filesystem::remove_all(broker.folder);
}

void StopXServer(XServer &server) {
    if (server.pid <= 0)
        return;
    serverRunning = false;
    kill(server.pid, SIGTERM);
    int status = 0;
    waitpid(server.pid, &status, 0);
    server.pid = -1;
}

// Processes events for `seconds` (the panel's first paint, the port's first notifications).
void Settle(double seconds) {
    const double until = Timer() + seconds;
    while (Timer() < until)
        ProcessEventsUntil(until);
}

// The last frame is on the displays: the loops updated every display's data for every frame.
bool DisplaysCurrent(const Window &w, Mode mode) {
    const MeasurementFrame &last = w.displays.Last();
    int shown = -1;
    GetCtrlVal(panels.pHandle, PANEL_MVALUE, &shown);
    if (shown != last.Mvalue)
        return false;
    if (mode == Mode::RUN) {
        std::vector<std::vector<double>> traces;
        GetStripChartTraces(panels.pHandle, PANEL_STRIPCHART, traces);
        return traces.size() >= 4 && !traces[3].empty() && traces[3].back() == last.Mvalue;
    }
    std::vector<GraphCurve> curves;
    GetGraphCurves(panels.pHandle, PANEL_VIDEOGRAPH, curves);
    if (curves.empty() || curves[0].y.size() != size_t(VIDEO_SAMPLES))
        return false;
    for (int i = 0; i < VIDEO_SAMPLES; ++i)
        if (curves[0].y[size_t(i)] != w.sensor.info.adcbuf[i])
            return false;
    return true;
}

// The RESULT line: totals from the first to the last snapshot, medians over the segments.
// `at` holds the frame count at each snapshot.
void PrintResult(const Case &c, const std::vector<double> &at,
                 std::map<std::string, std::vector<double>> &counts, bool current) {
    const Snapshot &first = shots[0];
    const Snapshot &last = shots[shotsTaken - 1];
    if (c.mode == Mode::NOISE) {
        std::printf("RESULT name=%s frames=%.0f span=%.6f cpu=%.6f rate=%.4f cpu_share=%.6f "
                    "sensor_cpu=%.4f current=1\n",
                    c.name, First(counts, "bytes"), last.time - first.time, last.cpu - first.cpu,
                    First(counts, "bytes") / (last.time - first.time),
                    (last.cpu - first.cpu) / (last.time - first.time), First(counts, "cpu"));
        return;
    }
    std::vector<double> rate, cpuPerFrame, cpuShare, serverPerFrame, serverShare;
    for (int k = 1; k < shotsTaken && k < int(at.size()); ++k) {
        const double frames = at[size_t(k)] - at[size_t(k - 1)];
        const double span = shots[k].time - shots[k - 1].time;
        const double cpu = shots[k].cpu - shots[k - 1].cpu;
        const double server = shots[k].serverCpu - shots[k - 1].serverCpu;
        if (frames <= 0 || span <= 0)
            continue;
        rate.push_back(frames / span);
        cpuPerFrame.push_back(cpu / frames);
        cpuShare.push_back(cpu / span);
        serverPerFrame.push_back(server / frames);
        serverShare.push_back(server / span);
    }
    std::printf("RESULT name=%s frames=%.0f span=%.6f cpu=%.6f rate=%.4f cpu_frame=%.9f "
                "cpu_share=%.6f server_cpu_frame=%.9f server_cpu_share=%.6f maxrss_kb=%ld "
                "rss_growth_kb=%ld heap_growth=%lld rss_growth_late_kb=%ld "
                "heap_growth_late=%lld allocs=%llu sensor_cpu=%.4f order8=%.0f order9=%.0f "
                "order11=%.0f gap_median=%.9f gap_p99=%.9f gap_max=%.9f current=%d\n",
                c.name, at.back() - at.front(), last.time - first.time, last.cpu - first.cpu,
                Median(rate), Median(cpuPerFrame), Median(cpuShare), Median(serverPerFrame),
                Median(serverShare), last.maxRssKb, last.rssKb - first.rssKb,
                (long long)last.heapBytes - (long long)first.heapBytes, last.rssKb - shots[1].rssKb,
                (long long)last.heapBytes - (long long)shots[1].heapBytes,
                (unsigned long long)(last.allocations - first.allocations), First(counts, "cpu"),
                First(counts, "order8"), First(counts, "order9"), First(counts, "order11"),
                First(counts, "gap_median"), First(counts, "gap_p99"), First(counts, "gap_max"),
                current ? 1 : 0);
}

// Order-8 exchanges straight on the device, one at a time, as fast as the replies come.
int RunLinkCase(const Case &c, double scale, SensorProcess &sp, const std::string &sensorPath) {
    const int fd = ::open(sensorPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "bench: cannot open %s\n", sensorPath.c_str());
        return 1;
    }
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    const sim::Words words = sim::factoryParameters(*sim::findProfile(c.profile));
    uint8_t request[FRAME_LEN] = {0x00, 0x55, 0x00, 0x08};
    for (int i = 0; i < PNUM; ++i)
        WriteU16be(request + 4 + 2 * i, words[size_t(i)]);
    const long frames = FramesOf(c, scale);
    std::vector<double> at;
    int boundary = 0; // the next snapshot: at the mark, then at the end of each segment
    uint8_t reply[IO_BUFFER_SIZE];
    for (long k = 1; k <= c.mark + frames; ++k) {
        if (::write(fd, request, FRAME_LEN) != FRAME_LEN)
            break;
        int got = 0;
        while (got < FRAME_LEN) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(TIMEOUT * 1000)) <= 0)
                break;
            const ssize_t n = ::read(fd, reply + got, sizeof reply - size_t(got));
            if (n <= 0)
                break;
            got += int(n);
        }
        if (got < FRAME_LEN)
            break;
        while (boundary <= SEGMENTS && k >= c.mark + frames * boundary / SEGMENTS) {
            TakeSnapshot();
            at.push_back(double(k));
            ++boundary;
        }
    }
    ::close(fd);
    std::map<std::string, std::vector<double>> counts = StopSensor(sp);
    if (shotsTaken != SEGMENTS + 1) {
        std::fprintf(stderr, "bench: the simulated sensor stopped answering\n");
        return 1;
    }
    PrintResult(c, at, counts, true);
    return 0;
}

int RunCase(const Case &c, double scale, int argc, char **argv) {
    SensorProcess sp;
    std::string sensorPath, triggerPath;
    if (!StartSensor(c, scale, sp, sensorPath, triggerPath)) {
        std::fprintf(stderr, "bench: the sensor process did not start\n");
        return 1;
    }
    if (c.mode == Mode::LINK)
        return RunLinkCase(c, scale, sp, sensorPath);

    XServer server;
    if (c.screen == Screen::X11 && !StartXServer(server))
        return 1;
    Window window;
    Broker broker;
    if (c.publish) {
        PublishOptions options;
        std::string error;
        if (!StartBroker(broker))
            return 1;
        options.url = "mqtt://127.0.0.1:" + std::to_string(broker.port) + "/bench";
        if (!window.publishing.Start(options, error)) {
            std::fprintf(stderr, "bench: cannot publish: %s\n", error.c_str());
            return 1;
        }
    }
    setenv("QT_QPA_PLATFORM", c.screen == Screen::X11 ? "xcb" : "offscreen", 1);
    if (!InitRunTime(argc, argv, true)) {
        std::fprintf(stderr, "bench: the run-time did not start\n");
        return 1;
    }
    MapComPort(SENSOR_PORT, sensorPath);
    char layout[PATH_BUFFER_SIZE];
    FindLayoutFile(nullptr, layout, sizeof layout);
    if (StartUp(window, layout) < 0) {
        std::fprintf(stderr, "bench: cannot load the panels from %s\n", layout);
        return 1;
    }
    const sim::Profile *profile = sim::findProfile(c.profile);
    const Sensor &sensor = window.sensor;
    if (sensor.info.pcbtype != profile->pcbtype ||
        sensor.info.softversion != profile->softversion) {
        std::fprintf(stderr, "bench: the sensor was not identified: %s\n", sensor.link.szStatus);
        return 1;
    }
    if (!panelHidden)
        DisplayPanel(panels.pHandle);
    Settle(SETTLE_SECONDS);

    if (c.mode == Mode::NOISE) {
        // The program awaits nothing; the sensor floods the line for the time the case lasts.
        std::fputs("flood\n", sp.in);
        std::fflush(sp.in);
        TakeSnapshot();
        Settle(FLOOD_SECONDS * scale);
        TakeSnapshot();
        std::map<std::string, std::vector<double>> counts = StopSensor(sp);
        ShutDown(window);
        PrintResult(c, {}, counts, true);
        std::fflush(stdout);
        return 0;
    }

    MapComPort(TRIGGER_PORT, triggerPath);
    if (OpenComConfig(TRIGGER_PORT, "", 19200, 0, 8, 1, 4096, 4096) < 0 ||
        InstallComCallback(TRIGGER_PORT, COM_EVENT_NOTIFY_COUNT, 1, 0, OnTrigger, nullptr) < 0) {
        std::fprintf(stderr, "bench: cannot open the trigger port %s\n", triggerPath.c_str());
        return 1;
    }

    SetSpinningWaits(c.spinning);
    ClickCtrl(panels.pHandle, c.mode == Mode::RUN ? PANEL_RUN : PANEL_VIDEO);
    SetSpinningWaits(false);

    char status[256] = {};
    GetCtrlVal(panels.pHandle, PANEL_STATUS, status, int(sizeof status));
    const bool current = DisplaysCurrent(window, c.mode);
    std::map<std::string, std::vector<double>> counts = StopSensor(sp);
    CloseCom(TRIGGER_PORT);
    ShutDown(window);

    const std::vector<double> &at = counts["at"];
    if (shotsTaken != SEGMENTS + 1 || int(at.size()) != SEGMENTS + 1) {
        std::fprintf(stderr, "bench: %s ended before its last frame (status \"%s\")\n", c.name,
                     status);
        return 1;
    }
    if (c.publish) {
        const BrokerStatus state = window.publishing.State();
        std::fprintf(stderr, "bench: %s: %llu of the frames were dropped; the broker was %s\n",
                     c.name, (unsigned long long)window.publishing.Dropped(),
                     state.state == BrokerState::CONNECTED ? "connected" : "not connected");
        window.publishing.Stop();
        StopBroker(broker);
    }
    PrintResult(c, at, counts, current);
    std::fflush(stdout);
    StopXServer(server);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// All cases, each in a process of its own, and the table
// ---------------------------------------------------------------------------------------------

struct Result {
    const Case *c = nullptr;
    bool ok = false;
    double frames = 0, span = 0, cpu = 0, sensorCpu = 0;
    double rate = 0, cpuPerFrame = 0, cpuShare = 0;   // medians over the segments
    double serverCpuPerFrame = 0, serverCpuShare = 0; // the X server's, display cases
    double gapMedian = 0, gapP99 = 0, gapMax = 0;     // reply's last byte to the next request
    double maxRssKb = 0, rssGrowthKb = 0, heapGrowth = 0, allocs = 0;
    double rssGrowthLateKb = 0, heapGrowthLate = 0; // from the end of the first segment
    double order8 = 0, order9 = 0, order11 = 0;
    bool current = false;

    double Limit() const { return LINE_BYTES_PER_SECOND / c->lineBytes; }
    double Ratio() const { return rate / Limit(); }
    // The video reads went the way the board type asks for: four 64-word blocks or one block.
    bool PathRight() const {
        if (c->mode != Mode::VIDEO)
            return order9 == 0 && order11 == 0;
        if (std::strcmp(c->profile, "pcb100") == 0)
            return order11 == 0 && std::fabs(order9 - 4 * order8) <= 4;
        return order9 == 0 && std::fabs(order11 - order8) <= 1;
    }
};

Result RunInChild(const Case &c, double scale) {
    Result r;
    r.c = &c;
    char scaleText[32];
    std::snprintf(scaleText, sizeof scaleText, "%g", scale);
    const std::string command =
        "'" + ProgramDir() + "/bench_acquisition' --case " + c.name + " --scale " + scaleText;
    FILE *child = popen(command.c_str(), "r");
    if (!child)
        return r;
    char line[2048];
    while (std::fgets(line, sizeof line, child)) {
        if (std::strncmp(line, "RESULT ", 7) != 0) {
            std::fputs(line, stderr);
            continue;
        }
        const auto v = ParseFields(line + 7);
        r.frames = First(v, "frames");
        r.span = First(v, "span");
        r.cpu = First(v, "cpu");
        r.rate = First(v, "rate");
        r.cpuPerFrame = First(v, "cpu_frame");
        r.cpuShare = First(v, "cpu_share");
        r.sensorCpu = First(v, "sensor_cpu");
        r.serverCpuPerFrame = First(v, "server_cpu_frame");
        r.serverCpuShare = First(v, "server_cpu_share");
        r.gapMedian = First(v, "gap_median");
        r.gapP99 = First(v, "gap_p99");
        r.gapMax = First(v, "gap_max");
        r.maxRssKb = First(v, "maxrss_kb");
        r.rssGrowthKb = First(v, "rss_growth_kb");
        r.heapGrowth = First(v, "heap_growth");
        r.rssGrowthLateKb = First(v, "rss_growth_late_kb");
        r.heapGrowthLate = First(v, "heap_growth_late");
        r.allocs = First(v, "allocs");
        r.order8 = First(v, "order8");
        r.order9 = First(v, "order9");
        r.order11 = First(v, "order11");
        r.current = First(v, "current") == 1;
        r.ok = r.frames > 0 && r.rate > 0;
    }
    if (pclose(child) != 0)
        r.ok = false;
    return r;
}

double LoadAverage() {
    double load = -1;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    return load;
}

std::string Format(const char *format, double a, double b = 0, double c = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

const char *ScreenName(const Case &c) {
    if (c.mode == Mode::LINK)
        return "none";
    return c.screen == Screen::X11 ? "X server" : "offscreen";
}

void PrintTable(const std::vector<Result> &results) {
    std::printf("| mode | window | sensor | frames | frames/s | line limit/s | ratio | "
                "CPU us/frame | CPU %% of a core | peak RSS MB | anon. RSS growth kB | "
                "heap growth B | allocations/frame | sensor CPU %% |\n");
    std::printf("|---|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    for (const Result &r : results) {
        if (r.c->mode == Mode::NOISE)
            continue;
        if (!r.ok) {
            std::printf("| %s | %s | %s | failed |\n", r.c->label, ScreenName(*r.c),
                        r.c->paced ? "paced" : "unpaced");
            continue;
        }
        std::printf("| %s | %s | %s | %.0f | %.2f | %.2f | %.3f | %.1f | %.2f | %.1f | %.0f | "
                    "%.0f | %.2f | %.0f |\n",
                    r.c->label, ScreenName(*r.c), r.c->paced ? "19200 baud" : "unpaced", r.frames,
                    r.rate, r.Limit(), r.Ratio(), r.cpuPerFrame * 1e6, 100.0 * r.cpuShare,
                    r.maxRssKb / 1024.0, r.rssGrowthKb, r.heapGrowth, r.allocs / r.frames,
                    100.0 * r.sensorCpu);
    }
}

// The paced cases as a user meets them: the frame rate against the bare link loop of the same
// run, the CPU of the program and of the X server, and how long the line waits for the program.
void PrintLineTable(const std::vector<Result> &results, const Result *link) {
    std::printf("| mode | window | ratio to the bare loop | program CPU us/frame | program CPU "
                "%% | X server CPU us/frame | X server CPU %% | together %% | reply to request "
                "us: median | 99th percentile | maximum |\n");
    std::printf("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    for (const Result &r : results) {
        if (!r.ok || !r.c->paced || r.c->spinning)
            continue;
        const bool x11 = r.c->screen == Screen::X11 && r.c->mode != Mode::LINK;
        const std::string ratio =
            link && link->Ratio() > 0 ? Format("%.3f", r.Ratio() / link->Ratio()) : "-";
        const std::string server = x11 ? Format("%.1f", r.serverCpuPerFrame * 1e6) : "-";
        const std::string serverShare = x11 ? Format("%.2f", 100.0 * r.serverCpuShare) : "-";
        std::printf("| %s | %s | %s | %.1f | %.2f | %s | %s | %.2f | %.0f | %.0f | %.0f |\n",
                    r.c->label, ScreenName(*r.c), ratio.c_str(), r.cpuPerFrame * 1e6,
                    100.0 * r.cpuShare, server.c_str(), serverShare.c_str(),
                    100.0 * (r.cpuShare + r.serverCpuShare), r.gapMedian * 1e6, r.gapP99 * 1e6,
                    r.gapMax * 1e6);
    }
}

const Result *Find(const std::vector<Result> &results, const char *name) {
    for (const Result &r : results)
        if (r.ok && std::strcmp(r.c->name, name) == 0)
            return &r;
    return nullptr;
}

void Goal(int &met, int &total, bool ok, const std::string &text) {
    ++total;
    met += ok;
    std::printf("- %s: %s\n", ok ? "met    " : "NOT MET", text.c_str());
}

int RunAll(double scale) {
    const double loadBefore = LoadAverage();
    std::vector<Result> results;
    for (const Case &c : CASES) {
        // A paced case is short: a moment of load from elsewhere on the machine can spoil all of
        // it. It runs several times, and the quietest run (least CPU per frame) counts.
        const int runs = c.paced ? PACED_RUNS : 1;
        Result best;
        for (int k = 1; k <= runs; ++k) {
            std::fprintf(stderr, "bench: %s (run %d of %d) ...\n", c.name, k, runs);
            const Result r = RunInChild(c, scale);
            if (!best.c || (r.ok && (!best.ok || r.cpuPerFrame < best.cpuPerFrame)))
                best = r;
        }
        results.push_back(best);
    }
    const double loadAfter = LoadAverage();

    std::printf("\nAcquisition benchmark (load average %.2f before, %.2f after). Rates and CPU "
                "are medians over %d segments; paced cases show the quietest of %d runs.\n\n",
                loadBefore, loadAfter, SEGMENTS, PACED_RUNS);
    PrintTable(results);
    const Result *link = Find(results, "link-paced");
    std::printf("\nPaced cases: the line and the display. The bare loop is \"link and simulator "
                "alone\" at 19200 baud; the X server's CPU is that of the Xvfb the case started, "
                "which draws nothing but this program's window.\n\n");
    PrintLineTable(results, link);

    bool failed = false;
    for (const Result &r : results) {
        if (!r.ok) {
            std::printf("\n%s (%s) did not complete.\n", r.c->label, r.c->name);
            failed = true;
        } else if (r.c->mode != Mode::NOISE && (!r.PathRight() || !r.current)) {
            std::printf("\n%s (%s): %s\n", r.c->label, r.c->name,
                        !r.PathRight() ? "the video blocks were not read as the board type asks"
                                       : "the displays do not show the last frame");
            failed = true;
        }
    }

    const Result *spin = Find(results, "run-paced-spinning");
    const Result *run = Find(results, "run-paced");
    double spinRatio = 0;
    if (spin && run && run->cpuPerFrame > 0) {
        spinRatio = spin->cpuPerFrame / run->cpuPerFrame;
        std::printf("\nPaced run mode, waits spinning against blocking: %.0f us against %.0f us "
                    "CPU per frame (%.1f%% against %.2f%% of a core): %.1f times less CPU.\n",
                    spin->cpuPerFrame * 1e6, run->cpuPerFrame * 1e6, 100.0 * spin->cpuShare,
                    100.0 * run->cpuShare, spinRatio);
    }
    const Result *fastLink = Find(results, "link-unpaced");
    const Result *fast = Find(results, "run-unpaced");
    if (fastLink && fast)
        std::printf("Unpaced run mode reaches %.0f%% of what the link and the simulator alone "
                    "allow (%.0f frames/s).\n",
                    100.0 * fast->rate / fastLink->rate, fastLink->rate);

    const Result *noise = Find(results, "idle-noise");
    if (noise)
        std::printf(
            "Idle after the start-up, with random bytes coming as fast as the line took "
            "them (%.0f KB in %.0f s; the line takes only what the program's input queue has room "
            "for): the program used %.2f%% of a core.\n",
            noise->frames / 1e3, noise->span, 100.0 * noise->cpuShare);

    int met = 0, total = 0;
    std::printf("\nGoals:\n");
    for (const char *name : {"run-paced", "video64-paced", "video256-paced"}) {
        const Result *r = Find(results, name);
        Goal(met, total, r && r->Ratio() >= GOAL_PACED_RATIO,
             std::string(r ? r->c->label : name) +
                 Format(" at 19200 baud reaches %.3f of the line limit (at least %.2f)",
                        r ? r->Ratio() : 0, GOAL_PACED_RATIO));
    }
    Goal(met, total, run && run->cpuShare < GOAL_PACED_RUN_CPU,
         Format("paced run mode uses %.2f%% of a core, displays included (under %.0f%%)",
                run ? 100.0 * run->cpuShare : 0, 100.0 * GOAL_PACED_RUN_CPU));
    Goal(met, total, fast && fast->rate >= GOAL_UNPACED_RUN_RATE && fast->current,
         Format("unpaced run mode: %.0f frames/s with every display's data updated each frame "
                "(at least %.0f)",
                fast ? fast->rate : 0, GOAL_UNPACED_RUN_RATE));
    Goal(met, total, fast && fast->rssGrowthKb <= 0 && fast->heapGrowth <= 0,
         Format("memory growth over %.0f unpaced frames: anonymous RSS %+.0f kB, heap %+.0f "
                "bytes (0)",
                fast ? fast->frames : 0, fast ? fast->rssGrowthKb : 0,
                fast ? fast->heapGrowth : 0));
    if (fast)
        std::printf("  over the last %d of %d segments: anonymous RSS %+.0f kB, heap %+.0f bytes\n",
                    SEGMENTS - 1, SEGMENTS, fast->rssGrowthLateKb, fast->heapGrowthLate);
    const Result *fastPublish = Find(results, "run-unpaced-publish");
    Goal(met, total, fastPublish && fastPublish->rate >= GOAL_UNPACED_RUN_RATE,
         Format("unpaced run mode publishing every frame to a broker: %.0f frames/s (at least "
                "%.0f)",
                fastPublish ? fastPublish->rate : 0, GOAL_UNPACED_RUN_RATE));
    const Result *runPublish = Find(results, "run-paced-publish");
    const double publishCpu =
        run && runPublish ? 100.0 * (runPublish->cpuShare - run->cpuShare) : 100.0;
    Goal(met, total, run && runPublish && publishCpu <= 100.0 * GOAL_PUBLISH_CPU,
         Format("paced run mode publishing every frame uses %+.2f%% of a core more than without "
                "(at most %.1f%% more)",
                publishCpu, 100.0 * GOAL_PUBLISH_CPU));
    Goal(met, total, spinRatio >= GOAL_SPIN_RATIO,
         Format("blocking waits use %.1f times less CPU per frame than spinning ones (at least "
                "%.0f)",
                spinRatio, GOAL_SPIN_RATIO));

    // On the X server, against the bare link loop of this run.
    const double linkRatio = link ? link->Ratio() : 0;
    auto ofLink = [&](const Result *r) { return r && linkRatio > 0 ? r->Ratio() / linkRatio : 0; };
    const Result *x11Run = Find(results, "run-paced-x11");
    Goal(met, total, ofLink(x11Run) >= GOAL_DISPLAY_RATIO,
         Format("run mode on the X server reaches %.3f of the bare loop's frame rate (at least "
                "%.2f)",
                ofLink(x11Run), GOAL_DISPLAY_RATIO));
    Goal(met, total, x11Run && x11Run->gapP99 < GOAL_REPLY_GAP_P99,
         Format("run mode on the X server: reply to request %.0f us at the 99th percentile "
                "(under %.0f us; median %.0f us)",
                x11Run ? x11Run->gapP99 * 1e6 : 0, GOAL_REPLY_GAP_P99 * 1e6,
                x11Run ? x11Run->gapMedian * 1e6 : 0));
    Goal(met, total, x11Run && x11Run->cpuShare <= GOAL_DISPLAY_RUN_CPU,
         Format("run mode on the X server: the program uses %.2f%% of a core (at most %.1f%%)",
                x11Run ? 100.0 * x11Run->cpuShare : 0, 100.0 * GOAL_DISPLAY_RUN_CPU));
    Goal(met, total,
         x11Run && x11Run->cpuShare + x11Run->serverCpuShare <= GOAL_DISPLAY_RUN_CPU_WITH_SERVER,
         Format("run mode on the X server: the program and the X server use %.2f%% of a core "
                "(at most %.0f%%)",
                x11Run ? 100.0 * (x11Run->cpuShare + x11Run->serverCpuShare) : 0,
                100.0 * GOAL_DISPLAY_RUN_CPU_WITH_SERVER));
    for (const char *name : {"video64-paced-x11", "video256-paced-x11"}) {
        const Result *r = Find(results, name);
        const std::string label = r ? r->c->label : name;
        Goal(met, total, ofLink(r) >= GOAL_DISPLAY_RATIO,
             label + Format(" on the X server reaches %.3f of the bare loop's share of the line "
                            "limit (at least %.2f)",
                            ofLink(r), GOAL_DISPLAY_RATIO));
        Goal(met, total, r && r->cpuShare <= GOAL_DISPLAY_VIDEO_CPU,
             label + Format(" on the X server: the program uses %.2f%% of a core (at most %.0f%%)",
                            r ? 100.0 * r->cpuShare : 0, 100.0 * GOAL_DISPLAY_VIDEO_CPU));
    }
    Goal(met, total, noise && noise->cpuShare < GOAL_IDLE_NOISE_CPU,
         Format("idle under a flood of random bytes: the program uses %.2f%% of a core (under "
                "%.0f%%)",
                noise ? 100.0 * noise->cpuShare : 0, 100.0 * GOAL_IDLE_NOISE_CPU));
    std::printf("\n%d of %d goals met.\n", met, total);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    double scale = 1.0;
    const char *caseName = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--case" && i + 1 < argc) {
            caseName = argv[++i];
        } else if (a == "--scale" && i + 1 < argc) {
            scale = std::strtod(argv[++i], nullptr);
        } else if (a == "--hidden") {
            panelHidden = true;
        } else if (a == "--list") {
            for (const Case &c : CASES)
                std::printf("%-20s %s, %s\n", c.name, c.label, c.paced ? "paced" : "unpaced");
            return 0;
        } else {
            std::fprintf(
                stderr, "usage: bench_acquisition [--case NAME [--hidden]] [--scale F] [--list]\n");
            return 2;
        }
    }
    if (!(scale > 0)) {
        std::fprintf(stderr, "bench: --scale needs a positive number\n");
        return 2;
    }
    if (caseName) {
        const Case *c = FindCase(caseName);
        if (!c) {
            std::fprintf(stderr, "bench: no case %s (see --list)\n", caseName);
            return 2;
        }
        return RunCase(*c, scale, argc, argv);
    }
    return RunAll(scale);
}
