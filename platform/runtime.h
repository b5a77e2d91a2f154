#pragma once
// The run-time layer: every service the program needs from its toolkit (serial port, panels and
// controls, graphs, popups, timer, files, analysis routines), as plain functions over handles and
// control ids. This is the only header of the program that the sensor logic uses to reach the
// toolkit; no toolkit header is included here, so the rest of the program stays plain C++.
//
// Conventions: results below zero are errors; panels and controls are addressed by panel handle
// and control id; colours are 24-bit RGB values (0xRRGGBB); times are seconds as doubles.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Serial ports
// ---------------------------------------------------------------------------------------------

// Results of OpenComConfig and the other port operations.
enum ComError {
    COM_UNKNOWN_SYSTEM_ERROR = -1,
    COM_INVALID_PORT_NUMBER = -2,
    COM_PORT_NOT_OPEN = -3,
    COM_UNKNOWN_IO_ERROR = -4,
    COM_NO_SERIAL_PORT = -6,
    COM_CANNOT_OPEN_PORT = -7,
    COM_INVALID_PARAMETER = -13,
    COM_TIMEOUT = -99,
};

// Event bits reported to a port callback.
enum ComEvent {
    COM_EVENT_CHAR = 0x0002,         // the event character was received
    COM_EVENT_TX_EMPTY = 0x0004,     // the output queue ran empty
    COM_EVENT_NOTIFY_COUNT = 0x8000, // at least the notify count of bytes waits in the input queue
};

// Highest port number the program addresses: Windows numbers its ports up to COM256.
#ifdef _WIN32
constexpr int MAX_COM_PORT = 256;
#else
constexpr int MAX_COM_PORT = 32;
#endif

using ComCallbackPtr = void (*)(int portNumber, int eventMask, void *callbackData);

// Opens port `port` (1..MAX_COM_PORT) with the given line settings. `deviceName` empty: the device
// mapped to that number. Returns 0 or more when open, a ComError when not. Bytes already waiting
// in either direction are discarded. Where the serial driver takes it, the port is put in
// low-latency mode (Linux: ASYNC_LOW_LATENCY, which also takes the common USB adapters' latency
// timer from 16 ms to 1 ms) and put back at closing; where it does not (a pseudo-terminal),
// nothing changes and nothing is said.
int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize);
int SetComTime(int port, double timeoutSeconds); // time limit of ComRd and ComWrt
int SetCTSMode(int port, int mode);              // 0: hardware handshake off
// Installs the port notification: the callback runs inside event processing, with
// COM_EVENT_NOTIFY_COUNT each time at least notifyCount bytes wait in the input queue.
// eventMask 0 (or a null callback) removes it.
int InstallComCallback(int port, int eventMask, int notifyCount, int eventCharacter,
                       ComCallbackPtr callback, void *callbackData);
// The driver wakes the program once `count` bytes wait in the input queue rather than for every
// byte a slow line delivers (1, the default at each opening: every byte). Reads, flushes, queue
// queries and waits still see every byte at once; a character event comes with the count.
int SetComWakeCount(int port, int count);
int ComWrt(int port, const char *buffer, int count); // bytes written, or a ComError
int ComRd(int port, char *buffer, int count);        // bytes read (at most count), or a ComError
// Copies up to `count` bytes from the front of the input queue without taking them out; never
// waits. Returns the bytes copied, or a ComError.
int ComPeek(int port, char *buffer, int count);
int GetInQLen(int port); // bytes waiting in the input queue
// Bytes written but not yet sent on the line, where the driver tells (a pseudo-terminal does
// not: 0), or a ComError.
int GetOutQLen(int port);
int FlushInQ(int port);
int FlushOutQ(int port);
int CloseCom(int port);

// Blocks without dispatching user-interface events until at least `count` bytes wait in the input
// queue or Timer() passes `deadline`; returns the bytes then waiting (or a ComError).
int WaitComInput(int port, int count, double deadline);

