#include "platform/graph_widgets.h"
#include "platform/ui_internal.h"

#include <QChart>
#include <QColor>
#include <QCoreApplication>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QLegend>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace pdux {

namespace {

constexpr int REPAINT_INTERVAL_MS = 25; // at most 40 repaints a second per chart
const QEvent::Type FLUSH_EVENT = QEvent::Type(QEvent::registerEventType());

std::vector<PduxChartBase *> &LiveCharts() {
    static std::vector<PduxChartBase *> charts;
    return charts;
}

QColor ToQColor(int rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// A tick step of 1, 2 or 5 times a power of ten giving about `intervals` intervals over the span.
double NiceStep(double span, int intervals) {
    const double raw = span / intervals;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    return (f < 1.5 ? 1.0 : f < 3.5 ? 2.0 : f < 7.5 ? 5.0 : 10.0) * power;
}

bool ReadDouble(const QObject *o, const char *name, double *value) {
    const QVariant v = o->property(name);
    bool ok = false;
    const double d = v.isValid() ? v.toDouble(&ok) : 0.0;
    if (ok && std::isfinite(d))
        *value = d;
    return ok;
}

} // namespace

void PaintValueDisplay(QAbstractSpinBox *box) {
    // Every pixel is painted here: what lies behind (a group box) need not be painted first.
    if (!box->testAttribute(Qt::WA_OpaquePaintEvent))
        box->setAttribute(Qt::WA_OpaquePaintEvent);
    QPainter painter(box);
    const QRect r = box->rect();
    const QPalette &palette = box->palette();
    if (!box->hasFrame()) {
        painter.fillRect(r, palette.base());
        return;
    }
    painter.fillRect(r.adjusted(1, 1, -1, -1), palette.base());
    // The outline colour of the style's input fields, square-cornered: four filled edges, which
    // the raster engine fills directly where an outlined rectangle goes through the stroker.
    const QColor outline = palette.color(QPalette::Window).darker(140);
    painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), outline);
    painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), outline);
    painter.fillRect(QRect(r.left(), r.top() + 1, 1, r.height() - 2), outline);
    painter.fillRect(QRect(r.right(), r.top() + 1, 1, r.height() - 2), outline);
}

void PduxSpinBox::paintEvent(QPaintEvent *event) {
    if (buttonSymbols() == NoButtons)
        PaintValueDisplay(this);
    else
        QSpinBox::paintEvent(event);
}

void PduxDoubleSpinBox::paintEvent(QPaintEvent *event) {
    if (buttonSymbols() == NoButtons)
        PaintValueDisplay(this);
    else
        QDoubleSpinBox::paintEvent(event);
}

void PduxSpinBox::stepBy(int steps) {
    const int before = value();
    QSpinBox::stepBy(steps);
    if (value() != before && onStep)
        onStep();
}

void PduxDoubleSpinBox::stepBy(int steps) {
    const double before = value();
    QDoubleSpinBox::stepBy(steps);
    if (value() != before && onStep)
        onStep();
}

void PduxComboBox::showPopup() {
    if (onOpening)
        onOpening();
    QComboBox::showPopup();
}

// ---------------------------------------------------------------------------------------------

PduxChartBase::PduxChartBase(QWidget *parent)
    : QChartView(parent), chart_(new QChart), axisX_(new QValueAxis), axisY_(new QValueAxis) {
    chart_->legend()->hide();
    chart_->setBackgroundRoundness(0);
    chart_->setMargins(QMargins(2, 2, 2, 2));
    chart_->layout()->setContentsMargins(0, 0, 0, 0);
    chart_->addAxis(axisX_, Qt::AlignBottom);
    chart_->addAxis(axisY_, Qt::AlignLeft);
    QFont tickFont = font();
    tickFont.setPointSizeF(std::max(6.0, tickFont.pointSizeF() * 0.8));
    for (QValueAxis *axis : {axisX_, axisY_}) {
        axis->setLabelsFont(tickFont);
        axis->setTickType(QValueAxis::TicksDynamic);
        axis->setLabelFormat(QStringLiteral("%g"));
        // Grid, axis and tick lines of width 0: one pixel wide, and a line item of width 0
        // finds its bounding rectangle without stroking its shape, which it otherwise does each
        // time the view asks (a large part of a chart repaint).
        QPen grid = axis->gridLinePen();
        grid.setWidth(0);
        axis->setGridLinePen(grid);
        QPen line = axis->linePen();
        line.setWidth(0);
        axis->setLinePen(line);
    }
    setChart(chart_);
    // Two axes without a series show no scale; an empty series anchors them.
    NewSeries(VAL_BLACK);
    setRenderHint(QPainter::Antialiasing, false);
    viewport()->setMouseTracking(true); // the read-out follows the pointer
    // The scene (backgrounds, axes, grid, labels, curves) changes only with a range, a curve or
    // the size. It is drawn into a picture when it changed; a repaint copies the picture and
    // draws the data over it, instead of painting every item under the plot area each frame.
    setViewportUpdateMode(QGraphicsView::NoViewportUpdate);
    // The picture covers the whole viewport: nothing need be painted under it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    connect(scene(), &QGraphicsScene::changed, this, [this] {
        backdropStale_ = true;
        viewport()->update();
    });
    // One shot per flush: a timer that ticks on while nothing changed wakes the event loop for
    // nothing. A hidden chart keeps its model and is brought up to date when shown.
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setTimerType(Qt::PreciseTimer);
    connect(&repaintTimer_, &QTimer::timeout, this, [this] {
        if (dirty_ && isVisible() && !held_)
            Flush();
    });
    LiveCharts().push_back(this);
}

