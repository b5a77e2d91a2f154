#pragma once
// The command line of pdux-ka. Plain C++: the run-time's own options (-platform, -style, ...)
// are passed through to it untouched.

#include "platform/runtime.h"
#include "publish/publisher.h"

#include <string>

struct PortOption {
    int port = 0;
    std::string device;
};

struct Options {
    enum Action { RUN, HELP, VERSION, FAIL };
    Action action = RUN;
    PortOption ports[MAX_COM_PORT]; // --port N=DEVICE, in the order given
    int portCount = 0;
    bool simulate = false; // --simulate[=PROFILE]
    std::string profile;   // empty: the simulated sensor's default profile
    std::string layout;    // --layout FILE; empty: looked up
    std::string trace;     // --trace FILE: the wire trace; empty: off
    // --publish URL, --mqtt-cafile, --mqtt-user, --mqtt-password-file, --publish-rate; an
    // empty url: no publishing. The password itself is never taken from the command line.
    PublishOptions publish;
    std::string error; // with FAIL: what was wrong
};

// Exit code for a command line that cannot be used.
constexpr int EXIT_USAGE = 2;

Options ParseOptions(int argc, const char *const *argv);
const char *UsageText();