// Port numbers map to devices: COMn on Windows; on Linux a table built from the system's serial
// devices at start, overridden with MapComPort (--port N=DEVICE, --simulate, a typed path).
// RefreshComPorts looks at the system's devices again: a device keeps its number while it is
// there and gets it back when it returns (by its identity); a new one takes the lowest free
// number; a number that MapComPort set keeps its device.
void MapComPort(int port, const std::string &device);
std::string ComPortDevice(int port); // empty when the number is not mapped
void RefreshComPorts();
struct ComPortInfo {
    int port = 0;
    std::string device;
    // What the system tells of the adapter (USB adapters); empty where it tells nothing.
    std::string description, manufacturer, serialNumber;
    // A name for the device that stays the same when the adapter is plugged in again, into another
    // socket or after other adapters: its /dev/serial/by-id path where there is one, else
    // "usb:VID:PID:SERIAL" for an adapter that reports a serial number, else the device path.
    std::string identity;
    bool mapped = false;  // set by MapComPort rather than found in the system
    bool present = false; // the device exists now
};
// Every mapped port, ascending, as the last look at the system found them (absent devices
// keep their number and are listed with present false).
std::vector<ComPortInfo> ListComPorts();
ComPortInfo GetComPortInfo(int port); // port 0 when the number is not mapped
// The port whose device has `identity` (see ComPortInfo), or 0.
int FindComPortByIdentity(const std::string &identity);
// Whether a device with `identity` exists now (looked at afresh, not from the table).
bool ComIdentityPresent(const std::string &identity);
// Why the last OpenComConfig of `port` failed, or why an open port was closed under the program
// ("device disconnected"), in words for the user. After an opening that succeeded: empty, or the
// line settings the device did not take (a pseudo-terminal has no line).
std::string ComLastErrorText(int port);

// ---------------------------------------------------------------------------------------------
// Run-time, panels and the event loop
// ---------------------------------------------------------------------------------------------

enum UiEvent {
    EVENT_NONE = 0,
    EVENT_COMMIT = 1,      // the user finished a change: click, selection, Enter or leaving a field
    EVENT_VAL_CHANGED = 2, // every change of the value by the user
    EVENT_LEFT_CLICK = 3,  // left mouse button pressed on the control
    EVENT_CLOSE = 4,       // panel callbacks only: the user closes the panel
    EVENT_LIST_OPENING = 5, // rings: the user opens the list, which may be refilled before it shows
};

using CtrlCallbackPtr = int (*)(int panel, int control, int event, void *callbackData,
                                int eventData1, int eventData2);
using PanelCallbackPtr = int (*)(int panel, int event, void *callbackData, int eventData1,
                                 int eventData2);

// A control of the layout file: its numeric id and its objectName.
struct ControlName {
    int id;
    const char *name;
};

// Starts the run-time (the application object). Returns 1, or 0 on failure. Without a display
// and with no platform chosen, it picks the offscreen platform only when `allowOffscreen` is set.
int InitRunTime(int &argc, char **argv, bool allowOffscreen = false);
// Starts the run-time for a program with no window: the serial ports, timers, waits, signals and
// files work, no display is needed, and no panel may be loaded. Returns 1.
int InitConsoleRunTime(int &argc, char **argv);
// Names the panel `resourcePanel` of a layout file (its objectName) and its controls.
void DefinePanel(int resourcePanel, const char *objectName, const ControlName *controls, int count);
// Loads a panel of the layout file as a top-level window. Returns a handle above 0, or a negative
// value when the file, the panel or one of its named controls is missing.
int LoadPanel(int parentPanel, const char *layoutFile, int resourcePanel);
int DisplayPanel(int panel);
int HidePanel(int panel);
int DiscardPanel(int panel);
int InstallCtrlCallback(int panel, int control, CtrlCallbackPtr callback, void *callbackData);
int InstallPanelCallback(int panel, PanelCallbackPtr callback, void *callbackData);
int SetPanelTitle(int panel, const char *title);
// Runs `callback` every `intervalSeconds` inside event processing (the event loop and the waits)
// for as long as the panel exists; for what must stay current without an event of its own (the
// state of the line, a running clock). A callback still running is not entered again. It gets
// `callbackData` back.
using PanelTimerPtr = void (*)(int panel, void *callbackData);
int InstallPanelTimer(int panel, double intervalSeconds, PanelTimerPtr callback,
                      void *callbackData);

