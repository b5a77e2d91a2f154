// Looking closely at the charts through real events: wheel zoom, drag, double click back to the
// program's range (with the range changes the program made meanwhile), the read-out under the
// pointer, and Hold display (F7) while run mode and Record go on.
// Qt is linked to send the mouse events a person's hand would and to look at the charts.

#include "tests/e2e/program_fixture.h"

#include "gui/recording.h"

#include <QApplication>
#include <QChartView>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QValueAxis>
#include <QWheelEvent>

#include <cstdio>
#include <fstream>

namespace {

class ChartTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        DisplayPanel(panels.pHandle);
        ProcessSystemEvents();
    }

    static QChartView *Chart(const char *name) {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("PANEL"))
                return w->findChild<QChartView *>(name);
        return nullptr;
    }
    static QValueAxis *XAxis(QChartView *chart) {
        return static_cast<QValueAxis *>(chart->chart()->axes(Qt::Horizontal).first());
    }
    // A point of the viewport at fraction fx, fy of the plot area.
    static QPointF InPlot(QChartView *chart, double fx, double fy) {
        const QRectF plot = chart->chart()->mapRectToScene(chart->chart()->plotArea());
        return chart->mapFromScene(
            QPointF(plot.left() + fx * plot.width(), plot.top() + fy * plot.height()));
    }
    // The x axis value at a point of the viewport, by the range the axis shows.
    static double AxisXAt(QChartView *chart, QPointF at) {
        const QPointF p = chart->chart()->mapFromScene(chart->mapToScene(at.toPoint()));
        const QRectF plot = chart->chart()->plotArea();
        QValueAxis *axis = XAxis(chart);
        return axis->min() + (p.x() - plot.left()) / plot.width() * (axis->max() - axis->min());
    }
    static void Wheel(QChartView *chart, QPointF at, int notches) {
        QWheelEvent e(at, chart->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(chart->viewport(), &e);
    }
    static void Mouse(QChartView *chart, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, at, chart->viewport()->mapToGlobal(at), button, buttons,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(chart->viewport(), &e);
    }
    static std::string Readout(QChartView *chart) {
        auto *label = chart->viewport()->findChild<QLabel *>("readout");
        return label && label->isVisible() ? label->text().toStdString() : std::string();
    }
};

