#pragma once
// The widgets behind the graph and strip-chart controls, and the spin boxes that report a step.
//
// Graphs keep a model (what the program plotted last) apart from the screen: plotting only
// writes the model, which is allocation-free once the buffers have grown to the largest plot,
// and marks the widget dirty; the widget then repaints at most at display rate. Qt Charts draws
// the frame of a chart (axes, grid, labels) into a picture that is redrawn only when a range or
// the size changed; the data (curves, traces, rectangles, cursors) is drawn over that picture
// by the widget itself on every repaint. Axis ranges are touched only when they really change,
// because a range change means drawing the whole chart again.

#include "platform/runtime.h"

#include <QChartView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineSeries>
#include <QPixmap>
#include <QPointF>
#include <QSpinBox>
#include <QTimer>
#include <QValueAxis>

#include <array>
#include <functional>
#include <vector>

namespace pdux {

// A spin box without buttons is a value display: painted as its base colour in a plain frame
// rather than by the style, which renders a spin box into a cached picture of the whole box for
// each set of colours (a display that turns red and green keeps a large picture per colour) and
// strokes an antialiased outline otherwise.
void PaintValueDisplay(QAbstractSpinBox *box);

// Spin boxes that tell when the user stepped the value (arrows, keys, wheel): a step commits.
class PduxSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    std::function<void()> onStep;
    void stepBy(int steps) override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A ring that tells before its list shows, so that the list can be refilled first.
class PduxComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> onOpening;
    void showPopup() override;
};

class PduxDoubleSpinBox : public QDoubleSpinBox {
public:
    using QDoubleSpinBox::QDoubleSpinBox;
    std::function<void()> onStep;
    void stepBy(int steps) override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Shared part of graphs and strip charts: the chart, two value axes, the axis model and the
// repaint timer.
class PduxChartBase : public QChartView {
public:
    explicit PduxChartBase(QWidget *parent);
    ~PduxChartBase() override;
    // Reads the layout's dynamic properties xMin, xMax, yMin, yMax, xLabel, yLabel.
    virtual void ConfigureFromProperties();

    int SetAxisScaling(int axis, int mode, double min, double max);
    int GetAxisScaling(int axis, int *mode, double *min, double *max) const;
    // Pushes the model to the screen now (tests and exports use it; normally the timer does).
    void Flush();
    // Flushes every shown chart whose model changed (a loop's draw).
    static void FlushAll();

    // What the user does to look closely (graph_interaction.cpp): the wheel zooms the x axis
    // about the pointer, a drag pans it, a double click returns to the program's own range (and
    // the program's range changes made meanwhile apply again); a read-out names the position
    // and the value under the pointer. Held, the chart draws what it showed when it was held
    // while its model takes every new plot; let go, it shows the model again.
    void SetHeld(bool held);
    bool Held() const { return held_; }

protected:
    struct AxisModel {
        int mode = VAL_MANUAL;
        double min = 0, max = 100;
        double shownMin = 0, shownMax = 0;
        int shownIntervals = 0;
        bool shown = false;
    };
    void MarkDirty();
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    int TickIntervals(int axis) const;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // What the view draws itself over the plot area (scene coordinates), clipped to it.
    virtual void DrawOverPlot(QPainter *painter, const QRectF &plot) = 0;
    // Draws n points (pointAt(i) in axis units) as a one-pixel line of `color`.
    template <class PointAt> void DrawLine(QPainter *painter, int color, int n, PointAt pointAt);
    // Autoscale range of one axis from the data; false when there is no data.
    virtual bool DataRange(int axis, double *min, double *max) const = 0;
    QLineSeries *NewSeries(int color);
    // Scene position of a point in axis units, by the ranges the axes show.
    QPointF ToScene(double x, double y) const;
    bool ApplyAxes(); // true when a range changed
    // The range the program gives an axis: its manual range or the data's, never empty.
    void ProgramRange(int axis, double *lo, double *hi) const;
    // Held: keep a copy of what is drawn now and draw from it; let go: drop it.
    virtual void HoldModel(bool hold) = 0;
    // Of the drawn data at axis position x, the value nearest to y; false when there is none.
    virtual bool ValueNear(double x, double y, double *value) const = 0;

    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

    QChart *chart_;
    QValueAxis *axisX_;
    QValueAxis *axisY_;
    std::array<AxisModel, 2> axes_;

private:
    std::vector<QPointF> line_; // one line in scene positions; grows to the longest, no further
    void DrawOverlay(QPainter *painter);
    // Axis units of a point of the viewport inside the plot area; false outside it.
    bool PlotPosition(const QPointF &at, double *x, double *y) const;
    void SetUserRange(double min, double max);
    void ShowReadout(const QPointF &at);