// The panel window's place and size (and whether it is maximised) as text to keep between runs,
// "x,y,width,height,maximised" (empty for a window neither shown nor placed yet), and back. A
// place that no longer fits the screens is moved onto a screen and shrunk to fit it; a placed
// window is not centred when first displayed. Set it before the panel is displayed. 0 or a
// negative error; an unreadable text changes nothing.
std::string GetPanelPlacement(int panel);
int SetPanelPlacement(int panel, const std::string &placement);

// Runs after each user action on any control of any panel has been handled (its control's own
// callback, if it has one, has returned), for a state the program derives from many controls.
// It gets `callbackData` back.
using UserEventCallbackPtr = void (*)(int panel, int control, int event, void *callbackData);
void InstallUserEventCallback(UserEventCallbackPtr callback,
                              void *callbackData); // nullptr removes it

int RunUserInterface();          // runs the event loop until QuitUserInterface; returns its code
int QuitUserInterface(int code); //
int ProcessSystemEvents();       // runs the events pending now, once
// Runs pending events; when none are pending, sleeps until one arrives (serial data, a user
// action, a timer) or until Timer() passes `deadline`. Returns at once when the deadline has
// passed. This is the wait of every polling loop: it never spins.
int ProcessEventsUntil(double deadline);
// Draws what changed on the displays now (the graphs' new data, the windows' repaints), at most at
// display rate: for a loop that knows when drawing delays nothing, such as right after a request
// left, while the line is busy with its reply. Until the loop stops calling it, repaints asked
// for elsewhere wait for its next call instead of being done at any moment.
int ProcessDrawEvents();
// The loop ends: what waits is drawn now, and repaints are done at once again.
void EndLoopDrawing();
// Termination requests from outside (SIGTERM, SIGINT, SIGHUP: a service manager, Ctrl+C, a
// closed terminal). The signal handler only notes the signal; `callback` runs afterwards inside
// event processing, like a user's action, once any modal popup has been cancelled as its Cancel
// button would. nullptr gives the signals their default action back. (Unix: a windowed program on
// Windows ends through its window.)
using SignalCallbackPtr = void (*)(int signalNumber);
int InstallTerminationCallback(SignalCallbackPtr callback);
// Measurement only: with `on`, ProcessEventsUntil runs the pending events and returns at once, the
// busy polling of a plain port of the waits, so that the blocking waits can be compared with it.
void SetSpinningWaits(bool on);

// ---------------------------------------------------------------------------------------------
// Control values and attributes
// ---------------------------------------------------------------------------------------------

// Values in the control's own type. Setting a value from program code raises no callback.
int GetCtrlVal(int panel, int control, int *value);
int GetCtrlVal(int panel, int control, unsigned short *value);
int GetCtrlVal(int panel, int control, double *value);
int GetCtrlVal(int panel, int control, float *value);
int GetCtrlVal(int panel, int control, char *text, int size); // text controls, ring labels
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, const char *text);

enum CtrlAttribute {
    ATTR_DIMMED = 1,        // int 0/1
    ATTR_VISIBLE,           // int 0/1
    ATTR_LEFT,              // int, pixels on the panel
    ATTR_TOP,               // int
    ATTR_TEXT_COLOR,        // int colour
    ATTR_TEXT_BGCOLOR,      // int colour
    ATTR_FRAME_COLOR,       // int colour: fill of a decoration
    ATTR_TEXT_FONT,         // text: VAL_APP_FONT or a family name
    ATTR_TEXT_POINT_SIZE,   // int
    ATTR_ON_TEXT,           // text: label of a two-state control's on state
    ATTR_OFF_TEXT,          // text: label of its off state
    ATTR_LABEL_TEXT,        // text
    ATTR_TOOLTIP_TEXT,      // text
    ATTR_POINTS_PER_SCREEN, // int, strip charts
    ATTR_NUM_TRACES,        // int, strip charts
    ATTR_SCROLL_MODE,       // int, strip charts: VAL_CONTINUOUS
    ATTR_TRACE_COLOR,       // int colour, with SetTraceAttribute
};
constexpr const char *VAL_APP_FONT = ""; // the run-time's standard application font
constexpr int VAL_CONTINUOUS = 1;

