// Graph and strip-chart operations: they change the chart's model; the chart repaints itself.

#include "platform/graph_widgets.h"
#include "platform/ui_internal.h"

#include <QGridLayout>
#include <QImage>

using namespace pdux;

namespace {

// True only when both layout items have the same row, column, row span and column span. Two
// widgets that merely overlap, such as one at row 0 spanning two rows and one at row 1, do not
// count.
bool SamePlace(QGridLayout *grid, int a, int b) {
    int r1, c1, rs1, cs1, r2, c2, rs2, cs2;
    grid->getItemPosition(a, &r1, &c1, &rs1, &cs1);
    grid->getItemPosition(b, &r2, &c2, &rs2, &cs2);
    return r1 == r2 && c1 == c2 && rs1 == rs2 && cs1 == cs2;
}

// The size a control has on screen. A hidden one keeps the size of its last showing, or none at
// all; the graphs that take turns in one place of a grid are all as large as the one shown.
QSize ShownSize(QWidget *w) {
    // A control that is shown reports its real size, so no search is needed.
    if (w->isVisible())
        return w->size();
    QWidget *parent = w->parentWidget();
    // Only a parent laid out by a grid is searched. Any other layout, or no parent at all, goes to
    // the fallback below.
    if (auto *grid = parent ? qobject_cast<QGridLayout *>(parent->layout()) : nullptr) {
        const int own = grid->indexOf(w);
        // The own >= 0 guard stops the search when w is not an item of the grid (indexOf gives
        // -1).
        for (int i = 0; own >= 0 && i < grid->count(); ++i) {
            QWidget *other = grid->itemAt(i)->widget();
            // itemAt can hold a spacer or a nested layout whose widget() is null, so that case is
            // skipped. The first visible widget in exactly the same cell gives the size.
            if (i != own && other && other->isVisible() && SamePlace(grid, own, i))
                return other->size();
        }
    }
    // With nothing shown in its place, the last size is grown to the minimum size. For example,
    // 0x0 with a minimum of 200x150 gives 200x150, and 300x100 gives 300x150.
    return w->size().expandedTo(w->minimumSize());
}

} // namespace

int SetAxisScalingMode(int panel, int control, int axis, int mode, double min, double max) {
    PduxChartBase *chart;
    // WidgetOf to PduxChartBase accepts graphs and strip charts alike. A lookup or type error is
    // returned unchanged.
    if (int err = WidgetOf(panel, control, chart))
        return err;
    return chart->SetAxisScaling(axis, mode, min, max) < 0 ? UIE_BAD_ARGUMENT : 0;
}

int GetAxisScalingMode(int panel, int control, int axis, int *mode, double *min, double *max) {
    PduxChartBase *chart;
    if (int err = WidgetOf(panel, control, chart))
        return err;
    return chart->GetAxisScaling(axis, mode, min, max) < 0 ? UIE_BAD_ARGUMENT : 0;
}

// Both refresh modes only mark the graph: it repaints at display rate either way.
int DeleteGraphPlot(int panel, int control, int plotHandle, int refresh) {
    PduxGraph *graph;
    if (int err = WidgetOf(panel, control, graph))
        return err;
    // Any other refresh value is refused before a plot is deleted.
    if (refresh != VAL_IMMEDIATE_DRAW && refresh != VAL_DELAYED_DRAW)
        return UIE_BAD_ARGUMENT;
    return graph->DeletePlots(plotHandle) < 0 ? UIE_BAD_ARGUMENT : 0;
}

int PlotXY(int panel, int control, const double *x, const uint16_t *y, int n, int color) {
    PduxGraph *graph;
    if (int err = WidgetOf(panel, control, graph))
        return err;
    // The non-negative result of AddCurve is the plot handle the caller uses later, for example
    // with DeleteGraphPlot.
    const int handle = graph->AddCurve(x, y, n, color);
    return handle < 0 ? UIE_BAD_ARGUMENT : handle;
}

int PlotRectangle(int panel, int control, double x1, double y1, double x2, double y2,
                  int frameColor, int fillColor) {
    PduxGraph *graph;
    if (int err = WidgetOf(panel, control, graph))
        return err;
    // The result of AddRect reaches the caller as it is, with no mapping to UIE_BAD_ARGUMENT.
    return graph->AddRect({x1, y1, x2, y2, frameColor, fillColor});
}

int SetGraphCursor(int panel, int control, int cursor, double x, double y) {
    PduxGraph *graph;
    if (int err = WidgetOf(panel, control, graph))
        return err;
    return graph->SetCursor(cursor, x, y) < 0 ? UIE_BAD_ARGUMENT : 0;
}

