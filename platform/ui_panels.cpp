// Panels: loading from the layout file, the registry of panels and controls, callbacks, and the
// user actions that drive controls through their real widgets.

#include "platform/graph_widgets.h"
#include "platform/ui_internal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QUiLoader>

#include <algorithm>
#include <cmath>
#include <cstdio>

// Qt's own entry for a key press that may be a shortcut (exported by QtGui; QTest uses it too):
// it runs the override event and the shortcut map, as a key from the window system would.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject *o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods, const QString &text,
                                               bool autorep, ushort count);

namespace pdux {

namespace {

// Maps the panel's object name in the layout file, and each control id, to a widget's object name.
// DefinePanel fills it and LoadPanel reads it.
struct PanelDefinition {
    std::string objectName;
    std::vector<std::pair<int, std::string>> controls;
};

// Defining the same resource panel again replaces the earlier definition.
std::map<int, PanelDefinition> definitions; // by resource panel number
// Entries keep their addresses in the map until erased. A Panel* stays valid until DiscardPanel
// erases that handle.
std::map<int, Panel> panels;                // by handle
// Handles start at 1 and are never handed out twice. LoadPanel takes 0 as "no parent".
int nextPanelHandle = 1;
// A single callback for all panels. DispatchCtrlEvent calls it after every control's own callback.
UserEventCallbackPtr userEventCallback = nullptr;
void *userEventData = nullptr;

// Creates our widgets for the class names of the layout file, and refuses unknown graph
// classes instead of letting QUiLoader make a plain QWidget for them.
class PduxUiLoader : public QUiLoader {
public:
    // Entries of the form "class name" for Pdux classes this loader does not know. LoadPanel fails
    // the whole load when any is present.
    QStringList refused;
    // The spin boxes and combo boxes are created as Pdux subclasses, which offer the onStep and
    // onOpening hooks that ConnectSpinBox and ConnectCtrlSignals set.
    QWidget *createWidget(const QString &className, QWidget *parent, const QString &name) override {
        QWidget *w = nullptr;
        if (className == QLatin1String("PduxGraph"))
            w = new PduxGraph(parent);
        else if (className == QLatin1String("PduxStripChart"))
            w = new PduxStripChart(parent);
        else if (className == QLatin1String("QSpinBox"))
            w = new PduxSpinBox(parent);
        else if (className == QLatin1String("QDoubleSpinBox"))
            w = new PduxDoubleSpinBox(parent);
        else if (className == QLatin1String("QComboBox"))
            w = new PduxComboBox(parent);
        else if (className.startsWith(QLatin1String("Pdux")))
            refused << className + " " + name;
        else
            return QUiLoader::createWidget(className, parent, name);
        // w stays null only for a refused class.
        if (!w) // still give the loader a widget so it can finish; the load fails afterwards
            return QUiLoader::createWidget(QStringLiteral("QWidget"), parent, name);
        // LoadPanel finds controls with findChild by object name, so each created widget must
        // carry the name from the file.
        w->setObjectName(name);
        return w;
    }
};

// The window's close button asks the program (the panel callback) instead of closing.
class CloseFilter : public QObject {
public:
    // Windows that belong to no registered panel are passed on untouched.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Close)
            return false;
        for (auto &[handle, p] : panels) {
            if (p.window != watched)
                continue;
            // The window stays open. The panel callback decides, for example by calling HidePanel
            // or DiscardPanel.
            event->ignore();
            if (!p.callback) {
                p.window->hide(); // nobody decides: behave like a plain window
                return true;
            }
            // A second close that arrives while the callback is still running (it may run the
            // event loop) is swallowed.
            if (p.busy)
                return true;
            // The handle is copied because the callback may discard the panel, which erases p from
            // the map.
            const int h = handle;
            p.busy = true;
            p.callback(h, EVENT_CLOSE, p.callbackData, 0, 0);
            if (Panel *again = FindPanel(h))
                again->busy = false;
            return true;
        }
        return false;
    }
};

// One filter is shared by all panel windows. It is created on first use and never deleted.
CloseFilter *closeFilter() {
    static CloseFilter *filter = new CloseFilter;
    return filter;
}

void OnUserValueChanged(int panel, int control) {
    if (Control *c = FindControl(panel, control)) {
        // After a user change the widget shows the user's value, so the exact program value no
        // longer applies. edited lets the following editingFinished commit.
        c->hasExact = false;
        c->edited = true;
    }
    DispatchCtrlEvent(panel, control, EVENT_VAL_CHANGED);
}

// Enter and leaving a spin box announce the value again even when it did not change.
void OnNumberChanged(int panel, int control, double value) {
    Control *c = FindControl(panel, control);
    // Only a real change of value goes on as a value-changed event.
    if (!c || value == c->lastValue)
        return;
    c->lastValue = value;
    OnUserValueChanged(panel, control);
}

void OnEditingFinished(int panel, int control) {
    Control *c = FindControl(panel, control);
    // Leaving a field, or pressing Enter, without a change since the last commit sends no commit.
    if (!c || !c->edited)
        return;
    c->edited = false;
    DispatchCtrlEvent(panel, control, EVENT_COMMIT);
}

void OnStep(int panel, int control) {
    // A step always commits. Clearing edited keeps the editingFinished that follows from
    // committing the same change a second time.
    if (Control *c = FindControl(panel, control))
        c->edited = false;
    DispatchCtrlEvent(panel, control, EVENT_COMMIT);
}

void Fail(const char *layoutFile, const std::string &what) {
    // A null layout file name is printed as "(none)".
    std::fprintf(stderr, "Layout %s: %s\n", layoutFile ? layoutFile : "(none)", what.c_str());
}

// A .ui file cannot give combo-box entries user data: an entry's value comes from the combo's
// dynamic property itemValues ("0,1,2,5" or a string list), else it is the entry's index.
void AssignRingValues(QComboBox *combo) {
    const QVariant prop = combo->property("itemValues");
    // A property holding one string is split on commas. "0,1,2,5" gives entry 3 the value 5. An
    // entry beyond the list, or with a value that is not a number (as in "10,x"), gets its index.
    QStringList values = prop.toStringList();
    if (values.size() == 1)
        values = values.first().split(',', Qt::SkipEmptyParts);
    for (int i = 0; i < combo->count(); ++i) {
        // An entry that already carries data keeps it.
        if (combo->itemData(i).isValid())
            continue;
        bool ok = false;
        const int v = i < values.size() ? values[i].trimmed().toInt(&ok) : 0;
        combo->setItemData(i, ok ? v : i);
    }
}

// Typing announces every change; Enter, leaving the field after a change, or a step commits.
template <class Stepping, class Spin> void ConnectSpinBox(Spin *s, Control &c, int panel) {
    // The lambdas capture the panel handle and id, not the Control. They look the control up again
    // at signal time, so signals after DiscardPanel find nothing.
    const int id = c.id;
    // Seeding lastValue keeps a first signal that carries the loaded value from counting as a
    // change.
    c.lastValue = s->value();
    // The generic lambda serves both the int signal of QSpinBox and the double signal of
    // QDoubleSpinBox.
    QObject::connect(s, &Spin::valueChanged, s,
                     [panel, id](auto v) { OnNumberChanged(panel, id, double(v)); });
    QObject::connect(s, &QAbstractSpinBox::editingFinished, s,
                     [panel, id] { OnEditingFinished(panel, id); });
    // A spin box that is not of the Pdux class gets no step hook.
    if (auto *stepping = dynamic_cast<Stepping *>(s))
        stepping->onStep = [panel, id] { OnStep(panel, id); };
}

bool Operable(const Control &c, const Panel &p) {
    // isVisibleTo checks visibility only relative to the panel window. A hidden window itself does
    // not make a control inoperable here.
    return c.widget && p.window && c.widget->isEnabled() && c.widget->isVisibleTo(p.window);
}

QString ShortcutName(int control) {
    // A name for each control lets SetCtrlShortcut find and replace that control's shortcut.
    return QStringLiteral("pduxShortcut%1").arg(control);
}

QKeySequence KeysOf(const char *keys) {
    // A null string gives an empty sequence. PortableText reads forms such as "Ctrl+S".
    return QKeySequence::fromString(QString::fromUtf8(keys ? keys : ""),
                                    QKeySequence::PortableText);
}

// A key is meant for the window the user looks at: make the panel the active window.
void Activate(QWidget *window) {
    if (QApplication::activeWindow() == window)
        return;
    window->activateWindow();
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    QApplication::setActiveWindow(window);
#else
    // From Qt 6.5 on, the activation request is left to the event loop, which processEvents runs
    // before keys are sent.
    QCoreApplication::processEvents();
#endif
}

} // namespace

