/*
 * Turns argv into an Options value in one pass: each word is matched as one of the program's own
 * options, a publishing option handed on to the publish module, or a run-time toolkit option
 * skipped with its value, and anything else ends parsing with FAIL and a message. Long options
 * take their value after '=' or as the next word, while AddPort and Fail fill in the ports and the
 * error. The first failure, help or version stops the walk at once, and the publishing options are
 * checked together only after the last word. UsageText builds the text that the HELP action
 * prints.
 */
#include "app/options.h"

#include "publish/command_line.h"

#include <cstring>
#include <strings.h>

namespace {

// Options of the run-time itself, left to it; `takesValue` says whether the next word belongs.
struct RunTimeOption {
    const char *name;
    bool takesValue;
};
// Only these names are let through. A value-taking one given without '=' also passes over the
// following word, so "-style fusion" skips two words.
constexpr RunTimeOption RUNTIME_OPTIONS[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"style", true},
    {"stylesheet", true},      {"session", true},
    {"display", true},         {"geometry", true},
    {"reverse", false},        {"widgetcount", false},
    {"nograb", false},         {"dograb", false},
    {"sync", false},
};

// `arg` is "-name" or "--name".
const RunTimeOption *FindRunTimeOption(const char *arg) {
    // A word without a leading dash is a plain argument, never a run-time option.
    if (arg[0] != '-')
        return nullptr;
    // One or two dashes are stripped, so "-style" and "--style" both match; for "--style=x" the
    // caller has already cut the name at '='.
    const char *name = arg + (arg[1] == '-' ? 2 : 1);
    for (const RunTimeOption &o : RUNTIME_OPTIONS)
        if (std::strcmp(name, o.name) == 0)
            return &o;
    return nullptr;
}

// Always returns false, so a caller can return its result directly; each caller stops at once, so
// the message set here is the one main prints.
bool Fail(Options &opt, const std::string &message) {
    opt.action = Options::FAIL;
    opt.error = message;
    return false;
}

// "N=DEVICE" or "COMn=DEVICE".
bool AddPort(Options &opt, const std::string &value) {
    size_t eq = value.find('=');
    // A missing '=' or nothing after it: "1" and "1=" are both refused.
    if (eq == std::string::npos || eq + 1 == value.size())
        return Fail(opt, "--port wants N=DEVICE, for example --port 1=/dev/ttyUSB0");
    std::string number = value.substr(0, eq);
    // A case-insensitive COM prefix is stripped only when something follows it: "com3" becomes
    // "3", while a bare "COM" stays and fails as no number.
    if (number.size() > 3 && strncasecmp(number.c_str(), "COM", 3) == 0)
        number.erase(0, 3);
    int port = 0;
    for (char c : number) {
        // Checking port before each multiplication bounds it: once it exceeds MAX_COM_PORT the
        // next digit fails, so a long digit string cannot overflow int.
        if (c < '0' || c > '9' || port > MAX_COM_PORT)
            return Fail(opt, "--port: '" + value.substr(0, eq) + "' is not a port number");
        port = port * 10 + (c - '0');
    }
    // An empty number, as in "=dev", and port 0 end here.
    if (number.empty() || port < 1 || port > MAX_COM_PORT)
        return Fail(opt, "--port: the port number must lie between 1 and " +
                             std::to_string(MAX_COM_PORT));
    // A port named twice takes the later device, as the mapping itself would.
    int i = 0;
    // Looks for the port among those already given; ports holds MAX_COM_PORT slots and each number
    // from 1 to MAX_COM_PORT takes at most one, so i stays in range.
    while (i < opt.portCount && opt.ports[i].port != port)
        ++i;
    // A new port takes the slot just past the last one and raises the count; a repeated one
    // overwrites its slot and keeps its first position. Example: --port 2=a --port 2=b leaves one
    // entry, 2=b.
    opt.ports[i] = {port, value.substr(eq + 1)};
    if (i == opt.portCount)
        ++opt.portCount;
    return true;
}

} // namespace

