// The main window and the popup on the screens they must fit. CTest runs this binary once per
// screen: PDUX_TEST_SCREEN=WIDTHxHEIGHT@SCALE gives the screen and the scaling, offscreen (a
// screen of that size) or on the X server that QT_QPA_PLATFORM=xcb names.
// Qt is linked only to look at the windows as a person would.

#include "tests/app/app_fixture.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The free area the screen was set up with, in pixels as the program sees them ("1366x768").
std::string expectedArea;

QWidget *Window(const char *name) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name))
            return w;
    return nullptr;
}

QRect FreeArea(QWidget *w) {
    return w->screen()->availableGeometry();
}

// Names every visible label, button, ring or value field that is narrower or lower than it needs
// to show its text whole.
std::string CutWidgets(QWidget *window) {
    std::string cut;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window) || w->objectName().isEmpty())
            continue;
        QSize need;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->wordWrap() || label->text().isEmpty())
                continue;
            need = label->minimumSizeHint();
        } else if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w) ||
                   qobject_cast<QAbstractSpinBox *>(w)) {
            need = w->minimumSizeHint();
        } else {
            continue;
        }
        if (w->width() < need.width() || w->height() < need.height())
            cut += w->objectName().toStdString() + " " + std::to_string(w->width()) + "x" +
                   std::to_string(w->height()) + " < " + std::to_string(need.width()) + "x" +
                   std::to_string(need.height()) + "; ";
    }
    return cut;
}

// The control lies inside the window's own area (not cut off at its edge).
bool Inside(QWidget *window, QWidget *w) {
    const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
    return w->isVisible() && window->rect().contains(r);
}

class WindowTest : public AppTest {
protected:
    void SetUp() override {
        if (expectedArea.empty())
            GTEST_SKIP() << "runs under CTest with a screen set up (PDUX_TEST_SCREEN)";
    }

    // Starts without a sensor (the port does not open) and shows the main window.
    QWidget *ShowMain() {
        Start("");
        DisplayPanel(panels.pHandle);
        ProcessSystemEvents();
        QWidget *w = Window("PANEL");
        EXPECT_NE(w, nullptr);
        if (w) {
            const QRect free = FreeArea(w);
            EXPECT_EQ(std::to_string(free.width()) + "x" + std::to_string(free.height()),
                      expectedArea);
        }
        return w;
    }
};

TEST_F(WindowTest, MainWindowOpensInsideTheFreeAreaWithTheStatusLineShown) {
    QWidget *w = ShowMain();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(FreeArea(w).contains(w->frameGeometry()))
        << "window " << w->frameGeometry().width() << "x" << w->frameGeometry().height();
    EXPECT_TRUE(Inside(w, w->findChild<QWidget *>("PANEL_STATUS")));
    EXPECT_TRUE(Inside(w, w->findChild<QWidget *>("PANEL_FPS")));
    EXPECT_EQ(CutWidgets(w), "");
    // The layout's minimum must fit as well, or the window manager makes the window overflow.
    EXPECT_LE(w->minimumSizeHint().width(), FreeArea(w).width());
    EXPECT_LE(w->minimumSizeHint().height(), FreeArea(w).height());
}

TEST_F(WindowTest, AtItsMinimumEveryTextIsWholeAndTheParameterColumnScrolls) {
    QWidget *w = ShowMain();
    ASSERT_NE(w, nullptr);
    w->resize(1, 1); // the layout's minimum holds
    ProcessSystemEvents();
    EXPECT_EQ(w->size(), w->minimumSizeHint().expandedTo(w->minimumSize()));
    EXPECT_EQ(CutWidgets(w), "");
    EXPECT_TRUE(Inside(w, w->findChild<QWidget *>("PANEL_STATUS")));
    EXPECT_TRUE(Inside(w, w->findChild<QWidget *>("PANEL_FPS")));
    auto *column = w->findChild<QScrollArea *>("parameterScroll");
    ASSERT_NE(column, nullptr);
    EXPECT_GT(column->verticalScrollBar()->maximum(), 0) << "the column is cut, not scrolled";
}