int SetCtrlAttribute(int panel, int control, int attribute, int value);
int SetCtrlAttribute(int panel, int control, int attribute, const char *value);
int GetCtrlAttribute(int panel, int control, int attribute, int *value);
int GetCtrlAttribute(int panel, int control, int attribute, char *text, int size);
// The range of values a numeric field takes from the user; a value outside a new range is
// clamped into it (as shown), without a callback.
int SetCtrlRange(int panel, int control, double min, double max);
int GetCtrlRange(int panel, int control, double *min, double *max);

enum NewCtrlStyle { CTRL_TEXT_MSG = 1 };
// Creates a control on the panel at (top, left); returns its new id.
int NewCtrl(int panel, int style, const char *label, int top, int left);

// Rings: entries carry a label and an integer value.
int ClearListCtrl(int panel, int control);
int InsertListItem(int panel, int control, int index, const char *label, int value);
int GetNumListItems(int panel, int control, int *count);
int GetLabelFromIndex(int panel, int control, int index, char *label, int size);

// Text boxes: line 0 is the first line; a line past the end is appended.
int ReplaceTextBoxLine(int panel, int control, int line, const char *text);
int GetTextBoxLine(int panel, int control, int line, char *text, int size);

int DisplayImageFile(int panel, int control, const char *fileName);

// ---------------------------------------------------------------------------------------------
// Graphs and strip charts
// ---------------------------------------------------------------------------------------------

enum GraphAxis { VAL_XAXIS = 0, VAL_LEFT_YAXIS = 1 };
enum AxisScaling { VAL_MANUAL = 0, VAL_AUTOSCALE = 1 };
enum GraphRefresh { VAL_DELAYED_DRAW = 0, VAL_IMMEDIATE_DRAW = 1 };
constexpr int ALL_PLOTS = -1;

int SetAxisScalingMode(int panel, int control, int axis, int mode, double min, double max);
int GetAxisScalingMode(int panel, int control, int axis, int *mode, double *min, double *max);
int DeleteGraphPlot(int panel, int control, int plotHandle, int refresh);
// Plots n points (x[i], y[i]) joined by a solid line in one colour; returns a plot handle.
int PlotXY(int panel, int control, const double *x, const uint16_t *y, int n, int color);
int PlotRectangle(int panel, int control, double x1, double y1, double x2, double y2,
                  int frameColor, int fillColor);
int SetGraphCursor(int panel, int control, int cursor, double x, double y); // cursors 1..3
int GetGraphCursor(int panel, int control, int cursor, double *x, double *y);
// Appends n values to a strip chart: consecutive values go to traces 1..ATTR_NUM_TRACES in turn.
int PlotStripChart(int panel, int control, const double *values, int n, int start, int skip);
// Empties a strip chart's traces (a held one goes on drawing what it showed).
int ClearStripChart(int panel, int control);
int SetTraceAttribute(int panel, int control, int trace, int attribute, int value);
// Holds a graph or strip chart still (held 1) or lets it go (0). Held, it keeps drawing what it
// showed while plotting goes on into its model (what GetGraphCurves, GetStripChartTraces and
// exports read); let go, it shows the model. The user zooms, pans and reads it either way.
int SetGraphHold(int panel, int control, int held);

// Saves a graph or strip chart as a PNG image as it is drawn, at the panel's device pixel ratio:
// the image has the control's size times GetPanelPixelRatio. A hidden one is drawn at the size of
// the visible control that shares its place on the panel (else at its own size), brought up to
// date first. Always PNG, whatever the file name says. 0 or a negative error.
int SaveCtrlImage(int panel, int control, const char *fileName);
// A control's place and size on its panel, in pixels.
int GetCtrlBoundingRect(int panel, int control, int *top, int *left, int *height, int *width);
// Device pixels per pixel of the screen the panel is on (2 at 200% scaling); below 0 on error.
double GetPanelPixelRatio(int panel);

// What a graph holds now, for inspection (tests, export).
struct GraphRect {
    double x1, y1, x2, y2;
    int frameColor, fillColor;
};
struct GraphCurve {
    std::vector<double> x, y;
    int color;
};
int GetGraphRects(int panel, int control, std::vector<GraphRect> &rects);
int GetGraphCurves(int panel, int control, std::vector<GraphCurve> &curves);
// The strip chart's points per trace, oldest first, as plotted (at most points-per-screen).
int GetStripChartTraces(int panel, int control, std::vector<std::vector<double>> &traces);