    struct UserView {
        bool active = false;
        double min = 0, max = 0;
    };
    UserView view_;
    bool held_ = false;
    std::array<AxisModel, 2> heldAxes_; // the program's ranges when the chart was held
    bool dragging_ = false;
    double dragFrom_ = 0; // viewport x of the pointer at the last drag step
    QLabel *readout_ = nullptr;

    QTimer repaintTimer_;
    QElapsedTimer sinceFlush_;
    bool dirty_ = false;
    bool flushPosted_ = false;
    QPixmap backdrop_; // the scene as last drawn: everything but what DrawOverPlot draws
    bool backdropStale_ = true;
};

// A graph: curves (PlotXY), filled rectangles (PlotRectangle) and three cursors.
class PduxGraph : public PduxChartBase {
public:
    static constexpr int CURSORS = 3;
    explicit PduxGraph(QWidget *parent);

    int DeletePlots(int handle);
    int AddCurve(const double *x, const uint16_t *y, int n, int color);
    int AddRect(const GraphRect &r);
    int SetCursor(int cursor, double x, double y);
    int GetCursor(int cursor, double *x, double *y) const;
    void Rects(std::vector<GraphRect> &out) const;
    void Curves(std::vector<GraphCurve> &out) const;
    // Also reads cursorColor ("#rrggbb").
    void ConfigureFromProperties() override;

protected:
    bool DataRange(int axis, double *min, double *max) const override;
    void DrawOverPlot(QPainter *painter, const QRectF &plot) override;
    void HoldModel(bool hold) override;
    bool ValueNear(double x, double y, double *value) const override;

private:
    struct Plot {
        int handle = 0;
        bool isRect = false;
        int color = 0, fillColor = 0;
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        std::vector<double> x, y; // capacity kept between frames
    };
    struct Cursor {
        bool placed = false;
        double x = 0, y = 0;
    };
    Plot &NewPlot();

    std::vector<Plot> plots_; // plots_[0..used_) are the current plots, in drawing order
    int used_ = 0;
    int nextHandle_ = 1;
    std::array<Cursor, CURSORS> cursors_{};
    int cursorColor_ = MakeColor(32, 32, 32);
    // What a held graph draws: the plots and cursors it showed when it was held.
    std::vector<Plot> heldPlots_;
    int heldUsed_ = 0;
    std::array<Cursor, CURSORS> heldCursors_{};
    const std::vector<Plot> &DrawnPlots() const { return Held() ? heldPlots_ : plots_; }
    int DrawnCount() const { return Held() ? heldUsed_ : used_; }
    const std::array<Cursor, CURSORS> &DrawnCursors() const {
        return Held() ? heldCursors_ : cursors_;
    }
};

// A strip chart: ATTR_NUM_TRACES traces of the last ATTR_POINTS_PER_SCREEN points each.
class PduxStripChart : public PduxChartBase {
public:
    static constexpr int MAX_TRACES = 64;
    explicit PduxStripChart(QWidget *parent);

    int SetPointsPerScreen(int points);
    int SetNumTraces(int traces);
    int SetTraceColor(int trace, int color); // trace 1..MAX_TRACES, kept beyond the count
    int Append(const double *values, int n, int start, int skip);
    void Clear(); // the traces, not what a held chart draws
    void Traces(std::vector<std::vector<double>> &out) const;
    int PointsPerScreen() const { return pointsPerScreen_; }
    int NumTraces() const { return traces_; }
    int TraceColor(int trace) const;
    int scrollMode = VAL_CONTINUOUS;

protected:
    bool DataRange(int axis, double *min, double *max) const override;
    void DrawOverPlot(QPainter *painter, const QRectF &plot) override;
    void HoldModel(bool hold) override;
    bool ValueNear(double x, double y, double *value) const override;

private:
    void Reset();
    bool Covered(int trace) const;
    struct Trace {
        std::vector<double> ring; // pointsPerScreen_ places
        int head = 0;             // next place to write
        int count = 0;
        int color = VAL_RED;
    };
    int pointsPerScreen_ = 100;
    int traces_ = 1;
    std::vector<Trace> trace_;
    std::vector<Trace> heldTrace_; // what a held strip chart draws
    const std::vector<Trace> &DrawnTraces() const { return Held() ? heldTrace_ : trace_; }
};

} // namespace pdux