TEST_F(WindowTest, ChartsGrowAndShrinkWithTheWindow) {
    QWidget *w = ShowMain();
    ASSERT_NE(w, nullptr);
    const char *charts[] = {"PANEL_BARGRAPH", "PANEL_VIDEOGRAPH"};
    w->resize(w->minimumSizeHint());
    ProcessSystemEvents();
    QSize small[2];
    for (int i = 0; i < 2; ++i)
        small[i] = w->findChild<QWidget *>(charts[i])->size();
    w->resize(w->minimumSizeHint() + QSize(200, 150));
    ProcessSystemEvents();
    for (int i = 0; i < 2; ++i) {
        const QSize big = w->findChild<QWidget *>(charts[i])->size();
        EXPECT_GT(big.width(), small[i].width()) << charts[i];
        EXPECT_GT(big.height(), small[i].height()) << charts[i];
    }
}

TEST_F(WindowTest, AFailingPortChoiceDoesNotGrowTheWindow) {
    QWidget *w = ShowMain();
    ASSERT_NE(w, nullptr);
    const QSize before = w->size();
    MapComPort(2, "/nonexistent/ttyUSB7");
    FillComPortRing(window());
    ASSERT_EQ(OperateCtrl(panels.pHandle, PANEL_COMPORT, 2), 0);
    ProcessSystemEvents();
    EXPECT_EQ(w->size(), before);
}

TEST_F(WindowTest, PopupOpensInsideTheFreeArea) {
    ShowMain();
    ASSERT_EQ(OperateCtrl(panels.pHandle, PANEL_PARAII, 1), 0);
    ProcessSystemEvents();
    QWidget *popup = Window("POPUP");
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_TRUE(FreeArea(popup).contains(popup->frameGeometry()));
    EXPECT_EQ(CutWidgets(popup), "");
}

// The statistics tab at the window's minimum, with the widest figures a long run of extreme
// values gives: every text whole, and each figure's label read by a screen reader as it stands
// (its own text, not a fixed name).
TEST_F(WindowTest, StatisticsTabShowsWideFiguresWholeToScreenReadersToo) {
    QWidget *w = ShowMain();
    ASSERT_NE(w, nullptr);
    auto *tabs = w->findChild<QTabWidget *>("displayTabs");
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentWidget(w->findChild<QWidget *>("statisticsTab"));
    MeasuredFrame frame;
    for (int k = 0; k < 1234567; ++k) {
        frame.values.Mvalue = k % 3 ? 65535 : 1;
        frame.values.umValue = k % 3 ? 99999999 : 1;
        frame.setpoint = 65000;
        frame.values.tol = 65000;
        frame.inTolerance = k % 7 != 0;
        window().statistics.OnFrame(frame);
    }
    window().statistics.OnAcquisitionEnded();
    w->resize(1, 1);
    ProcessSystemEvents();
    EXPECT_EQ(w->size(), w->minimumSizeHint().expandedTo(w->minimumSize()));
    EXPECT_EQ(CutWidgets(w), "");
    auto *frames = w->findChild<QLabel *>("PANEL_STATFRAMES");
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(frames->text(), "1234567");
    for (QLabel *figure : tabs->currentWidget()->findChildren<QLabel *>()) {
        if (!figure->objectName().startsWith("PANEL_STAT"))
            continue;
        SCOPED_TRACE(figure->objectName().toStdString());
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(figure);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->text(QAccessible::Name).toStdString(), figure->text().toStdString());
    }
}

} // namespace

// Sets the screen up before the run-time starts: the offscreen platform reads its screen from a
// file, and the scaling comes from QT_SCALE_FACTOR.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const char *screen = std::getenv("PDUX_TEST_SCREEN")) {
        int width = 0, height = 0;
        double scale = 1;
        if (std::sscanf(screen, "%dx%d@%lf", &width, &height, &scale) != 3 || scale <= 0) {
            std::fprintf(stderr, "PDUX_TEST_SCREEN=%s is not WIDTHxHEIGHT@SCALE\n", screen);
            return 2;
        }
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const char *platform = std::getenv("QT_QPA_PLATFORM");
        if (!platform || std::string(platform) == "offscreen")
            setenv("QT_QPA_PLATFORM",
                   ("offscreen:configfile=" + std::string(PDUX_SCREENS) + "/" + size + ".json")
                       .c_str(),
                   1);
        setenv("QT_SCALE_FACTOR", std::to_string(scale).c_str(), 1);
        expectedArea =
            std::to_string(int(width / scale)) + "x" + std::to_string(int(height / scale));
    }
    if (!InitRunTime(argc, argv, true))
        return 1;
    return RUN_ALL_TESTS();
}
