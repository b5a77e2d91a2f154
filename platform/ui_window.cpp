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
#include <QStringList>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace pdux {

namespace {

constexpr const char *PLACED = "pduxPlaced";        // shown once: fitted into the screen
constexpr const char *KEEP_PLACE = "pduxKeepPlace"; // SetPanelPlacement placed the window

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

// A widget with the dynamic property `keepsRoom` keeps its place in the layout while hidden, so
// that a mark coming and going never moves its neighbours nor changes the window's minimum.
void KeepRoomOfHidden(QWidget *window) {
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->property("keepsRoom").toBool())
            continue;
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
}

void PrepareWindowLayout(QWidget *window) {
    KeepRoomOfHidden(window);
    ReserveMessageLines(window);
    WidenScrollColumns(window);
    if (QLayout *layout = window->layout())
        layout->activate();
}

void ShowWindowOnScreen(QWidget *window) {
    const bool first = !window->property(PLACED).toBool();
    if (!first || window->isMaximized()) {
        window->show();
        return;
    }
    window->setProperty(PLACED, true);
    window->ensurePolished();
    if (QLayout *layout = window->layout())
        layout->activate();
    // A place kept from an earlier run was fitted to its own screen when it was set.
    if (!window->property(KEEP_PLACE).toBool())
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

int InstallPanelTimer(int panel, double intervalSeconds, PanelTimerPtr callback,
                      void *callbackData) {
    Panel *p = FindPanel(panel);
    if (!p)
        return UIE_BAD_PANEL;
    if (!callback || !(intervalSeconds > 0) || intervalSeconds > 3600)
        return UIE_BAD_ARGUMENT;
    // A child of the window: it goes with the panel.
    auto *timer = new QTimer(p->window);
    timer->setInterval(int(intervalSeconds * 1000 + 0.5));
    auto running = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, timer, [panel, callback, callbackData, running] {
        if (*running || !FindPanel(panel))
            return;
        *running = true;
        callback(panel, callbackData);
        *running = false;
    });
    timer->start();
    return 0;
}

// "x,y,width,height,maximised" of the window's inside (its place when not maximised).
std::string GetPanelPlacement(int panel) {
    Panel *p = FindPanel(panel);
    // A window that was never shown nor placed has no place of its own yet.
    if (!p || !(p->window->property(PLACED).toBool() || p->window->property(KEEP_PLACE).toBool()))
        return {};
    const bool maximised = p->window->isMaximized();
    const QRect r = maximised ? p->window->normalGeometry() : p->window->geometry();
    return QStringLiteral("%1,%2,%3,%4,%5")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .arg(maximised ? 1 : 0)
        .toStdString();
}

int SetPanelPlacement(int panel, const std::string &placement) {
    Panel *p = FindPanel(panel);
    if (!p)
        return UIE_BAD_PANEL;
    const QStringList parts = QString::fromStdString(placement).split(',');
    int v[5] = {};
    bool ok = parts.size() == 5;
    for (int i = 0; ok && i < 5; ++i)
        v[i] = parts[i].trimmed().toInt(&ok);
    if (!ok || v[2] <= 0 || v[3] <= 0)
        return UIE_BAD_ARGUMENT;
    QRect r(v[0], v[1], v[2], v[3]);
    // The screens may have changed since (another monitor, a smaller screen): the window goes
    // onto the screen it was on, else the main one, and is made to fit it.
    const QScreen *screen = QGuiApplication::screenAt(r.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect room = screen->availableGeometry();
        r.setSize(r.size().boundedTo(room.size()));
        r.moveLeft(std::clamp(r.left(), room.left(), room.right() + 1 - r.width()));
        r.moveTop(std::clamp(r.top(), room.top(), room.bottom() + 1 - r.height()));
    }
    p->window->setGeometry(r);
    p->window->setWindowState(v[4] ? (p->window->windowState() | Qt::WindowMaximized)
                                   : (p->window->windowState() & ~Qt::WindowMaximized));
    p->window->setProperty(KEEP_PLACE, true); // not centred when it is first shown
    return 0;
}