PduxChartBase::~PduxChartBase() {
    auto &charts = LiveCharts();
    charts.erase(std::remove(charts.begin(), charts.end(), this), charts.end());
}

void PduxChartBase::FlushAll() {
    for (PduxChartBase *chart : LiveCharts())
        if (chart->dirty_ && chart->isVisible() && !chart->held_)
            chart->Flush();
}

void PduxChartBase::ConfigureFromProperties() {
    ReadDouble(this, "xMin", &axes_[VAL_XAXIS].min);
    ReadDouble(this, "xMax", &axes_[VAL_XAXIS].max);
    ReadDouble(this, "yMin", &axes_[VAL_LEFT_YAXIS].min);
    ReadDouble(this, "yMax", &axes_[VAL_LEFT_YAXIS].max);
    const QVariant xLabel = property("xLabel"), yLabel = property("yLabel");
    if (xLabel.isValid())
        axisX_->setTitleText(xLabel.toString());
    if (yLabel.isValid())
        axisY_->setTitleText(yLabel.toString());
    MarkDirty();
}

int PduxChartBase::SetAxisScaling(int axis, int mode, double min, double max) {
    if (axis != VAL_XAXIS && axis != VAL_LEFT_YAXIS)
        return -6;
    if (mode != VAL_MANUAL && mode != VAL_AUTOSCALE)
        return -6;
    if (mode == VAL_MANUAL && !(std::isfinite(min) && std::isfinite(max)))
        return -6;
    AxisModel &a = axes_[axis];
    a.mode = mode;
    if (mode == VAL_MANUAL) {
        a.min = min;
        a.max = max;
    }
    MarkDirty();
    return 0;
}

int PduxChartBase::GetAxisScaling(int axis, int *mode, double *min, double *max) const {
    if (axis != VAL_XAXIS && axis != VAL_LEFT_YAXIS)
        return -6;
    const AxisModel &a = axes_[axis];
    if (mode)
        *mode = a.mode;
    if (min)
        *min = a.min;
    if (max)
        *max = a.max;
    return 0;
}

void PduxChartBase::MarkDirty() {
    dirty_ = true;
    // A held chart shows nothing new: it is flushed when let go.
    if (flushPosted_ || repaintTimer_.isActive() || !isVisible() || held_)
        return;
    // A loop draws at its own moments: the flush waits for it (or for the end of its hold).
    if (const qint64 hold = DrawHeldForLoopMs()) {
        repaintTimer_.start(int(hold));
        return;
    }
    const qint64 since = sinceFlush_.isValid() ? sinceFlush_.elapsed() : REPAINT_INTERVAL_MS;
    if (since < REPAINT_INTERVAL_MS) {
        repaintTimer_.start(int(REPAINT_INTERVAL_MS - since));
        return;
    }
    // The last flush is a display period past: flush in this pass of the event loop. Posted at
    // normal priority, the flush runs before the window's repaint request (which the value
    // fields of the same frame posted at low priority), so the frame is painted in one go.
    flushPosted_ = true;
    QCoreApplication::postEvent(this, new QEvent(FLUSH_EVENT));
}

