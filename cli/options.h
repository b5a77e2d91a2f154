#pragma once
// The command line of pdux-ka-cli: global options, the command and its own options. Plain C++.

#include <string>
#include <vector>

#include "publish/publisher.h"

// Exit codes; with several sensors the worst (highest) of them.
enum ExitCode {
    EXIT_OK = 0,
    EXIT_DIFFERENT = 1,     // diff: the sensor's set and the file differ
    EXIT_USAGE = 2,         // the command line cannot be used
    EXIT_PORT = 3,          // the port cannot be opened (or a frame cannot be written)
    EXIT_NO_ANSWER = 4,     // no answer from the sensor
    EXIT_FOREIGN = 5,       // a sensor of another series
    EXIT_READ_BACK = 6,     // what was read back differs from what was sent
    EXIT_FILE = 7,          // a file cannot be read or written
    EXIT_INTERRUPTED = 130, // stopped by a signal before every sensor was done
};

enum class Command { NONE, PORTS, IDENTIFY, GET, SEND, DIFF, TEACH, MEASURE, STATS };

struct CliOptions {
    enum Action { RUN, HELP, VERSION, FAIL };
    Action action = RUN;
    std::string error; // with FAIL

    std::vector<std::string> ports; // --port DEVICE, in the order given
    bool simulate = false;          // --simulate[=PROFILE]
    std::string profile;            // empty: the simulated sensor's default
    bool json = false;
    bool quiet = false;
    bool stopOnError = false;

    Command command = Command::NONE;
    std::string file;    // send and diff: the parameter file; stats: the CSV file
    std::string output;  // get and measure: -o
    bool eeprom = false; // --from / --to eeprom (else RAM)
    bool withCalibration = false;
    bool dryRun = false;
    long frames = 0;        // measure: 0 for no limit
    double seconds = 0;     // measure: 0 for no limit
    bool stats = false;     // measure --stats: the run's statistics at the end
    PublishOptions publish; // measure --publish: the broker, when url is set
};

CliOptions ParseCliOptions(int argc, const char *const *argv);
const char *CliUsageText();
// "identify", "get", ... as the command line names it.
const char *CommandName(Command command);
