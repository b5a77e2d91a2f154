// The user-interface half of the run-time on the offscreen platform, against a small layout file
// with one control of each kind. Qt itself is used here only to look at what the screen shows
// (pixels, a dialog's icon) and to type into widgets the way a person does.

#include <gtest/gtest.h>

#include "platform/graph_widgets.h"
#include "platform/runtime.h"
#include "tests/support/files.h"
#include "tests/support/no_questions.h"
#include "tests/support/unprivileged.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string FIXTURES = PDUX_PLATFORM_FIXTURES;
const std::string LAYOUT = FIXTURES + "/panels.ui";

constexpr int RES_MAIN = 11, RES_SECOND = 12, RES_BROKEN = 13;

enum {
    SPIN = 1,
    DSPIN,
    IND_INT,
    IND_DOUBLE,
    RING,
    TWOSTATE,
    RADIO,
    CHECK,
    BUTTON,
    TOGGLE,
    STATUS,
    PICTURE,
    BAND,
    GROUP,
    GRAPH,
    STRIP,
    TEXTBOX,
};

const ControlName MAIN_CONTROLS[] = {
    {SPIN, "SPIN"},     {DSPIN, "DSPIN"},       {IND_INT, "IND_INT"}, {IND_DOUBLE, "IND_DOUBLE"},
    {RING, "RING"},     {TWOSTATE, "TWOSTATE"}, {RADIO, "RADIO"},     {CHECK, "CHECK"},
    {BUTTON, "BUTTON"}, {TOGGLE, "TOGGLE"},     {STATUS, "STATUS"},   {PICTURE, "PICTURE"},
    {BAND, "BAND"},     {GROUP, "GROUP"},       {GRAPH, "GRAPH"},     {STRIP, "STRIP"},
};
const ControlName SECOND_CONTROLS[] = {{TEXTBOX, "TEXTBOX"}};

// Every callback event, as (control, event); panel events are logged with control 0.
std::vector<std::pair<int, int>> events;

int Record(int, int control, int event, void *, int, int) {
    events.emplace_back(control, event);
    return 0;
}

int RecordPanel(int, int event, void *, int, int) {
    events.emplace_back(0, event);
    return 0;
}

template <class T> T *Widget(const char *name) {
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == name)
            if (auto *w = qobject_cast<T *>(top))
                return w;
        if (auto *w = top->findChild<T *>(name))
            return w;
    }
    return nullptr;
}

class UiPanel : public ::testing::Test {
protected:
    void SetUp() override {
        DefinePanel(RES_MAIN, "PANEL", MAIN_CONTROLS, int(std::size(MAIN_CONTROLS)));
        DefinePanel(RES_SECOND, "POPUP", SECOND_CONTROLS, int(std::size(SECOND_CONTROLS)));
        panel = LoadPanel(0, LAYOUT.c_str(), RES_MAIN);
        ASSERT_GT(panel, 0);
        for (const ControlName &c : MAIN_CONTROLS)
            ASSERT_EQ(InstallCtrlCallback(panel, c.id, Record, nullptr), 0) << c.name;
        ASSERT_EQ(InstallPanelCallback(panel, RecordPanel, nullptr), 0);
        events.clear();
    }
    void TearDown() override { DiscardPanel(panel); }
    int panel = 0;
};

using Events = std::vector<std::pair<int, int>>;

} // namespace

// ---------------------------------------------------------------------------------------------

TEST(UiLoad, FailuresGiveNegativeHandle) {
    const ControlName missingControl[] = {{SPIN, "SPIN"}, {99, "NO_SUCH_CONTROL"}};
    const ControlName graphOnly[] = {{GRAPH, "GRAPH"}};
    DefinePanel(RES_BROKEN, "PANEL", missingControl, 2);
    DefinePanel(RES_BROKEN + 1, "NO_SUCH_PANEL", nullptr, 0);
    DefinePanel(RES_BROKEN + 2, "PANEL", graphOnly, 1);
    struct Case {
        const char *what;
        std::string file;
        int resourcePanel;
    } cases[] = {
        {"missing file", FIXTURES + "/missing.ui", RES_MAIN},
        {"panel never defined", LAYOUT, 999},
        {"panel not in the file", LAYOUT, RES_BROKEN + 1},
        {"a control missing", LAYOUT, RES_BROKEN},
        {"graph class not known", FIXTURES + "/unknown_graph.ui", RES_BROKEN + 2},
    };
    DefinePanel(RES_MAIN, "PANEL", MAIN_CONTROLS, int(std::size(MAIN_CONTROLS)));
    for (const Case &c : cases)
        EXPECT_LT(LoadPanel(0, c.file.c_str(), c.resourcePanel), 0) << c.what;
}