bool PduxChartBase::event(QEvent *event) {
    if (event->type() != FLUSH_EVENT)
        return QChartView::event(event);
    flushPosted_ = false;
    if (dirty_ && isVisible() && !held_)
        Flush();
    return true;
}

void PduxChartBase::DrawOverlay(QPainter *painter) {
    const QRectF plot = chart_->mapRectToScene(chart_->plotArea());
    if (plot.isEmpty())
        return;
    painter->save();
    // One pixel more on each side: a line at the end of a range stays visible on the axis, as a
    // chart series draws it.
    painter->setClipRect(plot.adjusted(-1, -1, 1, 1), Qt::IntersectClip);
    DrawOverPlot(painter, plot);
    painter->restore();
}

void PduxChartBase::paintEvent(QPaintEvent *event) {
    QWidget *port = viewport();
    const qreal ratio = port->devicePixelRatioF();
    const QSize pixels(qRound(port->width() * ratio), qRound(port->height() * ratio));
    if (backdropStale_ || backdrop_.size() != pixels || backdrop_.devicePixelRatio() != ratio) {
        if (backdrop_.size() != pixels)
            backdrop_ = QPixmap(pixels);
        backdrop_.setDevicePixelRatio(ratio);
        backdrop_.fill(palette().color(QPalette::Base));
        QPainter painter(&backdrop_);
        painter.setRenderHints(renderHints());
        render(&painter, QRectF(QPointF(0, 0), port->size()), port->rect(), Qt::IgnoreAspectRatio);
        backdropStale_ = false;
    }
    QPainter painter(port);
    painter.setClipRegion(event->region());
    painter.drawPixmap(0, 0, backdrop_);
    painter.setTransform(viewportTransform());
    DrawOverlay(&painter);
}

// As many tick intervals as the chart's size has room for labels: a short chart keeps a few
// readable labels instead of many elided ones.
int PduxChartBase::TickIntervals(int axis) const {
    constexpr int X_LABEL_ROOM = 90, Y_LABEL_ROOM = 36, MOST = 5;
    const int room = axis == VAL_XAXIS ? width() / X_LABEL_ROOM : (height() - 40) / Y_LABEL_ROOM;
    return std::clamp(room, 1, MOST);
}

void PduxChartBase::resizeEvent(QResizeEvent *event) {
    QChartView::resizeEvent(event);
    if (TickIntervals(VAL_XAXIS) != axes_[VAL_XAXIS].shownIntervals ||
        TickIntervals(VAL_LEFT_YAXIS) != axes_[VAL_LEFT_YAXIS].shownIntervals)
        MarkDirty();
}

void PduxChartBase::showEvent(QShowEvent *event) {
    QChartView::showEvent(event);
    if (dirty_)
        Flush();
}

void PduxChartBase::Flush() {
    dirty_ = false;
    repaintTimer_.stop();
    sinceFlush_.start();
    // Axes, ticks and labels are repainted only when a range changed; otherwise the plot area
    // is all that can have changed.
    if (ApplyAxes()) {
        backdropStale_ = true;
        viewport()->update();
        return;
    }
    const QRectF plot = chart_->mapRectToScene(chart_->plotArea()).adjusted(-1, -1, 1, 1);
    viewport()->update(mapFromScene(plot).boundingRect());
}

QLineSeries *PduxChartBase::NewSeries(int color) {
    auto *s = new QLineSeries;
    QPen pen(ToQColor(color));
    pen.setWidth(1);
    pen.setCosmetic(true);
    s->setPen(pen);
    s->setPointsVisible(false);
    chart_->addSeries(s);
    s->attachAxis(axisX_);
    s->attachAxis(axisY_);
    return s;
}

void PduxChartBase::ProgramRange(int axis, double *lo, double *hi) const {
    const AxisModel &a = (held_ ? heldAxes_ : axes_)[size_t(axis)];
    *lo = a.min;
    *hi = a.max;
    if (a.mode == VAL_AUTOSCALE && !DataRange(axis, lo, hi)) {
        *lo = a.min;
        *hi = a.max;
    }
    // An empty or reversed range is kept in the model as the program passed it; the screen
    // needs a positive span.
    if (*lo > *hi)
        std::swap(*lo, *hi);
    if (!(*lo < *hi)) {
        *lo -= 0.5;
        *hi += 0.5;
    }
}