void DropExtraRingItem(QComboBox *combo); // ui_controls.cpp

Panel *FindPanel(int handle) {
    auto it = panels.find(handle);
    // A panel whose window has been deleted (the QPointer is null) counts as missing, though it is
    // still in the map.
    return it == panels.end() || !it->second.window ? nullptr : &it->second;
}

Control *FindControl(int panel, int control) {
    Panel *p = FindPanel(panel);
    if (!p)
        return nullptr;
    auto it = p->controls.find(control);
    // In the same way, a control whose widget is gone is reported as missing.
    return it == p->controls.end() || !it->second.widget ? nullptr : &it->second;
}

int LookUp(int panel, int control, Panel *&p, Control *&c) {
    // p is set even when only the control is missing. c is left unassigned when the panel is
    // missing.
    p = FindPanel(panel);
    if (!p)
        return UIE_BAD_PANEL;
    c = FindControl(panel, control);
    return c ? 0 : UIE_BAD_CONTROL;
}

CtrlKind KindOf(QWidget *w) {
    // Order matters. QLabel and QPlainTextEdit are QFrames too, so the QFrame test must come after
    // them. The chart classes are tested first.
    if (dynamic_cast<PduxGraph *>(w))
        return CtrlKind::Graph;
    if (dynamic_cast<PduxStripChart *>(w))
        return CtrlKind::StripChart;
    if (qobject_cast<QDoubleSpinBox *>(w))
        return CtrlKind::DoubleNumeric;
    if (qobject_cast<QSpinBox *>(w))
        return CtrlKind::Numeric;
    if (qobject_cast<QComboBox *>(w))
        return CtrlKind::Ring;
    if (qobject_cast<QRadioButton *>(w))
        return CtrlKind::Radio;
    if (qobject_cast<QCheckBox *>(w))
        return CtrlKind::Check;
    if (auto *b = qobject_cast<QPushButton *>(w))
        return b->isCheckable() ? CtrlKind::Toggle : CtrlKind::Command;
    if (qobject_cast<QLabel *>(w))
        return CtrlKind::Label;
    if (qobject_cast<QPlainTextEdit *>(w))
        return CtrlKind::TextBox;
    if (qobject_cast<QLineEdit *>(w))
        return CtrlKind::TextInput;
    if (qobject_cast<QGroupBox *>(w))
        return CtrlKind::Group;
    if (qobject_cast<QFrame *>(w))
        return CtrlKind::Decoration;
    return CtrlKind::Other;
}