// The form loader recurses once per nested element: a file nested deeper than any layout is
// refused before it is parsed (50,000 levels used to overflow the stack), and so is a file far
// larger than any layout; a layout up to the limit loads.
TEST(UiLoad, NestingAndSizeLimits) {
    constexpr int RES_DEEP = 40;
    DefinePanel(RES_DEEP, "DEEP", nullptr, 0);
    const std::string dir =
        fs::temp_directory_path() / ("pdux-ui-load-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // <ui> and the file's top widget hold the panel: `levels` elements deep in all.
    const auto nested = [&](int levels) {
        const std::string file = dir + "/deep" + std::to_string(levels) + ".ui";
        std::ofstream out(file);
        out << "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"top\">";
        for (int i = 2; i < levels; ++i)
            out << "<widget class=\"QWidget\" name=\""
                << (i == 2 ? std::string("DEEP") : "w" + std::to_string(i)) << "\">";
        for (int i = 2; i < levels; ++i)
            out << "</widget>";
        out << "</widget></ui>\n";
        return file;
    };
    const int atLimit = LoadPanel(0, nested(256).c_str(), RES_DEEP);
    EXPECT_GT(atLimit, 0);
    DiscardPanel(atLimit);
    const std::string huge = dir + "/huge.ui";
    std::ofstream(huge) << "<ui version=\"4.0\">";
    fs::resize_file(huge, (8 << 20) + 1);
    const struct {
        std::string file, message;
    } refused[] = {
        {nested(257), "nests elements deeper than 256 levels"},
        {nested(50000), "nests elements deeper than 256 levels"},
        {huge, "is larger than 8 MiB, more than any layout"},
    };
    for (const auto &c : refused) {
        ::testing::internal::CaptureStderr();
        EXPECT_LT(LoadPanel(0, c.file.c_str(), RES_DEEP), 0) << c.file;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Layout " + c.file + ": " + c.message + "\n");
    }
    fs::remove_all(dir);
}

TEST(UiLoad, BothPanelsOfOneFileAsWindows) {
    DefinePanel(RES_MAIN, "PANEL", MAIN_CONTROLS, int(std::size(MAIN_CONTROLS)));
    DefinePanel(RES_SECOND, "POPUP", SECOND_CONTROLS, 1);
    const int main = LoadPanel(0, LAYOUT.c_str(), RES_MAIN);
    const int second = LoadPanel(0, LAYOUT.c_str(), RES_SECOND);
    ASSERT_GT(main, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(main, second);
    QWidget *window = Widget<QWidget>("POPUP");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowTitle(), "Fixture second panel");

    // The text box: lines replaced in place, a line past the end appended.
    char line[64];
    ASSERT_EQ(ReplaceTextBoxLine(second, TEXTBOX, 1, "Pixels: 2048"), 0);
    ASSERT_EQ(ReplaceTextBoxLine(second, TEXTBOX, 5, "Firmware: 250"), 0);
    const char *expected[] = {"CCD type: -", "Pixels: 2048", "Firmware: 250"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(GetTextBoxLine(second, TEXTBOX, i, line, sizeof line), 0);
        EXPECT_STREQ(line, expected[i]);
    }
    EXPECT_LT(GetTextBoxLine(second, TEXTBOX, 3, line, sizeof line), 0);

    EXPECT_EQ(DiscardPanel(second), 0);
    EXPECT_LT(DisplayPanel(second), 0);
    EXPECT_LT(SetCtrlVal(second, TEXTBOX, "x"), 0);
    EXPECT_EQ(DiscardPanel(main), 0);
}

// ---------------------------------------------------------------------------------------------

TEST_F(UiPanel, ProgramValuesRoundTripWithoutCallbacks) {
    struct Case {
        int control;
        double set;
        double expected;
    } cases[] = {
        {SPIN, 65535, 65535},
        {SPIN, 70000, 70000}, // beyond the field's range: kept, not clamped
        {DSPIN, 0.9990234375, 0.9990234375},
        {IND_INT, 123456, 123456},
        {IND_DOUBLE, 0.123456789, 0.123456789}, // shown with 3 decimals, kept exactly
        {RING, 30, 30},
        {RING, 99, 99}, // no entry with that value: kept and shown as text
        {TWOSTATE, 1, 1},
        {RADIO, 1, 1},
        {RADIO, 0, 0},
        {CHECK, 1, 1},
        {TOGGLE, 1, 1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(SetCtrlVal(panel, c.control, c.set), 0) << c.control;
        double back = -1;
        ASSERT_EQ(GetCtrlVal(panel, c.control, &back), 0) << c.control;
        EXPECT_EQ(back, c.expected) << c.control;
    }
    float gain = 0;
    ASSERT_EQ(SetCtrlVal(panel, DSPIN, double(0.9990234f)), 0);
    ASSERT_EQ(GetCtrlVal(panel, DSPIN, &gain), 0);
    EXPECT_EQ(gain, 0.9990234f);
    unsigned short word = 0;
    ASSERT_EQ(SetCtrlVal(panel, SPIN, 512), 0);
    ASSERT_EQ(GetCtrlVal(panel, SPIN, &word), 0);
    EXPECT_EQ(word, 512);

    char text[80];
    ASSERT_EQ(SetCtrlVal(panel, STATUS, "Parameter-frame received! - Line Ok!"), 0);
    ASSERT_EQ(GetCtrlVal(panel, STATUS, text, sizeof text), 0);
    EXPECT_STREQ(text, "Parameter-frame received! - Line Ok!");
    ASSERT_EQ(GetCtrlVal(panel, STATUS, text, 10), 0); // cut to the buffer
    EXPECT_STREQ(text, "Parameter");

    int count = 0;
    GetNumListItems(panel, RING, &count);
    EXPECT_EQ(count, 3); // the shown extra value is not an entry
    EXPECT_LT(SetCtrlVal(panel, BUTTON, 1), 0);
    EXPECT_LT(SetCtrlVal(panel, GRAPH, 1), 0);
    EXPECT_LT(SetCtrlVal(panel, 777, 1), 0);
    EXPECT_LT(SetCtrlVal(9999, SPIN, 1), 0);
    ProcessSystemEvents();
    EXPECT_EQ(events, Events{});
}

TEST_F(UiPanel, UserActionsRaiseValueChangedAndCommit) {
    struct Case {
        const char *what;
        int control;
        double value; // NAN: a click
        Events expected;
    } cases[] = {
        {"numeric", SPIN, 42, {{SPIN, EVENT_VAL_CHANGED}, {SPIN, EVENT_COMMIT}}},
        {"float", DSPIN, 1.5, {{DSPIN, EVENT_VAL_CHANGED}, {DSPIN, EVENT_COMMIT}}},
        {"same value: nothing", SPIN, 42, {}},
        {"ring", RING, 20, {{RING, EVENT_VAL_CHANGED}, {RING, EVENT_COMMIT}}},
        {"check box",
         CHECK,
         1,
         {{CHECK, EVENT_LEFT_CLICK}, {CHECK, EVENT_VAL_CHANGED}, {CHECK, EVENT_COMMIT}}},
        {"radio",
         RADIO,
         1,
         {{RADIO, EVENT_LEFT_CLICK}, {RADIO, EVENT_VAL_CHANGED}, {RADIO, EVENT_COMMIT}}},
        {"toggle",
         TOGGLE,
         1,
         {{TOGGLE, EVENT_LEFT_CLICK}, {TOGGLE, EVENT_VAL_CHANGED}, {TOGGLE, EVENT_COMMIT}}},
        {"button", BUTTON, NAN, {{BUTTON, EVENT_LEFT_CLICK}, {BUTTON, EVENT_COMMIT}}},
    };
    for (const Case &c : cases) {
        events.clear();
        const int r = std::isnan(c.value) ? ClickCtrl(panel, c.control)
                                          : OperateCtrl(panel, c.control, c.value);
        ASSERT_EQ(r, 0) << c.what;
        EXPECT_EQ(events, c.expected) << c.what;
    }
    int v = 0;
    GetCtrlVal(panel, SPIN, &v);
    EXPECT_EQ(v, 42);
    GetCtrlVal(panel, RING, &v);
    EXPECT_EQ(v, 20);
}

TEST_F(UiPanel, TypingCommitsOnEnterAndStepsCommitAtOnce) {
    auto *spin = Widget<QSpinBox>("SPIN");
    ASSERT_NE(spin, nullptr);
    SetCtrlVal(panel, SPIN, 0);
    spin->selectAll();
    QTest::keyClicks(spin, "123");
    EXPECT_EQ(
        events,
        (Events{{SPIN, EVENT_VAL_CHANGED}, {SPIN, EVENT_VAL_CHANGED}, {SPIN, EVENT_VAL_CHANGED}}));
    events.clear();
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_EQ(events, (Events{{SPIN, EVENT_COMMIT}}));
    events.clear();
    QTest::keyClick(spin, Qt::Key_Return); // nothing changed since
    EXPECT_EQ(events, Events{});
    QTest::keyClick(spin, Qt::Key_Up); // a step commits by itself
    EXPECT_EQ(events, (Events{{SPIN, EVENT_VAL_CHANGED}, {SPIN, EVENT_COMMIT}}));
    int v = 0;
    GetCtrlVal(panel, SPIN, &v);
    EXPECT_EQ(v, 124);
}

TEST_F(UiPanel, DimmedOrHiddenControlsCannotBeOperated) {
    ASSERT_EQ(SetCtrlAttribute(panel, BUTTON, ATTR_DIMMED, 1), 0);
    EXPECT_LT(ClickCtrl(panel, BUTTON), 0);
    SetCtrlAttribute(panel, BUTTON, ATTR_DIMMED, 0);
    SetCtrlAttribute(panel, GROUP, ATTR_DIMMED, 1); // the group dims what it holds
    EXPECT_LT(ClickCtrl(panel, BUTTON), 0);
    int dimmed = -1;
    GetCtrlAttribute(panel, BUTTON, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0); // its own state
    SetCtrlAttribute(panel, GROUP, ATTR_DIMMED, 0);
    SetCtrlAttribute(panel, SPIN, ATTR_VISIBLE, 0);
    EXPECT_LT(OperateCtrl(panel, SPIN, 7), 0);
    EXPECT_LT(OperateCtrl(panel, RING, 99), 0); // no entry has it
    EXPECT_EQ(events, Events{});
    EXPECT_EQ(ClickCtrl(panel, BUTTON), 0);
}

namespace {
int clicks = 0;
int depth = 0;
int deepest = 0;
int ClickAgainInside(int panel, int control, int event, void *, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    ++clicks;
    deepest = std::max(deepest, ++depth);
    // A second click while this callback waits runs it again, nested in the first call.
    if (clicks == 1)
        ClickCtrl(panel, control);
    ProcessEventsUntil(Timer() + 0.01);
    --depth;
    return 0;
}
} // namespace

TEST_F(UiPanel, ACallbackWaitingInTheEventLoopRunsAgainForItsWidget) {
    clicks = depth = deepest = 0;
    InstallCtrlCallback(panel, BUTTON, ClickAgainInside, nullptr);
    ASSERT_EQ(ClickCtrl(panel, BUTTON), 0);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(deepest, 2);
    ASSERT_EQ(ClickCtrl(panel, BUTTON), 0);
    EXPECT_EQ(clicks, 3);
}

TEST_F(UiPanel, CloseButtonAsksTheProgram) {
    DisplayPanel(panel);
    QWidget *window = Widget<QWidget>("PANEL");
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(ClosePanelByUser(panel), 0);
    EXPECT_EQ(events, (Events{{0, EVENT_CLOSE}}));
    EXPECT_TRUE(window->isVisible());
    HidePanel(panel);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(UiPanel, RingRefillKeepsItsValue) {
    SetCtrlVal(panel, RING, 20);
    ASSERT_EQ(ClearListCtrl(panel, RING), 0);
    int count = -1, value = -1;
    GetNumListItems(panel, RING, &count);
    EXPECT_EQ(count, 0);
    const char *labels[] = {"zero", "ten", "twenty"};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(InsertListItem(panel, RING, i, labels[i], i * 10), 0);
    GetNumListItems(panel, RING, &count);
    EXPECT_EQ(count, 3);
    GetCtrlVal(panel, RING, &value);
    EXPECT_EQ(value, 20);
    char label[32];
    GetCtrlVal(panel, RING, label, sizeof label);
    EXPECT_STREQ(label, "twenty");
    ASSERT_EQ(GetLabelFromIndex(panel, RING, 0, label, sizeof label), 0);
    EXPECT_STREQ(label, "zero");
    EXPECT_LT(GetLabelFromIndex(panel, RING, 3, label, sizeof label), 0);
    EXPECT_LT(InsertListItem(panel, RING, 9, "far", 1), 0);

    // Refilled without the value: the ring still reports it, and the user cannot pick it.
    SetCtrlVal(panel, RING, 7);
    ClearListCtrl(panel, RING);
    InsertListItem(panel, RING, -1, "zero", 0);
    GetCtrlVal(panel, RING, &value);
    EXPECT_EQ(value, 7);
    EXPECT_LT(OperateCtrl(panel, RING, 7), 0);
    EXPECT_EQ(OperateCtrl(panel, RING, 0), 0);
    GetNumListItems(panel, RING, &count);
    EXPECT_EQ(count, 1);
}

// Opening a ring's list is announced first, so the list can be refilled before it shows; the
// user-event callback runs after every user action, once the control's own callback is done,
// and never for values set by the program.
TEST_F(UiPanel, RingOpeningAndUserEventsAreAnnounced) {
    static std::vector<std::pair<int, int>> after;
    InstallUserEventCallback(
        [](int, int control, int event, void *) { after.emplace_back(control, event); }, nullptr);
    after.clear();
    static int refills = 0;
    refills = 0;
    ASSERT_EQ(InstallCtrlCallback(
                  panel, RING,
                  [](int p, int control, int event, void *, int, int) {
                      events.emplace_back(control, event);
                      if (event == EVENT_LIST_OPENING) {
                          ++refills;
                          InsertListItem(p, control, -1, "added", 99);
                      }
                      return 0;
                  },
                  nullptr),
              0);
    int before = 0;
    GetNumListItems(panel, RING, &before);
    ASSERT_EQ(OpenCtrlList(panel, RING), 0);
    EXPECT_EQ(refills, 1);
    EXPECT_EQ(Widget<QComboBox>("RING")->count(), before + 1) << "refilled before it showed";
    EXPECT_EQ(events, (Events{{RING, EVENT_LIST_OPENING}}));
    EXPECT_EQ(after, (Events{{RING, EVENT_LIST_OPENING}}));

    events.clear();
    after.clear();
    ASSERT_EQ(OperateCtrl(panel, SPIN, 42), 0);
    EXPECT_EQ(after, events) << "each user event, after its callback";
    EXPECT_FALSE(after.empty());
    after.clear();
    SetCtrlVal(panel, SPIN, 43);
    EXPECT_TRUE(after.empty());
    EXPECT_LT(OpenCtrlList(panel, SPIN), 0) << "not a ring";
    InstallUserEventCallback(nullptr, nullptr);
}

// A window goes back where it was, moved onto the screen and made to fit it when the screens
// have changed since; a text that is no place changes nothing.
TEST_F(UiPanel, PlacementComesBackAndFitsTheScreen) {
    auto *window = Widget<QWidget>("PANEL");
    ASSERT_TRUE(window);
    window->setMinimumSize(100, 80);
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        std::string placement;
        QRect expected;
    };
    const Case cases[] = {
        {"30,40,200,150,0", QRect(30, 40, 200, 150)},
        {"-5000,-4000,200,150,0", QRect(room.left(), room.top(), 200, 150)},
        {"30,40,100000,90000,0", room},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.placement);
        ASSERT_EQ(SetPanelPlacement(panel, c.placement), 0);
        EXPECT_EQ(window->geometry(), c.expected);
        EXPECT_EQ(GetPanelPlacement(panel), QStringLiteral("%1,%2,%3,%4,0")
                                                .arg(c.expected.x())
                                                .arg(c.expected.y())
                                                .arg(c.expected.width())
                                                .arg(c.expected.height())
                                                .toStdString());
    }
    const QRect kept = window->geometry();
    for (const char *bad : {"", "1,2,3", "a,b,c,d,0", "10,10,0,50,0"})
        EXPECT_LT(SetPanelPlacement(panel, bad), 0) << bad;
    EXPECT_EQ(window->geometry(), kept);
    EXPECT_LT(SetPanelPlacement(9999, "30,40,200,150,0"), 0);
}

TEST_F(UiPanel, TwoStateTextsAndToggleTexts) {
    ASSERT_EQ(SetCtrlAttribute(panel, TWOSTATE, ATTR_ON_TEXT, "Continuous"), 0);
    ASSERT_EQ(SetCtrlAttribute(panel, TWOSTATE, ATTR_OFF_TEXT, "Triggered"), 0);
    char text[32];
    GetLabelFromIndex(panel, TWOSTATE, 1, text, sizeof text);
    EXPECT_STREQ(text, "Continuous");
    SetCtrlVal(panel, TWOSTATE, 0);
    GetCtrlVal(panel, TWOSTATE, text, sizeof text);
    EXPECT_STREQ(text, "Triggered");

    SetCtrlAttribute(panel, TOGGLE, ATTR_ON_TEXT, "Hide");
    SetCtrlAttribute(panel, TOGGLE, ATTR_OFF_TEXT, "Show");
    SetCtrlVal(panel, TOGGLE, 1);
    EXPECT_EQ(Widget<QAbstractButton>("TOGGLE")->text(), "Hide");
    OperateCtrl(panel, TOGGLE, 0);
    EXPECT_EQ(Widget<QAbstractButton>("TOGGLE")->text(), "Show");

    SetCtrlAttribute(panel, SPIN, ATTR_LABEL_TEXT, "Laser power");
    EXPECT_EQ(Widget<QLabel>("SPIN_CAPTION")->text(), "Laser power");
}

TEST_F(UiPanel, AttributesMoveHideAndColour) {
    int v = -1;
    ASSERT_EQ(SetCtrlAttribute(panel, PICTURE, ATTR_LEFT, 300), 0);
    ASSERT_EQ(SetCtrlAttribute(panel, PICTURE, ATTR_TOP, 10), 0);
    GetCtrlAttribute(panel, PICTURE, ATTR_LEFT, &v);
    EXPECT_EQ(v, 300);
    GetCtrlAttribute(panel, PICTURE, ATTR_TOP, &v);
    EXPECT_EQ(v, 10);
    SetCtrlAttribute(panel, BUTTON, ATTR_LEFT, 40); // inside the group: panel coordinates
    GetCtrlAttribute(panel, BUTTON, ATTR_LEFT, &v);
    EXPECT_EQ(v, 40);
    SetCtrlAttribute(panel, STATUS, ATTR_VISIBLE, 0);
    GetCtrlAttribute(panel, STATUS, ATTR_VISIBLE, &v);
    EXPECT_EQ(v, 0);
    EXPECT_LT(SetCtrlAttribute(panel, SPIN, ATTR_NUM_TRACES, 6), 0);
    EXPECT_LT(SetCtrlAttribute(panel, SPIN, 999, 1), 0);

    // The background colour visibly fills the indicator's field.
    DisplayPanel(panel);
    SetCtrlVal(panel, IND_DOUBLE, 0.75);
    for (int colour : {VAL_RED, VAL_DK_GREEN}) {
        ASSERT_EQ(SetCtrlAttribute(panel, IND_DOUBLE, ATTR_TEXT_BGCOLOR, colour), 0);
        GetCtrlAttribute(panel, IND_DOUBLE, ATTR_TEXT_BGCOLOR, &v);
        EXPECT_EQ(v, colour);
        const QImage shot = Widget<QWidget>("IND_DOUBLE")->grab().toImage();
        const QColor inside = shot.pixelColor(shot.width() - 6, shot.height() / 2);
        EXPECT_EQ(MakeColor(inside.red(), inside.green(), inside.blue()), colour);
    }
    SetCtrlAttribute(panel, BAND, ATTR_FRAME_COLOR, MakeColor(0, 128, 255));
    const QImage band = Widget<QWidget>("BAND")->grab().toImage();
    EXPECT_EQ(band.pixelColor(5, 5), QColor(0, 128, 255));
}

TEST_F(UiPanel, NewTextControlsSitAboveTheLayout) {
    const int a = NewCtrl(panel, CTRL_TEXT_MSG, "", 10, 15);
    const int b = NewCtrl(panel, CTRL_TEXT_MSG, "", 35, 300);
    ASSERT_GE(a, 1000);
    EXPECT_GT(b, a);
    SetCtrlAttribute(panel, b, ATTR_TEXT_FONT, VAL_APP_FONT);
    SetCtrlAttribute(panel, b, ATTR_TEXT_BGCOLOR, MakeColor(0, 128, 255));
    SetCtrlAttribute(panel, b, ATTR_TEXT_COLOR, VAL_WHITE);
    SetCtrlAttribute(panel, b, ATTR_TEXT_POINT_SIZE, 18);
    ASSERT_EQ(SetCtrlVal(panel, b, "P-DUX-KA-Dedez"), 0);
    int v = 0;
    GetCtrlAttribute(panel, b, ATTR_LEFT, &v);
    EXPECT_EQ(v, 300);
    GetCtrlAttribute(panel, b, ATTR_TOP, &v);
    EXPECT_EQ(v, 35);
    GetCtrlAttribute(panel, b, ATTR_TEXT_POINT_SIZE, &v);
    EXPECT_EQ(v, 18);
    char text[32];
    GetCtrlVal(panel, b, text, sizeof text);
    EXPECT_STREQ(text, "P-DUX-KA-Dedez");
    QWidget *label = Widget<QWidget>("PANEL")->childAt(305, 40);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(qobject_cast<QLabel *>(label)->text(), "P-DUX-KA-Dedez"); // not hidden by the band
    EXPECT_GE(label->width(), label->sizeHint().width());
}

TEST_F(UiPanel, PictureShowsImageAtNaturalSize) {
    auto *picture = Widget<QLabel>("PICTURE");
    ASSERT_EQ(DisplayImageFile(panel, PICTURE, (FIXTURES + "/logo.bmp").c_str()), 0);
    EXPECT_EQ(picture->size(), QSize(24, 16));
    EXPECT_FALSE(picture->pixmap().isNull());
    EXPECT_LT(DisplayImageFile(panel, PICTURE, (FIXTURES + "/none.bmp").c_str()), 0);
    EXPECT_TRUE(picture->pixmap().isNull());
}

// ---------------------------------------------------------------------------------------------

TEST_F(UiPanel, GraphModelFollowsPlotsCursorsAndDeletes) {
    double x[256];
    uint16_t y[256], thd[256];
    for (int i = 0; i < 256; ++i) {
        x[i] = 1 + i * 8;
        y[i] = uint16_t(i * 4);
        thd[i] = 512;
    }
    ASSERT_EQ(SetAxisScalingMode(panel, GRAPH, VAL_LEFT_YAXIS, VAL_MANUAL, 0, 1023), 0);
    int mode = -1;
    double lo = 0, hi = 0;
    GetAxisScalingMode(panel, GRAPH, VAL_LEFT_YAXIS, &mode, &lo, &hi);
    EXPECT_EQ(mode, VAL_MANUAL);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1023);
    GetAxisScalingMode(panel, GRAPH, VAL_XAXIS, &mode, &lo, &hi); // from the layout file
    EXPECT_EQ(hi, 2048);

    const int curve = PlotXY(panel, GRAPH, x, y, 256, VAL_RED);
    const int threshold = PlotXY(panel, GRAPH, x, thd, 256, VAL_DK_GREEN);
    ASSERT_GT(curve, 0);
    ASSERT_GT(threshold, 0);
    std::vector<GraphCurve> curves;
    GetGraphCurves(panel, GRAPH, curves);
    ASSERT_EQ(curves.size(), 2u);
    EXPECT_EQ(curves[0].color, VAL_RED);
    EXPECT_EQ(curves[0].x[255], 2041);
    EXPECT_EQ(curves[0].y[255], 1020);
    EXPECT_EQ(curves[1].y[0], 512);

    ASSERT_GT(PlotRectangle(panel, GRAPH, 0, 0, 2048, 1, VAL_GRAY160, VAL_GRAY160), 0);
    ASSERT_GT(PlotRectangle(panel, GRAPH, -50, 0, 150, 0.25, VAL_GREEN, VAL_GREEN), 0);
    std::vector<GraphRect> rects;
    GetGraphRects(panel, GRAPH, rects);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[1].x1, -50);
    EXPECT_EQ(rects[1].y2, 0.25);
    EXPECT_EQ(rects[1].fillColor, VAL_GREEN);

    for (int c = 1; c <= 3; ++c)
        ASSERT_EQ(SetGraphCursor(panel, GRAPH, c, 100.0 * c, 0.75), 0);
    EXPECT_LT(SetGraphCursor(panel, GRAPH, 4, 1, 1), 0);
    double cx = 0, cy = 0;
    GetGraphCursor(panel, GRAPH, 3, &cx, &cy);
    EXPECT_EQ(cx, 300);
    EXPECT_EQ(cy, 0.75);

    ASSERT_EQ(DeleteGraphPlot(panel, GRAPH, curve, VAL_IMMEDIATE_DRAW), 0);
    GetGraphCurves(panel, GRAPH, curves);
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_EQ(curves[0].color, VAL_DK_GREEN);
    EXPECT_LT(DeleteGraphPlot(panel, GRAPH, curve, VAL_IMMEDIATE_DRAW), 0); // already gone
    ASSERT_EQ(DeleteGraphPlot(panel, GRAPH, ALL_PLOTS, VAL_DELAYED_DRAW), 0);
    GetGraphCurves(panel, GRAPH, curves);
    GetGraphRects(panel, GRAPH, rects);
    EXPECT_TRUE(curves.empty());
    EXPECT_TRUE(rects.empty());
    GetGraphCursor(panel, GRAPH, 1, &cx, &cy); // cursors are not plots
    EXPECT_EQ(cx, 100);

    // Drawn as well: the grey zone and a cursor show on the screen.
    DisplayPanel(panel);
    SetAxisScalingMode(panel, GRAPH, VAL_LEFT_YAXIS, VAL_MANUAL, 0, 1);
    PlotRectangle(panel, GRAPH, 0, 0, 2048, 1, VAL_GRAY160, VAL_GRAY160);
    const double repainted = Timer() + 0.1; // well past the chart's repaint interval
    while (Timer() < repainted)
        ProcessEventsUntil(repainted);
    const QImage shot = Widget<QWidget>("GRAPH")->grab().toImage();
    int grey = 0;
    for (int px = 0; px < shot.width(); px += 4)
        grey += shot.pixelColor(px, shot.height() / 2) == QColor(160, 160, 160);
    EXPECT_GT(grey, shot.width() / 8);
    EXPECT_LT(PlotXY(panel, SPIN, x, y, 256, VAL_RED), 0);
}

