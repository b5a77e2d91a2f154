// Looking closely at a chart: wheel zoom and drag on the x axis, double click back to the
// program's range, a read-out under the pointer, and holding the drawing still.

#include "platform/graph_widgets.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace pdux {

namespace {

constexpr double ZOOM_PER_NOTCH = 1.25; // a wheel notch narrows or widens the range by this
constexpr double MOST_ZOOM = 1000;      // the narrowest range is the program's over this
constexpr int WHEEL_NOTCH = 120;        // angle delta of one notch

QString Number(double v) {
    return QString::number(v, 'g', 6);
}

// A position to the decimals one pixel of the plot can tell apart.
QString Position(double v, double perPixel) {
    const int decimals = perPixel >= 1 ? 0 : std::min(6, int(std::ceil(-std::log10(perPixel))));
    return QString::number(v, 'f', decimals);
}

} // namespace

void PduxChartBase::SetHeld(bool held) {
    if (held == held_)
        return;
    // The copies first: while held_ is set, drawing takes them.
    HoldModel(held);
    heldAxes_ = axes_;
    held_ = held;
    if (readout_ && readout_->isVisible())
        ShowReadout(readout_->property("at").toPointF());
    if (!held)
        MarkDirty(); // what came meanwhile
}

bool PduxChartBase::PlotPosition(const QPointF &at, double *x, double *y) const {
    const QRectF plot = chart_->plotArea();
    const QPointF p = chart_->mapFromScene(viewportTransform().inverted().map(at));
    if (!plot.contains(p) || plot.width() <= 0 || plot.height() <= 0)
        return false;
    *x = axisX_->min() + (p.x() - plot.left()) / plot.width() * (axisX_->max() - axisX_->min());
    *y = axisY_->min() + (plot.bottom() - p.y()) / plot.height() * (axisY_->max() - axisY_->min());
    return true;
}

// The range the user asks for, kept inside the program's range and no narrower than its
// thousandth; the whole program range is no zoom at all.
void PduxChartBase::SetUserRange(double min, double max) {
    double lo, hi;
    ProgramRange(VAL_XAXIS, &lo, &hi);
    const double full = hi - lo;
    const double span = std::clamp(max - min, full / MOST_ZOOM, full);
    // Not std::clamp: hi - span may round to just below lo.
    const double from = std::max(lo, std::min(min + (max - min - span) / 2, hi - span));
    view_.active = span < full * (1 - 1e-9);
    view_.min = from;
    view_.max = from + span;
    Flush();
}

void PduxChartBase::wheelEvent(QWheelEvent *event) {
    double x, y;
    const int delta = event->angleDelta().y();
    if (delta == 0 || !PlotPosition(event->position(), &x, &y)) {
        event->ignore();
        return;
    }
    // Turned away from the user: closer. The point under the pointer stays where it is.
    const double factor = std::pow(ZOOM_PER_NOTCH, -double(delta) / WHEEL_NOTCH);
    const double min = axisX_->min(), max = axisX_->max();
    SetUserRange(x - (x - min) * factor, x + (max - x) * factor);
    ShowReadout(event->position());
    event->accept();
}

void PduxChartBase::mousePressEvent(QMouseEvent *event) {
    double x, y;
    if (event->button() != Qt::LeftButton || !PlotPosition(event->position(), &x, &y)) {
        QChartView::mousePressEvent(event);
        return;
    }
    dragging_ = true;
    dragFrom_ = event->position().x();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void PduxChartBase::mouseMoveEvent(QMouseEvent *event) {
    if (dragging_) {
        const double width = chart_->plotArea().width();
        const double step =
            (event->position().x() - dragFrom_) / width * (axisX_->max() - axisX_->min());
        dragFrom_ = event->position().x();
        // The data follows the pointer: dragging to the right shows what lies to the left.
        if (width > 0 && step != 0)
            SetUserRange(axisX_->min() - step, axisX_->max() - step);
    }
    ShowReadout(event->position());
    event->accept();
}

void PduxChartBase::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        unsetCursor();
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void PduxChartBase::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QChartView::mouseDoubleClickEvent(event);
        return;
    }
    view_.active = false;
    Flush();
    ShowReadout(event->position());
    event->accept();
}