void DispatchCtrlEvent(int panel, int control, int event) {
    Control *c = FindControl(panel, control);
    if (c && c->callback) {
        // Callback and data are copied, and running is counted, because the callback may reinstall
        // callbacks or discard the panel. DiscardPanel reads running to defer deleting the window.
        const CtrlCallbackPtr callback = c->callback;
        void *data = c->callbackData;
        ++c->running;
        callback(panel, control, event, data, 0, 0);
        if ((c = FindControl(panel, control))) // the panel may be gone now
            --c->running;
    }
    // Runs even for a control with no callback, or one that is gone by now.
    if (userEventCallback)
        userEventCallback(panel, control, event, userEventData);
}

void ConnectCtrlSignals(int panel, Control &c) {
    QWidget *w = c.widget;
    const int id = c.id;
    auto valueChanged = [panel, id] { OnUserValueChanged(panel, id); };
    auto commit = [panel, id] { DispatchCtrlEvent(panel, id, EVENT_COMMIT); };
    auto editingFinished = [panel, id] { OnEditingFinished(panel, id); };
    auto connectButton = [&](QAbstractButton *b) {
        // A left click is reported on press, before the release. clicked gives the commit after
        // it.
        QObject::connect(b, &QAbstractButton::pressed, b,
                         [panel, id] { DispatchCtrlEvent(panel, id, EVENT_LEFT_CLICK); });
        // Radio buttons, check boxes and toggles also announce a change of state and refresh their
        // on/off text.
        if (b->isCheckable()) {
            QObject::connect(b, &QAbstractButton::toggled, b, [panel, id] {
                if (Control *c = FindControl(panel, id))
                    RefreshToggleText(*c);
                OnUserValueChanged(panel, id);
            });
        }
        QObject::connect(b, &QAbstractButton::clicked, b, commit);
    };
    switch (c.kind) {
    case CtrlKind::Numeric:
        ConnectSpinBox<PduxSpinBox>(static_cast<QSpinBox *>(w), c, panel);
        break;
    case CtrlKind::DoubleNumeric:
        ConnectSpinBox<PduxDoubleSpinBox>(static_cast<QDoubleSpinBox *>(w), c, panel);
        break;
    case CtrlKind::Ring: {
        auto *combo = static_cast<QComboBox *>(w);
        QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [panel, id, combo] {
            DropExtraRingItem(combo); // the user chose a real entry
            OnUserValueChanged(panel, id);
        });
        // activated comes only from a user choice, or from the emit in OperateCtrl, so only that
        // commits.
        QObject::connect(combo, &QComboBox::activated, combo, commit);
        if (auto *ring = dynamic_cast<PduxComboBox *>(combo))
            ring->onOpening = [panel, id] { DispatchCtrlEvent(panel, id, EVENT_LIST_OPENING); };
        break;
    }
    case CtrlKind::Radio:
    case CtrlKind::Check:
    case CtrlKind::Command:
    case CtrlKind::Toggle:
        connectButton(static_cast<QAbstractButton *>(w));
        break;
    case CtrlKind::TextInput: {
        auto *e = static_cast<QLineEdit *>(w);
        // textEdited, unlike textChanged, is not sent for text the program sets.
        QObject::connect(e, &QLineEdit::textEdited, e, valueChanged);
        QObject::connect(e, &QLineEdit::editingFinished, e, editingFinished);
        break;
    }
    // Labels, text boxes, decorations, groups and charts get no signals here.
    default:
        break;
    }
}

} // namespace pdux