Options ParseOptions(int argc, const char *const *argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        // Only double-dash words are split at '=', so "--layout=f.ui" gives name "--layout" and
        // value "f.ui".
        if (name.rfind("--", 0) == 0) {
            size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.erase(eq);
                hasValue = true;
            }
        }
        // The value of an option that needs one: after '=' or the next word.
        auto takeValue = [&]() -> bool {
            // Advances i when the value is the next word, so the loop skips that word; both
            // "--layout=" and a trailing "--layout" fail.
            if (!hasValue) {
                if (i + 1 >= argc)
                    return Fail(opt, name + " needs a value");
                value = argv[++i];
            }
            if (value.empty())
                return Fail(opt, name + " needs a value");
            return true;
        };

        // Help and version win over any later word, but not over an earlier word that already
        // failed.
        if (name == "--help" || name == "-h") {
            opt.action = Options::HELP;
            return opt;
        }
        if (name == "--version") {
            opt.action = Options::VERSION;
            return opt;
        }
        if (name == "--port") {
            if (!takeValue() || !AddPort(opt, value))
                return opt;
        } else if (name == "--layout") {
            if (!takeValue())
                return opt;
            opt.layout = value;
        } else if (name == "--trace") {
            if (!takeValue())
                return opt;
            opt.trace = value;
        } else if (IsPublishOption(name)) {
            if (PublishOptionTakesValue(name) && !takeValue())
                return opt;
            std::string error;
            if (TakePublishOption(name, value, opt.publish, error) != PublishOption::TAKEN) {
                Fail(opt, error);
                return opt;
            }
        } else if (name == "--simulate") {
            // The profile comes only after '='; the next word is never taken, so in "--simulate x"
            // the x fails as an unexpected argument.
            if (hasValue && value.empty()) {
                Fail(opt, "--simulate= needs a profile name");
                return opt;
            }
            opt.simulate = true;
            opt.profile = value;
        } else if (const RunTimeOption *o = FindRunTimeOption(name.c_str())) {
            // A value-taking run-time option given without '=' skips the next word, which the
            // run-time reads itself.
            if (o->takesValue && !hasValue)
                ++i;
        } else if (arg[0] == '-') {
            // The whole word, including any "=value", goes into the message.
            Fail(opt, std::string("unknown option ") + arg);
            return opt;
        } else {
            Fail(opt, std::string("unexpected argument ") + arg);
            return opt;
        }
    }
    // Reached only when every word was taken; the publishing options are then judged together,
    // after the last of them is known.
    if (std::string error; !CheckPublishOptions(opt.publish, error))
        Fail(opt, error);
    return opt;
}

// The text is built once, on the first call, because it contains MAX_COM_PORT; being static, the
// returned pointer stays valid for the rest of the program.
const char *UsageText() {
    // The port range is the platform's: COM1 to COM256 on Windows.
    static const std::string text =
        "Usage: pdux-ka [options]\n"
        "Configuration and monitoring program for P-DUX-KA line-scan laser sensors.\n"
        "\n"
        "Options:\n"
        "  --port N=DEVICE       use DEVICE as serial port N (1 to " +
        std::to_string(MAX_COM_PORT) +
        "); may be repeated\n"
        "  --simulate[=PROFILE]  serve port 1 from a simulated sensor inside the program\n"
        "  --layout FILE         load the panels from FILE instead of P-DUX-KADavazA251.ui\n"
        "  --trace FILE          append every frame and block on the line to FILE as hex\n"
        "  --publish URL         publish status, measurements and parameters to an MQTT\n"
        "                        broker: mqtt://HOST[:PORT]/PREFIX or mqtts://...\n"
        "  --mqtt-cafile FILE    certificate authorities of an mqtts:// broker\n"
        "  --mqtt-user NAME      log in to the broker as NAME; the password comes from\n"
        "                        PDUX_MQTT_PASSWORD or --mqtt-password-file\n"
        "  --mqtt-password-file FILE  the broker password: the first line of FILE\n"
        "  --publish-rate HZ     publish at most HZ measurements a second (default: all)\n"
        "  -h, --help            show this text and exit\n"
        "  --version             show the program version and exit\n"
        "\n"
        "An unknown PROFILE lists the known ones. The toolkit's own options (-platform,\n"
        "-style, -geometry, ...) are passed on to it.\n"
        "\n"
        "Examples: pdux-ka --port 1=/dev/ttyUSB0\n"
        "          pdux-ka --publish mqtt://broker.plant:1883/pdux --publish-rate 10\n"
        "\n"
        "Keys: F5 RUN, F6 VIDEO, Esc STOP, Ctrl+G GET, Ctrl+Shift+S SEND, Ctrl+T TEACH,\n"
        "F7 Hold display, F8 calibration panel.\n"
        "\n"
        "Exit codes: 0 after a normal end, 255 when the panels cannot be loaded or the\n"
        "user interface cannot start, 1 when the simulated sensor cannot start, 2 for an\n"
        "unusable command line.\n";
    return text.c_str();
}
