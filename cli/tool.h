#pragma once
// pdux-ka-cli's commands on the sensor link, with no window: one sensor after another, each
// opened, identified, worked on and closed; text or JSON on standard output, errors and
// progress on standard error.

#include "cli/options.h"

// Runs the parsed command line (action RUN) on the run-time started with InitConsoleRunTime and
// the ports mapped to numbers 1 .. n in `devices` order. Returns the exit code.
int RunCommand(const CliOptions &options, const std::vector<std::string> &devices);

// Ctrl+C (or another termination signal) was noted: a measurement ends with every line written;
// with several sensors, the one being worked on is finished and the rest are left.
void NoteInterrupt();