// ---------------------------------------------------------------------------------------------
// User actions, for end-to-end tests and keyboard shortcuts: they go through the real widget and
// raise the callbacks a person's action would raise.
// ---------------------------------------------------------------------------------------------

int ClickCtrl(int panel, int control);                 // press and release a button
int OperateCtrl(int panel, int control, double value); // the user sets a value and commits it
int ClosePanelByUser(int panel);                       // the window's close button
int OpenCtrlList(int panel, int control); // opens a ring's list and closes it without a choice
// A key sequence ("F5", "Ctrl+Shift+S", "Esc") on the control's panel window that clicks the
// control as ClickCtrl does, so the same callbacks run as for a click; on a dimmed or hidden
// control it does nothing. Empty keys remove the control's shortcut.
int SetCtrlShortcut(int panel, int control, const char *keys);
// The user presses a key combination ("F5", "Ctrl+G") on the panel window: a shortcut of the
// window takes it first, else the widget with the focus. Below 0 for a hidden panel.
int PressKeys(int panel, const char *keys);

// ---------------------------------------------------------------------------------------------
// Popups
// ---------------------------------------------------------------------------------------------

// Modal message box; returns when closed.
int MessagePopup(const char *title, const char *message);
// Modal question with the buttons Yes and No. 1: yes; 0: no or closed; below 0 on error.
int ConfirmPopup(const char *title, const char *message);

// Modal prompt for one line of text. Writes at most maxLength - 1 bytes and a terminator into
// response. Returns 1 when answered, 0 when cancelled (response untouched), below 0 on error.
int PromptPopup(const char *title, const char *message, char *response, int maxLength);

enum FileSelectButton { VAL_OK_BUTTON = 0, VAL_SAVE_BUTTON = 1, VAL_LOAD_BUTTON = 2 };
enum FileSelectResult {
    VAL_NO_FILE_SELECTED = 0,
    VAL_EXISTING_FILE_SELECTED = 1,
    VAL_NEW_FILE_SELECTED = 2
};
// Size of every path buffer the run-time fills (FileSelectPopup, GetProjectDir, GetDocumentsDir)
// and of the program's own path buffers, terminating zero included.
constexpr int PATH_BUFFER_SIZE = 260;

// Modal file selection. Writes the chosen path into pathName (PATH_BUFFER_SIZE). Returns a
// FileSelectResult, or below 0 on error.
int FileSelectPopup(const char *defaultDirectory, const char *defaultFileSpec,
                    const char *fileTypeList, const char *title, int buttonLabel,
                    int restrictDirectory, int restrictExtension, int allowCancel,
                    int allowMakeDirectory, char *pathName);

// Lets a test answer popups instead of a person. A hook set to nullptr restores the real popup.
struct MessagePopupRequest {
    std::string title, message;
};
struct FileSelectRequest {
    std::string directory, fileSpec, fileTypes, title;
    int buttonLabel;
};
void SetMessagePopupHook(std::function<void(const MessagePopupRequest &)> hook);
// The hook returns 1 (yes) or 0 (no).
void SetConfirmPopupHook(std::function<int(const MessagePopupRequest &)> hook);
// The hook returns a FileSelectResult and fills `path`.
void SetFileSelectHook(std::function<int(const FileSelectRequest &, std::string &path)> hook);
struct PromptRequest {
    std::string title, message;
};
// The hook returns 1 with `response` filled (answered) or 0 (cancelled).
void SetPromptPopupHook(std::function<int(const PromptRequest &, std::string &response)> hook);

// ---------------------------------------------------------------------------------------------
// Timer, files, analysis
// ---------------------------------------------------------------------------------------------

double Timer();                     // seconds since an arbitrary origin, monotonic
void Delay(double seconds);         // pauses without processing events
int GetProjectDir(char *directory); // the running program's directory (PATH_BUFFER_SIZE)
// The user's documents folder (PATH_BUFFER_SIZE), else the home folder where there is none.
int GetDocumentsDir(char *directory);