using namespace pdux;

void DefinePanel(int resourcePanel, const char *objectName, const ControlName *controls,
                 int count) {
    PanelDefinition def;
    def.objectName = objectName ? objectName : "";
    // A null controls array gives no controls, whatever count says. A null name becomes empty.
    for (int i = 0; i < count && controls; ++i)
        def.controls.emplace_back(controls[i].id, controls[i].name ? controls[i].name : "");
    definitions[resourcePanel] = std::move(def);
}

namespace {

// The font engine renders each character once for each fractional position text lands on, and
// keeps it. Value fields whose numbers change every frame would otherwise add a rendered glyph
// now and then for a long while, in the middle of acquisition; the characters of numbers are
// rendered for every value field and text message of a panel when it is loaded.
//
// Numbers need no shaping (no ligatures, no joining): their fields lay their text out with the
// font's character map alone, which costs a fraction of a shaper's run each time a value changes.
void PrepareNumberFields(const QWidget *window, const std::map<int, Control> &controls) {
    // The field's current text is drawn together with these characters, so any other characters it
    // shows are prepared too.
    static const QString NUMBER_CHARS = QStringLiteral("0123456789.,-+eE %");
    // The four passes draw at x offsets 0, 0.25, 0.5 and 0.75.
    constexpr int SUBPIXEL_POSITIONS = 4;
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    // The ratio matches the window, so characters are rendered at the pixel size they will have on
    // screen. The image is only a target and is never read.
    image.setDevicePixelRatio(window->devicePixelRatioF());
    QPainter painter(&image);
    for (const auto &[id, c] : controls) {
        const QWidget *w = c.widget.data();
        QString text;
        if (c.kind == CtrlKind::Numeric || c.kind == CtrlKind::DoubleNumeric) {
            QFont font = c.widget->font();
            font.setStyleStrategy(
                QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
            // Set on the widget itself, so its later painting uses the same style strategy that is
            // prepared here.
            c.widget->setFont(font);
            // A spin box shows its value through its inner QLineEdit.
            if (const QLineEdit *edit = w->findChild<QLineEdit *>())
                text = edit->text();
        } else if (c.kind == CtrlKind::Label) {
            text = static_cast<const QLabel *>(w)->text();
        } else {
            continue;
        }
        painter.setFont(w->font());
        for (int k = 0; k < SUBPIXEL_POSITIONS; ++k)
            painter.drawText(QPointF(double(k) / SUBPIXEL_POSITIONS, 4), NUMBER_CHARS + text);
    }
}

} // namespace

int LoadPanel(int parentPanel, const char *layoutFile, int resourcePanel) {
    // No QApplication means the run-time was not started.
    if (!QApplication::instance())
        return UIE_NO_RUNTIME;
    auto def = definitions.find(resourcePanel);
    if (def == definitions.end()) {
        Fail(layoutFile, "panel " + std::to_string(resourcePanel) + " is not defined");
        return UIE_LOAD_FAILED;
    }
    Panel *parent = nullptr;
    // 0 asks for a top-level window. Any other handle must name a live panel.
    if (parentPanel != 0 && !(parent = FindPanel(parentPanel)))
        return UIE_BAD_PANEL;

    const QString path = FindResourceFile(layoutFile);
    QByteArray content;
    std::string why;
    if (!ReadLayoutFile(path, content, why)) {
        Fail(layoutFile, why);
        return UIE_LOAD_FAILED;
    }
    // The bytes that ReadLayoutFile checked are the same bytes that are parsed, read from memory.
    QBuffer file(&content);
    file.open(QIODevice::ReadOnly);
    PduxUiLoader loader;
    // Images and other files named in the layout resolve against the layout file's directory.
    loader.setWorkingDirectory(QFileInfo(path).absoluteDir());
    // Owning the root means every failure return below deletes the whole loaded tree.
    std::unique_ptr<QWidget> root(loader.load(&file, nullptr));
    if (!root) {
        Fail(layoutFile, "cannot be read: " + loader.errorString().toStdString());
        return UIE_LOAD_FAILED;
    }
    if (!loader.refused.isEmpty()) {
        Fail(layoutFile, "unknown graph classes: " + loader.refused.join(", ").toStdString());
        return UIE_LOAD_FAILED;
    }
    const QString panelName = QString::fromStdString(def->second.objectName);
    // The panel may be the root of the file or any widget below it.
    QWidget *window =
        root->objectName() == panelName ? root.get() : root->findChild<QWidget *>(panelName);
    if (!window) {
        Fail(layoutFile, "panel " + def->second.objectName + " missing");
        return UIE_LOAD_FAILED;
    }
    std::map<int, Control> controls;
    std::string missing;
    // Every missing name is collected so the failure lists them all at once. Any missing control
    // fails the load.
    for (const auto &[id, name] : def->second.controls) {
        QWidget *w = window->findChild<QWidget *>(QString::fromStdString(name));
        if (!w) {
            missing += (missing.empty() ? "" : ", ") + name;
            continue;
        }
        Control c;
        c.id = id;
        c.name = name;
        c.widget = w;
        c.kind = KindOf(w);
        controls[id] = std::move(c);
    }
    if (!missing.empty()) {
        Fail(layoutFile, "controls missing on panel " + def->second.objectName + ": " + missing);
        return UIE_LOAD_FAILED;
    }

    // The panel becomes a window of its own; the rest of the file goes.
    if (window == root.get()) {
        // The root itself becomes the window, so it must not be deleted with the unique_ptr.
        root.release();
        window->setParent(parent ? parent->window.data() : nullptr, Qt::Window);
    } else {
        // Reparenting first takes the window out of the tree, so it survives the root's deletion
        // on the next line.
        window->setParent(parent ? parent->window.data() : nullptr, Qt::Window);
        root.reset();
    }
    window->installEventFilter(closeFilter());

    // Controls are set up only after the Panel is in the map, so handle already resolves when a
    // connected signal fires.
    const int handle = nextPanelHandle++;
    Panel &p = panels[handle];
    p.handle = handle;
    p.resourcePanel = resourcePanel;
    p.window = window;
    p.controls = std::move(controls);
    for (auto &[id, c] : p.controls) {
        if (auto *chart = dynamic_cast<PduxChartBase *>(c.widget.data()))
            chart->ConfigureFromProperties();
        if (c.kind == CtrlKind::Ring)
            AssignRingValues(static_cast<QComboBox *>(c.widget.data()));
        ConnectCtrlSignals(handle, c);
    }
    PrepareWindowLayout(window);
    PrepareNumberFields(window, p.controls);
    return handle;
}

int DisplayPanel(int panel) {
    Panel *p = FindPanel(panel);
    if (!p)
        return UIE_BAD_PANEL;
    ShowWindowOnScreen(p->window);
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) // it cannot raise
        p->window->raise();
    return 0;
}