TEST_F(UiPanel, StripChartInterleavesAndKeepsPointsPerScreen) {
    ASSERT_EQ(SetCtrlAttribute(panel, STRIP, ATTR_NUM_TRACES, 3), 0);
    ASSERT_EQ(SetCtrlAttribute(panel, STRIP, ATTR_POINTS_PER_SCREEN, 4), 0);
    ASSERT_EQ(SetCtrlAttribute(panel, STRIP, ATTR_SCROLL_MODE, VAL_CONTINUOUS), 0);
    ASSERT_EQ(SetTraceAttribute(panel, STRIP, 3, ATTR_TRACE_COLOR, VAL_BLACK), 0);
    // A colour given before the count of traces has grown to it is kept for when it does, so the
    // first frame drawn with more traces has their colours.
    EXPECT_EQ(SetTraceAttribute(panel, STRIP, 5, ATTR_TRACE_COLOR, VAL_GREEN), 0);
    EXPECT_LT(SetTraceAttribute(panel, STRIP, 65, ATTR_TRACE_COLOR, VAL_BLACK), 0);
    const double first[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(PlotStripChart(panel, STRIP, first, 9, 0, 0), 0);
    std::vector<std::vector<double>> traces;
    GetStripChartTraces(panel, STRIP, traces);
    EXPECT_EQ(traces, (std::vector<std::vector<double>>{{1, 4, 7}, {2, 5, 8}, {3, 6, 9}}));
    const double second[] = {10, 11, 12, 13, 14, 15};
    PlotStripChart(panel, STRIP, second, 6, 0, 0);
    GetStripChartTraces(panel, STRIP, traces);
    EXPECT_EQ(traces[0], (std::vector<double>{4, 7, 10, 13})); // only the last 4 stay
    EXPECT_EQ(traces[2], (std::vector<double>{6, 9, 12, 15}));
    // Start and skip pick every other value from the third on.
    const double spaced[] = {0, 0, 21, -1, 22, -1, 23};
    PlotStripChart(panel, STRIP, spaced, 3, 2, 1);
    GetStripChartTraces(panel, STRIP, traces);
    EXPECT_EQ(traces[0].back(), 21);
    EXPECT_EQ(traces[2].back(), 23);

    // The run-mode history: 100 samples of 6 traces each frame, 101 points per screen.
    SetCtrlAttribute(panel, STRIP, ATTR_POINTS_PER_SCREEN, 101);
    SetCtrlAttribute(panel, STRIP, ATTR_NUM_TRACES, 6);
    auto *strip = dynamic_cast<pdux::PduxStripChart *>(Widget<QWidget>("STRIP"));
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->TraceColor(5), VAL_GREEN);
    double history[600];
    for (int frame = 0; frame < 2; ++frame) {
        for (int i = 0; i < 600; ++i)
            history[i] = frame * 1000 + i;
        PlotStripChart(panel, STRIP, history, 600, 0, 0);
    }
    GetStripChartTraces(panel, STRIP, traces);
    ASSERT_EQ(traces.size(), 6u);
    EXPECT_EQ(traces[5].size(), 101u);
    EXPECT_EQ(traces[5].front(), 599); // the last point of the frame before
    EXPECT_EQ(traces[5][1], 1005);     // then this frame's oldest sample
    EXPECT_EQ(traces[5].back(), 1599);
    int v = 0;
    GetCtrlAttribute(panel, STRIP, ATTR_POINTS_PER_SCREEN, &v);
    EXPECT_EQ(v, 101);
    // A zoom window that came out empty or reversed is kept as the program passed it.
    ASSERT_EQ(SetAxisScalingMode(panel, STRIP, VAL_LEFT_YAXIS, VAL_MANUAL, 512, 512), 0);
    DisplayPanel(panel);
    ProcessEventsUntil(Timer() + 0.05);
    double lo = 0, hi = 0;
    GetAxisScalingMode(panel, STRIP, VAL_LEFT_YAXIS, nullptr, &lo, &hi);
    EXPECT_EQ(lo, 512);
    EXPECT_EQ(hi, 512);
}

