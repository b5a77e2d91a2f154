#pragma once
// Shared state of the user-interface half of the run-time: the panel registry, the control
// records and the helpers that the ui_*.cpp files use. Never included outside platform/.

#include "platform/runtime.h"

#include <QFile>
#include <QPointer>
#include <QWidget>

#include <map>
#include <string>

namespace pdux {

// Error results of the user-interface operations (all below zero).
enum UiError {
    UIE_NO_RUNTIME = -1,  // InitRunTime has not run
    UIE_BAD_PANEL = -2,   // no panel with that handle
    UIE_BAD_CONTROL = -3, // no control with that id on the panel
    UIE_BAD_TYPE = -4,    // the operation does not apply to that kind of control
    UIE_BAD_ATTRIBUTE = -5,
    UIE_BAD_ARGUMENT = -6,
    UIE_NOT_OPERABLE = -7, // a user action on a dimmed or hidden control
    UIE_LOAD_FAILED = -8,  // layout file, panel or control missing
    UIE_FILE_NOT_READ = -9,
    UIE_FILE_CONTENT = -10,
    UIE_FILE_NOT_WRITTEN = -11,
    UIE_PATH_TOO_LONG = -12,
};

// While a loop draws at its own moments (ProcessDrawEvents), the milliseconds that repaints
// asked for elsewhere wait for its next call at most; 0 when no loop draws.
qint64 DrawHeldForLoopMs();

constexpr int FIRST_NEW_CTRL_ID = 1000;

enum class CtrlKind {
    Numeric,       // QSpinBox
    DoubleNumeric, // QDoubleSpinBox
    Ring,          // QComboBox: rings and two-state selectors
    Radio,         // QRadioButton
    Check,         // QCheckBox
    Command,       // QPushButton
    Toggle,        // checkable QPushButton
    Label,         // QLabel: text messages and pictures
    TextBox,       // QPlainTextEdit
    TextInput,     // QLineEdit
    Decoration,    // QFrame
    Group,         // QGroupBox
    Graph,         // PduxGraph
    StripChart,    // PduxStripChart
    Other,
};

struct Control {
    int id = 0;
    std::string name;
    QPointer<QWidget> widget;
    CtrlKind kind = CtrlKind::Other;
    CtrlCallbackPtr callback = nullptr;
    void *callbackData = nullptr;
    int running = 0;      // calls of its callback under way (a call waiting in the event loop
                          // may be joined by another one, as with any other control)
    bool edited = false;  // changed by the user since the last commit
    double lastValue = 0; // of a numeric field: spin boxes re-announce an unchanged value
    // The value the program set last, kept exactly until the user changes the control: the
    // widget only shows it rounded (or clamped to its range).
    bool hasExact = false;
    double exact = 0;
    bool autoSize = false; // created by NewCtrl: grows with its text
    int textColor = -1;
    int textBgColor = -1;
    int frameColor = -1;
    std::string onText, offText;
};

struct Panel {
    int handle = 0;
    int resourcePanel = 0;
    QPointer<QWidget> window;
    PanelCallbackPtr callback = nullptr;
    void *callbackData = nullptr;
    bool busy = false;
    std::map<int, Control> controls;
    int nextNewId = FIRST_NEW_CTRL_ID;
};

Panel *FindPanel(int handle);
Control *FindControl(int panel, int control);
// Looks the control up and reports a missing panel or control as an error result.
int LookUp(int panel, int control, Panel *&p, Control *&c);

// The control's widget as a T, or an error result (no such panel or control, or not a T).
template <class T> int WidgetOf(int panel, int control, T *&widget) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    widget = dynamic_cast<T *>(c->widget.data());
    return widget ? 0 : UIE_BAD_TYPE;
}

// Runs the control's callback for a user event, also while an earlier call of it waits in the
// event loop (a STOP pressed during run mode reaches its callback), then the user-event callback.
void DispatchCtrlEvent(int panel, int control, int event);
// Connects the widget's signals to the callback events of its kind.
void ConnectCtrlSignals(int panel, Control &c);
CtrlKind KindOf(QWidget *w);
// A checkable button shows its on or off text (ATTR_ON_TEXT, ATTR_OFF_TEXT) for its state.
void RefreshToggleText(Control &c);

// Settles what a layout file cannot say (scrolling columns' width, lines kept for a message),
// once a panel is loaded; ui_window.cpp.
void PrepareWindowLayout(QWidget *window);
// Shows a panel's window; the first time, sized and placed inside the screen's free area.
void ShowWindowOnScreen(QWidget *window);

// A file named without a directory is looked for in the current directory, the program's
// directory and the resource folders; returns the path found, or the name unchanged.
QString FindResourceFile(const char *fileName);

// Opens `file` on the regular file `path` through OpenFileByName; false (FileLastErrorText says
// why) for anything else.
bool OpenFileDevice(QFile &file, const QString &path, int access);

// The layout file's content for the form loader: a regular file of a sane size whose elements nest
// no deeper than any layout does (the loader recurses once per level; a deep file would exhaust
// its stack). Refused before anything is parsed; false with the reason in `why`.
bool ReadLayoutFile(const QString &path, QByteArray &content, std::string &why);

// Copies text into a caller's buffer of `size` bytes (cut to fit, always terminated).
void CopyText(const QString &text, char *buffer, int size);

} // namespace pdux