int SetGraphHold(int panel, int control, int held) {
    PduxChartBase *chart;
    if (int err = WidgetOf(panel, control, chart))
        return err;
    // Any nonzero held counts as holding.
    chart->SetHeld(held != 0);
    return 0;
}

int GetGraphCursor(int panel, int control, int cursor, double *x, double *y) {
    PduxGraph *graph;
    if (int err = WidgetOf(panel, control, graph))
        return err;
    return graph->GetCursor(cursor, x, y) < 0 ? UIE_BAD_ARGUMENT : 0;
}

int PlotStripChart(int panel, int control, const double *values, int n, int start, int skip) {
    PduxStripChart *strip;
    if (int err = WidgetOf(panel, control, strip))
        return err;
    // The start and skip values reach Append unchanged. A negative result from it becomes
    // UIE_BAD_ARGUMENT.
    return strip->Append(values, n, start, skip) < 0 ? UIE_BAD_ARGUMENT : 0;
}

int ClearStripChart(int panel, int control) {
    PduxStripChart *strip;
    if (int err = WidgetOf(panel, control, strip))
        return err;
    strip->Clear();
    return 0;
}

int SetTraceAttribute(int panel, int control, int trace, int attribute, int value) {
    PduxStripChart *strip;
    if (int err = WidgetOf(panel, control, strip))
        return err;
    // The trace colour is the only attribute handled. Any other attribute fails before the trace
    // number is looked at.
    if (attribute != ATTR_TRACE_COLOR)
        return UIE_BAD_ATTRIBUTE;
    return strip->SetTraceColor(trace, value) < 0 ? UIE_BAD_ARGUMENT : 0;
}

int GetGraphRects(int panel, int control, std::vector<GraphRect> &rects) {
    PduxGraph *graph;
    if (int err = WidgetOf(panel, control, graph))
        return err;
    // Fills the caller's vector from the graph's model. This succeeds even when the graph has no
    // rectangles.
    graph->Rects(rects);
    return 0;
}

int GetGraphCurves(int panel, int control, std::vector<GraphCurve> &curves) {
    PduxGraph *graph;
    if (int err = WidgetOf(panel, control, graph))
        return err;
    graph->Curves(curves);
    return 0;
}

int GetStripChartTraces(int panel, int control, std::vector<std::vector<double>> &traces) {
    PduxStripChart *strip;
    if (int err = WidgetOf(panel, control, strip))
        return err;
    strip->Traces(traces);
    return 0;
}

int SaveCtrlImage(int panel, int control, const char *fileName) {
    PduxChartBase *chart;
    if (int err = WidgetOf(panel, control, chart))
        return err;
    if (!fileName || !*fileName)
        return UIE_BAD_ARGUMENT;
    // A hidden chart is drawn at the size it would have on screen, not at whatever size it last
    // kept.
    const QSize size = ShownSize(chart);
    if (!chart->isVisible() && chart->size() != size)
        chart->resize(size); // the layout sets it again when the chart is shown
    chart->Flush();          // a hidden chart is not repainted by its timer
    // The image is sized in device pixels and tagged with the ratio, so the chart paints in its
    // own coordinates. For example, 400x300 at ratio 1.5 gives a 600x450 image.
    const qreal ratio = chart->devicePixelRatioF();
    QImage image(QSize(qRound(size.width() * ratio), qRound(size.height() * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // Prefilled with the window colour, so parts the chart leaves unpainted are not transparent in
    // the PNG.
    image.fill(chart->palette().color(QPalette::Window));
    static_cast<QWidget *>(chart)->render(&image); // not QGraphicsView::render: the whole view
    QFile file;
    if (!OpenFileDevice(file, QString::fromLocal8Bit(fileName), FILE_WRITE))
        return UIE_FILE_NOT_WRITTEN;
    // A failed flush also counts as not written, so a short write is reported.
    return image.save(&file, "PNG") && file.flush() ? 0 : UIE_FILE_NOT_WRITTEN;
}

int GetCtrlBoundingRect(int panel, int control, int *top, int *left, int *height, int *width) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    QWidget *w = c->widget;
    // The offset is measured from the panel's window. The window itself is at 0,0. Every output
    // pointer may be null.
    const QPoint at = w == p->window ? QPoint() : w->mapTo(p->window.data(), QPoint());
    if (top)
        *top = at.y();
    if (left)
        *left = at.x();
    if (height)
        *height = w->height();
    if (width)
        *width = w->width();
    return 0;
}

double GetPanelPixelRatio(int panel) {
    Panel *p = FindPanel(panel);
    // The error code comes back as a double (-2). A real pixel ratio is always positive, so the
    // two cannot be confused.
    if (!p || !p->window)
        return UIE_BAD_PANEL;
    return p->window->devicePixelRatioF();
}