namespace {
// Counts the paint events of a widget and of its children, and the layouts of the widget.
struct PaintCounter : QObject {
    int paints = 0;
    int layouts = 0;
    explicit PaintCounter(QWidget *w) {
        w->installEventFilter(this);
        for (QWidget *child : w->findChildren<QWidget *>())
            child->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *e) override {
        paints += e->type() == QEvent::Paint;
        layouts += e->type() == QEvent::LayoutRequest;
        return false;
    }
};
} // namespace

// A loop draws at its own moments: its call draws at once, what changes between its calls (values,
// graph data, a label's text that lays the window out again) waits for the next one however often
// events run meanwhile, and once the loop stops calling, the displays repaint on their own again.
TEST_F(UiPanel, LoopDrawsAtItsOwnMoments) {
    DisplayPanel(panel);
    PaintCounter field(Widget<QWidget>("IND_INT"));
    PaintCounter chart(Widget<QWidget>("STRIP"));
    PaintCounter layout(Widget<QWidget>("PANEL"));
    const double values[] = {100, 200, 300};
    // Draws until a call has drawn the field and the chart, as a loop does frame after frame.
    auto drawFrames = [&](int value) {
        SetCtrlVal(panel, IND_INT, value);
        PlotStripChart(panel, STRIP, values, 3, 0, 0);
        const int fieldBefore = field.paints, chartBefore = chart.paints;
        const double deadline = Timer() + 5;
        while ((field.paints == fieldBefore || chart.paints == chartBefore) && Timer() < deadline) {
            ProcessDrawEvents();
            ProcessEventsUntil(Timer() + 0.005);
        }
        return field.paints > fieldBefore && chart.paints > chartBefore;
    };
    ASSERT_TRUE(drawFrames(1));

    // Between calls: events run for longer than a display period, nothing is drawn (while the
    // loop's hold lasts: it does for a loop that calls again within a few display periods).
    const double lastCall = Timer();
    ProcessDrawEvents();
    SetCtrlVal(panel, IND_INT, 2);
    PlotStripChart(panel, STRIP, values, 3, 0, 0);
    SetCtrlVal(panel, STATUS, "a longer text than the label had before");
    const int fieldBefore = field.paints, chartBefore = chart.paints,
              layoutsBefore = layout.layouts;
    const double periods = Timer() + 0.05;
    while (Timer() < periods)
        ProcessEventsUntil(periods);
    if (Timer() - lastCall < 0.2) {
        EXPECT_EQ(field.paints, fieldBefore);
        EXPECT_EQ(chart.paints, chartBefore);
        EXPECT_EQ(layout.layouts, layoutsBefore);
    }
    EXPECT_TRUE(drawFrames(3));
    EXPECT_GT(layout.layouts, layoutsBefore);

    // The loop stopped calling: a change is painted without a call, after the hold.
    const double stopped = Timer();
    SetCtrlVal(panel, IND_INT, 4);
    const int before = field.paints;
    const double deadline = Timer() + 5;
    while (field.paints == before && Timer() < deadline)
        ProcessEventsUntil(deadline);
    EXPECT_GT(field.paints, before);
    EXPECT_GE(Timer() - stopped, 0.2);
}

