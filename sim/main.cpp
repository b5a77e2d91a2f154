// pdux-sensor-sim: a simulated sensor on a pseudo-terminal, for running the program (or any
// terminal tool) without hardware. Prints the device path on stdout and serves until SIGINT or
// SIGTERM.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "sim/sensor_sim.h"

namespace {

// Printed to stdout by -h/--help, after which the program exits with status 0.
const char *const USAGE = R"(Usage: pdux-sensor-sim [OPTION]...
Plays a line-scan sensor of the P-DUX-KA family on a pseudo-terminal. The device path is printed
on the first line of standard output; open it as the serial port (19200 baud, 8N1). Runs until
interrupted (SIGINT, SIGTERM) and then removes its device and its link.

  -p, --profile NAME        hardware profile to play (default: default)
  -l, --list-profiles       list the profiles and exit
      --pacing              send at line speed, 1920 bytes/s (the default)
      --no-pacing           send every reply at once
  -d, --answer-delay MS     pause between the end of a request and its reply (default 0)
  -f, --fault KIND[:ORDER[:RATE]]
                            inject a fault, for one order code (1..12) or for all (the
                            default), on every request or on a share RATE of them (0..1);
                            may be given once per order code. KIND is one of:
                              no-reply     the request is carried out, nothing is sent
                              late-reply   the reply starts after --late-delay
                              short-reply  only the first 70% of the reply's bytes
                              extra-bytes  four surplus bytes after the reply
                              wrong-sync   reply frame with sync word 00 55
                              wrong-echo   reply frame whose order echo is one less
                              garbage      random bytes instead of the reply
                              hang-up      close the device instead of answering
      --late-delay MS       delay of a late reply (default 1600)
      --seed N              seed of the video noise and of random faults (default 1)
  -e, --eeprom FILE         keep the EEPROM in FILE, so that a restart remembers it
      --serial NUMBER       the unit's serial number in the firmware text (default: the
                            profile's)
      --calibration GAIN:OFFSET
                            the unit's factory calibration: gain in micrometres per position
                            count, offset in micrometres (default: the profile's scale, 0)
      --faulty-word N       the sensor's memory stores parameter word N (0..15) wrong: its
                            lowest bit flips on every write
  -s, --link PATH           make PATH a symbolic link to the device (removed at exit)
      --still               the object rests mid-line instead of drifting
      --slit                a lit slit on a dark line instead of a dark object
  -v, --verbose             print every request and reply as hex on standard error
  -h, --help                show this help and exit

Example: pdux-sensor-sim -p ccd104-fw249 -s /tmp/ttySENSOR -f late-reply:8:0.05
)";

// Reports a usage or setup error on stderr and yields exit status 2, which main returns directly;
// status 1 is kept for the device hanging up.
int fail(const std::string &message) {
    std::cerr << "pdux-sensor-sim: " << message << "\n";
    return 2;
}

// Accepts only a whole, non-empty decimal within min..max. errno is reset because strtol sets it
// only on overflow. *end must be the terminator, so "12x" fails. The empty check is needed because
// strtol leaves end at the start of "", which is already the terminator.
bool parseNumber(const std::string &text, long min, long max, long &value) {
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0' && !text.empty() && value >= min && value <= max;
}

// KIND[:ORDER[:RATE]], ORDER "all" or -1 for every order code.
bool parseFaultOption(const std::string &text, sim::Fault &fault, int &order, double &rate) {
    // "late-reply:8:0.05" traces as: a = 10, kind late-reply; b = 12, orderText = substr(11, 1) =
    // "8"; the rate is parsed from "0.05". A bare "garbage" returns at the first npos check with
    // order -1 (every order code) and rate 1.0 (every request).
    const size_t a = text.find(':');
    const auto kind = sim::parseFault(text.substr(0, a));
    if (!kind)
        return false;
    fault = *kind;
    order = -1;
    rate = 1.0;
    if (a == std::string::npos)
        return true;
    const size_t b = text.find(':', a + 1);
    const std::string orderText = text.substr(a + 1, b == std::string::npos ? b : b - a - 1);
    long n = 0;
    // Both "all" and -1 mean every order code; here numbers are checked only against -1..65535.
    if (orderText != "all" && !parseNumber(orderText, -1, 65535, n))
        return false;
    order = orderText == "all" ? -1 : int(n);
    if (b == std::string::npos)
        return true;
    char *end = nullptr;
    rate = std::strtod(text.c_str() + b + 1, &end);
    // The whole remainder must parse as the rate; NaN fails both comparisons and is rejected.
    return end && *end == '\0' && rate >= 0.0 && rate <= 1.0;
}

// GAIN:OFFSET, a gain above 0 (micrometres per count) and an offset in micrometres.
bool parseCalibration(const std::string &text, double &gain, double &offset) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string gainText = text.substr(0, colon);
    const std::string offsetText = text.substr(colon + 1);
    char *end = nullptr;
    gain = std::strtod(gainText.c_str(), &end);
    // Written as !(in range), so NaN, which fails every comparison, is rejected too; the gain must
    // lie strictly between 0 and 128.
    if (gainText.empty() || !end || *end != '\0' || !(gain > 0.0 && gain < 128.0))
        return false;
    offset = std::strtod(offsetText.c_str(), &end);
    // "31.8:-120" gives gain 31.8 and offset -120. The offset must lie in -30000..35535 and, like
    // the gain, use up its whole text.
    return !offsetText.empty() && end && *end == '\0' && offset >= -30000.0 && offset <= 35535.0;
}