int HidePanel(int panel) {
    Panel *p = FindPanel(panel);
    if (!p)
        return UIE_BAD_PANEL;
    p->window->hide();
    return 0;
}

int DiscardPanel(int panel) {
    Panel *p = FindPanel(panel);
    if (!p)
        return UIE_BAD_PANEL;
    // The panel counts as in use while its close callback or any control callback is running.
    bool running = p->busy;
    for (const auto &[id, c] : p->controls)
        running = running || c.running > 0;
    // The window pointer is taken before erase destroys the Panel that holds it.
    QWidget *window = p->window;
    panels.erase(panel);
    // A callback of this panel may still be on the stack: its widget must outlive it.
    if (running)
        window->deleteLater();
    else
        delete window;
    return 0;
}

int InstallCtrlCallback(int panel, int control, CtrlCallbackPtr callback, void *callbackData) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    c->callback = callback;
    c->callbackData = callbackData;
    return 0;
}

int InstallPanelCallback(int panel, PanelCallbackPtr callback, void *callbackData) {
    Panel *p = FindPanel(panel);
    if (!p)
        return UIE_BAD_PANEL;
    p->callback = callback;
    p->callbackData = callbackData;
    return 0;
}

int SetPanelTitle(int panel, const char *title) {
    Panel *p = FindPanel(panel);
    if (!p)
        return UIE_BAD_PANEL;
    p->window->setWindowTitle(QString::fromUtf8(title ? title : ""));
    return 0;
}