bool PduxChartBase::ApplyAxes() {
    bool changed = false;
    QValueAxis *axis[2] = {axisX_, axisY_};
    for (int i = 0; i < 2; ++i) {
        AxisModel &a = axes_[i];
        double lo, hi;
        ProgramRange(i, &lo, &hi);
        // The user's zoom, kept inside the program's range (which may have changed since).
        if (i == VAL_XAXIS && view_.active) {
            const double span = std::min(view_.max - view_.min, hi - lo);
            const double from = std::max(lo, std::min(view_.min, hi - span)); // may round below lo
            lo = from;
            hi = from + span;
        }
        const int intervals = TickIntervals(i);
        if (a.shown && lo == a.shownMin && hi == a.shownMax && intervals == a.shownIntervals)
            continue;
        // The step first: the chart lays its grid out when the range changes.
        axis[i]->setTickAnchor(0.0);
        axis[i]->setTickInterval(NiceStep(hi - lo, intervals));
        a.shownIntervals = intervals;
        axis[i]->setRange(lo, hi);
        a.shownMin = lo;
        a.shownMax = hi;
        a.shown = true;
        changed = true;
    }
    return changed;
}

// ---------------------------------------------------------------------------------------------

PduxGraph::PduxGraph(QWidget *parent) : PduxChartBase(parent) {
    plots_.reserve(8);
}

void PduxGraph::ConfigureFromProperties() {
    PduxChartBase::ConfigureFromProperties();
    const QColor c(property("cursorColor").toString());
    if (c.isValid())
        cursorColor_ = MakeColor(c.red(), c.green(), c.blue());
}

PduxGraph::Plot &PduxGraph::NewPlot() {
    if (used_ == int(plots_.size()))
        plots_.emplace_back();
    Plot &p = plots_[used_++];
    p.handle = nextHandle_;
    nextHandle_ = nextHandle_ == INT32_MAX ? 1 : nextHandle_ + 1;
    return p;
}

int PduxGraph::DeletePlots(int handle) {
    if (handle == ALL_PLOTS) {
        used_ = 0;
    } else {
        auto end = plots_.begin() + used_;
        auto it =
            std::find_if(plots_.begin(), end, [&](const Plot &p) { return p.handle == handle; });
        if (it == end)
            return -6;
        std::rotate(it, it + 1, end); // keeps every plot's buffers for reuse
        --used_;
    }
    MarkDirty();
    return 0;
}

int PduxGraph::AddCurve(const double *x, const uint16_t *y, int n, int color) {
    if (n < 0 || (n > 0 && (!x || !y)))
        return -6;
    Plot &p = NewPlot();
    p.isRect = false;
    p.color = color;
    p.x.assign(x, x + n);
    p.y.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        p.y[size_t(i)] = double(y[i]);
    MarkDirty();
    return p.handle;
}

int PduxGraph::AddRect(const GraphRect &r) {
    Plot &p = NewPlot();
    p.isRect = true;
    p.x1 = r.x1;
    p.y1 = r.y1;
    p.x2 = r.x2;
    p.y2 = r.y2;
    p.color = r.frameColor;
    p.fillColor = r.fillColor;
    MarkDirty();
    return p.handle;
}

int PduxGraph::SetCursor(int cursor, double x, double y) {
    if (cursor < 1 || cursor > CURSORS)
        return -6;
    cursors_[size_t(cursor - 1)] = {true, x, y};
    MarkDirty();
    return 0;
}

int PduxGraph::GetCursor(int cursor, double *x, double *y) const {
    if (cursor < 1 || cursor > CURSORS)
        return -6;
    const Cursor &c = cursors_[size_t(cursor - 1)];
    if (x)
        *x = c.x;
    if (y)
        *y = c.y;
    return 0;
}

void PduxGraph::Rects(std::vector<GraphRect> &out) const {
    out.clear();
    for (int i = 0; i < used_; ++i) {
        const Plot &p = plots_[size_t(i)];
        if (p.isRect)
            out.push_back({p.x1, p.y1, p.x2, p.y2, p.color, p.fillColor});
    }
}

void PduxGraph::Curves(std::vector<GraphCurve> &out) const {
    out.clear();
    for (int i = 0; i < used_; ++i) {
        const Plot &p = plots_[size_t(i)];
        if (!p.isRect)
            out.push_back({p.x, p.y, p.color});
    }
}