void listProfiles() {
    // One line per profile, the name padded to 14 columns; used by --list-profiles and after an
    // unknown --profile.
    for (const sim::Profile &p : sim::profiles())
        std::printf("%-14s %s\n", p.name, p.description);
}

// One --fault option as parsed, kept until the simulator exists and then handed to setFault in the
// order given.
struct FaultOption {
    sim::Fault kind;
    int order;
    double rate;
};

// SIGINT, SIGTERM and SIGHUP end the simulator. Made before the simulator's thread exists: on a
// POSIX system the signals are blocked, so that the thread inherits the mask and they are taken
// here with sigtimedwait; Windows has only SIGINT and SIGTERM, noted by a handler.
class StopSignals {
public:
    StopSignals() {
#ifndef _WIN32
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGHUP);
        // The signals are blocked rather than handled, so one that is pending stays queued until
        // Came collects it; a signal arriving between two waits is not lost.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
#else
        std::signal(SIGINT, Note);
        std::signal(SIGTERM, Note);
#endif
    }

    // Waits up to `limit` for one; true when one came.
    bool Came(std::chrono::milliseconds limit) {
#ifndef _WIN32
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
        // Splits the limit for timespec: 200 ms gives 0 seconds and 200000000 nanoseconds.
        const timespec tick{time_t(seconds.count()),
                            long(std::chrono::nanoseconds(limit - seconds).count())};
        // sigtimedwait returns the signal number on success and -1 on timeout or interruption, so
        // only a real arrival counts.
        return sigtimedwait(&signals, nullptr, &tick) > 0;
#else
        // Sleeps the whole limit and then reports whether Note has run; a signal ends the wait no
        // sooner than the limit.
        std::this_thread::sleep_for(limit);
        return noted != 0;
#endif
    }

private:
#ifndef _WIN32
    sigset_t signals;
#else
    // Set from a signal handler, hence volatile sig_atomic_t. It is never reset, so once it is set
    // every later Came returns true.
    static inline volatile std::sig_atomic_t noted = 0;
    static void Note(int) {
        noted = 1;
    }
#endif
};

} // namespace