// ---------------------------------------------------------------------------------------------

namespace {
// One folder per run, removed when the tests end.
fs::path TempDir() {
    struct Root {
        fs::path path = fs::temp_directory_path() / ("pdux-ui-test-" + std::to_string(getpid()));
        ~Root() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static Root root;
    fs::create_directories(root.path);
    return root.path;
}
std::string ReadAll(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const fs::path &p, const std::string &s) {
    std::ofstream(p, std::ios::binary) << s;
}
ino_t ReadInode(const fs::path &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}
} // namespace

TEST(UiFiles, ArrayRoundTripInAFixedColumn) {
    const fs::path file = TempDir() / "round.dat";
    const uint32_t out[5] = {500, 0, 512, 65535, 4294967295u};
    ASSERT_EQ(ArrayToFile(file.c_str(), out, 5, 5), 0);
    EXPECT_EQ(ReadAll(file), "  500\n    0\n  512\n65535\n4294967295\n");
    uint32_t in[5] = {};
    ASSERT_EQ(FileToArray(file.c_str(), in, 5), 0);
    EXPECT_EQ(std::vector<uint32_t>(in, in + 5), std::vector<uint32_t>(out, out + 5));

    // Any blanks separate numbers, before, between and after them.
    WriteAll(file, "\f 1\t2\r\n\n 3 4\v5 \r\n\n\t ");
    ASSERT_EQ(FileToArray(file.c_str(), in, 5), 0);
    EXPECT_EQ(std::vector<uint32_t>(in, in + 5), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

// A file is taken only when it holds the numbers asked for and nothing else: its first numbers
// followed by more (a longer file, two sets in one, a note) are not plainly the set it holds.
TEST(UiFiles, UnreadableFilesLeaveValuesUntouched) {
    const fs::path dir = TempDir();
    const std::string notFour = "it does not hold 4 numbers";
    const std::string more = "it holds more than the 4 numbers";
    struct Case {
        const char *what;
        std::string content;
        const std::string &why;
    } cases[] = {
        {"too few numbers", "1 2 3", notFour},
        {"words", "1 2 three 4", notFour},
        {"negative number", "1 -2 3 4", notFour},
        {"plus sign", "1 +2 3 4", notFour},
        {"decimal point", "1 2.5 3 4", notFour},
        {"number glued to a word", "1 2 3 4x", notFour},
        {"beyond 32 bits", "1 2 3 4294967296", notFour},
        {"binary", "\x01\x02\xff\xfe", notFour},
        {"empty", "", notFour},
        {"one number more", "1 2 3 4 5", more},
        {"two sets", "1\n2\n3\n4\n1\n2\n3\n4\n", more},
        {"a word after them", "1 2 3 4\nend\n", more},
        {"a zero byte after them", std::string("1 2 3 4\n\0", 9), more},
        {"more far behind the blanks", "1 2 3 4" + std::string(60000, ' ') + "5", more},
    };
    int n = 0;
    for (const Case &c : cases) {
        const fs::path file = dir / ("bad" + std::to_string(n++) + ".dat");
        WriteAll(file, c.content);
        uint32_t values[4] = {7, 7, 7, 7};
        EXPECT_LT(FileToArray(file.c_str(), values, 4), 0) << c.what;
        EXPECT_EQ(std::vector<uint32_t>(values, values + 4), std::vector<uint32_t>(4, 7)) << c.what;
        EXPECT_EQ(FileLastErrorText(), c.why) << c.what;
    }
}

// Every kind of name a user can pick, loaded from and saved to, and the same kinds as the settings
// file: only a regular file (through a link, the file it names) or a new name is read or written.
// Everything else is refused at once with its reason, and the node is left as it was: a save
// used to rename a regular file over a device node or a FIFO (the settings through a link to
// /dev/null, too), and a load of a FIFO used to wait for ever (the settings' first read, too).
TEST(UiFiles, PathKindsOnLoadAndSave) {
    alarm(60); // a load or save that blocks fails the test instead of hanging it
    const fs::path dir = TempDir() / "kinds";
    fs::create_directories(dir);
    const fs::path configs = TempDir() / "kinds-config";
    const std::string ownConfig = std::getenv("XDG_CONFIG_HOME");
    // Devices of our own, copies of /dev/null's node, so nothing of the system is at stake. Where
    // nodes cannot be made (an ordinary user), /dev/null itself: only root may replace it.
    const bool ownNodes = mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (!ownNodes) {
        ASSERT_NE(geteuid(), 0u) << "root cannot make a device node here: " << std::strerror(errno);
    }
    const fs::path device = ownNodes ? dir / "null" : fs::path("/dev/null");
    const fs::path target = dir / "target";
    const auto regular = [](const fs::path &p) {
        WriteAll(p, "7 8\n");
        return p;
    };
    struct Case {
        const char *kind;
        std::function<fs::path(const fs::path &)> make; // the name to use, made from a free one
        fs::file_type typeAfter;
        const char *refused; // why load and save are refused; nullptr: both work
    };
    const Case cases[] = {
        {"regular file", regular, fs::file_type::regular, nullptr},
        {"new name", [](const fs::path &p) { return p; }, fs::file_type::regular,
         "the file does not exist"}, // for the load; the save makes it
        {"link to a regular file",
         [&](const fs::path &p) {
             fs::create_symlink(regular(target), p);
             return p;
         },
         fs::file_type::symlink, nullptr},
        {"link to nothing",
         [&](const fs::path &p) {
             fs::create_symlink(dir / "missing", p);
             return p;
         },
         fs::file_type::symlink, "the name is a link to nothing"},
        {"device",
         [&](const fs::path &p) {
             return ownNodes && mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? p : device;
         },
         fs::file_type::character, "the name is a device, not a file"},
        {"link to a device",
         [&](const fs::path &p) {
             fs::create_symlink(device, p);
             return p;
         },
         fs::file_type::symlink, "the name is a device, not a file"},
        {"FIFO",
         [](const fs::path &p) {
             mkfifo(p.c_str(), 0600);
             return p;
         },
         fs::file_type::fifo, "the name is a FIFO (named pipe), not a file"},
        {"socket",
         [](const fs::path &p) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
             close(s);
             return p;
         },
         fs::file_type::socket, "the name is a socket, not a file"},
        {"folder",
         [](const fs::path &p) {
             fs::create_directory(p);
             return p;
         },
         fs::file_type::directory, "the name is a folder"},
    };
    struct stat deviceBefore {};
    ASSERT_EQ(stat(device.c_str(), &deviceBefore), 0);
    const uint32_t saved[2] = {11, 22};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        fs::remove(target);
        const fs::path name = c.make(dir / ("p" + std::to_string(n++) + ".dat"));
        const bool newName = std::string(c.kind) == "new name";

        uint32_t values[2] = {5, 5};
        const int loaded = FileToArray(name.c_str(), values, 2);
        EXPECT_EQ(loaded == 0, c.refused == nullptr);
        const std::vector<uint32_t> expected =
            c.refused ? std::vector<uint32_t>{5, 5} : std::vector<uint32_t>{7, 8};
        EXPECT_EQ(std::vector<uint32_t>(values, values + 2), expected);
        EXPECT_EQ(FileLastErrorText(), c.refused ? c.refused : "");

        const int written = ArrayToFile(name.c_str(), saved, 2, 5);
        EXPECT_EQ(written == 0, c.refused == nullptr || newName);
        EXPECT_EQ(FileLastErrorText(), c.refused && !newName ? c.refused : "");
        EXPECT_EQ(fs::symlink_status(name).type(), c.typeAfter);
        if (written == 0) {
            EXPECT_EQ(ReadAll(name), "   11\n   22\n"); // through a link: the file it names
        }
        if (c.typeAfter == fs::file_type::directory) {
            EXPECT_TRUE(fs::is_empty(name));
        }

        // The same kind as the settings file, in a configuration folder of its own. A new name
        // is a first run: the settings are kept in it.
        const fs::path config = configs / std::to_string(n);
        fs::create_directories(config / "pdux-ka");
        const fs::path settings = config / "pdux-ka" / "pdux-ka.conf";
        if (c.make(settings) != settings)
            continue; // /dev/null itself: an ordinary user cannot make it a settings file
        if (fs::is_regular_file(settings))
            WriteAll(settings, "[other]\nkept=7 8\n"); // a settings file of an earlier run
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        const char *refused = newName ? nullptr : c.refused;
        EXPECT_EQ(SettingsLocation(), settings.string());
        EXPECT_EQ(GetSetting("check/kind", "none"), "none");
        EXPECT_EQ(PutSetting("check/kind", c.kind) == 0, refused == nullptr);
        EXPECT_EQ(SettingsRefusal(), refused ? refused : "");
        EXPECT_EQ(fs::symlink_status(settings).type(), c.typeAfter);
        if (!refused) {
            EXPECT_EQ(GetSetting("check/kind"), c.kind);
            EXPECT_NE(ReadAll(settings).find(std::string("kind=") + c.kind), std::string::npos);
        } else {
            EXPECT_EQ(GetSetting("check/kind", "none"), "none");
            // Nothing was made beside it either (a lock, a temporary file).
            EXPECT_EQ(std::distance(fs::directory_iterator(settings.parent_path()), {}), 1);
        }
        if (c.typeAfter == fs::file_type::directory) {
            EXPECT_TRUE(fs::is_empty(settings));
        }
    }
    setenv("XDG_CONFIG_HOME", ownConfig.c_str(), 1);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    struct stat deviceAfter {};
    ASSERT_EQ(stat(device.c_str(), &deviceAfter), 0);
    EXPECT_TRUE(S_ISCHR(deviceAfter.st_mode));
    EXPECT_EQ(deviceAfter.st_rdev, deviceBefore.st_rdev);
    EXPECT_EQ(deviceAfter.st_ino, deviceBefore.st_ino);
    // The names made and nothing else: no temporary file was left behind.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> made = {"null",   "p0.dat", "p1.dat", "p2.dat", "p3.dat",
                                           "p4.dat", "p5.dat", "p6.dat", "p7.dat", "p8.dat"};
    if (ownNodes)
        EXPECT_EQ(names, made);
    else
        EXPECT_EQ(names.size(), made.size() - 2); // no "null", and the device row used /dev/null
    alarm(0);
}