void InstallUserEventCallback(UserEventCallbackPtr callback, void *callbackData) {
    userEventCallback = callback;
    userEventData = callbackData;
}

int ClickCtrl(int panel, int control) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    auto *b = qobject_cast<QAbstractButton *>(c->widget);
    if (!b)
        return UIE_BAD_TYPE;
    if (!Operable(*c, *p))
        return UIE_NOT_OPERABLE;
    // click() sends pressed, then clicked (and toggled for checkable buttons), so the left-click,
    // value-changed and commit events follow as for the mouse.
    b->click();
    return 0;
}

int SetCtrlShortcut(int panel, int control, const char *keys) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    const QKeySequence sequence = KeysOf(keys);
    // Null or empty keys only remove the shortcut. A non-empty string that does not parse is
    // refused, and the existing shortcut is kept.
    if (sequence.isEmpty() && keys && *keys)
        return UIE_BAD_ARGUMENT;
    // Deleting a null pointer does nothing when the control has no shortcut yet.
    delete p->window->findChild<QShortcut *>(ShortcutName(control), Qt::FindDirectChildrenOnly);
    if (sequence.isEmpty())
        return 0;
    // A child of the window, so it is deleted with the panel.
    auto *shortcut = new QShortcut(sequence, p->window);
    shortcut->setObjectName(ShortcutName(control));
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setAutoRepeat(false); // a held key must not start the same action again and again
    // ClickCtrl refuses a dimmed or hidden control, as the mouse would.
    QObject::connect(shortcut, &QShortcut::activated, shortcut,
                     [panel, control] { ClickCtrl(panel, control); });
    return 0;
}

