// The command line of pdux-ka-cli.

#include "cli/options.h"

#include "publish/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

struct NamedCommand {
    const char *name;
    Command command;
};
constexpr NamedCommand COMMANDS[] = {
    {"ports", Command::PORTS},     {"identify", Command::IDENTIFY}, {"get", Command::GET},
    {"send", Command::SEND},       {"diff", Command::DIFF},         {"teach", Command::TEACH},
    {"measure", Command::MEASURE}, {"stats", Command::STATS},
};

// Builds a result whose action is FAIL and whose other fields keep their defaults; every early
// return of ParseCliOptions goes through it, so the first error met is the only one reported.
CliOptions Fail(std::string error) {
    CliOptions o;
    o.action = CliOptions::FAIL;
    o.error = std::move(error);
    return o;
}

// Accepts only a whole decimal number above 0. errno is cleared first so that an out-of-range
// value from strtol can be told from a valid one. For example, "12x" stops at 'x' and fails, and
// "0" or "-3" fail the `value > 0` test.
bool ParseCount(const std::string &text, long &value) {
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && errno == 0 && end && *end == '\0' && value > 0;
}

// Accepts a whole decimal or floating-point text above 0. isfinite turns away "inf", "nan" and the
// HUGE_VAL that strtod returns on overflow, and a trailing character such as the 's' in "2s" fails
// the `*end` test.
bool ParseSeconds(const std::string &text, double &value) {
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(value) && value > 0;
}

// Which options each command takes besides the global ones.
bool Takes(Command c, std::string_view option) {
    // Global options (--port, --json, ...) are never recorded in commandOptions, so they never
    // reach this check. Only the options listed here belong to a command.
    if (option == "--from")
        return c == Command::GET || c == Command::DIFF;
    // Both spellings arrive here as "-o", because the parser records them under that one name.
    if (option == "-o" || option == "--output")
        return c == Command::GET || c == Command::MEASURE;
    if (option == "--to" || option == "--with-calibration" || option == "--dry-run")
        return c == Command::SEND;
    // Publish options are accepted only with measure.
    if (option == "--frames" || option == "--seconds" || option == "--stats" ||
        IsPublishOption(std::string(option)))
        return c == Command::MEASURE;
    // Anything else belongs to no command and fails the check.
    return false;
}

} // namespace

