#pragma once
// Start-up and shutdown of the program: the panels, the start values, the panel adjusted to the
// sensor's firmware, the port ring, the callback bindings.

#include "platform/runtime.h"

#include <string>

struct PortWatch;
struct StartupState;
struct Window;

// The version is the project's (CMakeLists.txt), handed in as PDUX_VERSION.
constexpr const char *PROGRAM_NAME = "pdux-ka";
constexpr const char *PROGRAM_VERSION = PDUX_VERSION;
constexpr const char *SOFT_NAME = "P-DUX-KA-Dedez";
constexpr const char *SOFT_VERSION = "Version " PDUX_VERSION;
constexpr const char *WINDOW_TITLE = "P-DUX-KA-Dedez - Version " PDUX_VERSION;

// Analog-mode entries by firmware: below 240 the trigger is part of the mode, from 240 on it is
// the separate trigMode word. Entry index and value are equal.
constexpr int FIRMWARE_TRIGMODE = 240;
inline constexpr const char *ANAMODES_OLD[] = {
    "DIRECT 0..10V",       "DIRECT <no AVG>",    "MAX. int. trigg.",   "MIN. int. trigg.",
    "MAX-MIN int. trigg.", "MAX. ext. IN0-gate", "MIN. ext. IN0-gate", "MAX-MIN IN0-gate",
};
inline constexpr const char *ANAMODES_NEW[] = {
    "DIRECT 0..10V", "DIRECT <no AVG>", "MAXIMA", "MINIMA", "MAX - MIN",
};

// Ports offered when the system has no serial device at all.
constexpr int FALLBACK_PORTS = 8;
// Value of the last entry of the port ring, "Other...": asks for the path of a device.
constexpr int PORT_OTHER = -1;
constexpr const char *PORT_OTHER_LABEL = "Other...";

// Settings kept between runs (platform/runtime.h GetSetting).
constexpr const char *SETTING_PORT = "port/identity"; // the device last chosen (ComPortInfo)
constexpr const char *SETTING_MAIN_PLACEMENT = "window/main";
constexpr const char *SETTING_POPUP_PLACEMENT = "window/calibration";
constexpr const char *SETTING_STRIP_SCALE = "stripChart/zoomed"; // PANEL_RAWSELECT

// Gives the window's sensor its start values (the panel's initial parameter values), forgets the
// panel's copy of a sensor's set, draws the logo area and the bar graph.
void InitVars(Window &w);
// Adjusts the panel to the sensor's variables and firmware: tolerance dimming, the analog
// max/min group, the analog-mode list (showing anaMode).
void InitGUI(Window &w);
// Fills PANEL_COMPORT with the serial ports that are there or that the user named, com, and
// "Other...", and selects com. Each entry names the device and the adapter.
void FillComPortRing(const Window &w);
// An entry of the port ring: "COM3  /dev/ttyUSB0 — FT232R USB UART, FTDI, S/N A50285BI";
// `simulatedPort` is the simulated sensor's number (0: none).
std::string ComPortLabel(const ComPortInfo &info, int simulatedPort);
// The port the start-up connects to: the simulated sensor's; else the remembered device
// wherever the list has it now; else port 1.
int StartPort(const StartupState &startup);
// Keeps the device of `port` as the one to start with next time (not the simulated sensor's).
void RememberPort(const StartupState &startup, int port);
// Reconnection: for as long as the main panel exists, a device that went away is watched for; when
// the same device (by its identity) is back, the port start-up runs again by itself
// (app/port_watch.cpp).
void StartPortWatch(Window &w);
// The user chose a port: a lost device is no longer waited for.
void ForgetLostPort(PortWatch &watch);
// The lowest port number for `device`: the one it is mapped to already, else the lowest number
// without a device, which it is then mapped to. 0 when every number is taken.
int MapTypedPort(const char *device);

// Binds every panel and control callback from the one table in callbacks.cpp. Returns the number
// of bindings that failed (0 when all are in place).
int BindCallbacks(Window &w);
// Keyboard shortcuts of the main panel's buttons, each named in the button's tooltip.
// Returns the number that could not be set.
int BindShortcuts();

// The layout file to load: `overrideFile` when given, else the first that exists of the program's
// directory, the installed data directory and the source tree's resources.
void FindLayoutFile(const char *overrideFile, char *path, int size);

// Steps of the program between starting the run-time and the event loop: defines and loads both
// panels, binds the callbacks to the window, puts the windows and the strip-chart scale as they
// were, then InitVars, the start port, the port ring, InitRS232(com) and InitGUI, and starts the
// watches of the connection and of the port. A settings file that cannot be used is named on the
// status line last.
// Returns 0, or -1 when a panel cannot be loaded (nothing is shown then).
int StartUp(Window &w, const char *layoutFile);
// After the event loop: keeps the windows' places and the strip-chart scale, closes the port and
// discards the popup, then the main panel.
void ShutDown(Window &w);
// SIGTERM, SIGINT and SIGHUP (through InstallTerminationCallback): the program ends as when the
// main window is closed; before the panels exist, the event loop is told to end.
void CloseOnSignal(int signalNumber);
