// The command line: a table of command lines and what the parser makes of each.

#include <gtest/gtest.h>

#include "app/options.h"

#include <string>
#include <vector>

namespace {

// One row per command line. Fields other than the action and error are compared only when the
// expected action is RUN.
struct OptionCase {
    std::vector<const char *> args; // without the program name
    Options::Action action;
    std::string portMap; // "N=DEVICE;..." in the parsed order
    bool simulate;
    std::string profile;
    std::string layout;
    std::string errorPart; // with FAIL: a piece of the message
};

// Each entry ends in ";", so an empty map is "" and the parser's order is kept.
std::string PortMap(const Options &opt) {
    std::string s;
    for (int i = 0; i < opt.portCount; ++i)
        s += std::to_string(opt.ports[i].port) + "=" + opt.ports[i].device + ";";
    return s;
}

// The rows show that --help wins even after a valid --port, that a repeated port number takes the
// last device but keeps its first place, that the COM prefix is accepted, that 32 is the highest
// number, and that the run-time's own options pass through.
const OptionCase OPTION_CASES[] = {
    {{}, Options::RUN, "", false, "", "", ""},
    {{"--help"}, Options::HELP, "", false, "", "", ""},
    {{"-h"}, Options::HELP, "", false, "", "", ""},
    {{"--port", "2=/dev/ttyUSB0", "--help"}, Options::HELP, "", false, "", "", ""},
    {{"--version"}, Options::VERSION, "", false, "", "", ""},
    {{"--port", "1=/dev/ttyS0"}, Options::RUN, "1=/dev/ttyS0;", false, "", "", ""},
    {{"--port=3=/dev/ttyUSB1"}, Options::RUN, "3=/dev/ttyUSB1;", false, "", "", ""},
    {{"--port", "COM4=/dev/ttyACM0"}, Options::RUN, "4=/dev/ttyACM0;", false, "", "", ""},
    {{"--port", "1=/dev/a", "--port", "2=/dev/b", "--port", "1=/dev/c"},
     Options::RUN,
     "1=/dev/c;2=/dev/b;",
     false,
     "",
     "",
     ""},
    {{"--port", "32=/dev/x"}, Options::RUN, "32=/dev/x;", false, "", "", ""},
    {{"--simulate"}, Options::RUN, "", true, "", "", ""},
    {{"--simulate=fw240"}, Options::RUN, "", true, "fw240", "", ""},
    {{"--layout", "/tmp/x.ui"}, Options::RUN, "", false, "", "/tmp/x.ui", ""},
    {{"--layout=/tmp/y.ui", "--simulate"}, Options::RUN, "", true, "", "/tmp/y.ui", ""},
    // Options of the run-time pass through, with their values.
    {{"-platform", "offscreen", "--simulate"}, Options::RUN, "", true, "", "", ""},
    {{"--style=fusion", "-reverse"}, Options::RUN, "", false, "", "", ""},
    {{"--bogus"}, Options::FAIL, "", false, "", "", "unknown option --bogus"},
    {{"-x"}, Options::FAIL, "", false, "", "", "unknown option -x"},
    {{"stray"}, Options::FAIL, "", false, "", "", "unexpected argument stray"},
    {{"--port"}, Options::FAIL, "", false, "", "", "--port needs a value"},
    {{"--port", "/dev/ttyS0"}, Options::FAIL, "", false, "", "", "N=DEVICE"},
    {{"--port", "1="}, Options::FAIL, "", false, "", "", "N=DEVICE"},
    {{"--port", "0=/dev/ttyS0"}, Options::FAIL, "", false, "", "", "between 1 and 32"},
    {{"--port", "33=/dev/ttyS0"}, Options::FAIL, "", false, "", "", "between 1 and 32"},
    {{"--port", "99999999999=/dev/ttyS0"}, Options::FAIL, "", false, "", "", "not a port"},
    {{"--port", "x1=/dev/ttyS0"}, Options::FAIL, "", false, "", "", "not a port"},
    {{"--layout"}, Options::FAIL, "", false, "", "", "--layout needs a value"},
    {{"--layout="}, Options::FAIL, "", false, "", "", "--layout needs a value"},
    {{"--simulate="}, Options::FAIL, "", false, "", "", "profile"},
};

} // namespace