int PressKeys(int panel, const char *keys) {
    Panel *p = FindPanel(panel);
    if (!p)
        return UIE_BAD_PANEL;
    const QKeySequence sequence = KeysOf(keys);
    if (sequence.isEmpty())
        return UIE_BAD_ARGUMENT;
    // A hidden window takes no keys. Operable does not check the window's own visibility.
    if (!p->window->isVisible())
        return UIE_NOT_OPERABLE;
    Activate(p->window);
    for (int i = 0; i < sequence.count(); ++i) {
        const QKeyCombination key = sequence[i];
        // Looked up for each key, because an earlier key may have moved the focus.
        QWidget *target = p->window->focusWidget() ? p->window->focusWidget() : p->window.data();
        // A key taken by the override event or by a shortcut is not sent again as a press.
        if (qt_sendShortcutOverrideEvent(target, 0, int(key.key()), key.keyboardModifiers(),
                                         QString(), false, 1))
            continue;
        QKeyEvent press(QEvent::KeyPress, int(key.key()), key.keyboardModifiers());
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, int(key.key()), key.keyboardModifiers());
        QCoreApplication::sendEvent(target, &release);
    }
    return 0;
}

int OperateCtrl(int panel, int control, double value) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    if (!Operable(*c, *p))
        return UIE_NOT_OPERABLE;
    QWidget *w = c->widget;
    switch (c->kind) {
    case CtrlKind::Numeric: {
        auto *s = static_cast<QSpinBox *>(w);
        // Infinity and NaN are refused before clamping and rounding.
        if (!std::isfinite(value))
            return UIE_BAD_ARGUMENT;
        // Clamped to the int range, then rounded half away from zero. 2.5 gives 3, -2.5 gives -3,
        // and 1e12 gives 2147483647.
        s->setValue(int(std::lround(std::clamp(value, -2147483648.0, 2147483647.0))));
        emit s->editingFinished(); // Enter
        return 0;
    }
    case CtrlKind::DoubleNumeric: {
        auto *s = static_cast<QDoubleSpinBox *>(w);
        // The spin box clamps the value to its range and rounds it to its decimals itself.
        s->setValue(value);
        emit s->editingFinished();
        return 0;
    }
    case CtrlKind::Ring: {
        auto *combo = static_cast<QComboBox *>(w);
        // The value is rounded and matched against the item data that AssignRingValues gave. A
        // missing or disabled entry is refused.
        const int index = combo->findData(int(std::lround(value)));
        if (index < 0 ||
            !(combo->model()->flags(combo->model()->index(index, 0)) & Qt::ItemIsEnabled))
            return UIE_BAD_ARGUMENT;
        combo->setCurrentIndex(index);
        // The emitted activated turns the choice into a commit, as a user's choice would.
        emit combo->activated(index);
        return 0;
    }
    case CtrlKind::Radio:
    case CtrlKind::Check:
    case CtrlKind::Toggle: {
        auto *b = static_cast<QAbstractButton *>(w);
        // The button is clicked only when its state differs, so an already matching state produces
        // no events.
        if (b->isChecked() != (value != 0))
            b->click();
        return 0;
    }
    case CtrlKind::Command:
        static_cast<QAbstractButton *>(w)->click();
        return 0;
    default:
        return UIE_BAD_TYPE;
    }
}

int OpenCtrlList(int panel, int control) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    auto *combo = qobject_cast<QComboBox *>(c->widget);
    if (!combo)
        return UIE_BAD_TYPE;
    if (!Operable(*c, *p))
        return UIE_NOT_OPERABLE;
    // The list is opened and closed again at once, so only the effects of opening it remain.
    combo->showPopup();
    combo->hidePopup();
    return 0;
}

int ClosePanelByUser(int panel) {
    Panel *p = FindPanel(panel);
    if (!p)
        return UIE_BAD_PANEL;
    QCloseEvent event;
    // Sent at once, so CloseFilter handles it as it handles the window's close button, callback
    // included.
    QCoreApplication::sendEvent(p->window, &event);
    return 0;
}