void PduxChartBase::leaveEvent(QEvent *event) {
    if (readout_) {
        readout_->setProperty("at", QPointF(-1, -1));
        ShowReadout(QPointF(-1, -1));
    }
    QChartView::leaveEvent(event);
}

// "Position (px): 812   Video (counts): 143" at the top right of the plot, on the tooltip
// colours (legible on any palette); "Display held" while held, also without the pointer.
void PduxChartBase::ShowReadout(const QPointF &at) {
    if (!readout_) {
        readout_ = new QLabel(viewport());
        readout_->setAutoFillBackground(true);
        readout_->setBackgroundRole(QPalette::ToolTipBase);
        readout_->setForegroundRole(QPalette::ToolTipText);
        readout_->setMargin(2);
        readout_->setAttribute(Qt::WA_TransparentForMouseEvents);
        readout_->setObjectName(QStringLiteral("readout"));
    }
    readout_->setProperty("at", at);
    double x, y;
    QString text;
    if (PlotPosition(at, &x, &y)) {
        double value;
        if (ValueNear(x, y, &value))
            y = value;
        const QString xName =
            axisX_->titleText().isEmpty() ? QStringLiteral("x") : axisX_->titleText();
        const QString yName =
            axisY_->titleText().isEmpty() ? QStringLiteral("y") : axisY_->titleText();
        const double perPixel = (axisX_->max() - axisX_->min()) / chart_->plotArea().width();
        text = xName + QStringLiteral(": ") + Position(x, perPixel) + QStringLiteral("   ") +
               yName + QStringLiteral(": ") + Number(y);
    }
    if (held_)
        text = text.isEmpty() ? QStringLiteral("Display held") : QStringLiteral("Held   ") + text;
    if (text.isEmpty()) {
        readout_->hide();
        return;
    }
    readout_->setText(text);
    readout_->adjustSize();
    const QRect plot = mapFromScene(chart_->mapRectToScene(chart_->plotArea())).boundingRect();
    readout_->move(std::max(0, plot.right() - readout_->width()), std::max(0, plot.top()));
    readout_->show();
}

// ---------------------------------------------------------------------------------------------

void PduxGraph::HoldModel(bool hold) {
    if (hold) {
        heldPlots_.assign(plots_.begin(), plots_.begin() + used_);
        heldUsed_ = used_;
        heldCursors_ = cursors_;
    } else {
        heldPlots_.clear();
        heldUsed_ = 0;
    }
}

bool PduxGraph::ValueNear(double x, double y, double *value) const {
    bool any = false;
    const std::vector<Plot> &plots = DrawnPlots();
    for (int i = 0; i < DrawnCount(); ++i) {
        const Plot &p = plots[size_t(i)];
        if (p.isRect || p.x.empty())
            continue;
        // The sample nearest to x along the curve.
        size_t best = 0;
        for (size_t j = 1; j < p.x.size(); ++j)
            if (std::abs(p.x[j] - x) < std::abs(p.x[best] - x))
                best = j;
        const double v = p.y[best];
        if (!any || std::abs(v - y) < std::abs(*value - y))
            *value = v;
        any = true;
    }
    return any;
}

void PduxStripChart::HoldModel(bool hold) {
    if (hold)
        heldTrace_ = trace_;
    else
        heldTrace_.clear();
}

bool PduxStripChart::ValueNear(double x, double y, double *value) const {
    bool any = false;
    const long at = std::lround(x);
    for (int i = 0; i < traces_; ++i) {
        const Trace &t = DrawnTraces()[size_t(i)];
        const long k = at - (pointsPerScreen_ - t.count); // the newest point sits at the right
        if (k < 0 || k >= t.count)
            continue;
        const int first = (t.head - t.count + pointsPerScreen_) % pointsPerScreen_;
        const double v = t.ring[size_t((first + k) % pointsPerScreen_)];
        if (!any || std::abs(v - y) < std::abs(*value - y))
            *value = v;
        any = true;
    }
    return any;
}

} // namespace pdux