// Settings kept between runs, in the platform's standard place for a user's settings (Linux:
// $XDG_CONFIG_HOME/pdux-ka/pdux-ka.conf, by default under ~/.config; Windows: the registry).
// Keys are "group/name"; a key never put reads as the fallback. A put is written at once.
// The settings file is looked at as every file by name is: one that is not a regular file (or a
// link to one) is never read or written, and every setting then reads as its fallback.
std::string GetSetting(const char *key, const char *fallback = "");
int GetSettingInt(const char *key, int fallback);
int PutSetting(const char *key, const std::string &value); // 0, or -1 when it cannot be kept
int PutSettingInt(const char *key, int value);
std::string SettingsLocation(); // the file (or registry key) they are kept in
// Why the settings file is not used ("the name is a device, not a file"), in the words of
// FileLastErrorText; empty while it is.
std::string SettingsRefusal();
void ClearSettings(); // forgets every setting

// Files named by the user or on the command line. Only a regular file (or a link to one) is ever
// opened by name: a FIFO would block the program, and a device, a socket or a folder must never
// be read or overwritten as a file. The name is looked at before anything opens it and what was
// opened is looked at again, so neither a check nor an open can block. Every operation below
// that fails says why in FileLastErrorText.
enum FileAccess {
    FILE_READ = 0,
    FILE_WRITE = 1,  // created when missing, else emptied
    FILE_APPEND = 2, // created when missing
};
// 0 when OpenFileByName would take the name for `access` (a regular file; for writing also a
// new name in an existing folder), else a negative error. Opens nothing.
int CheckFileName(const char *fileName, int access);
// A descriptor (blocking, close-on-exec) of the regular file `fileName`, or a negative error.
int OpenFileByName(const char *fileName, int access);
// Why the last file operation by name failed ("the name is a device, not a file", "the folder
// does not exist", ...), for the user; empty after one that succeeded.
std::string FileLastErrorText();
// What a failed write's errno means for the user: "the disk is full", ...
std::string FileWriteErrorText(int errorNumber);

// Writes `count` unsigned numbers as text, one per line, right-aligned in `fieldWidth`, into a
// regular file or a new one (through a link, into the file it names). The new text goes into a
// hidden temporary file beside the target, which is renamed over it once it is complete on disk;
// when no file can be made there but the target itself is writable, the target is rewritten in
// place, its room reserved first, with the same checks. An existing file is never left
// half-written and a failed save leaves no temporary file behind; temporaries that a crash left
// are removed by the next save of the same file. 0 or a negative error.
int ArrayToFile(const char *fileName, const uint32_t *values, int count, int fieldWidth);
// Reads `count` unsigned decimal numbers, whatever blanks and line breaks separate them. 0 when
// the file holds them and nothing else but blanks; negative (and `values` untouched) when it
// cannot be read, is larger than MAX_ARRAY_FILE_BYTES (refused unread), holds fewer numbers or
// anything else, or holds more after the `count` numbers.
int FileToArray(const char *fileName, uint32_t *values, int count);
constexpr long MAX_ARRAY_FILE_BYTES = 64 * 1024;

// Least-squares line through n points. Returns 0, or -20006 when n < 2 (outputs untouched).
int LinFit(const double *x, const double *y, int n, double *fitted, double *slope,
           double *intercept, double *meanSquaredError);
// Copies n elements; source and destination may be the same array.
int Copy1D(const double *in, int n, double *out);
// Moves every element `shiftBy` places towards index 0 (shiftBy < 0: towards the end) and fills
// the places left free with 0; in and out may be the same array.
int Shift(const double *in, int n, int shiftBy, double *out);

// ---------------------------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------------------------

constexpr int MakeColor(int red, int green, int blue) {
    return (red << 16) | (green << 8) | blue;
}
constexpr int VAL_RED = MakeColor(255, 0, 0);
constexpr int VAL_GREEN = MakeColor(0, 255, 0);
constexpr int VAL_DK_GREEN = MakeColor(0, 128, 0);
constexpr int VAL_BLACK = MakeColor(0, 0, 0);
constexpr int VAL_WHITE = MakeColor(255, 255, 255);
constexpr int VAL_GRAY160 = MakeColor(160, 160, 160);