// A parameter file is sixteen numbers: a file far larger is refused without being read.
TEST(UiFiles, OversizedFileIsRefusedUnread) {
    const fs::path file = TempDir() / "big.dat";
    const std::string numbers = "1 2 3 4\n";
    uint32_t values[4] = {9, 9, 9, 9};
    // Blanks up to the limit, then the numbers: read.
    WriteAll(file, std::string(MAX_ARRAY_FILE_BYTES - numbers.size(), ' ') + numbers);
    ASSERT_EQ(FileToArray(file.c_str(), values, 4), 0);
    EXPECT_EQ(values[3], 4u);
    // One blank more: refused, values untouched.
    values[3] = 9;
    WriteAll(file, std::string(MAX_ARRAY_FILE_BYTES + 1 - numbers.size(), ' ') + numbers);
    EXPECT_LT(FileToArray(file.c_str(), values, 4), 0);
    EXPECT_EQ(FileLastErrorText(), "the file is larger than 64 KiB");
    EXPECT_EQ(values[3], 9u);
    // A gigabyte (a hole: it costs no disk) is refused the same way, from its size alone.
    ASSERT_EQ(truncate(file.c_str(), 1L << 30), 0);
    EXPECT_LT(FileToArray(file.c_str(), values, 4), 0);
    EXPECT_EQ(FileLastErrorText(), "the file is larger than 64 KiB");
}