bool PduxGraph::DataRange(int axis, double *min, double *max) const {
    bool any = false;
    auto take = [&](double v) {
        if (!std::isfinite(v))
            return;
        *min = any ? std::min(*min, v) : v;
        *max = any ? std::max(*max, v) : v;
        any = true;
    };
    const std::vector<Plot> &plots = DrawnPlots();
    for (int i = 0; i < DrawnCount(); ++i) {
        const Plot &p = plots[size_t(i)];
        if (p.isRect) {
            take(axis == VAL_XAXIS ? p.x1 : p.y1);
            take(axis == VAL_XAXIS ? p.x2 : p.y2);
        } else {
            for (double v : axis == VAL_XAXIS ? p.x : p.y)
                take(v);
        }
    }
    return any;
}

QPointF PduxChartBase::ToScene(double x, double y) const {
    const QRectF plot = chart_->plotArea();
    const double xSpan = axisX_->max() - axisX_->min();
    const double ySpan = axisY_->max() - axisY_->min();
    const double px = plot.left() + (x - axisX_->min()) / xSpan * plot.width();
    const double py = plot.bottom() - (y - axisY_->min()) / ySpan * plot.height();
    // Keep far-off values in a range the painter handles; the clip hides them anyway.
    auto clampPx = [](double v) { return std::clamp(v, -1e6, 1e6); };
    return chart_->mapToScene(QPointF(clampPx(px), clampPx(py)));
}

// Curves and traces are drawn by the view over the picture of the scene rather than as chart
// series: a series takes new points by building and stroking the outline of its whole path (for
// hit tests nobody makes here), and every change to one means drawing the whole scene again.
template <class PointAt>
void PduxChartBase::DrawLine(QPainter *painter, int color, int n, PointAt pointAt) {
    if (n <= 0)
        return;
    // A level stretch (a limit, a threshold) is one segment rather than one per point: the same
    // pixels for a fraction of the work.
    line_.resize(size_t(n));
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const QPointF p = pointAt(i);
        const QPointF at = ToScene(p.x(), p.y());
        if (kept >= 2 && at.y() == line_[size_t(kept - 1)].y() &&
            at.y() == line_[size_t(kept - 2)].y())
            --kept; // the middle of three level points adds nothing
        line_[size_t(kept++)] = at;
    }
    QPen pen(ToQColor(color));
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->drawPolyline(line_.data(), kept);
}

// Curves and rectangles in the order they were plotted, the cursors over them.
void PduxGraph::DrawOverPlot(QPainter *painter, const QRectF &plot) {
    const std::vector<Plot> &plots = DrawnPlots();
    for (int i = 0; i < DrawnCount(); ++i) {
        const Plot &p = plots[size_t(i)];
        if (!p.isRect) {
            DrawLine(painter, p.color, int(p.x.size()),
                     [&](int j) { return QPointF(p.x[size_t(j)], p.y[size_t(j)]); });
            continue;
        }
        const QRectF r = QRectF(ToScene(p.x1, p.y1), ToScene(p.x2, p.y2)).normalized();
        painter->fillRect(r, ToQColor(p.fillColor));
        QPen frame(ToQColor(p.color));
        frame.setCosmetic(true);
        painter->setPen(frame);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(r);
    }
    QPen cursorPen(ToQColor(cursorColor_));
    cursorPen.setCosmetic(true);
    painter->setPen(cursorPen);
    painter->setBrush(ToQColor(cursorColor_));
    for (const Cursor &c : DrawnCursors()) {
        if (!c.placed)
            continue;
        const QPointF at = ToScene(c.x, c.y);
        painter->drawLine(QPointF(at.x(), plot.top()), QPointF(at.x(), plot.bottom()));
        const QPointF marker[4] = {at + QPointF(0, -4), at + QPointF(4, 0), at + QPointF(0, 4),
                                   at + QPointF(-4, 0)};
        painter->drawPolygon(marker, 4);
    }
}

// ---------------------------------------------------------------------------------------------

PduxStripChart::PduxStripChart(QWidget *parent) : PduxChartBase(parent) {
    trace_.reserve(8);
    axes_[VAL_XAXIS] = {VAL_MANUAL, 0, double(pointsPerScreen_ - 1)};
    SetNumTraces(1);
    Reset();
}

void PduxStripChart::Reset() {
    for (Trace &t : trace_) {
        t.ring.assign(size_t(pointsPerScreen_), 0.0);
        t.head = 0;
        t.count = 0;
    }
    if (Held()) // a held copy of another shape cannot be drawn: it starts empty as well
        heldTrace_ = trace_;
}