TEST(Options, ParsesTheTable) {
    for (const OptionCase &c : OPTION_CASES) {
        // The program name is prepended, since ParseOptions takes argc and argv as main receives
        // them and skips the first.
        std::vector<const char *> argv{"pdux-ka"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string line;
        // The trace joins the arguments, each followed by a space, so a failing row names its
        // command line.
        for (const char *a : c.args)
            line += std::string(a) + " ";
        SCOPED_TRACE("command line: " + line);

        const Options opt = ParseOptions(int(argv.size()), argv.data());
        EXPECT_EQ(opt.action, c.action);
        // For a refused line, only a piece of the message is checked; the other fields are not
        // compared.
        if (c.action == Options::FAIL) {
            EXPECT_NE(opt.error.find(c.errorPart), std::string::npos) << opt.error;
            continue;
        }
        // HELP and VERSION rows check only the action.
        if (c.action != Options::RUN)
            continue;
        EXPECT_EQ(PortMap(opt), c.portMap);
        EXPECT_EQ(opt.simulate, c.simulate);
        EXPECT_EQ(opt.profile, c.profile);
        EXPECT_EQ(opt.layout, c.layout);
    }
}

TEST(Options, PublishingOptionsAndNeverAPasswordOnTheCommandLine) {
    struct Case {
        std::vector<const char *> args;
        const char *errorPart; // nullptr: accepted
    };
    // Only the first line is accepted. A password given on the command line is refused with a
    // message pointing to the environment variable or the password file, and the user and rate
    // options are refused without --publish.
    const Case cases[] = {
        {{"--publish", "mqtts://broker/pdux", "--mqtt-cafile", "/ca.pem", "--mqtt-user=plant",
          "--mqtt-password-file", "/run/pw", "--publish-rate", "12.5"},
         nullptr},
        {{"--mqtt-password", "secret", "--publish", "mqtt://b/p"}, "PDUX_MQTT_PASSWORD"},
        {{"--mqtt-password=secret"}, "--mqtt-password-file"},
        {{"--publish", "mqtt://b/p", "--publish-rate", "0"}, "above 0"},
        {{"--publish", "mqtt://b/p", "--publish-rate", "10Hz"}, "above 0"},
        {{"--publish", "http://b/p"}, "mqtt:// or mqtts://"},
        {{"--publish"}, "--publish needs a value"},
        {{"--mqtt-user", "plant"}, "go with --publish URL"},
        {{"--publish-rate", "5"}, "go with --publish URL"},
    };
    for (const Case &c : cases) {
        std::vector<const char *> argv{"pdux-ka"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Every case has at least one argument, so front() always names something.
        SCOPED_TRACE(c.args.front());
        const Options opt = ParseOptions(int(argv.size()), argv.data());
        if (c.errorPart) {
            ASSERT_EQ(opt.action, Options::FAIL);
            EXPECT_NE(opt.error.find(c.errorPart), std::string::npos) << opt.error;
            // A refused password must not be echoed in the message.
            EXPECT_EQ(opt.error.find("secret"), std::string::npos) << opt.error;
            continue;
        }
        ASSERT_EQ(opt.action, Options::RUN) << opt.error;
        // The accepted line's values are read back. Comparing 12.5 with equality is exact, since
        // 12.5 has an exact binary form.
        EXPECT_EQ(opt.publish.url, "mqtts://broker/pdux");
        EXPECT_EQ(opt.publish.cafile, "/ca.pem");
        EXPECT_EQ(opt.publish.user, "plant");
        EXPECT_EQ(opt.publish.passwordFile, "/run/pw");
        EXPECT_EQ(opt.publish.rate, 12.5);
    }
}