// Reads the arguments from left to right, stopping at the first error. Options may come before or
// after the command word, so command-specific options are only checked once every argument has
// been read. --help and --version end the parse at once, but an error in an earlier argument still
// wins: "--bogus --help" fails.
CliOptions ParseCliOptions(int argc, const char *const *argv) {
    CliOptions o;
    std::vector<std::string> positional;
    // The parser records each option's name here because the command may come later on the line.
    // The checks run in the order the options were given.
    std::vector<std::string> commandOptions; // checked once the command is known
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Fetches an option's value. For a "--" option written with '=', the value is the text
        // after the '=': "--port=/dev/ttyUSB0" gives "/dev/ttyUSB0". Otherwise the next argument
        // is taken, even one that starts with '-', and i moves past it. The lambda returns false
        // only when no argument is left.
        const auto value = [&](std::string &out) {
            const size_t eq = a.find('=');
            if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
                out = a.substr(eq + 1);
                return true;
            }
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        // For "--" options the name is the text before any '='; find returns npos when there is
        // none, and substr then keeps the whole text. Short options are compared whole, so "-o=x"
        // matches no option name.
        const std::string name = a.rfind("--", 0) == 0 ? a.substr(0, a.find('=')) : a;
        std::string v;
        if (name == "-h" || name == "--help") {
            o.action = CliOptions::HELP;
            return o;
        } else if (name == "--version") {
            o.action = CliOptions::VERSION;
            return o;
        } else if (name == "--port") {
            if (!value(v) || v.empty())
                return Fail("--port needs a device, e.g. --port /dev/ttyUSB0");
            o.ports.push_back(v);
        } else if (name == "--simulate") {
            o.simulate = true;
            // A profile is read only from the '=' form. "--simulate PROFILE" leaves PROFILE as a
            // positional argument, which the command checks then refuse.
            if (a.find('=') != std::string::npos)
                o.profile = a.substr(a.find('=') + 1);
        } else if (name == "--json") {
            o.json = true;
        } else if (name == "--quiet" || name == "-q") {
            o.quiet = true;
        } else if (name == "--stop-on-error") {
            o.stopOnError = true;
        } else if (name == "--from" || name == "--to") {
            if (!value(v) || (v != "ram" && v != "eeprom"))
                return Fail(name + " needs ram or eeprom");
            // --from and --to set the same flag, so if both are given, the last one decides.
            o.eeprom = v == "eeprom";
            commandOptions.push_back(name);
        } else if (name == "-o" || name == "--output") {
            if (!value(o.output) || o.output.empty())
                return Fail(name + " needs a file name");
            // Recorded as "-o" whichever spelling was used, so Takes needs only one name and the
            // error message names -o.
            commandOptions.push_back("-o");
        } else if (name == "--with-calibration") {
            o.withCalibration = true;
            commandOptions.push_back(name);
        } else if (name == "--dry-run") {
            o.dryRun = true;
            commandOptions.push_back(name);
        } else if (name == "--frames") {
            if (!value(v) || !ParseCount(v, o.frames))
                return Fail("--frames needs a number of frames above 0");
            commandOptions.push_back(name);
        } else if (name == "--stats") {
            o.stats = true;
            commandOptions.push_back(name);
        } else if (name == "--seconds") {
            if (!value(v) || !ParseSeconds(v, o.seconds))
                return Fail("--seconds needs a time in seconds above 0");
            commandOptions.push_back(name);
        } else if (IsPublishOption(name)) {
            // When a value is needed but no argument is left, v is passed on empty.
            // TakePublishOption then decides whether that is acceptable, and anything other than
            // TAKEN fails with its message.
            if (PublishOptionTakesValue(name) && !value(v))
                v.clear();
            std::string error;
            if (TakePublishOption(name, v, o.publish, error) != PublishOption::TAKEN)
                return Fail(error);
            commandOptions.push_back(name);
        } else if (a.size() > 1 && a[0] == '-') {
            return Fail("unknown option '" + a + "'");
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty())
        return Fail("no command given");
    // There is no break, but the names in COMMANDS are distinct, so at most one entry matches.
    // NONE is left when none does.
    for (const NamedCommand &c : COMMANDS)
        if (positional[0] == c.name)
            o.command = c.command;
    if (o.command == Command::NONE)
        return Fail("unknown command '" + positional[0] + "'");
    for (const std::string &option : commandOptions)
        if (!Takes(o.command, option))
            return Fail(option + " does not go with " + positional[0]);
    // These commands take exactly two positional arguments (the command and its file); all others
    // take one. For example, "send a.dat b.dat" fails with "unexpected argument 'b.dat'".
    const bool needsFile =
        o.command == Command::SEND || o.command == Command::DIFF || o.command == Command::STATS;
    if (needsFile) {
        if (positional.size() < 2)
            return Fail(positional[0] + (o.command == Command::STATS ? " needs a CSV file"
                                                                     : " needs a parameter file"));
        o.file = positional[1];
    }
    if (positional.size() > (needsFile ? 2u : 1u))
        return Fail("unexpected argument '" + positional[needsFile ? 2 : 1] + "'");
    if (std::string error; !CheckPublishOptions(o.publish, error))
        return Fail(error);
    // Both fields start at 0 and their parsers accept only values above 0, so a value above 0
    // means the option was given.
    if (o.frames > 0 && o.seconds > 0)
        return Fail("--frames and --seconds exclude each other");
    // Each --port counts as one sensor and --simulate adds one more. For example, two --port
    // options plus --simulate make 3.
    const size_t sensors = o.ports.size() + (o.simulate ? 1 : 0);
    if (o.command == Command::STATS && sensors > 0)
        return Fail("stats reads a file and no sensor: it takes no --port or --simulate");
    // ports lists adapters and stats reads a file; every other command needs at least one sensor.
    if (o.command != Command::PORTS && o.command != Command::STATS && sensors == 0)
        return Fail("no sensor: name its port with --port DEVICE (see 'pdux-ka-cli ports'), or "
                    "use --simulate");
    if (sensors > 1 && (o.command == Command::DIFF || o.command == Command::TEACH))
        return Fail(positional[0] + " works with one sensor at a time");
    return o;
}