// A save that dies half-way (killed by a file size limit) leaves its temporary file behind:
// hidden, not named like a parameter file, and removed by the next save of the same file. A
// temporary file that a save still holds is left alone.
TEST(UiFiles, TemporaryLeftByACrashIsRemovedByTheNextSave) {
    const fs::path dir = TempDir() / "crash";
    fs::create_directories(dir);
    const fs::path file = dir / "p.dat";
    WriteAll(file, "old\n");
    WriteAll(dir / "other.dat", "x");
    uint32_t many[100];
    std::fill(std::begin(many), std::end(many), 65535u);
    const pid_t pid = fork();
    if (pid == 0) {
        rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        std::signal(SIGXFSZ, SIG_DFL);
        ArrayToFile(file.c_str(), many, 100, 5);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(ReadAll(file), "old\n");
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path() != file && entry.path().filename() != "other.dat")
            left.push_back(entry.path().filename().string());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0][0], '.');
    EXPECT_NE(fs::path(left[0]).extension(), ".dat");

    const fs::path held = dir / ".p.dat.tmp-HELD00"; // a save in progress elsewhere
    WriteAll(held, "partial");
    const int lock = open(held.c_str(), O_RDONLY);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const uint32_t values[2] = {1, 2};
    ASSERT_EQ(ArrayToFile(file.c_str(), values, 2, 5), 0);
    close(lock);
    EXPECT_EQ(ReadAll(file), "    1\n    2\n");
    EXPECT_FALSE(fs::exists(dir / left[0]));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_EQ(ReadAll(dir / "other.dat"), "x");
}

TEST(UiFiles, FailedSaveKeepsTheOldFile) {
    const fs::path dir = TempDir() / "save";
    fs::create_directories(dir);
    uint32_t values[100];
    std::fill(std::begin(values), std::end(values), 65535u);
    EXPECT_LT(ArrayToFile((dir / "no/such/folder/p.dat").c_str(), values, 2, 5), 0);
    WriteAll(dir / "plain", "x");
    EXPECT_LT(ArrayToFile((dir / "plain/p.dat").c_str(), values, 2, 5), 0);
    EXPECT_EQ(ReadAll(dir / "plain"), "x");

    // The disk gives out halfway through the new content (a file size limit stands in for it).
    WriteAll(dir / "p.dat", "old\n");
    {
        FileSizeLimit limit(100);
        EXPECT_LT(ArrayToFile((dir / "p.dat").c_str(), values, 100, 5), 0);
    }
    EXPECT_EQ(ReadAll(dir / "p.dat"), "old\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
        << "no temporary file left behind";
}

// In a folder the user cannot write, no temporary file can be made: a write-protected file and a
// new name are refused, nothing changes.
TEST(UiFiles, ReadOnlyFolderKeepsTheOldFile) {
    if (!RunsAsOrdinaryUser())
        return;
    const fs::path locked = TempDir() / "locked";
    fs::create_directories(locked);
    WriteAll(locked / "p.dat", "old\n");
    fs::permissions(locked / "p.dat", fs::perms::owner_read);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const uint32_t values[2] = {1, 2};
    for (const char *name : {"p.dat", "new.dat"}) {
        EXPECT_LT(ArrayToFile((locked / name).c_str(), values, 2, 5), 0) << name;
        EXPECT_EQ(FileLastErrorText(), "no permission to write in the folder") << name;
    }
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(ReadAll(locked / "p.dat"), "old\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
}

// ... but a file the user may write there is written in place, whole or not at all: its room is
// reserved before the old content is touched, so a disk that gives out (a file size limit stands
// in for it) leaves the old content.
TEST(UiFiles, ReadOnlyFolderWritableFileIsWrittenInPlace) {
    if (!RunsAsOrdinaryUser())
        return;
    const fs::path locked = TempDir() / "inplace";
    fs::create_directories(locked);
    const fs::path file = locked / "p.dat";
    WriteAll(file, "a much longer old content\n");
    const ino_t before = ReadInode(file);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const uint32_t two[2] = {1, 2};
    ASSERT_EQ(ArrayToFile(file.c_str(), two, 2, 5), 0) << FileLastErrorText();
    EXPECT_EQ(ReadAll(file), "    1\n    2\n"); // shorter: cut to the new end
    uint32_t many[20];
    std::fill(std::begin(many), std::end(many), 65535u);
    ASSERT_EQ(ArrayToFile(file.c_str(), many, 20, 5), 0) << FileLastErrorText();
    EXPECT_EQ(ReadAll(file).size(), 120u); // longer
    EXPECT_EQ(ReadInode(file), before);

    WriteAll(file, "old\n");
    {
        FileSizeLimit limit(50);
        EXPECT_LT(ArrayToFile(file.c_str(), many, 20, 5), 0);
    }
    EXPECT_EQ(FileLastErrorText(), "the file has reached its size limit");
    EXPECT_EQ(ReadAll(file), "old\n");
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
}

// ---------------------------------------------------------------------------------------------

TEST(UiAnalysis, LinFitThroughTheCalibrationPoints) {
    const double x[2] = {241, 662}, y[2] = {7960, 21960};
    double fitted[2] = {}, slope = 0, intercept = 0, mse = -1;
    ASSERT_EQ(LinFit(x, y, 2, fitted, &slope, &intercept, &mse), 0);
    EXPECT_NEAR(slope, 14000.0 / 421.0, 1e-12);
    EXPECT_NEAR(intercept, -22840.0 / 421.0, 1e-9); // -54.2518...
    EXPECT_NEAR(fitted[0], 7960, 1e-9);
    EXPECT_NEAR(fitted[1], 21960, 1e-9);
    EXPECT_NEAR(mse, 0, 1e-12);

    const double x3[3] = {0, 1, 2}, y3[3] = {1, 3, 2};
    double f3[3];
    ASSERT_EQ(LinFit(x3, y3, 3, f3, &slope, &intercept, &mse), 0);
    EXPECT_DOUBLE_EQ(slope, 0.5);
    EXPECT_DOUBLE_EQ(intercept, 1.5);
    EXPECT_DOUBLE_EQ(f3[2], 2.5);
    EXPECT_DOUBLE_EQ(mse, 0.5); // divided by n

    slope = intercept = mse = 99;
    EXPECT_EQ(LinFit(x, y, 1, fitted, &slope, &intercept, &mse), -20006);
    EXPECT_EQ(slope, 99);
    EXPECT_EQ(intercept, 99);
    EXPECT_EQ(mse, 99);
}

TEST(UiAnalysis, ShiftMovesTowardsTheStartWithZeroFill) {
    struct Case {
        int shiftBy;
        std::vector<double> expected;
    } cases[] = {
        {0, {1, 2, 3, 4, 5, 6}}, {1, {2, 3, 4, 5, 6, 0}}, {4, {5, 6, 0, 0, 0, 0}},
        {6, {0, 0, 0, 0, 0, 0}}, {9, {0, 0, 0, 0, 0, 0}}, {-2, {0, 0, 1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        double a[6] = {1, 2, 3, 4, 5, 6}, out[6];
        ASSERT_EQ(Shift(a, 6, c.shiftBy, out), 0);
        EXPECT_EQ(std::vector<double>(out, out + 6), c.expected) << c.shiftBy;
        ASSERT_EQ(Shift(a, 6, c.shiftBy, a), 0); // in place
        EXPECT_EQ(std::vector<double>(a, a + 6), c.expected) << "in place " << c.shiftBy;
    }
    double history[600];
    for (int i = 0; i < 600; ++i)
        history[i] = i;
    Shift(history, 600, 6, history);
    EXPECT_EQ(history[0], 6);
    EXPECT_EQ(history[593], 599);
    EXPECT_EQ(history[594], 0);
    double copy[3];
    const double src[3] = {1, 2, 3};
    ASSERT_EQ(Copy1D(src, 3, copy), 0);
    EXPECT_EQ(copy[2], 3);
}

// ---------------------------------------------------------------------------------------------

TEST(UiEventLoop, WaitEndsAtTheDeadlineOrEarlierForAnEvent) {
    // Nothing happens: back at the deadline, not before it and not much after.
    const double deadline = Timer() + 0.1;
    ProcessEventsUntil(deadline);
    while (Timer() < deadline) // a stray event may end one pass early; the loop goes on
        ProcessEventsUntil(deadline);
    EXPECT_LT(Timer(), deadline + 0.1);

    // A deadline already past: one pass, no wait.
    const double before = Timer();
    ProcessEventsUntil(before - 1);
    EXPECT_LT(Timer() - before, 0.05);

    // A timer that fires, and an event posted from another thread, end the wait early.
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    const double start = Timer();
    while (!fired && Timer() < start + 2)
        ProcessEventsUntil(start + 5);
    EXPECT_TRUE(fired);
    EXPECT_LT(Timer() - start, 1.0);

    bool posted = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        QMetaObject::invokeMethod(
            qApp, [&] { posted = true; }, Qt::QueuedConnection);
    });
    const double start2 = Timer();
    while (!posted && Timer() < start2 + 2)
        ProcessEventsUntil(start2 + 5);
    poster.join();
    EXPECT_TRUE(posted);
    EXPECT_LT(Timer() - start2, 1.0);
}

TEST(UiEventLoop, NestedWaitGivesTheOuterDeadlineBack) {
    bool innerDone = false;
    QTimer::singleShot(10, [&] {
        const double inner = Timer() + 0.05;
        while (Timer() < inner)
            ProcessEventsUntil(inner);
        innerDone = true;
    });
    const double outer = Timer() + 0.2;
    while (Timer() < outer)
        ProcessEventsUntil(outer);
    EXPECT_TRUE(innerDone);
    EXPECT_LT(Timer(), outer + 0.1);
}

TEST(UiEventLoop, IdleWaitUsesAlmostNoProcessor) {
    auto cpu = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    };
    const double cpu0 = cpu(), wall0 = Timer();
    const double deadline = wall0 + 0.3;
    while (Timer() < deadline)
        ProcessEventsUntil(deadline);
    const double used = cpu() - cpu0, wall = Timer() - wall0;
    EXPECT_LT(used / wall, 0.10) << used << " s of processor in " << wall << " s";
}

TEST(UiEventLoop, QuitFromANestedWaitEndsTheLoop) {
    QTimer::singleShot(0, [] {
        // A callback that waits, and inside that wait the program is asked to quit.
        QTimer::singleShot(10, [] { QuitUserInterface(7); });
        const double until = Timer() + 0.05;
        while (Timer() < until)
            ProcessEventsUntil(until);
    });
    EXPECT_EQ(RunUserInterface(), 7);

    QuitUserInterface(3); // asked before the loop runs (a close during start-up)
    EXPECT_EQ(RunUserInterface(), 3);
}

// Settings are kept in the user's configuration folder ($XDG_CONFIG_HOME, which the test main
// points at a folder of its own) and are written the moment they are put.
TEST(UiSettings, KeptInTheConfigFolderAndWrittenAtOnce) {
    ClearSettings();
    const std::string file = std::string(std::getenv("XDG_CONFIG_HOME")) + "/pdux-ka/pdux-ka.conf";
    EXPECT_EQ(SettingsLocation(), file);
    EXPECT_EQ(GetSetting("port/identity", "none"), "none");
    EXPECT_EQ(GetSettingInt("stripChart/zoomed", 7), 7);
    ASSERT_EQ(PutSetting("port/identity", "/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00"), 0);
    ASSERT_EQ(PutSettingInt("stripChart/zoomed", 1), 0);
    ASSERT_EQ(PutSetting("folders/record", "/home/user/M\u00e4rz data"), 0);
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("[port]"), std::string::npos) << text;
    EXPECT_NE(text.find("identity=/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00"),
              std::string::npos)
        << text;
    EXPECT_EQ(GetSetting("port/identity"), "/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00");
    EXPECT_EQ(GetSettingInt("stripChart/zoomed", 0), 1);
    EXPECT_EQ(GetSetting("folders/record"), "/home/user/M\u00e4rz data");
    EXPECT_EQ(GetSettingInt("port/identity", 5), 5) << "not a number";
    ClearSettings();
    EXPECT_EQ(GetSetting("port/identity"), "");
}