int main(int argc, char **argv) {
    sim::Options opt;
    // Set before parsing. --pacing and --no-pacing override each other, and the last one wins, as
    // with every single-valued option; --fault accumulates instead.
    opt.paced = true;
    std::vector<FaultOption> faults;
    std::string link;
    bool verbose = false;
    int faultyWord = -1;

    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Takes the word after the option and advances i past it; false when the option is the
        // last word on the command line.
        auto value = [&](std::string &out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        std::string v;
        long n = 0;
        // -h and -l exit at once with status 0, but only when they are reached: an invalid option
        // earlier in the list has already failed.
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (a == "-l" || a == "--list-profiles") {
            listProfiles();
            return 0;
        } else if (a == "-p" || a == "--profile") {
            if (!value(opt.profile))
                return fail("--profile needs a name");
        } else if (a == "--pacing") {
            opt.paced = true;
        } else if (a == "--no-pacing") {
            opt.paced = false;
        } else if (a == "-d" || a == "--answer-delay") {
            if (!value(v) || !parseNumber(v, 0, 60000, n))
                return fail("--answer-delay needs milliseconds (0..60000)");
            opt.answerDelay = std::chrono::milliseconds(n);
        } else if (a == "-f" || a == "--fault") {
            FaultOption f{};
            if (!value(v) || !parseFaultOption(v, f.kind, f.order, f.rate))
                return fail("--fault needs KIND[:ORDER[:RATE]], see --help");
            faults.push_back(f);
        } else if (a == "--late-delay") {
            if (!value(v) || !parseNumber(v, 0, 60000, n))
                return fail("--late-delay needs milliseconds (0..60000)");
            opt.lateReplyDelay = std::chrono::milliseconds(n);
        } else if (a == "--seed") {
            if (!value(v) || !parseNumber(v, 0, 0x7FFFFFFF, n))
                return fail("--seed needs a number");
            opt.seed = uint64_t(n);
        } else if (a == "-e" || a == "--eeprom") {
            if (!value(opt.eepromFile))
                return fail("--eeprom needs a file name");
        } else if (a == "--serial") {
            if (!value(opt.serialNumber) || opt.serialNumber.empty() ||
                opt.serialNumber.find(' ') != std::string::npos)
                return fail("--serial needs a number without spaces");
        } else if (a == "--calibration") {
            if (!value(v) || !parseCalibration(v, opt.factoryGain, opt.factoryOffset))
                return fail("--calibration needs GAIN:OFFSET, e.g. 31.8:-120 (gain above 0)");
        } else if (a == "--faulty-word") {
            if (!value(v) || !parseNumber(v, 0, 15, n))
                return fail("--faulty-word needs a word number (0..15)");
            faultyWord = int(n);
        } else if (a == "-s" || a == "--link") {
            if (!value(link))
                return fail("--link needs a path");
        } else if (a == "--still") {
            opt.motion = false;
        } else if (a == "--slit") {
            opt.brightObject = true;
        } else if (a == "-v" || a == "--verbose") {
            verbose = true;
        } else {
            return fail("unknown option '" + a + "' (see --help)");
        }
    }
    // Checked only after all options are read, so only the last --profile is validated; the
    // listing shows the valid names.
    if (!sim::findProfile(opt.profile)) {
        std::cerr << "pdux-sensor-sim: unknown profile '" << opt.profile
                  << "'; the profiles are:\n";
        listProfiles();
        return 2;
    }
    // Lines starting with "!!" (rfind at 0 is a prefix test) go to stderr even without --verbose;
    // all others only with it.
    opt.log = [verbose](const std::string &line) {
        if (verbose || line.rfind("!!", 0) == 0)
            std::cerr << line << "\n";
    };

    // Constructed before sensor, whose thread must inherit the blocked mask. If this were moved
    // below, these signals could reach that thread and end the process by their default action,
    // skipping stop and the link removal.
    StopSignals stopSignals;
    sim::SensorSim sensor(opt);
    // Faults and the faulty word are set before start; faultyWord stays -1 unless --faulty-word
    // was given.
    for (const FaultOption &f : faults)
        sensor.setFault(f.kind, f.order, f.rate);
    sensor.setStoredWordFault(faultyWord);
    if (!sensor.start())
        return fail(sensor.lastError());
    const std::string &device = sensor.devicePath();

    namespace fs = std::filesystem;
    if (!link.empty()) {
        std::error_code error;
        const fs::file_status st = fs::symlink_status(link, error);
        // A missing path or an existing symbolic link may be replaced; any other file at that path
        // is left alone and ends the run.
        if (fs::exists(st) && !fs::is_symlink(st))
            return fail(link + " exists and is not a symbolic link; not replacing it");
        fs::remove(link, error);
        // The error from remove is not checked on its own: create_symlink sets or clears the same
        // error_code, so only its outcome decides.
        fs::create_symlink(device, link, error);
        if (error)
            return fail("cannot make the link " + link + ": " + error.message());
    }

    // The device path goes alone to the first line of stdout and is flushed at once, so a parent
    // reading a pipe gets it right away; the banner goes to stderr.
    std::printf("%s\n", device.c_str());
    std::fflush(stdout);
    const sim::Profile &p = sensor.profile();
    std::cerr << "pdux-sensor-sim: " << p.name << " (" << sim::firmwareText(p, opt.serialNumber)
              << ") on " << device << (link.empty() ? "" : ", linked as " + link)
              << (opt.paced ? ", 19200 baud" : ", unpaced") << "\n";

    int code = 0;
    // Wakes every 200 ms. A stop signal ends the run with status 0; a simulator that stopped
    // running on its own ends it with status 1.
    for (;;) {
        if (stopSignals.Came(std::chrono::milliseconds(200)))
            break;
        if (!sensor.running()) {
            std::cerr << "pdux-sensor-sim: the device hung up (fault)\n";
            code = 1;
            break;
        }
    }
    sensor.stop();
    if (!link.empty()) {
        std::error_code error;
        // The link is removed only while it still points at this device, so a link that another
        // run has replaced in the meantime is kept.
        if (fs::read_symlink(link, error).string() == device)
            fs::remove(link, error);
    }
    return code;
}
