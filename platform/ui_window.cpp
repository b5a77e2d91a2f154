// Panels as windows on the user's screen: what the layout file cannot say by itself (how wide a
// scrolling column must be, how many lines a message keeps room for) is settled when a panel is
// loaded, and a panel opens no larger than the screen's free area.

#include "platform/ui_internal.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace pdux {

namespace {

// A column that scrolls vertically must stay as wide as its content plus the scroll bar, or its
// labels and values are cut instead of scrolled; its content changes (rings refilled, rows
// shown), so the width follows each new layout of the content.
class ScrollColumnWidth : public QObject {
public:
    explicit ScrollColumnWidth(QScrollArea *area) : QObject(area), area_(area) {
        area->widget()->installEventFilter(this);
        Update();
    }
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::LayoutRequest)
            Update();
        return false;
    }

private:
    void Update() {
        const int scrollBar =
            area_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area_);
        area_->setMinimumWidth(area_->widget()->minimumSizeHint().width() + scrollBar +
                               2 * area_->frameWidth());
    }
    QScrollArea *area_;
};

void WidenScrollColumns(QWidget *window) {
    for (QScrollArea *area : window->findChildren<QScrollArea *>())
        if (area->widget() && area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
            new ScrollColumnWidth(area);
}

// A message label with the dynamic property `lines` keeps room for that many lines whatever it
// shows, so that a longer message never makes the window grow. Its whole text is its tooltip.
void ReserveMessageLines(QWidget *window) {
    for (QLabel *label : window->findChildren<QLabel *>()) {
        const int lines = label->property("lines").toInt();
        if (lines <= 0)
            continue;
        const int margins = label->contentsMargins().top() + label->contentsMargins().bottom();
        label->setFixedHeight(lines * label->fontMetrics().lineSpacing() + 2 * label->margin() +
                              margins);
    }
}

QScreen *ScreenOf(QWidget *window) {
    if (QWidget *parent = window->parentWidget())
        if (QScreen *screen = parent->screen())
            return screen;
    if (QScreen *screen = window->screen())
        return screen;
    return QGuiApplication::primaryScreen();
}

// Fits the window, frame included, into the screen's free area (without task bars and docks):
// no larger than that area, no smaller than the layout's minimum, and placed inside it.
void FitIntoScreen(QWidget *window, bool centre) {
    QScreen *screen = ScreenOf(window);
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    // The frame is known only once the window manager has framed the shown window.
    QMargins border;
    if (window->isVisible()) {
        const QRect frame = window->frameGeometry();
        const QRect inner = window->geometry();
        border = QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                          frame.right() - inner.right(), frame.bottom() - inner.bottom());
    }
    const QSize room = free.size().shrunkBy(border);
    const QSize minimum = window->minimumSizeHint().expandedTo(window->minimumSize());
    QSize size = window->size().boundedTo(room).expandedTo(minimum);
    if (size != window->size())
        window->resize(size);
    // pos() is the frame's corner; the frame's size is the window's plus the border.
    const QSize outer = size.grownBy(border);
    const QPoint last = free.bottomRight() + QPoint(1, 1) - QPoint(outer.width(), outer.height());
    QPoint at = centre ? free.topLeft() + (last - free.topLeft()) / 2 : window->pos();
    at.setX(std::clamp(at.x(), free.left(), std::max(free.left(), last.x())));
    at.setY(std::clamp(at.y(), free.top(), std::max(free.top(), last.y())));
    if (at != window->pos())
        window->move(at);
}

} // namespace

void PrepareWindowLayout(QWidget *window) {
    ReserveMessageLines(window);
    WidenScrollColumns(window);
    if (QLayout *layout = window->layout())
        layout->activate();
}

void ShowWindowOnScreen(QWidget *window) {
    const bool first = !window->property("pduxPlaced").toBool();
    if (!first) {
        window->show();
        return;
    }
    window->setProperty("pduxPlaced", true);
    window->ensurePolished();
    if (QLayout *layout = window->layout())
        layout->activate();
    FitIntoScreen(window, true);
    window->show();
    // Fitted again with the frame the window now has; a window manager may frame it only
    // after it has been shown, so once more when the event loop next runs.
    FitIntoScreen(window, false);
    QPointer<QWidget> guard(window);
    QTimer::singleShot(0, window, [guard] {
        if (guard)
            FitIntoScreen(guard, false);
    });
}

} // namespace pdux

using namespace pdux;

int InstallPanelTimer(int panel, double intervalSeconds, PanelTimerPtr callback) {
    Panel *p = FindPanel(panel);
    if (!p)
        return UIE_BAD_PANEL;
    if (!callback || !(intervalSeconds > 0) || intervalSeconds > 3600)
        return UIE_BAD_ARGUMENT;
    // A child of the window: it goes with the panel.
    auto *timer = new QTimer(p->window);
    timer->setInterval(int(intervalSeconds * 1000 + 0.5));
    auto running = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, timer, [panel, callback, running] {
        if (*running || !FindPanel(panel))
            return;
        *running = true;
        callback(panel);
        *running = false;
    });
    timer->start();
    return 0;
}