TEST(UiEventLoop, RunTimeServices) {
    int argc = 1;
    char name[] = "again";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(InitRunTime(argc, argv, true), 1); // already running
    EXPECT_EQ(QCoreApplication::organizationName(), "Davaz Sensortechnik");
    char dir[PATH_BUFFER_SIZE];
    ASSERT_EQ(GetProjectDir(dir), 0);
    EXPECT_TRUE(fs::is_directory(dir));
    const double t0 = Timer();
    Delay(0.02);
    EXPECT_GE(Timer() - t0, 0.02);
}

// ---------------------------------------------------------------------------------------------

TEST(UiPopups, MessageBoxWarnsForAttention) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            icon = box->icon();
            text = box->text();
            box->accept();
        }
    });
    answer.start(10);
    EXPECT_EQ(MessagePopup("Attention !!!", "Wrong sensor series"), 0);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(text, "Wrong sensor series");

    MessagePopupRequest seen;
    SetMessagePopupHook([&](const MessagePopupRequest &r) { seen = r; });
    EXPECT_EQ(MessagePopup("Info", "text"), 0);
    EXPECT_EQ(seen.title, "Info");
    SetMessagePopupHook(nullptr);
}

TEST(UiPopups, ConfirmAnswersYesOrNo) {
    SetConfirmPopupHook(nullptr); // the real box, answered by clicking its buttons
    for (const QMessageBox::StandardButton button : {QMessageBox::Yes, QMessageBox::No}) {
        QMessageBox::StandardButtons offered;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                offered = box->standardButtons();
                EXPECT_EQ(static_cast<QAbstractButton *>(box->defaultButton()),
                          box->button(QMessageBox::No));
                box->button(button)->click();
            }
        });
        answer.start(10);
        EXPECT_EQ(ConfirmPopup("Sensor connected again", "Read over?"),
                  button == QMessageBox::Yes ? 1 : 0);
        EXPECT_EQ(offered, QMessageBox::Yes | QMessageBox::No);
    }
    MessagePopupRequest seen;
    SetConfirmPopupHook([&](const MessagePopupRequest &r) {
        seen = r;
        return 1;
    });
    EXPECT_EQ(ConfirmPopup("Title", "Question?"), 1);
    EXPECT_EQ(seen.title, "Title");
    EXPECT_EQ(seen.message, "Question?");
    FailOnQuestions();
}

TEST(UiPopups, FileSelectionResultsAndPath) {
    const fs::path dir = TempDir();
    WriteAll(dir / "PDUXpara.dat", "1\n");
    std::string typed;
    int answer = VAL_NO_FILE_SELECTED;
    FileSelectRequest seen{};
    SetFileSelectHook([&](const FileSelectRequest &r, std::string &path) {
        seen = r;
        path = typed;
        return answer;
    });
    char path[PATH_BUFFER_SIZE] = "unchanged";
    struct Case {
        const char *what;
        std::string typed;
        int answer;
        int result; // -1: any error
        std::string path;
    } cases[] = {
        {"cancel", (dir / "x").string(), VAL_NO_FILE_SELECTED, VAL_NO_FILE_SELECTED, "unchanged"},
        {"existing", (dir / "PDUXpara.dat").string(), 1, VAL_EXISTING_FILE_SELECTED,
         (dir / "PDUXpara.dat").string()},
        {"new, extension added", (dir / "new").string(), 1, VAL_NEW_FILE_SELECTED,
         (dir / "new.dat").string()},
        {"existing once the extension is added", (dir / "PDUXpara").string(), 1,
         VAL_EXISTING_FILE_SELECTED, (dir / "PDUXpara.dat").string()},
        {"too long for the buffer", "/" + std::string(300, 'a') + ".dat", 1, -1, "unchanged"},
    };
    for (const Case &c : cases) {
        typed = c.typed;
        answer = c.answer;
        std::strcpy(path, "unchanged");
        const int r = FileSelectPopup(dir.c_str(), "PDUXpara.dat", "*.dat",
                                      "P-DUX-KA-Parameter-File", VAL_LOAD_BUTTON, 0, 1, 1, 1, path);
        EXPECT_EQ(r < 0 ? -1 : r, c.result) << c.what;
        EXPECT_EQ(std::string(path), c.path) << c.what;
    }
    EXPECT_EQ(seen.title, "P-DUX-KA-Parameter-File");
    EXPECT_EQ(seen.buttonLabel, VAL_LOAD_BUTTON);
    EXPECT_EQ(seen.fileTypes, "*.dat");
    SetFileSelectHook(nullptr);
}

TEST(UiPopups, RealFileDialogProposesNameAndAddsExtension) {
    const fs::path dir = TempDir() / "dialog";
    fs::create_directories(dir);
    QString proposed, button;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answer.stop();
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        proposed = name->text();
        button = dialog->labelText(QFileDialog::Accept);
        // Typed and confirmed in one go, as the directory listing may still be loading.
        name->clear();
        QTest::keyClicks(name, "saved");
        QTest::keyClick(name, Qt::Key_Return);
    });
    answer.start(10);
    char path[PATH_BUFFER_SIZE] = "";
    const int r =
        FileSelectPopup(dir.c_str(), "PDUXpara.dat", "*.dat", "P-DUX-KA-Series Parameter File",
                        VAL_OK_BUTTON, 0, 1, 1, 1, path);
    EXPECT_EQ(r, VAL_NEW_FILE_SELECTED);
    EXPECT_EQ(fs::path(path), dir / "saved.dat");
    EXPECT_EQ(proposed, "PDUXpara.dat");
    EXPECT_EQ(button, "OK");
}
