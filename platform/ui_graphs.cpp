// Graph and strip-chart operations: they change the chart's model; the chart repaints itself.

#include "platform/graph_widgets.h"
#include "platform/ui_internal.h"

using namespace pdux;

int SetAxisScalingMode(int panel, int control, int axis, int mode, double min, double max) {
    PduxChartBase *chart;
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
    if (refresh != VAL_IMMEDIATE_DRAW && refresh != VAL_DELAYED_DRAW)
        return UIE_BAD_ARGUMENT;
    return graph->DeletePlots(plotHandle) < 0 ? UIE_BAD_ARGUMENT : 0;
}

int PlotXY(int panel, int control, const double *x, const uint16_t *y, int n, int color) {
    PduxGraph *graph;
    if (int err = WidgetOf(panel, control, graph))
        return err;
    const int handle = graph->AddCurve(x, y, n, color);
    return handle < 0 ? UIE_BAD_ARGUMENT : handle;
}

int PlotRectangle(int panel, int control, double x1, double y1, double x2, double y2,
                  int frameColor, int fillColor) {
    PduxGraph *graph;
    if (int err = WidgetOf(panel, control, graph))
        return err;
    return graph->AddRect({x1, y1, x2, y2, frameColor, fillColor});
}

int SetGraphCursor(int panel, int control, int cursor, double x, double y) {
    PduxGraph *graph;
    if (int err = WidgetOf(panel, control, graph))
        return err;
    return graph->SetCursor(cursor, x, y) < 0 ? UIE_BAD_ARGUMENT : 0;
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
    return strip->Append(values, n, start, skip) < 0 ? UIE_BAD_ARGUMENT : 0;
}

int SetTraceAttribute(int panel, int control, int trace, int attribute, int value) {
    PduxStripChart *strip;
    if (int err = WidgetOf(panel, control, strip))
        return err;
    if (attribute != ATTR_TRACE_COLOR)
        return UIE_BAD_ATTRIBUTE;
    return strip->SetTraceColor(trace, value) < 0 ? UIE_BAD_ARGUMENT : 0;
}

int GetGraphRects(int panel, int control, std::vector<GraphRect> &rects) {
    PduxGraph *graph;
    if (int err = WidgetOf(panel, control, graph))
        return err;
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
