// pdux-ka: starts the run-time, loads the panels, connects to the sensor and runs the event loop
// until the main window is closed. Exit codes: 0 after a normal end, -1 when the run-time or a
// panel cannot be loaded, EXIT_USAGE for a command line that cannot be used.

#include "app/options.h"
#include "app/startup.h"
#include "app/window.h"
#include "com232/link.h"
#include "layout/controls.h"
#include "platform/os.h"
#include "platform/runtime.h"
#include "sim/sensor_sim.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Empty: the simulator's own default.
bool KnownProfile(const std::string &profile) {
    return profile.empty() || sim::findProfile(profile) != nullptr;
}

// Serves port 1 from inside the program for as long as the program runs.
std::unique_ptr<sim::SensorSim> StartSimulatedSensor(const std::string &profile,
                                                     std::string &error) {
    sim::Options options;
    if (!profile.empty())
        options.profile = profile;
    // Paced like a real line, so the program runs at the frame rate it would have with a sensor.
    options.paced = true;
    auto simulatedSensor = std::make_unique<sim::SensorSim>(options);
    if (!simulatedSensor->start()) {
        error = simulatedSensor->lastError();
        return nullptr;
    }
    return simulatedSensor;
}

} // namespace

int main(int argc, char **argv) {
    UseUtf8Console();
    const Options opt = ParseOptions(argc, argv);
    switch (opt.action) {
    case Options::HELP:
        std::fputs(UsageText(), stdout);
        return 0;
    case Options::VERSION:
        std::printf("%s %s\n", PROGRAM_NAME, PROGRAM_VERSION);
        return 0;
    case Options::FAIL:
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", PROGRAM_NAME,
                     opt.error.c_str(), PROGRAM_NAME);
        return EXIT_USAGE;
    case Options::RUN:
        break;
    }
    if (opt.simulate && !KnownProfile(opt.profile)) {
        std::fprintf(stderr, "%s: no simulated sensor profile '%s'; the profiles are:\n",
                     PROGRAM_NAME, opt.profile.c_str());
        for (const sim::Profile &p : sim::profiles())
            std::fprintf(stderr, "  %-14s %s\n", p.name, p.description);
        return EXIT_USAGE;
    }

    // The window's state lives as long as the program: its sensor, displays, Record, publishing.
    Window window;
    Sensor &sensor = window.sensor;
    if (!opt.trace.empty() && !OpenLinkTrace(sensor.link, opt.trace.c_str())) {
        std::fprintf(stderr, "%s: cannot write the trace file %s: %s\n", PROGRAM_NAME,
                     opt.trace.c_str(), FileLastErrorText().c_str());
        return EXIT_USAGE;
    }
    std::string publishError;
    if (!window.publishing.Start(opt.publish, publishError)) {
        std::fprintf(stderr, "%s: --publish: %s\n", PROGRAM_NAME, publishError.c_str());
        return EXIT_USAGE;
    }
    for (const std::string &warning : window.publishing.Warnings())
        std::fprintf(stderr, "%s: warning: %s\n", PROGRAM_NAME, warning.c_str());
    if (!InitRunTime(argc, argv))
        return -1;
    // From here on a termination signal ends the program as closing the window does: the loop
    // stops, Record writes its last lines, the port is closed and its lock removed, exit code 0.
    InstallTerminationCallback(CloseOnSignal);

    std::unique_ptr<sim::SensorSim> simulatedSensor;
    for (int i = 0; i < opt.portCount; ++i)
        MapComPort(opt.ports[i].port, opt.ports[i].device);
    if (opt.simulate) {
        std::string error;
        simulatedSensor = StartSimulatedSensor(opt.profile, error);
        if (!simulatedSensor) {
            std::fprintf(stderr, "%s: cannot start the simulated sensor: %s\n", PROGRAM_NAME,
                         error.c_str());
            return 1;
        }
        MapComPort(1, simulatedSensor->devicePath());
        window.startup.simulatedPort = 1;
    }

    char layout[PATH_BUFFER_SIZE];
    FindLayoutFile(opt.layout.c_str(), layout, sizeof layout);
    if (StartUp(window, layout) < 0) {
        std::fprintf(stderr, "%s: cannot load the panels from %s\n", PROGRAM_NAME, layout);
        return -1;
    }
    DisplayPanel(panels.pHandle);
    RunUserInterface();
    ShutDown(window);
    window.publishing.Stop();
    simulatedSensor.reset();
    CloseLinkTrace(sensor.link);
    return 0;
}
