// pdux-ka-cli against simulated sensors: each command's output in text and JSON, the parameter
// file in the window's format, calibrations kept and replaced, a sensor that stores a word
// wrong, a bit error in a read of the set, a silent sensor, a foreign series, a port that does
// not open, several ports with one failing, several sensors measured at once, hostile serial
// numbers and firmware texts, standard output that cannot be written, and Ctrl+C during a
// measurement.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/sensor_text.h"
#include "com232/measurement_text.h"
#include "platform/runtime.h"
#include "sim/sensor_sim.h"
#include "tests/publish/broker.h"
#include "tests/support/child_program.h"
#include <thread>

namespace {

// Holds one run of the tool. code stays -1 until Finish fills it from the child's exit status, and
// out and err hold everything the child wrote to its two pipes.
struct CliRun {
    int code = -1;
    std::string out, err;
};

// Reads both pipes of `child` until it ends; `whileRunning` is called as output comes.
CliRun Finish(ChildProgram child, const std::function<void(const CliRun &)> &whileRunning = {}) {
    // Reads both pipes in one poll loop, so a child that fills its stderr pipe never blocks while
    // the test waits on stdout. Only after both pipes end does it reap the child.
    CliRun run;
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    // A pipe the caller has already closed is passed as -1. poll ignores negative descriptors, so
    // such a pipe does not count as open. The measurement test that closes child.out uses this.
    int open = (child.out >= 0) + (child.err >= 0);
    while (open > 0) {
        // After 60 seconds with nothing ready, or on a poll error, reading stops. The child is
        // still waited for below.
        if (poll(fds, 2, 60000) <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as well as POLLIN, so a pipe whose writer closed with no data left
            // still reaches read and gets counted out.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // A read of 0 means end of file and a negative read means an error. Either way the
            // pipe is closed and set to -1, so later poll rounds skip it.
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? run.out : run.err).append(buffer, size_t(n));
        }
        // Runs after every poll round with all output so far. The password test uses it to look at
        // /proc while the child is still running.
        if (whileRunning)
            whileRunning(run);
    }
    // Closes any pipe still open when the loop ended early on the time-out.
    for (pollfd &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    // Blocks until the child ends, so the exit code is always the child's final one.
    waitpid(child.pid, &status, 0);
    // A child killed by a signal is reported as 128 plus the signal number, as shells do. For
    // example, SIGINT (2) gives 130. The Ctrl+C test therefore tells a clean exit from a kill.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// `standardOutput`: a file for the tool's standard output instead of the pipe.
CliRun Cli(const std::vector<std::string> &args, const char *standardOutput = nullptr) {
    // Runs the tool to its end with these arguments. standardOutput replaces the stdout pipe with
    // a file; the full-disk test passes /dev/full.
    return Finish(StartChildProgram(PDUX_KA_CLI, args, nullptr, standardOutput));
}

// Starts a simulated sensor from a profile, a serial number, a factory gain and offset, and a
// firmware text, all handed to sim::Options as given.
std::unique_ptr<sim::SensorSim> StartSensor(const std::string &profile = "default",
                                            const std::string &serial = "", double gain = 0,
                                            double offset = 0,
                                            const std::string &firmwareText = "") {
    sim::Options o;
    o.profile = profile;
    o.serialNumber = serial;
    o.firmwareText = firmwareText;
    o.factoryGain = gain;
    o.factoryOffset = offset;
    auto s = std::make_unique<sim::SensorSim>(o);
    // EXPECT and not ASSERT: a start failure is recorded with the simulator's own error, but the
    // sensor is still returned to the caller.
    EXPECT_TRUE(s->start()) << s->lastError();
    return s;
}

// A private folder for one test. mkdtemp replaces the XXXXXX with a unique suffix, and the
// destructor deletes the folder with everything in it.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/pdux-cli-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // Joins the folder and a name, so dir / "f.dat" gives "<folder>/f.dat". The name is not
    // checked, so "../x" would lead outside.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The whole file as one string. A file that cannot be opened gives an empty string. The password
// test relies on this when it checks for an empty environment.
std::string ReadText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads sim::WORDS numbers through FileToArray, the same reader the window uses, and cuts each to
// 16 bits for comparing with the simulator's stores.
sim::Words LoadWords(const std::string &path) {
    uint32_t values[sim::WORDS];
    EXPECT_EQ(FileToArray(path.c_str(), values, sim::WORDS), 0) << path;
    sim::Words w{};
    for (int k = 0; k < sim::WORDS; ++k)
        w[size_t(k)] = uint16_t(values[k]);
    return w;
}

// Writes words through ArrayToFile, the window's writer, so each file the test makes has the
// window's format.
void SaveWords(const std::string &path, const sim::Words &w) {
    uint32_t values[sim::WORDS];
    std::copy(w.begin(), w.end(), values);
    ASSERT_EQ(ArrayToFile(path.c_str(), values, sim::WORDS, 5), 0);
}

// Polls `done` (a simulator's counters move on its own thread, no event comes) until it holds or
// `seconds` pass.
bool PollFor(const std::function<bool()> &done, double seconds) {
    // Sleeps 5 ms between checks. done is tested before the deadline, so a condition that holds at
    // the last check still returns true.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Counts every occurrence, including overlapping ones, because each search restarts one character
// after the last find. The tests use it to count lines with "\n" and columns with ",".
size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// Parses argument lists in-process. Only the last case starts the tool, to check its exit code.
TEST(CliOptions, UsageErrors) {
    struct Case {
        std::vector<const char *> args;
        const char *error;
    };
    const Case cases[] = {
        {{}, "no command given"},
        {{"--port", "/dev/x", "fly"}, "unknown command 'fly'"},
        {{"identify"}, "no sensor"},
        {{"--port", "/dev/x", "send"}, "send needs a parameter file"},
        {{"--port", "/dev/x", "get", "--to", "eeprom"}, "--to does not go with get"},
        {{"--port", "/dev/x", "get", "--from", "flash"}, "--from needs ram or eeprom"},
        {{"--port", "/dev/x", "measure", "--frames", "0"}, "--frames needs a number"},
        {{"--port", "/dev/x", "measure", "--frames", "5", "--seconds", "1"}, "exclude each other"},
        {{"--port", "/a", "--port", "/b", "teach"}, "teach works with one sensor at a time"},
        {{"--port", "/dev/x", "identify", "extra"}, "unexpected argument 'extra'"},
        {{"--port", "/dev/x", "measure", "--mqtt-password", "secret"},
         "never given on the command line"},
        {{"--port", "/dev/x", "identify", "--publish", "mqtt://h/p"},
         "--publish does not go with identify"},
        {{"--port", "/dev/x", "measure", "--publish", "http://h/p"}, "must begin with mqtt://"},
        {{"--port", "/dev/x", "measure", "--mqtt-user", "u"}, "go with --publish URL"},
        {{"stats"}, "stats needs a CSV file"},
        {{"--simulate", "stats", "m.csv"}, "stats reads a file and no sensor"},
        {{"--port", "/dev/x", "identify", "--stats"}, "--stats does not go with identify"},
    };
    // The parser gets a full argv, so each case is prefixed with the program name as argv[0].
    for (const Case &c : cases) {
        std::vector<const char *> argv{"pdux-ka-cli"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CliOptions o = ParseCliOptions(int(argv.size()), argv.data());
        EXPECT_EQ(o.action, CliOptions::FAIL) << c.error;
        // The error is matched as a substring, so the real message may say more around it.
        EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
    }
    // Checks that "--port=VALUE" is accepted as well as "--port VALUE", with options placed after
    // the command.
    const char *ok[] = {"pdux-ka-cli", "--port=/dev/a", "send",     "f.dat",
                        "--to",        "eeprom",        "--dry-run"};
    const CliOptions o = ParseCliOptions(7, ok);
    EXPECT_EQ(o.action, CliOptions::RUN);
    EXPECT_EQ(o.command, Command::SEND);
    EXPECT_EQ(o.file, "f.dat");
    // withCalibration is not given here and must stay false; eeprom and dryRun come from --to
    // eeprom and --dry-run.
    EXPECT_TRUE(o.eeprom && o.dryRun && !o.withCalibration);
    // The program says so with exit code 2.
    const CliRun run = Cli({"--port", "/dev/x", "fly"});
    EXPECT_EQ(run.code, EXIT_USAGE);
    EXPECT_NE(run.err.find("unknown command 'fly'"), std::string::npos) << run.err;
}

// Uses a simulator with serial 04711. The text form is checked line by line and the JSON form
// field by field.
TEST(Cli, IdentifyInTextAndJson) {
    auto sensor = StartSensor("default", "04711");
    const CliRun text = Cli({"--port", sensor->devicePath(), "identify"});
    EXPECT_EQ(text.code, EXIT_OK) << text.err;
    for (const char *line :
         {"P-DUX-KA-102, firmware 2.51, serial number 04711", "Serial number     04711",
          "CCD type          102", "CCD pixels        768", "Position counts   1536",
          "Board type        200"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    const CliRun json = Cli({"--port", sensor->devicePath(), "--json", "identify"});
    EXPECT_EQ(json.code, EXIT_OK) << json.err;
    // JSON output is exactly one line: a single document ended by a newline.
    EXPECT_EQ(Count(json.out, "\n"), 1u) << "one document";
    for (const char *field :
         {"\"serial_number\":\"04711\"", "\"series\":\"P-DUX-KA\"", "\"firmware\":\"2.51\"",
          "\"ccd_type\":102", "\"board_type\":200", "\"exit_code\":0"})
        EXPECT_NE(json.out.find(field), std::string::npos) << field << "\n" << json.out;
}

// With --simulate the tool runs its own simulated sensor, which shows up as a pseudo-terminal
// under /dev/pts/.
TEST(Cli, PortsListsTheSimulatedSensorsDevice) {
    const CliRun text = Cli({"--simulate", "ports"});
    EXPECT_EQ(text.code, EXIT_OK) << text.err;
    EXPECT_NE(text.out.find("/dev/pts/"), std::string::npos) << text.out;
    const CliRun json = Cli({"--simulate", "--json", "ports"});
    // rfind(..., 0) == 0 is a prefix test: the document must start with the ports command and a
    // first device.
    EXPECT_EQ(json.out.rfind("{\"command\":\"ports\",\"ports\":[{\"device\":", 0), 0u) << json.out;
}

TEST(Cli, GetWritesTheWindowsParameterFile) {
    auto sensor = StartSensor();
    TempDir dir;
    const std::string file = dir / "f.dat";
    // --from eeprom with -o writes the sensor's EEPROM set to the file instead of listing it.
    const CliRun run = Cli({"--port", sensor->devicePath(), "get", "--from", "eeprom", "-o", file});
    EXPECT_EQ(run.code, EXIT_OK) << run.err;
    // The window's reader takes it unchanged, and the window's writer writes the same bytes.
    EXPECT_EQ(LoadWords(file), sensor->eeprom());
    const std::string window = dir / "window.dat";
    SaveWords(window, sensor->eeprom());
    // Compares the file with one written by the window's writer from the same words, byte for
    // byte.
    EXPECT_EQ(ReadText(file), ReadText(window));

    // Without -o: the sixteen words with names, units and raw words; in JSON with the parameters.
    const CliRun listing = Cli({"--port", sensor->devicePath(), "get"});
    EXPECT_EQ(listing.code, EXIT_OK);
    EXPECT_NE(listing.out.find("  12  slope      31.75 µm/px      32512  Gain"), std::string::npos)
        << listing.out;
    // Eighteen lines: one for each of the sixteen words, plus two more.
    EXPECT_EQ(Count(listing.out, "\n"), 18u) << listing.out;
    const CliRun json = Cli({"--port", sensor->devicePath(), "--json", "get"});
    // The JSON gives the raw words as an array and each parameter as an object with its value.
    EXPECT_NE(json.out.find("\"words\":[800,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"slope\":{\"value\":31.75"), std::string::npos) << json.out;
}

TEST(Cli, SendKeepsTheSensorsCalibrationUnlessAsked) {
    // Two sensors with different factory calibrations. The file is made from the golden one, so
    // its words 12 and 13 differ from the other's.
    auto golden = StartSensor("default", "00001", 31.75, 0);
    auto other = StartSensor("default", "00002", 31.80, -12);
    TempDir dir;
    const std::string file = dir / "golden.dat";
    sim::Words words = golden->ram();
    // Word 8 is what the dry run shows as tVal. Changing it gives the file one change besides the
    // calibration words.
    words[8] = 700; // a setpoint of its own
    SaveWords(file, words);
    // The other sensor's EEPROM before any send. Words 12 and 13 of this snapshot are the
    // calibration a plain send must keep.
    const sim::Words otherBefore = other->eeprom();

    // A dry run lists the change and sends nothing.
    const CliRun dry =
        Cli({"--port", other->devicePath(), "send", file, "--to", "eeprom", "--dry-run"});
    EXPECT_EQ(dry.code, EXIT_OK) << dry.err;
    // One word and not three: words 12 and 13 would be kept from the sensor, so only word 8 counts
    // as a change.
    EXPECT_NE(dry.out.find("would change 1 word"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("tVal       sensor: 768 px, sent: 700 px"), std::string::npos)
        << dry.out;
    // Orders 3 and 1 are among the orders the unknown-series test counts as writes. A dry run must
    // send neither.
    EXPECT_EQ(other->requestCount(3), 0u);
    EXPECT_EQ(other->requestCount(1), 0u);

    const CliRun kept = Cli({"--port", other->devicePath(), "send", file, "--to", "eeprom"});
    EXPECT_EQ(kept.code, EXIT_OK) << kept.err;
    // The file's words with the sensor's own words 12 and 13 put back is what a kept-calibration
    // send leaves in the EEPROM.
    sim::Words expected = words;
    expected[12] = otherBefore[12];
    expected[13] = otherBefore[13];
    EXPECT_EQ(other->eeprom(), expected);
    EXPECT_NE(kept.out.find("calibration kept: gain 31.7998 µm/px, offset -12 µm"),
              std::string::npos)
        << kept.out;

    // --with-calibration without --to: the following check finds all sixteen file words,
    // calibration included, in RAM.
    const CliRun replaced =
        Cli({"--port", other->devicePath(), "--json", "send", file, "--with-calibration"});
    EXPECT_EQ(replaced.code, EXIT_OK) << replaced.err;
    EXPECT_EQ(other->ram(), words);
    EXPECT_NE(replaced.out.find("\"calibration_kept\":false"), std::string::npos);

    // diff: the same set says so; a different one lists the words and ends with 1.
    EXPECT_EQ(Cli({"--port", other->devicePath(), "diff", file}).code, EXIT_OK);
    // diff without --from matches RAM, which the last send made equal to the file. The EEPROM
    // still holds the kept calibration, so it differs in words 12 and 13, the two words counted
    // here.
    const CliRun diff = Cli({"--port", other->devicePath(), "diff", file, "--from", "eeprom"});
    EXPECT_EQ(diff.code, EXIT_DIFFERENT);
    EXPECT_NE(diff.out.find("2 words differ"), std::string::npos) << diff.out;
    // Traced from the setup: the sensor's offset of -12 against the golden file's 0.
    EXPECT_NE(diff.out.find("intersect  sensor: -12 µm, file: 0 µm"), std::string::npos)
        << diff.out;
}

TEST(Cli, FailuresAndTheirExitCodes) {
    // setStoredWordFault(9) makes the sensor store word 9 wrong, so the read-back after a send
    // shows 76 sent and 77 read.
    auto wrongWord = StartSensor();
    wrongWord->setStoredWordFault(9);
    auto silent = StartSensor();
    silent->setFault(sim::Fault::NoReply);
    auto foreign = StartSensor("foreign-ne");
    TempDir dir;
    const std::string file = dir / "f.dat";
    SaveWords(file, wrongWord->ram());
    const std::string tooBig = dir / "big.dat";
    // Sixteen numbers, with 70000 at index 3. It does not fit in 16 bits, and the error names it
    // as word 3, counting from 0.
    std::ofstream(tooBig) << "1\n2\n3\n70000\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n";
    // Longer than a set: its first sixteen numbers are not plainly what it holds.
    auto untouched = StartSensor();
    const std::string twoSets = dir / "two.dat";
    const std::string seventeen = dir / "seventeen.dat";
    const std::string noted = dir / "noted.dat";
    const std::string set = ReadText(file);
    // Three files longer than one set: the set twice (32 numbers), the set plus a seventeenth
    // number, and the set plus a comment line.
    std::ofstream(twoSets) << set << set;
    std::ofstream(seventeen) << set << "17\n";
    std::ofstream(noted) << set << "# line 3\n";

    struct Case {
        const char *name;
        std::vector<std::string> args;
        int code;
        const char *says;
    };
    const Case cases[] = {
        {"read back differs",
         {"--port", wrongWord->devicePath(), "send", file},
         EXIT_READ_BACK,
         "tTol       sent: 76 px, read back: 77 px"},
        {"silent sensor",
         {"--port", silent->devicePath(), "identify"},
         EXIT_NO_ANSWER,
         "no answer from the sensor"},
        {"foreign series",
         {"--port", foreign->devicePath(), "get"},
         EXIT_FOREIGN,
         "a sensor of another series"},
        {"port does not open",
         {"--port", dir / "ttyNONE", "identify"},
         EXIT_PORT,
         "the port cannot be opened"},
        {"file beyond a word",
         {"--port", wrongWord->devicePath(), "send", tooBig},
         EXIT_FILE,
         "holds 70000 as word 3"},
        {"file missing",
         {"--port", wrongWord->devicePath(), "diff", dir / "none.dat"},
         EXIT_FILE,
         "cannot read the parameter file"},
        {"two sets in a file",
         {"--port", untouched->devicePath(), "send", twoSets, "--to", "eeprom"},
         EXIT_FILE,
         "two.dat: it holds more than the 16 numbers"},
        {"a seventeenth number",
         {"--port", untouched->devicePath(), "send", seventeen, "--with-calibration"},
         EXIT_FILE,
         "seventeen.dat: it holds more than the 16 numbers"},
        {"a note after the set",
         {"--port", untouched->devicePath(), "diff", noted},
         EXIT_FILE,
         "noted.dat: it holds more than the 16 numbers"},
    };
    for (const Case &c : cases) {
        const CliRun run = Cli(c.args);
        EXPECT_EQ(run.code, c.code) << c.name << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << "\n" << run.err;
    }
    // The refused files reached no sensor: nothing came over the line.
    EXPECT_EQ(wrongWord->requestCount(1), 1u); // the one send of the first case
    EXPECT_TRUE(untouched->stats().requests.empty());
}

// A sensor whose firmware text does not come, comes short or garbled has not said its series: it
// may be one of another series, so nothing is written to it (exit 4, as for no answer).
class UnknownSeries : public ::testing::TestWithParam<const char *> {};

// Tries each reply fault with each writing command (send to EEPROM, and teach) on a fresh sensor,
// so no fault or write carries over to the next combination.
TEST_P(UnknownSeries, NothingIsWritten) {
    TempDir dir;
    const std::string file = dir / "set.dat";
    // The file comes from a temporary default sensor that is destroyed at the end of this
    // statement; only its RAM words are kept.
    SaveWords(file, StartSensor()->ram());
    for (sim::Fault fault : {sim::Fault::NoReply, sim::Fault::ShortReply, sim::Fault::Garbage}) {
        for (const std::vector<std::string> &command :
             {std::vector<std::string>{"send", file, "--to", "eeprom"},
              std::vector<std::string>{"teach"}}) {
            auto sensor = StartSensor(GetParam());
            sensor->setFault(fault, 7);
            std::vector<std::string> args = {"--port", sensor->devicePath()};
            args.insert(args.end(), command.begin(), command.end());
            const CliRun run = Cli(args);
            const std::string name = std::string(sim::faultName(fault)) + " " + command[0];
            EXPECT_EQ(run.code, EXIT_NO_ANSWER) << name << "\n" << run.err;
            EXPECT_NE(run.err.find("the sensor's series is unknown"), std::string::npos)
                << name << "\n"
                << run.err;
            // Orders 1, 3, 6 and 12 are the ones this test treats as writes. None may come after
            // the series stays unknown.
            for (int write : {1, 3, 6, 12})
                EXPECT_EQ(sensor->requestCount(write), 0u) << name << ": order " << write;
        }
    }
}

// gtest allows only letters, digits and underscores in test names, so each profile gets a name
// without hyphens.
INSTANTIATE_TEST_SUITE_P(Cli, UnknownSeries, ::testing::Values("foreign-ne", "foreign-ze-ka"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return info.param == std::string("foreign-ne") ? "ForeignNe"
                                                                            : "ForeignZeKa";
                         });

TEST(Cli, SeveralPortsOneFailing) {
    auto first = StartSensor("default", "00101");
    auto second = StartSensor("default", "00102");
    TempDir dir;
    const std::string missing = dir / "ttyGONE";
    // Three ports with -o naming a folder. Each sensor that answers gets a file named by its
    // serial number, and the missing port in between gets none.
    const CliRun run = Cli({"--port", first->devicePath(), "--port", missing, "--port",
                            second->devicePath(), "get", "-o", dir.path()});
    // Two sensors succeed, but the run's exit code is the failing port's.
    EXPECT_EQ(run.code, EXIT_PORT) << run.err;
    // One file per sensor, named by its serial number; the summary names each.
    EXPECT_EQ(LoadWords(dir / "00101.dat"), first->ram());
    EXPECT_EQ(LoadWords(dir / "00102.dat"), second->ram());
    EXPECT_NE(run.out.find("PORT"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("00101          ok"), std::string::npos) << run.out;
    // The failed port has no serial, shown as "-". The number in parentheses is that port's code,
    // the same 3 the port-failure case uses elsewhere.
    EXPECT_NE(run.out.find("-              failed (3)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("00102          ok"), std::string::npos) << run.out;

    // --stop-on-error leaves the rest; JSON gives one document per sensor.
    const uint64_t echoes = first->requestCount(5);
    // The missing port comes first. With --stop-on-error only its one JSON document is written,
    // and the working sensor behind it is never opened.
    const CliRun stopped = Cli({"--json", "--stop-on-error", "--port", missing, "--port",
                                first->devicePath(), "identify"});
    EXPECT_EQ(stopped.code, EXIT_PORT);
    EXPECT_EQ(Count(stopped.out, "\n"), 1u) << stopped.out;
    EXPECT_EQ(first->requestCount(5), echoes) << "the sensor after the failing port is left";
}

TEST(Cli, TeachPrintsTheNewSetpoint) {
    auto sensor = StartSensor();
    // Places an object for the sensor to see. Teach must set the setpoint, RAM word 8, to within 2
    // px of 500.
    sensor->holdObject(500.0, 40.0);
    const CliRun run = Cli({"--port", sensor->devicePath(), "teach"});
    EXPECT_EQ(run.code, EXIT_OK) << run.err;
    const uint16_t setpoint = sensor->ram()[8];
    EXPECT_NEAR(setpoint, 500, 2);
    // The message gives the setpoint read back from the sensor and the default profile's earlier
    // 768.
    EXPECT_NE(run.out.find("setpoint taught: " + std::to_string(setpoint) + " px (was 768 px)"),
              std::string::npos)
        << run.out;
}

TEST(Cli, MeasureWritesRecordsColumns) {
    auto sensor = StartSensor();
    const CliRun run = Cli({"--port", sensor->devicePath(), "measure", "--frames", "100"});
    EXPECT_EQ(run.code, EXIT_OK) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);
    // The first line is the CSV header exactly as RECORD_HEADER holds it, which includes the
    // newline.
    EXPECT_EQ(line + "\n", RECORD_HEADER);
    int frames = 0;
    while (std::getline(lines, line)) {
        ++frames;
        // Nine commas per line means ten columns on every record.
        EXPECT_EQ(Count(line, ","), 9u) << line;
    }
    EXPECT_EQ(frames, 100);
    const CliRun json = Cli({"--port", sensor->devicePath(), "--json", "measure", "--frames", "3"});
    EXPECT_EQ(Count(json.out, "\"measured_px\""), 3u) << json.out;
}

// measure --stats and stats on the file it wrote print the same figures, in text and in JSON;
// a file that is not one of Record's fails with its line named.
TEST(Cli, StatsOfAFileEqualTheMeasurementsOwn) {
    // One measurement writes both the CSV file and its statistics, so the stats command can be
    // checked against the same 200 frames.
    auto sensor = StartSensor();
    TempDir dir;
    const std::string file = dir / "m.csv";
    const CliRun measured =
        Cli({"--port", sensor->devicePath(), "measure", "--frames", "200", "-o", file, "--stats"});
    ASSERT_EQ(measured.code, EXIT_OK) << measured.err;
    EXPECT_NE(measured.out.find("Statistics of 200 frames"), std::string::npos) << measured.out;
    const CliRun fromFile = Cli({"stats", file});
    ASSERT_EQ(fromFile.code, EXIT_OK) << fromFile.err;
    // Byte-for-byte equal text: the statistics from the file and from the live run must agree to
    // the last printed digit.
    EXPECT_EQ(fromFile.out, measured.out);

    // With --json: one document of the same figures; measure's comes before its result.
    const CliRun jsonFromFile = Cli({"--json", "stats", file});
    EXPECT_NE(jsonFromFile.out.find("{\"command\":\"stats\",\"file\":"), std::string::npos)
        << jsonFromFile.out;
    EXPECT_NE(jsonFromFile.out.find("\"frames\":200,"), std::string::npos) << jsonFromFile.out;
    const CliRun json =
        Cli({"--port", sensor->devicePath(), "--json", "measure", "--frames", "50", "--stats"});
    ASSERT_EQ(json.code, EXIT_OK) << json.err;
    // Where the statistics document starts. The measure result must come after it, and its frame
    // count after it too.
    const size_t figures = json.out.find("{\"command\":\"stats\",\"port\":");
    ASSERT_NE(figures, std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"frames\":50,", figures), std::string::npos) << json.out;
    EXPECT_GT(json.out.find("{\"command\":\"measure\""), figures) << json.out;

    std::ofstream(dir / "bad.csv") << RECORD_HEADER << "t,1,2,768,12.5,768,20,1,3,4\n"
                                   << "t,1,2,768,12.5,768,20,yes,3,4\n";
    const CliRun bad = Cli({"stats", dir / "bad.csv"});
    EXPECT_EQ(bad.code, EXIT_FILE);
    EXPECT_NE(bad.err.find("bad.csv, line 3: no valid in_tolerance"), std::string::npos) << bad.err;
    EXPECT_EQ(Cli({"stats", dir / "missing.csv"}).code, EXIT_FILE);
    EXPECT_EQ(Cli({"stats", dir.path()}).code, EXIT_FILE) << "a folder is no file";
}

// The lines of `text` that begin with `prefix`.
std::vector<std::string> LinesBeginningWith(const std::string &text, const std::string &prefix) {
    // rfind(prefix, 0) == 0 keeps lines that start with prefix. An empty prefix keeps every line.
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

// The summary table's line of `port`, blanks after the port's name squeezed to two.
std::string SummaryLine(const std::string &text, const std::string &port) {
    // The first matching line is used, and a port with no summary line gives an empty string.
    const auto lines = LinesBeginningWith(text, port + " ");
    if (lines.empty())
        return "";
    // Only the run of blanks right after the port name is squeezed. For "/dev/pts/4      00101
    // ok" the result is "/dev/pts/4  00101          ok", and the later blanks stay as they are.
    const size_t after = lines.front().find_first_not_of(' ', port.size());
    return port + "  " + lines.front().substr(after);
}

// Seconds since midnight of a CSV line's timestamp that follows `prefix`
// ("...2026-12-17T01:02:03.456+01:00,...").
double TimeOfDay(const std::string &line, size_t prefix) {
    // prefix is where the timestamp starts. Adding 11 skips the date and the "T", and the next 12
    // characters are HH:MM:SS.mmm. For example, "01:02:03.456" gives 3600 + 120 + 3.456 =
    // 3723.456.
    const std::string t = line.substr(prefix + 11, 12);
    return std::stoi(t.substr(0, 2)) * 3600.0 + std::stoi(t.substr(3, 2)) * 60.0 +
           std::stod(t.substr(6));
}

TEST(Cli, MeasuresSeveralSensorsSideBySide) {
    std::vector<std::unique_ptr<sim::SensorSim>> sensors;
    std::vector<std::string> args;
    // Three sensors with serials 00201 to 00203. Each one's --port pair is added to one argument
    // list that both runs below reuse.
    for (const char *serial : {"00201", "00202", "00203"}) {
        sensors.push_back(StartSensor("default", serial));
        args.insert(args.end(), {"--port", sensors.back()->devicePath()});
    }
    std::vector<std::string> csv = args;
    csv.insert(csv.end(), {"measure", "--frames", "40"});
    const CliRun run = Cli(csv);
    ASSERT_EQ(run.code, EXIT_OK) << run.err;
    // With several sensors the CSV starts with a header that adds port and serial_number columns
    // in front of Record's.
    EXPECT_EQ(run.out.rfind(std::string("port,serial_number,") + RECORD_HEADER, 0), 0u)
        << run.out.substr(0, 200);
    // Each frame on its sensor's line, every sensor's frames interleaved with the others'.
    std::vector<size_t> firstAt, lastAt;
    for (size_t k = 0; k < sensors.size(); ++k) {
        // Each line starts with the port and the serial, which is rebuilt from the index: k = 0
        // gives "00201".
        const std::string prefix = sensors[k]->devicePath() + ",0020" + std::to_string(k + 1) + ",";
        const auto lines = LinesBeginningWith(run.out, prefix);
        ASSERT_EQ(lines.size(), 40u) << prefix << "\n" << run.out;
        for (const std::string &line : lines)
            EXPECT_EQ(Count(line, ","), 11u) << line;
        firstAt.push_back(run.out.find(lines.front()));
        lastAt.push_back(run.out.find(lines.back()));
        EXPECT_EQ(SummaryLine(run.out, sensors[k]->devicePath()),
                  sensors[k]->devicePath() + "  0020" + std::to_string(k + 1) +
                      "          ok: 40 frames")
            << run.out.substr(run.out.find("PORT"));
    }
    // The latest first line must come before the earliest last line. If the sensors were measured
    // one after another, the last sensor's first frame would follow the first sensor's last.
    EXPECT_LT(*std::max_element(firstAt.begin(), firstAt.end()),
              *std::min_element(lastAt.begin(), lastAt.end()))
        << "measured one after another";

    // JSON: the broker's measurement fields with port and serial number, then each sensor's
    // statistics and result.
    std::vector<std::string> json = args;
    json.insert(json.end(), {"--json", "measure", "--frames", "5", "--stats"});
    const CliRun documents = Cli(json);
    ASSERT_EQ(documents.code, EXIT_OK) << documents.err;
    for (size_t k = 0; k < sensors.size(); ++k) {
        // Each frame document starts with port, serial_number and time, in that order, which is
        // what the prefix match needs.
        const std::string frame = "{\"port\":\"" + sensors[k]->devicePath() +
                                  "\",\"serial_number\":\"0020" + std::to_string(k + 1) +
                                  "\",\"time\":\"";
        const auto frames = LinesBeginningWith(documents.out, frame);
        ASSERT_EQ(frames.size(), 5u) << documents.out;
        for (const char *field :
             {"\"left_edge_px\":", "\"measured_mm\":", "\"in_tolerance\":", "\"mode\":\"run\"}"})
            EXPECT_NE(frames.front().find(field), std::string::npos) << frames.front();
        // Exactly one statistics document and one result document per port.
        for (const char *command : {"stats", "measure"})
            EXPECT_EQ(LinesBeginningWith(documents.out, std::string("{\"command\":\"") + command +
                                                            "\",\"port\":\"" +
                                                            sensors[k]->devicePath())
                          .size(),
                      1u)
                << documents.out;
        EXPECT_NE(documents.out.find("\"serial_number\":\"0020" + std::to_string(k + 1) +
                                     "\",\"frames\":5,"),
                  std::string::npos)
            << documents.out;
    }
}

// One sensor failing, refused, silent in run mode or unplugged while it measures leaves the
// others measuring to the end; each says its own failure, and the exit code is the worst.
TEST(Cli, MeasureGoesOnWhenOneSensorFails) {
    auto first = StartSensor("default", "00401");
    auto second = StartSensor("default", "00402");
    auto silent = StartSensor("default", "00403");
    // A sensor that answers the identification but never sends a frame, so its summary says 0
    // frames.
    silent->setFault(sim::Fault::NoReply, 8); // identifies, then never measures
    auto unplugged = StartSensor("default", "00404");
    auto foreign = StartSensor("foreign-ne");
    TempDir dir;
    const std::string missing = dir / "ttyGONE";
    // Started directly rather than through Cli, so the test can unplug a sensor while the
    // measurement runs.
    ChildProgram child = StartChildProgram(
        PDUX_KA_CLI, {"--port", first->devicePath(), "--port", silent->devicePath(), "--port",
                      missing, "--port", unplugged->devicePath(), "--port", foreign->devicePath(),
                      "--port", second->devicePath(), "measure", "--seconds", "3"});
    // Once the sensor has sent more than 20 frames, destroying its simulator makes its device
    // disappear in the middle of the measurement.
    ASSERT_TRUE(PollFor([&] { return unplugged->requestCount(8) > 20; }, 20.0));
    // Kept before reset, since the simulator object and its path are gone after.
    const std::string unpluggedPath = unplugged->devicePath();
    unplugged.reset();
    const CliRun run = Finish(child);
    // The summary shows codes 3, 4 and 5 for the failed ports. The run ends with EXIT_FOREIGN, the
    // code of the foreign sensor's "failed (5)".
    EXPECT_EQ(run.code, EXIT_FOREIGN) << run.err;
    struct Case {
        std::string port;
        const char *says;
    };
    const Case cases[] = {
        {silent->devicePath(),
         "00403          failed (4): no answer from the sensor after 0 frames"},
        {missing, "-              failed (3): the port cannot be opened"},
        {unpluggedPath, "00404          failed (4): the port closed after "},
        {foreign->devicePath(), "failed (5): a sensor of another series"},
    };
    for (const Case &c : cases) {
        EXPECT_NE(SummaryLine(run.out, c.port).find(c.says), std::string::npos)
            << c.says << "\n"
            << run.out.substr(run.out.find("PORT"));
        // Besides the summary, each failure is reported on stderr, prefixed with the tool's name
        // and the port.
        EXPECT_NE(run.err.find("pdux-ka-cli: " + c.port), std::string::npos) << run.err;
    }
    // The sensors that answer measured for the whole time, well past the failures.
    for (const auto *sensor : {first.get(), second.get()}) {
        const std::string prefix = sensor->devicePath() + ",004";
        const auto lines = LinesBeginningWith(run.out, prefix);
        ASSERT_GT(lines.size(), 10u) << prefix;
        // Skips the two remaining serial digits and the comma after them (",00401," after the
        // ",004" prefix), so at is where the timestamp starts.
        const size_t at = prefix.size() + 3;
        // The first and last frames of a 3-second run must be more than 2.5 s apart, which shows
        // the healthy sensors kept measuring after the others failed.
        EXPECT_GT(TimeOfDay(lines.back(), at) - TimeOfDay(lines.front(), at), 2.5)
            << lines.front() << "\n"
            << lines.back();
        EXPECT_NE(SummaryLine(run.out, sensor->devicePath()).find("          ok: "),
                  std::string::npos);
    }
}

// -o FOLDER: one file per sensor with Record's columns, named safely by its serial number; two
// sensors with one serial number keep both files.
TEST(Cli, MeasureWritesOneFilePerSensorIntoAFolder) {
    // A serial number that would climb out of the folder if it were used as a file name unchanged.
    const std::string hostile = "../x";
    auto first = StartSensor("default", "00501");
    // Same serial as first, so the second file must get a new name instead of overwriting the
    // first.
    auto twin = StartSensor("default", "00501");
    auto strange = StartSensor("default", hostile);
    TempDir dir;
    const std::vector<std::string> ports = {"--port", first->devicePath(),
                                            "--port", twin->devicePath(),
                                            "--port", strange->devicePath()};
    std::vector<std::string> args = ports;
    args.insert(args.end(), {"measure", "--frames", "25", "-o", dir.path()});
    const CliRun run = Cli(args);
    ASSERT_EQ(run.code, EXIT_OK) << run.err;
    // The duplicate gets a "-2" suffix, and the warning names its file.
    EXPECT_NE(run.err.find("another sensor of this run has the serial number too; it goes to " +
                           (dir / "00501-2.csv")),
              std::string::npos)
        << run.err;
    for (const std::string &name :
         {std::string("00501.csv"), std::string("00501-2.csv"), SafeFileName(hostile) + ".csv"}) {
        const std::string text = ReadText(dir / name);
        EXPECT_EQ(text.rfind(RECORD_HEADER, 0), 0u) << name;
        // 26 lines are the header plus 25 frames. 26 × 9 commas means the header and every record
        // have Record's ten columns.
        EXPECT_EQ(Count(text, "\n"), 26u) << name;
        EXPECT_EQ(Count(text, ","), 26u * 9) << name << ": Record's columns";
    }
    // Exactly the three expected files are in the folder and nothing else.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              3);
    // With --json, JSON lines; a file name where a folder is wanted is refused.
    TempDir jsonDir;
    args = ports;
    args.insert(args.end(), {"--json", "measure", "--frames", "3", "-o", jsonDir.path()});
    ASSERT_EQ(Cli(args).code, EXIT_OK);
    // The twin's JSON-lines file holds its three frame documents, each carrying the shared serial.
    EXPECT_EQ(Count(ReadText(jsonDir / "00501-2.jsonl"), "\"serial_number\":\"00501\""), 3u);
    args = ports;
    // A file name given where a folder is needed with several sensors is a usage error, caught
    // before any measuring.
    args.insert(args.end(), {"measure", "-o", dir / "all.csv"});
    const CliRun refused = Cli(args);
    EXPECT_EQ(refused.code, EXIT_USAGE);
    EXPECT_NE(refused.err.find("-o names a folder for one SERIAL.csv per sensor"),
              std::string::npos)
        << refused.err;
}

TEST(Cli, CtrlCEndsAMeasurementWithEveryLineWritten) {
    auto sensor = StartSensor();
    TempDir dir;
    const std::string file = dir / "m.csv";
    ChildProgram child =
        StartChildProgram(PDUX_KA_CLI, {"--port", sensor->devicePath(), "measure", "-o", file});
    // Once frames flow, Ctrl+C.
    const uint64_t before = sensor->requestCount(8);
    // Waits for more than 200 frames after the start, so the interrupt lands in the middle of a
    // flowing measurement.
    ASSERT_TRUE(PollFor([&] { return sensor->requestCount(8) > before + 200; }, 20.0));
    kill(child.pid, SIGINT);
    const CliRun run = Finish(child);
    // An interrupt ends the run with EXIT_OK. Finish would report a kill by SIGINT as 130.
    EXPECT_EQ(run.code, EXIT_OK) << run.err;
    const std::string text = ReadText(file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.rfind(RECORD_HEADER, 0), 0u);
    const size_t lines = Count(text, "\n");
    EXPECT_GT(lines, 100u);
    // Nine commas per line, header included, means no line was cut off when the run stopped.
    EXPECT_EQ(Count(text, ","), (lines)*9) << "every line whole";
}

// A broker on 127.0.0.1 and a subscriber to all that is published under pdux/.
struct SubscribedBroker {
    // Members are built in declaration order, so folder exists before broker takes its path. The
    // subscriber subscribes to everything under pdux/ once the broker runs.
    SubscribedBroker() {
        broker.Configure();
        broker.Start();
        EXPECT_TRUE(subscriber.Subscribe(broker.port, "pdux/#"));
    }
    testbroker::TempFolder folder;
    testbroker::Broker broker{folder.path};
    testbroker::Subscriber subscriber;
};

TEST(Cli, MeasurePublishesToABroker) {
    SubscribedBroker b;
    testbroker::Broker &broker = b.broker;
    testbroker::Subscriber &subscriber = b.subscriber;
    auto sensor = StartSensor("default", "04711");
    const CliRun run = Cli({"--port", sensor->devicePath(), "measure", "--frames", "200",
                            "--publish", broker.Url(), "-o", b.folder.path + "/m.csv"});
    EXPECT_EQ(run.code, EXIT_OK) << run.err;
    // Each sensor publishes under pdux/ followed by its serial number and a slash.
    const std::string base = "pdux/04711/";
    // Every frame in order, the parameter set, and the status: online, then offline at the end.
    ASSERT_TRUE(subscriber.WaitFor([&](const std::vector<testbroker::Message> &m) {
        // Waits until all 200 frames and the one offline status have arrived, since the messages
        // can come in after the tool has exited.
        return testbroker::CountWith(m, base + "measurement", "measured_px") == 200 &&
               testbroker::CountWith(m, base + "status", "\"offline\"") == 1;
    })) << run.err
        << subscriber.On(base + "measurement").size() << " measurements, "
        << subscriber.On(base + "status").size() << " status messages";
    const auto measurements = subscriber.On(base + "measurement");
    // Consecutive payloads are compared on their first 40 characters as text and must never go
    // down.
    for (size_t i = 1; i < measurements.size(); ++i)
        EXPECT_LE(measurements[i - 1].payload.substr(0, 40), measurements[i].payload.substr(0, 40))
            << "in time order";
    const auto status = subscriber.On(base + "status");
    ASSERT_GE(status.size(), 2u);
    EXPECT_NE(status.front().payload.find("\"online\""), std::string::npos);
    // The first status says online and names the publishing tool.
    EXPECT_NE(status.front().payload.find("pdux-ka-cli"), std::string::npos);
    ASSERT_EQ(subscriber.On(base + "parameters").size(), 1u);
    // A subscriber that comes later finds the parameter set and the last status kept.
    testbroker::Subscriber later;
    ASSERT_TRUE(later.Subscribe(broker.port, "pdux/#"));
    ASSERT_TRUE(later.WaitFor([&](const std::vector<testbroker::Message> &m) {
        return testbroker::CountWith(m, base + "parameters", "\"slope\"") == 1 &&
               testbroker::CountWith(m, base + "status", "\"offline\"") == 1;
    }));
    // Every message the late subscriber receives is marked retained. Frames are not kept, so none
    // of them arrive.
    for (const testbroker::Message &m : later.Messages())
        EXPECT_TRUE(m.retained) << m.topic;
}

// Several sensors publish side by side, each on its own topics with its own last will.
TEST(Cli, SeveralSensorsPublishEachOnItsOwnTopics) {
    SubscribedBroker b;
    testbroker::Broker &broker = b.broker;
    testbroker::Subscriber &subscriber = b.subscriber;
    auto first = StartSensor("default", "00601");
    auto second = StartSensor("default", "00602");
    // --quiet with -o naming the shared folder. Both sensors publish through one broker during a
    // single run.
    const CliRun run =
        Cli({"--port", first->devicePath(), "--port", second->devicePath(), "--quiet", "measure",
             "--frames", "50", "--publish", broker.Url(), "-o", b.folder.path});
    EXPECT_EQ(run.code, EXIT_OK) << run.err;
    ASSERT_TRUE(subscriber.WaitFor([&](const std::vector<testbroker::Message> &m) {
        // Each sensor needs its own 50 frames, one offline status and one parameter set. A
        // shortfall on either topic tree keeps the wait going.
        for (const char *base : {"pdux/00601/", "pdux/00602/"})
            if (testbroker::CountWith(m, base + std::string("measurement"), "measured_px") != 50 ||
                testbroker::CountWith(m, base + std::string("status"), "\"offline\"") != 1 ||
                testbroker::CountWith(m, base + std::string("parameters"), "\"slope\"") != 1)
                return false;
        return true;
    })) << run.err;
}

// Frames carry no checksum: a bit flipped in the read of the sensor's set would go back into it
// as its own calibration (gain 31.80 turning 31.55) and be read back equal. Two reads that differ
// send nothing.
TEST(Cli, SendWritesNothingWhenTwoReadsOfTheSetDiffer) {
    struct Case {
        const char *target;
        int readOrder;
    };
    // Reading the EEPROM set uses order 4, and reading RAM uses order 2. A bit is flipped in the
    // reply to whichever read the target needs.
    for (const Case c : {Case{"eeprom", 4}, Case{"ram", 2}}) {
        auto sensor = StartSensor("default", "00002", 31.80, -12);
        TempDir dir;
        const std::string file = dir / "golden.dat";
        sim::Words words = sensor->ram();
        words[8] = 700;
        SaveWords(file, words);
        const sim::Words ram = sensor->ram(), eeprom = sensor->eeprom();
        sensor->flipBitOfNextReply(c.readOrder, 4 + 2 * 12, 0); // 256 / 1024 µm/px off
        const CliRun run = Cli({"--port", sensor->devicePath(), "send", file, "--to", c.target});
        // Two differing reads end the run with EXIT_NO_ANSWER, as when the sensor does not answer.
        EXPECT_EQ(run.code, EXIT_NO_ANSWER) << c.target << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find("two reads of the"), std::string::npos) << run.err;
        // Neither write order was sent, and both stores match their snapshots from before the run.
        EXPECT_EQ(sensor->requestCount(1) + sensor->requestCount(3), 0u) << c.target;
        EXPECT_EQ(sensor->ram(), ram) << c.target;
        EXPECT_EQ(sensor->eeprom(), eeprom) << c.target;
    }
}

TEST(CliSensorText, FileNamesAndTerminalText) {
    // Every byte other than letters, digits, '-', '_' and '.' becomes '_', one for each byte, so
    // the two-byte "\xc3\xbc" gives "__". Only a leading dot is replaced: ".." gives "_." and
    // "../../escaped" gives "_._.._escaped".
    const std::pair<const char *, const char *> names[] = {
        {"00417", "00417"},      {"../../escaped", "_._.._escaped"},
        {".hidden", "_hidden"},  {"..", "_."},
        {"a/b\\c d", "a_b_c_d"}, {"A-b_c.1", "A-b_c.1"},
        {"\x1b[2J\n", "__2J_"},  {"\xc3\xbc", "__"},
    };
    for (const auto &[text, name] : names)
        EXPECT_EQ(SafeFileName(text), name) << text;
    // ShownText writes control bytes as \xHH with uppercase hex. A lone high byte is turned into
    // UTF-8 ("\xb5" becomes "\xc2\xb5"). 0x9B is shown as "\x9B" whether it came as one Latin-1
    // byte or as UTF-8.
    const std::pair<const char *, const char *> shown[] = {
        {"P-DUX-KA-102 FW 2.51 SN 00417", "P-DUX-KA-102 FW 2.51 SN 00417"},
        {"SN \x1b]0;x\x07 \x7f", "SN \\x1B]0;x\\x07 \\x7F"},
        {"\xb5m \x9b[2J", "\xc2\xb5m \\x9B[2J"},         // Latin-1: the 8-bit CSI made visible
        {"\xc2\xb5m \xc2\x9b[2J", "\xc2\xb5m \\x9B[2J"}, // UTF-8: the same
    };
    for (const auto &[text, visible] : shown)
        EXPECT_EQ(ShownText(text), visible) << text;
}

// A sensor's text is outside input: its serial number names no file outside the folder, two
// sensors with one serial number keep both files, and no control character reaches the terminal.
TEST(Cli, SensorTextStaysInTheFolderAndOffTheTerminal) {
    TempDir dir;
    const std::string folder = dir / "a";
    std::filesystem::create_directories(folder + "/b");
    // The serial tries to climb two levels up from folder/b. The file must still land in folder/b
    // under its cleaned name.
    auto escaping = StartSensor("default", "../../escaped");
    const CliRun escaped =
        Cli({"--port", escaping->devicePath(), "get", "-o", folder + "/b", "--quiet"});
    EXPECT_EQ(escaped.code, EXIT_OK) << escaped.err;
    EXPECT_EQ(LoadWords(folder + "/b/_._.._escaped.dat"), escaping->ram());
    EXPECT_FALSE(std::filesystem::exists(dir / "escaped.dat"));

    // Both sensors get this firmware text, so they share one serial. Cleaned byte by byte, it
    // gives the file name 0__0_x__z: five bytes become '_' and 0, 0, x and z stay.
    const char *shouting = "P-DUX-KA-102\x1b[2J FW 2.51 SN 0\x1b]0;x\x07\x9bz";
    auto first = StartSensor("default", "", 31.80, 0, shouting);
    auto second = StartSensor("default", "", 31.70, 0, shouting);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"get", "-o", folder}, {"identify"}, {"--json", "identify"}}) {
        std::vector<std::string> line{"--port", first->devicePath(), "--port",
                                      second->devicePath()};
        line.insert(line.end(), args.begin(), args.end());
        const CliRun run = Cli(line);
        EXPECT_EQ(run.code, EXIT_OK) << args.back() << "\n" << run.err;
        for (const std::string &text : {run.out, run.err})
            for (size_t i = 0; i < text.size(); ++i) {
                const auto byte = static_cast<unsigned char>(text[i]);
                // In UTF-8, 0xC2 followed by a byte below 0xA0 encodes a C1 control character, so
                // it is refused like a raw control byte.
                const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                                static_cast<unsigned char>(text[i + 1]) < 0xA0;
                // Allowed: bytes from 0x20 up except DEL, and newline. Each UTF-8 byte of
                // printable text is 0x80 or above, so it passes too.
                ASSERT_TRUE((byte >= 0x20 && byte != 0x7F && !c1) || byte == '\n')
                    << args.back() << ": byte " << int(byte) << " at " << i << " of\n"
                    << text;
            }
        // Only get writes files. The terminal shows the serial with its bytes escaped, and the
        // duplicate serial gets the warning and a "-2" file.
        if (args.front() == "get") {
            EXPECT_NE(run.out.find("0\\x1B]0;x\\x07\\x9Bz"), std::string::npos) << run.out;
            EXPECT_NE(run.err.find("another sensor of this run has the serial number too"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(LoadWords(folder + "/0__0_x__z.dat"), first->ram());
            EXPECT_EQ(LoadWords(folder + "/0__0_x__z-2.dat"), second->ram());
        }
    }
}

// Every command's output must reach standard output: on a full disk the command fails (exit 7)
// instead of saying nothing and succeeding.
TEST(Cli, OutputThatCannotBeWrittenFails) {
    // Each command's output goes to /dev/full, where every write fails with the disk full. Every
    // command that has something to print must end with EXIT_FILE.
    auto sensor = StartSensor();
    TempDir dir;
    const std::string file = dir / "set.dat";
    SaveWords(file, sensor->ram());
    const std::string port = sensor->devicePath();
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {{"--port", port, "identify"}, EXIT_FILE},
        {{"--port", port, "--json", "identify"}, EXIT_FILE},
        {{"--port", port, "get"}, EXIT_FILE},
        {{"--port", port, "--json", "get"}, EXIT_FILE},
        {{"--port", port, "get", "--from", "eeprom"}, EXIT_FILE},
        {{"--port", port, "get", "-o", dir / "out.dat"}, EXIT_FILE},
        {{"--port", port, "--quiet", "get", "-o", dir / "out.dat"}, EXIT_OK}, // nothing to say
        {{"--port", port, "diff", file}, EXIT_FILE},
        {{"--port", port, "send", file, "--dry-run"}, EXIT_FILE},
        {{"--port", port, "teach"}, EXIT_FILE},
        {{"--port", port, "measure", "--frames", "3"}, EXIT_FILE},
        {{"ports"}, EXIT_FILE},
        {{"--help"}, EXIT_FILE},
    };
    for (const Case &c : cases) {
        const CliRun run = Cli(c.args, "/dev/full");
        // A label for failure messages: the third and last argument for long lists, or the first
        // for ports and --help.
        const std::string name = c.args.size() > 2 ? c.args[2] + " " + c.args.back() : c.args[0];
        EXPECT_EQ(run.code, c.code) << name << "\n" << run.err;
        if (c.code == EXIT_FILE) {
            EXPECT_NE(run.err.find("cannot write the standard output: the disk is full"),
                      std::string::npos)
                << name << "\n"
                << run.err;
        }
    }
    // A reader that goes away ends a measurement quietly, its last document unwritten.
    for (const char *format : {"--quiet", "--json"}) {
        ChildProgram child = StartChildProgram(PDUX_KA_CLI, {"--port", port, format, "measure"});
        const uint64_t before = sensor->requestCount(8);
        ASSERT_TRUE(PollFor([&] { return sensor->requestCount(8) > before + 5; }, 20.0));
        close(child.out);
        // Set to -1 so Finish skips this pipe and reads only stderr.
        child.out = -1;
        const CliRun run = Finish(child);
        EXPECT_EQ(run.code, EXIT_OK) << format << "\n" << run.err;
        EXPECT_EQ(run.err, "") << format;
    }
}

// A broker password at risk is said once: over plain mqtt://, and in a file that others may read
// (as ssh says of a key). Taken from PDUX_MQTT_PASSWORD, it is gone from the process's environment
// once read: from what a child would inherit and from what /proc shows of the process.
TEST(Cli, BrokerPasswordAtRiskIsSaidOnceAndTheEnvironmentCleared) {
    testbroker::TempFolder folder;
    testbroker::Broker broker(folder.path);
    broker.Configure();
    broker.Start();
    auto sensor = StartSensor();
    const std::string secret = "env-s3cret-4711";
    const std::string open = folder.path + "/open";
    std::ofstream(open) << "file-s3cret\n";
    // Mode 0644 lets group and others read the password file, which must bring the readable-file
    // warning.
    chmod(open.c_str(), 0644);
    const std::string plain = "the broker password goes over mqtt:// unencrypted";
    const std::string readable = "the password file " + open + " can be read by others";
    struct Case {
        const char *name;
        std::vector<std::string> login;
        const char *environment; // PDUX_MQTT_PASSWORD, or nullptr: unset
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"from the environment", {"--mqtt-user", "plant"}, secret.c_str(), {plain}},
        {"from a file others may read",
         {"--mqtt-user", "plant", "--mqtt-password-file", open},
         nullptr,
         {readable, plain}},
        {"no password", {}, nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The child starts with the environment set here. Unsetting it right after the start keeps
        // the password out of the next case and the test process.
        if (c.environment)
            setenv("PDUX_MQTT_PASSWORD", c.environment, 1);
        std::vector<std::string> args = {"--port", sensor->devicePath(), "measure",   "--seconds",
                                         "2",      "--publish",          broker.Url()};
        args.insert(args.end(), c.login.begin(), c.login.end());
        const ChildProgram child = StartChildProgram(PDUX_KA_CLI, args);
        unsetenv("PDUX_MQTT_PASSWORD");
        std::string environment;
        // The first output line means measuring has begun, by which time the password has been
        // read. /proc/PID/environ is read once at that moment.
        const CliRun run = Finish(child, [&](const CliRun &sofar) {
            if (environment.empty() && !sofar.out.empty()) // measuring: the password was read
                environment = ReadText("/proc/" + std::to_string(child.pid) + "/environ");
        });
        EXPECT_EQ(run.code, EXIT_OK) << run.err;
        ASSERT_FALSE(environment.empty());
        EXPECT_EQ(environment.find(secret), std::string::npos);
        size_t said = 0;
        // at moves one past each match, so every warning prefix is counted once.
        for (size_t at = 0; (at = run.err.find("pdux-ka-cli: warning: ", at)) != std::string::npos;
             ++at)
            ++said;
        EXPECT_EQ(said, c.warnings.size()) << run.err;
        for (const std::string &warning : c.warnings)
            EXPECT_NE(run.err.find("pdux-ka-cli: warning: " + warning), std::string::npos)
                << run.err;
    }
}
