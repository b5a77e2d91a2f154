// pdux-ka-cli: identifies, configures and reads sensors from the command line, with no window
// and no display. Exit codes: see CliUsageText.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/tool.h"
#include "platform/os.h"
#include "platform/runtime.h"
#include "sim/sensor_sim.h"

namespace {

constexpr const char *PROGRAM = "pdux-ka-cli";

void Interrupted(int /*signal*/) {
    NoteInterrupt();
}

// Whatever the program printed must have reached standard output: a full disk or a reader that
// went away is a failure, not a success. measure checks its lines as it writes them, and its
// reader going away ends it quietly.
int CheckedStandardOutput(int code) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return code;
    const int why = errno;
    std::fprintf(stderr, "%s: cannot write the standard output: %s\n", PROGRAM,
                 why ? FileWriteErrorText(why).c_str() : "a write failed");
    return std::max(code, int(EXIT_FILE));
}

} // namespace

int main(int argc, char **argv) {
    UseUtf8Console();
    const CliOptions o = ParseCliOptions(argc, argv);
    switch (o.action) {
    case CliOptions::HELP:
        std::fputs(CliUsageText(), stdout);
        return CheckedStandardOutput(EXIT_OK);
    case CliOptions::VERSION:
        std::printf("%s %s\n", PROGRAM, PDUX_VERSION);
        return CheckedStandardOutput(EXIT_OK);
    case CliOptions::FAIL:
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for the commands and options.\n", PROGRAM,
                     o.error.c_str(), PROGRAM);
        return EXIT_USAGE;
    case CliOptions::RUN:
        break;
    }
    if (o.simulate && !o.profile.empty() && !sim::findProfile(o.profile)) {
        std::fprintf(stderr, "%s: no simulated sensor profile '%s'; the profiles are:\n", PROGRAM,
                     o.profile.c_str());
        for (const sim::Profile &p : sim::profiles())
            std::fprintf(stderr, "  %-14s %s\n", p.name, p.description);
        return EXIT_USAGE;
    }
    InitConsoleRunTime(argc, argv);
    // Ctrl+C ends a measurement with every line written, and leaves a sensor half configured
    // never: the one being worked on is finished first.
    InstallTerminationCallback(Interrupted);
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN); // a reader that went away is a write error, not an end
#endif

    std::vector<std::string> devices = o.ports;
    std::unique_ptr<sim::SensorSim> simulated;
    if (o.simulate) {
        sim::Options options;
        if (!o.profile.empty())
            options.profile = o.profile;
        options.paced = true; // at the pace of a real line
        simulated = std::make_unique<sim::SensorSim>(options);
        if (!simulated->start()) {
            std::fprintf(stderr, "%s: cannot start the simulated sensor: %s\n", PROGRAM,
                         simulated->lastError().c_str());
            return EXIT_PORT;
        }
        devices.push_back(simulated->devicePath());
    }
    for (size_t i = 0; i < devices.size(); ++i)
        MapComPort(int(i) + 1, devices[i]);
    return CheckedStandardOutput(RunCommand(o, devices));
}