TEST_F(ChartTest, WheelZoomsDragPansDoubleClickReturnsToTheProgramsLatestRange) {
    const int p = panels.pHandle;
    QChartView *chart = Chart("PANEL_VIDEOGRAPH");
    ASSERT_NE(chart, nullptr);
    // A known range and curve: x 1..1001, the curve's value equal to its position.
    SetAxisScalingMode(p, PANEL_VIDEOGRAPH, VAL_XAXIS, VAL_MANUAL, 1, 1001);
    std::vector<double> x(1001);
    std::vector<uint16_t> y(1001);
    for (int i = 0; i < 1001; ++i)
        x[size_t(i)] = y[size_t(i)] = uint16_t(i + 1);
    DeleteGraphPlot(p, PANEL_VIDEOGRAPH, ALL_PLOTS, VAL_IMMEDIATE_DRAW);
    PlotXY(p, PANEL_VIDEOGRAPH, x.data(), y.data(), 1001, VAL_RED);
    QValueAxis *axis = XAxis(chart);
    ASSERT_TRUE(Until([axis] { return axis->max() == 1001; }, 2.0));
    ASSERT_DOUBLE_EQ(axis->min(), 1);

    // Two notches towards the screen at a quarter of the plot: 1000 / 1.25^2 = 640 wide, with
    // the position under the pointer (about 251) staying there.
    const QPointF quarter = InPlot(chart, 0.25, 0.5);
    const double under = AxisXAt(chart, quarter);
    ASSERT_NEAR(under, 251, 1.0);
    Wheel(chart, quarter, 2);
    EXPECT_NEAR(axis->max() - axis->min(), 640, 1e-6);
    EXPECT_NEAR(AxisXAt(chart, quarter), under, 1e-6);
    // The read-out names the position nearest the pointer and the curve's value there (which
    // whole position that is depends on the plot's width in pixels).
    Mouse(chart, QEvent::MouseMove, quarter, Qt::NoButton);
    const std::string nearest = std::to_string(std::lround(AxisXAt(chart, quarter)));
    EXPECT_EQ(Readout(chart), "Position (px): " + nearest + "   Video (counts): " + nearest);

    // Dragging a tenth of the plot to the right shows what lies to the left: 64 positions (as
    // far as whole pixels go: the distance the pointer moved in the axis' units).
    const double minBefore = axis->min();
    const QPointF from = InPlot(chart, 0.5, 0.5), to = InPlot(chart, 0.6, 0.5);
    const double moved = AxisXAt(chart, to) - AxisXAt(chart, from);
    EXPECT_NEAR(moved, 64, 2.0);
    Mouse(chart, QEvent::MouseButtonPress, from, Qt::LeftButton);
    Mouse(chart, QEvent::MouseMove, to, Qt::LeftButton);
    Mouse(chart, QEvent::MouseButtonRelease, to, Qt::NoButton);
    EXPECT_NEAR(axis->min(), minBefore - moved, 0.01);
    EXPECT_NEAR(axis->max() - axis->min(), 640, 1e-6);

    // The program changes its range meanwhile (another sensor): the zoom stays, inside it.
    SetAxisScalingMode(p, PANEL_VIDEOGRAPH, VAL_XAXIS, VAL_MANUAL, 1, 501);
    EXPECT_TRUE(Until([axis] { return axis->max() <= 501; }, 2.0)) << axis->max();
    EXPECT_GE(axis->min(), 1);
    EXPECT_NEAR(axis->max() - axis->min(), 500, 1e-6) << "the zoom is narrowed to fit";
    // A double click returns to the program's own range, the latest one.
    Mouse(chart, QEvent::MouseButtonDblClick, from, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(axis->min(), 1);
    EXPECT_DOUBLE_EQ(axis->max(), 501);
    // Zooming out never goes past the program's range.
    Wheel(chart, quarter, -3);
    EXPECT_DOUBLE_EQ(axis->min(), 1);
    EXPECT_DOUBLE_EQ(axis->max(), 501);
}

// F7 holds the drawing; run mode and Record go on underneath, and the held charts show the
// latest again when F7 lets them go.
TEST_F(ChartTest, HoldDisplayFreezesTheChartsWhileRunModeAndRecordGoOn) {
    const int p = panels.pHandle;
    QChartView *strip = Chart("PANEL_STRIPCHART");
    ASSERT_NE(strip, nullptr);
    const std::string file = ::testing::TempDir() + "pdux-hold-record.csv";
    std::remove(file.c_str());
    // Run mode for `frames` frames: RUN returns when STOP ended it.
    auto runFrames = [&](uint64_t frames) {
        const uint64_t base = sensorSim->requestCount(8);
        OnTick([&, base, frames] {
            if (sensorSim->requestCount(8) >= base + frames)
                ClickCtrl(p, PANEL_STOP);
        });
        ASSERT_EQ(ClickCtrl(p, PANEL_RUN), 0);
        OnTick(nullptr);
    };
    runFrames(5); // the history chart is shown and drawn
    ASSERT_TRUE(strip->isVisible());
    ASSERT_TRUE(window.recording.Start(file.c_str()));

    ASSERT_EQ(PressKeys(p, "F7"), 0);
    EXPECT_EQ(Val(p, PANEL_HOLD), 1);
    const QImage before = strip->grab().toImage();
    std::vector<std::vector<double>> heldAt;
    GetStripChartTraces(p, PANEL_STRIPCHART, heldAt);
    runFrames(20);
    std::vector<std::vector<double>> traces;
    GetStripChartTraces(p, PANEL_STRIPCHART, traces);
    EXPECT_NE(traces, heldAt) << "the strip chart's model goes on while held";
    strip->repaint();
    EXPECT_EQ(strip->grab().toImage(), before) << "a held chart draws nothing new";

    window.recording.Stop();
    std::ifstream in(file);
    int lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    // The header and a line for each of the 19 frames whose replies came before the 20th request
    // (STOP may take that request's reply with it).
    EXPECT_GE(lines, 1 + 19) << "Record goes on while held";
    std::remove(file.c_str());

    ASSERT_EQ(PressKeys(p, "F7"), 0);
    EXPECT_EQ(Val(p, PANEL_HOLD), 0);
    EXPECT_TRUE(Until([&] { return strip->grab().toImage() != before; }, 2.0))
        << "let go, the chart shows what came";
}

} // namespace