// Looks a command up in the same table the parser uses. Command::NONE has no entry there and gets
// the empty string.
const char *CommandName(Command command) {
    for (const NamedCommand &c : COMMANDS)
        if (c.command == command)
            return c.name;
    return "";
}

// Returns a pointer to a string literal, which has static storage, so callers neither copy it nor
// free it.
const char *CliUsageText() {
    return "Usage: pdux-ka-cli [--port DEVICE]... [--simulate[=PROFILE]] [--json] [--quiet]\n"
           "                   [--stop-on-error] COMMAND [ARGS]\n"
           "Identifies, configures and reads P-DUX-KA sensors on serial lines, with no window.\n"
           "\n"
           "Commands:\n"
           "  ports                       list the serial ports (adapter, maker, serial number,\n"
           "                              by-id path)\n"
           "  identify                    check the line and name the sensor: series, firmware,\n"
           "                              serial number, CCD type, pixels, resolution, board\n"
           "  get [--from ram|eeprom] [-o FILE]\n"
           "                              read the parameter set; with -o write it as a parameter\n"
           "                              file (with several sensors -o names a folder: one\n"
           "                              SERIAL.dat per sensor), else list the sixteen words\n"
           "  send FILE [--to ram|eeprom] [--with-calibration] [--dry-run]\n"
           "                              send a parameter file, keeping the sensor's own gain "
           "and\n"
           "                              offset unless --with-calibration; then read the target\n"
           "                              back and compare word by word. --dry-run lists what\n"
           "                              would change and sends nothing\n"
           "  diff FILE [--from ram|eeprom]\n"
           "                              the words in which the sensor's set and FILE differ\n"
           "  teach                       teach the current measured value as setpoint\n"
           "  measure [--frames N | --seconds S] [-o FILE] [--publish URL] [--stats]\n"
           "                              run mode: one CSV line per frame (Record's columns) on\n"
           "                              standard output or into FILE, until N frames, S seconds\n"
           "                              or Ctrl+C; with --publish also to an MQTT broker; with\n"
           "                              --stats the run's statistics at the end (on standard\n"
           "                              error when the lines go to standard output). Several\n"
           "                              sensors are measured at once, each at its own pace:\n"
           "                              their lines begin with port and serial number, or -o\n"
           "                              names a folder for one SERIAL.csv per sensor\n"
           "  stats FILE.csv              the statistics of a file of Record or of measure -o:\n"
           "                              mean, deviation, min, max, range in mm and px, the\n"
           "                              share in tolerance, Cp and Cpk (no sensor needed)\n"
           "\n"
           "Options:\n"
           "  --port DEVICE          the sensor's serial port (/dev/ttyUSB0, "
           "/dev/serial/by-id/...,\n"
           "                         COM3); repeat it for several sensors, which identify, get\n"
           "                         and send work through one after another and measure\n"
           "                         measures side by side\n"
           "  --simulate[=PROFILE]   one more sensor: the built-in simulated sensor\n"
           "  --json                 one JSON document per sensor (measure: per frame, with its\n"
           "                         port and serial number)\n"
           "  --quiet                only errors and what was asked for\n"
           "  --stop-on-error        with several sensors: stop at the first that fails\n"
           "  --publish mqtt://HOST[:PORT]/PREFIX\n"
           "                         measure: publish status, parameters and every frame to the\n"
           "                         broker (mqtts:// for TLS), read only\n"
           "  --mqtt-cafile FILE     the certificate authorities of an mqtts:// broker\n"
           "  --mqtt-user NAME       the broker login; its password comes from PDUX_MQTT_PASSWORD\n"
           "                         or --mqtt-password-file FILE, never from the command line\n"
           "  --publish-rate HZ      at most HZ measurements a second (default: every frame)\n"
           "  -h, --help             show this help and exit\n"
           "      --version          show the version and exit\n"
           "\n"
           "Exit codes (with several sensors the highest):\n"
           "  0  success\n"
           "  1  diff: the sensor's set and the file differ\n"
           "  2  the command line cannot be used\n"
           "  3  the port cannot be opened\n"
           "  4  no answer from the sensor (or two reads of its set differ)\n"
           "  5  a sensor of another series\n"
           "  6  what was read back differs from what was sent\n"
           "  7  a file or the standard output cannot be read or written\n"
           "  130  interrupted before every sensor was done\n";
}