int PduxStripChart::SetPointsPerScreen(int points) {
    if (points < 2 || points > 1000000)
        return -6;
    if (points == pointsPerScreen_)
        return 0;
    pointsPerScreen_ = points;
    axes_[VAL_XAXIS] = {VAL_MANUAL, 0, double(points - 1)};
    Reset();
    MarkDirty();
    return 0;
}

int PduxStripChart::SetNumTraces(int traces) {
    if (traces < 1 || traces > MAX_TRACES)
        return -6;
    if (traces == traces_ && int(trace_.size()) >= traces)
        return 0;
    traces_ = traces;
    while (int(trace_.size()) < traces)
        trace_.emplace_back();
    Reset();
    MarkDirty();
    return 0;
}

int PduxStripChart::SetTraceColor(int trace, int color) {
    if (trace < 1 || trace > MAX_TRACES)
        return -6;
    // A colour given before the number of traces has grown to it is kept for when it does.
    while (int(trace_.size()) < trace)
        trace_.emplace_back();
    Trace &t = trace_[size_t(trace - 1)];
    if (t.color != color) {
        t.color = color;
        MarkDirty();
    }
    return 0;
}

int PduxStripChart::TraceColor(int trace) const {
    if (trace < 1 || trace > traces_)
        return -6;
    return trace_[size_t(trace - 1)].color;
}

int PduxStripChart::Append(const double *values, int n, int start, int skip) {
    if (n < 0 || start < 0 || skip < 0 || (n > 0 && !values))
        return -6;
    const size_t step = size_t(skip) + 1;
    for (int k = 0; k < n; ++k) {
        Trace &t = trace_[size_t(k % traces_)];
        t.ring[size_t(t.head)] = values[size_t(start) + size_t(k) * step];
        t.head = (t.head + 1) % pointsPerScreen_;
        t.count = std::min(t.count + 1, pointsPerScreen_);
    }
    if (n > 0)
        MarkDirty();
    return 0;
}

void PduxStripChart::Clear() {
    for (Trace &t : trace_) {
        t.head = 0;
        t.count = 0;
    }
    MarkDirty();
}

void PduxStripChart::Traces(std::vector<std::vector<double>> &out) const {
    out.assign(size_t(traces_), {});
    for (int i = 0; i < traces_; ++i) {
        const Trace &t = trace_[size_t(i)];
        const int first = (t.head - t.count + pointsPerScreen_) % pointsPerScreen_;
        for (int k = 0; k < t.count; ++k)
            out[size_t(i)].push_back(t.ring[size_t((first + k) % pointsPerScreen_)]);
    }
}

// A trace that a later one covers point for point (the analog traces repeat the measured value
// in most analog modes) is not drawn: the later one paints the same pixels over it.
bool PduxStripChart::Covered(int trace) const {
    const std::vector<Trace> &traces = DrawnTraces();
    const Trace &t = traces[size_t(trace)];
    for (int j = trace + 1; j < traces_; ++j) {
        const Trace &u = traces[size_t(j)];
        if (u.count == t.count && u.head == t.head && u.ring == t.ring)
            return true;
    }
    return false;
}

void PduxStripChart::DrawOverPlot(QPainter *painter, const QRectF &) {
    for (int i = 0; i < traces_; ++i) {
        if (Covered(i))
            continue;
        const Trace &t = DrawnTraces()[size_t(i)];
        const int first = (t.head - t.count + pointsPerScreen_) % pointsPerScreen_;
        const int x0 = pointsPerScreen_ - t.count; // the newest point sits at the right edge
        DrawLine(painter, t.color, t.count, [&](int k) {
            return QPointF(x0 + k, t.ring[size_t((first + k) % pointsPerScreen_)]);
        });
    }
}

bool PduxStripChart::DataRange(int axis, double *min, double *max) const {
    if (axis == VAL_XAXIS) {
        *min = 0;
        *max = pointsPerScreen_ - 1;
        return true;
    }
    bool any = false;
    for (int i = 0; i < traces_; ++i) {
        const Trace &t = DrawnTraces()[size_t(i)];
        const int first = (t.head - t.count + pointsPerScreen_) % pointsPerScreen_;
        for (int k = 0; k < t.count; ++k) {
            const double v = t.ring[size_t((first + k) % pointsPerScreen_)];
            *min = any ? std::min(*min, v) : v;
            *max = any ? std::max(*max, v) : v;
            any = true;
        }
    }
    return any;
}

} // namespace pdux
