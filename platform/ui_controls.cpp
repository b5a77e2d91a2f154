// Control values and attributes, rings, text boxes, pictures and controls made at run time.
// Every change made here is the program's: signals are blocked so no callback runs.

#include "platform/graph_widgets.h"
#include "platform/ui_internal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pdux {

namespace {

// Marks the entry a ring shows for a value that none of its entries has.
constexpr int EXTRA_ROLE = Qt::UserRole + 1;

QColor ToQColor(int rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}
int FromQColor(const QColor &c) {
    return MakeColor(c.red(), c.green(), c.blue());
}

// Searches from the last entry, because the extra entry is only ever appended after the real
// entries and new real entries are inserted before it. Returns -1 when the ring has none.
int ExtraIndex(const QComboBox *combo) {
    for (int i = combo->count() - 1; i >= 0; --i)
        if (combo->itemData(i, EXTRA_ROLE).toBool())
            return i;
    return -1;
}

// The found/not-found test counts as 0 or 1, so a ring of four entries, one of them extra, has 3
// real entries.
int RealCount(const QComboBox *combo) {
    return combo->count() - (ExtraIndex(combo) >= 0);
}

// Shows `value` as a plain text entry that the user cannot pick, so a value without an entry is
// neither lost nor replaced by another entry's value.
void ShowExtraValue(QComboBox *combo, int value) {
    // An existing extra entry is reused, so a ring never holds more than one.
    int extra = ExtraIndex(combo);
    if (extra < 0) {
        // The value goes in the default data role like a real entry's, so currentData() and
        // ReadNumber give it back unchanged.
        combo->addItem(QString::number(value), value);
        extra = combo->count() - 1;
        combo->setItemData(extra, true, EXTRA_ROLE);
        // Disabled only when the model is a QStandardItemModel, the default for a QComboBox; with
        // another model the entry stays pickable.
        if (auto *model = qobject_cast<QStandardItemModel *>(combo->model()))
            model->item(extra)->setEnabled(false);
    } else {
        combo->setItemText(extra, QString::number(value));
        combo->setItemData(extra, value);
    }
    // No signal blocker here: each caller blocks the combo's signals itself.
    combo->setCurrentIndex(extra);
}

// The first real entry holding `value` wins when several share it. Always returns 0, since an
// unmatched value is shown through the extra entry rather than refused.
int SelectRingValue(QComboBox *combo, int value) {
    const QSignalBlocker block(combo);
    // The extra entry sits after every real entry, so removing it never shifts an index the loop
    // has already passed.
    const int extra = ExtraIndex(combo);
    for (int i = 0; i < combo->count(); ++i) {
        if (i != extra && combo->itemData(i).toInt() == value) {
            // The real entry is made current before the extra entry is removed. Removing the
            // current entry first would let the combo move to some other entry.
            combo->setCurrentIndex(i);
            if (extra >= 0)
                combo->removeItem(extra);
            return 0;
        }
    }
    // No real entry has this value, so it is kept visible through the extra entry.
    ShowExtraValue(combo, value);
    return 0;
}

// The value of a control as a number; UIE_BAD_TYPE for controls without a numeric value.
int ReadNumber(const Control &c, double *value) {
    QWidget *w = c.widget;
    switch (c.kind) {
    case CtrlKind::Numeric:
        *value = c.hasExact ? c.exact : static_cast<QSpinBox *>(w)->value();
        return 0;
    case CtrlKind::DoubleNumeric:
        *value = c.hasExact ? c.exact : static_cast<QDoubleSpinBox *>(w)->value();
        return 0;
    case CtrlKind::Ring: {
        auto *combo = static_cast<QComboBox *>(w);
        // A ring with no current entry, such as one just filled with no value kept, has no value.
        if (combo->currentIndex() < 0)
            return UIE_BAD_ARGUMENT; // an empty ring has no value
        *value = combo->currentData().toInt();
        return 0;
    }
    case CtrlKind::Radio:
    case CtrlKind::Check:
    case CtrlKind::Toggle:
        *value = static_cast<QAbstractButton *>(w)->isChecked() ? 1 : 0;
        return 0;
    default:
        return UIE_BAD_TYPE;
    }
}

// NaN is refused before any widget or stored state changes.
int WriteNumber(Control &c, double value) {
    QWidget *w = c.widget;
    if (std::isnan(value))
        return UIE_BAD_ARGUMENT;
    // One blocker covers every branch, so no change made below reaches a callback.
    const QSignalBlocker block(w);
    switch (c.kind) {
    case CtrlKind::Numeric: {
        // Kept exactly; the widget shows it clamped to its range if it must.
        const double v = std::round(value);
        auto *s = static_cast<QSpinBox *>(w);
        // A spin box lays its text out and repaints on every setValue, changed or not.
        if (c.hasExact && c.exact == v && !c.edited)
            return 0;
        // The value is clamped to the int range first, so 3e9 becomes 2147483647. The spin box
        // then clamps again to its own minimum and maximum.
        s->setValue(int(std::clamp(v, -2147483648.0, 2147483647.0)));
        // lastValue records what the widget actually shows after its own clamping, while exact
        // keeps the unclamped value.
        c.lastValue = s->value();
        c.exact = v;
        c.hasExact = true;
        c.edited = false;
        return 0;
    }
    case CtrlKind::DoubleNumeric:
        // The same skip as for the integer box, without rounding.
        if (c.hasExact && c.exact == value && !c.edited)
            return 0;
        static_cast<QDoubleSpinBox *>(w)->setValue(value);
        c.lastValue = static_cast<QDoubleSpinBox *>(w)->value();
        c.exact = value;
        c.hasExact = true;
        c.edited = false;
        return 0;
    case CtrlKind::Ring:
        // A ring value is rounded and clamped like an integer spin box's, so 7.6 selects the entry
        // holding 8.
        return SelectRingValue(static_cast<QComboBox *>(w),
                               int(std::clamp(std::round(value), -2147483648.0, 2147483647.0)));
    case CtrlKind::Radio:
    case CtrlKind::Check:
    case CtrlKind::Toggle:
        // Any nonzero value checks the button, so 0.5 checks it.
        static_cast<QAbstractButton *>(w)->setChecked(value != 0);
        // RefreshToggleText changes nothing for radio buttons and check boxes.
        RefreshToggleText(c);
        return 0;
    case CtrlKind::Label:
        // Up to 15 significant digits in the shortest form: 0.1 shows as "0.1" and 1e20 as
        // "1e+20".
        static_cast<QLabel *>(w)->setText(QString::number(value, 'g', 15));
        if (c.autoSize)
            w->adjustSize();
        return 0;
    default:
        return UIE_BAD_TYPE;
    }
}

// LookUp fails with a nonzero error when the panel or control is unknown; the panel pointer is not
// used further here.
int NumberOf(int panel, int control, double *value) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    return ReadNumber(*c, value);
}

int WriteNumberTo(int panel, int control, double value) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    return WriteNumber(*c, value);
}

// Only the Active and Inactive groups change, so a dimmed control keeps the style's disabled
// colours.
void SetPaletteColor(QWidget *w, std::initializer_list<QPalette::ColorRole> roles, int rgb) {
    QPalette pal = w->palette();
    for (QPalette::ColorRole role : roles) {
        pal.setColor(QPalette::Active, role, ToQColor(rgb));
        pal.setColor(QPalette::Inactive, role, ToQColor(rgb));
    }
    w->setPalette(pal);
}

// The caption of a control that has no text of its own: the label that names it as buddy.
QLabel *BuddyLabel(const Panel &p, QWidget *w) {
    // Searches every label under the panel window at any depth and returns the first one that
    // names `w` as its buddy.
    for (QLabel *l : p.window->findChildren<QLabel *>())
        if (l->buddy() == w)
            return l;
    return nullptr;
}

// Positions are measured from the panel window's top left, and the window itself is at the origin.
QPoint PanelPosition(const Panel &p, QWidget *w) {
    return w == p.window ? QPoint() : w->mapTo(p.window.data(), QPoint());
}

// ATTR_ON_TEXT stands for value 1 and any other attribute for 0. The text is stored in onText or
// offText before the kind is checked, so it is stored even when UIE_BAD_TYPE is returned.
int TwoStateText(Control &c, int attribute, const QString &text) {
    const int value = attribute == ATTR_ON_TEXT ? 1 : 0;
    (attribute == ATTR_ON_TEXT ? c.onText : c.offText) = text.toStdString();
    if (c.kind == CtrlKind::Toggle) {
        RefreshToggleText(c);
        return 0;
    }
    if (c.kind != CtrlKind::Ring)
        return UIE_BAD_TYPE;
    auto *combo = static_cast<QComboBox *>(c.widget.data());
    const QSignalBlocker block(combo);
    // findData returns the first entry holding the value. If that entry is the extra one, it is
    // treated as absent, so a real entry gets made for the value.
    int index = combo->findData(value);
    if (index >= 0 && index == ExtraIndex(combo))
        index = -1;
    if (index < 0) {
        // Inserting at RealCount puts the new entry just before the extra entry.
        combo->insertItem(RealCount(combo), text, value);
        // If the ring was showing this value through its extra entry, the new real entry is
        // selected and the extra entry removed.
        if (ExtraIndex(combo) >= 0 && combo->itemData(ExtraIndex(combo)).toInt() == value)
            SelectRingValue(combo, value);
    } else {
        // An existing entry gets the new caption and keeps its value.
        combo->setItemText(index, text);
    }
    return 0;
}

} // namespace

// The extra entry is removed only once another entry is current. While it is still current, it
// stays so the ring's value is not lost.
void DropExtraRingItem(QComboBox *combo) {
    const int extra = ExtraIndex(combo);
    if (extra >= 0 && combo->currentIndex() != extra) {
        const QSignalBlocker block(combo);
        combo->removeItem(extra);
    }
}

// An empty on or off text leaves the button's caption as it is.
void RefreshToggleText(Control &c) {
    if (c.kind != CtrlKind::Toggle)
        return;
    auto *b = static_cast<QAbstractButton *>(c.widget.data());
    const std::string &text = b->isChecked() ? c.onText : c.offText;
    if (!text.empty())
        b->setText(QString::fromStdString(text));
}

} // namespace pdux

using namespace pdux;

// Rounds and clamps like WriteNumber: 2.5 gives 3 and 3e9 gives 2147483647. With a null `value`,
// nothing is written but the lookup error is still returned.
int GetCtrlVal(int panel, int control, int *value) {
    double v = 0;
    const int err = NumberOf(panel, control, &v);
    if (err == 0 && value)
        *value = int(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
    return err;
}

// The conversion to unsigned short is modular, so 70000 gives 4464 and -1 gives 65535.
int GetCtrlVal(int panel, int control, unsigned short *value) {
    double v = 0;
    const int err = NumberOf(panel, control, &v);
    if (err == 0 && value) // the low 16 bits, as the program's unsigned 16-bit variables take it
        *value = static_cast<unsigned short>(static_cast<long long>(std::round(v)));
    return err;
}

int GetCtrlVal(int panel, int control, double *value) {
    double v = 0;
    const int err = NumberOf(panel, control, &v);
    if (err == 0 && value)
        *value = v;
    return err;
}

int GetCtrlVal(int panel, int control, float *value) {
    double v = 0;
    const int err = NumberOf(panel, control, &v);
    // Narrowing to float can drop digits that the double held.
    if (err == 0 && value)
        *value = float(v);
    return err;
}

// The control is looked up before the buffer is checked, so an unknown control reports its lookup
// error even when the buffer is null.
int GetCtrlVal(int panel, int control, char *text, int size) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    if (!text || size <= 0)
        return UIE_BAD_ARGUMENT;
    QWidget *w = c->widget;
    QString s;
    switch (c->kind) {
    case CtrlKind::Label:
        s = static_cast<QLabel *>(w)->text();
        break;
    case CtrlKind::TextBox:
        s = static_cast<QPlainTextEdit *>(w)->toPlainText();
        break;
    case CtrlKind::TextInput:
        s = static_cast<QLineEdit *>(w)->text();
        break;
    case CtrlKind::Ring:
        // For a ring showing a value without an entry, this is the extra entry's text, the number
        // itself.
        s = static_cast<QComboBox *>(w)->currentText();
        break;
    case CtrlKind::Numeric:
    case CtrlKind::DoubleNumeric:
        // QAbstractSpinBox::text() includes any prefix and suffix the box shows.
        s = static_cast<QAbstractSpinBox *>(w)->text();
        break;
    default:
        return UIE_BAD_TYPE;
    }
    CopyText(s, text, size);
    return 0;
}

int SetCtrlVal(int panel, int control, int value) {
    return WriteNumberTo(panel, control, double(value));
}

int SetCtrlVal(int panel, int control, double value) {
    return WriteNumberTo(panel, control, value);
}

// A null text is handled as an empty one.
int SetCtrlVal(int panel, int control, const char *text) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    const QString s = QString::fromUtf8(text ? text : "");
    QWidget *w = c->widget;
    const QSignalBlocker block(w);
    switch (c->kind) {
    case CtrlKind::Label:
        static_cast<QLabel *>(w)->setText(s);
        if (c->autoSize)
            w->adjustSize();
        return 0;
    case CtrlKind::TextBox:
        static_cast<QPlainTextEdit *>(w)->setPlainText(s);
        return 0;
    case CtrlKind::TextInput:
        static_cast<QLineEdit *>(w)->setText(s);
        // A programmatic text clears the edited mark, just as numeric writes do.
        c->edited = false;
        return 0;
    case CtrlKind::Ring: {
        auto *combo = static_cast<QComboBox *>(w);
        // findText matches exactly and case-sensitively, and only a real entry's caption is
        // accepted.
        const int index = combo->findText(s);
        if (index < 0 || index == ExtraIndex(combo))
            return UIE_BAD_ARGUMENT;
        // The selection goes by value, so when two entries share a value, the first of them is
        // selected even if the text named the second.
        return SelectRingValue(combo, combo->itemData(index).toInt());
    }
    default:
        return UIE_BAD_TYPE;
    }
}

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    QWidget *w = c->widget;
    // strip is null for every control that is not a strip chart, and the chart attributes below
    // answer UIE_BAD_TYPE for those.
    auto *strip = dynamic_cast<PduxStripChart *>(w);
    switch (attribute) {
    case ATTR_DIMMED:
        // Any nonzero value dims, or disables, the control.
        w->setEnabled(value == 0);
        return 0;
    case ATTR_VISIBLE:
        w->setVisible(value != 0);
        return 0;
    case ATTR_LEFT:
    case ATTR_TOP: {
        // One coordinate is replaced in panel coordinates and the result mapped back to the
        // parent's. For example, a control at (10,20) in a group at (100,50) is at (110,70);
        // setting LEFT to 150 gives (150,70), so it is moved to (50,20) in the group.
        QPoint at = PanelPosition(*p, w);
        (attribute == ATTR_LEFT ? at.rx() : at.ry()) = value;
        QWidget *parent = w->parentWidget();
        w->move(parent == p->window ? at : parent->mapFrom(p->window.data(), at));
        return 0;
    }
    case ATTR_TEXT_COLOR:
        // Three roles cover labels, input fields and buttons. The colour is recorded so
        // GetCtrlAttribute returns what was set.
        SetPaletteColor(w, {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}, value);
        c->textColor = value;
        return 0;
    case ATTR_TEXT_BGCOLOR:
        // A stored value equal to the new one skips the palette work. A negative stored value
        // means none was set, as GetCtrlAttribute shows.
        if (c->textBgColor == value)
            return 0;
        // Labels fill their window colour; input fields and indicators their base colour.
        if (c->kind == CtrlKind::Label || c->kind == CtrlKind::Decoration) {
            SetPaletteColor(w, {QPalette::Window}, value);
            // Without autoFillBackground, the Window role of a label is not painted.
            w->setAutoFillBackground(true);
        } else {
            SetPaletteColor(w, {QPalette::Base, QPalette::Button}, value);
        }
        c->textBgColor = value;
        return 0;
    case ATTR_FRAME_COLOR:
        SetPaletteColor(w, {QPalette::Window}, value);
        w->setAutoFillBackground(true);
        c->frameColor = value;
        return 0;
    case ATTR_TEXT_POINT_SIZE: {
        // Sizes outside 1 to 500 pixels are refused, with the font unchanged.
        if (value < 1 || value > 500)
            return UIE_BAD_ARGUMENT;
        // Positions on a panel are pixels, so text sizes are too: a size in points would grow
        // with the screen's resolution while the positions do not, and texts placed side by
        // side would run into each other.
        QFont f = w->font();
        f.setPixelSize(value);
        w->setFont(f);
        if (c->autoSize)
            w->adjustSize();
        return 0;
    }
    case ATTR_POINTS_PER_SCREEN:
        // The chart's own methods validate the value and return their own errors.
        return strip ? strip->SetPointsPerScreen(value) : UIE_BAD_TYPE;
    case ATTR_NUM_TRACES:
        return strip ? strip->SetNumTraces(value) : UIE_BAD_TYPE;
    case ATTR_SCROLL_MODE:
        if (!strip)
            return UIE_BAD_TYPE;
        // Only VAL_CONTINUOUS is accepted; any other mode is refused and the current one kept.
        if (value != VAL_CONTINUOUS)
            return UIE_BAD_ARGUMENT; // the only mode this chart scrolls in
        strip->scrollMode = value;
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int SetCtrlAttribute(int panel, int control, int attribute, const char *value) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    QWidget *w = c->widget;
    const QString text = QString::fromUtf8(value ? value : "");
    switch (attribute) {
    case ATTR_TEXT_FONT: {
        // The family changes; the size stays what it is.
        QFont f = text.isEmpty() ? QApplication::font() : w->font();
        if (!text.isEmpty())
            f.setFamily(text);
        // A pixel size is kept first and a point size otherwise. A font set to 14 pixels by
        // ATTR_TEXT_POINT_SIZE stays 14 pixels in its new family.
        if (w->font().pixelSize() > 0)
            f.setPixelSize(w->font().pixelSize());
        else if (w->font().pointSizeF() > 0)
            f.setPointSizeF(w->font().pointSizeF());
        w->setFont(f);
        if (c->autoSize)
            w->adjustSize();
        return 0;
    }
    case ATTR_ON_TEXT:
    case ATTR_OFF_TEXT:
        return TwoStateText(*c, attribute, text);
    case ATTR_LABEL_TEXT:
        // Tried in this order: a button's caption, a group's title, the buddy label's text, and
        // else the accessible name. A label made by NewCtrl ends at the accessible name, where
        // NewCtrl puts its label.
        if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            b->setText(text);
        } else if (auto *g = qobject_cast<QGroupBox *>(w)) {
            g->setTitle(text);
        } else if (QLabel *buddy = BuddyLabel(*p, w)) {
            buddy->setText(text);
        } else {
            w->setAccessibleName(text);
        }
        return 0;
    case ATTR_TOOLTIP_TEXT:
        w->setToolTip(text);
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int GetCtrlAttribute(int panel, int control, int attribute, int *value) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    if (!value)
        return UIE_BAD_ARGUMENT;
    QWidget *w = c->widget;
    auto *strip = dynamic_cast<PduxStripChart *>(w);
    switch (attribute) {
    case ATTR_DIMMED: // the control's own state, not that of a dimmed group around it
        *value = w->testAttribute(Qt::WA_ForceDisabled) ? 1 : 0;
        return 0;
    case ATTR_VISIBLE:
        *value = w->isHidden() ? 0 : 1;
        return 0;
    case ATTR_LEFT:
        *value = PanelPosition(*p, w).x();
        return 0;
    case ATTR_TOP:
        *value = PanelPosition(*p, w).y();
        return 0;
    case ATTR_TEXT_COLOR:
        *value = c->textColor >= 0 ? c->textColor : FromQColor(w->palette().color(QPalette::Text));
        return 0;
    case ATTR_TEXT_BGCOLOR:
        *value =
            c->textBgColor >= 0 ? c->textBgColor : FromQColor(w->palette().color(QPalette::Base));
        return 0;
    case ATTR_FRAME_COLOR:
        *value =
            c->frameColor >= 0 ? c->frameColor : FromQColor(w->palette().color(QPalette::Window));
        return 0;
    case ATTR_TEXT_POINT_SIZE:
        *value = QFontInfo(w->font()).pixelSize();
        return 0;
    case ATTR_POINTS_PER_SCREEN:
        if (!strip)
            return UIE_BAD_TYPE;
        *value = strip->PointsPerScreen();
        return 0;
    case ATTR_NUM_TRACES:
        if (!strip)
            return UIE_BAD_TYPE;
        *value = strip->NumTraces();
        return 0;
    case ATTR_SCROLL_MODE:
        if (!strip)
            return UIE_BAD_TYPE;
        *value = strip->scrollMode;
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int SetCtrlRange(int panel, int control, double min, double max) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    // The negated test also refuses NaN for either bound.
    if (!(min <= max))
        return UIE_BAD_ARGUMENT;
    QWidget *w = c->widget;
    const QSignalBlocker block(w);
    if (auto *d = qobject_cast<QDoubleSpinBox *>(w))
        d->setRange(min, max);
    else if (auto *i = qobject_cast<QSpinBox *>(w))
        i->setRange(int(std::ceil(min)), int(std::floor(max)));
    else
        return UIE_BAD_TYPE;
    // The kept exact value is brought into the new range, so a later read cannot return a value
    // outside it.
    if (c->hasExact)
        c->exact = std::clamp(c->exact, min, max);
    return 0;
}

int GetCtrlRange(int panel, int control, double *min, double *max) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    if (!min || !max)
        return UIE_BAD_ARGUMENT;
    if (auto *d = qobject_cast<QDoubleSpinBox *>(c->widget.data())) {
        *min = d->minimum();
        *max = d->maximum();
    } else if (auto *i = qobject_cast<QSpinBox *>(c->widget.data())) {
        *min = i->minimum();
        *max = i->maximum();
    } else {
        return UIE_BAD_TYPE;
    }
    return 0;
}

int GetCtrlAttribute(int panel, int control, int attribute, char *text, int size) {
    Panel *p;
    Control *c;
    if (int err = LookUp(panel, control, p, c))
        return err;
    if (!text || size <= 0)
        return UIE_BAD_ARGUMENT;
    QWidget *w = c->widget;
    switch (attribute) {
    case ATTR_TEXT_FONT:
        // An empty family is reported while the control uses the application font, the same case
        // that an empty family restores when set.
        CopyText(w->font() == QApplication::font() ? QString() : w->font().family(), text, size);
        return 0;
    case ATTR_ON_TEXT:
    case ATTR_OFF_TEXT: {
        const int value = attribute == ATTR_ON_TEXT ? 1 : 0;
        if (c->kind == CtrlKind::Ring) {
            auto *combo = static_cast<QComboBox *>(w);
            // On and off texts of a ring are the captions of the entries holding 1 and 0; the
            // extra entry is never reported.
            const int index = combo->findData(value);
            CopyText(index >= 0 && index != ExtraIndex(combo) ? combo->itemText(index) : QString(),
                     text, size);
        } else {
            // Other kinds report the stored text, which may be empty if it was never set.
            CopyText(QString::fromStdString(value ? c->onText : c->offText), text, size);
        }
        return 0;
    }
    case ATTR_LABEL_TEXT:
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            CopyText(b->text(), text, size);
        else if (auto *g = qobject_cast<QGroupBox *>(w))
            CopyText(g->title(), text, size);
        else if (QLabel *buddy = BuddyLabel(*p, w))
            CopyText(buddy->text(), text, size);
        else
            CopyText(w->accessibleName(), text, size);
        return 0;
    case ATTR_TOOLTIP_TEXT:
        CopyText(w->toolTip(), text, size);
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int NewCtrl(int panel, int style, const char *label, int top, int left) {
    Panel *p = FindPanel(panel);
    if (!p)
        return UIE_BAD_PANEL;
    // CTRL_TEXT_MSG, a text label, is the only style that can be made.
    if (style != CTRL_TEXT_MSG)
        return UIE_BAD_TYPE;
    // Placed at a position of the panel as laid out now, inside the plain frame or group found
    // there (the logo band), so that it moves with that part of the layout when the window is
    // resized; above the layout's widgets.
    QWidget *window = p->window;
    // Activating the layout brings child geometry up to date before childAt is used.
    if (QLayout *layout = window->layout())
        layout->activate();
    QWidget *host = window;
    // Walks up from the deepest child at the point. The class name must equal QFrame exactly,
    // because QLabel and other widgets derive from QFrame and must not host the label.
    for (QWidget *w = window->childAt(left, top); w && w != window; w = w->parentWidget()) {
        const bool container =
            qobject_cast<QGroupBox *>(w) || QLatin1String(w->metaObject()->className()) == "QFrame";
        if (container) {
            host = w;
            break;
        }
    }
    auto *l = new QLabel(host);
    l->setAccessibleName(QString::fromUtf8(label ? label : ""));
    // The position is given in panel coordinates and mapped into the host's.
    l->move(host == window ? QPoint(left, top) : host->mapFrom(window, QPoint(left, top)));
    l->adjustSize();
    // Raised so it is drawn above the host's layout widgets.
    l->raise();
    l->show();
    // The id comes from the panel's nextNewId counter, which moves on by one for each control made
    // here.
    const int id = p->nextNewId++;
    Control &c = p->controls[id];
    c.id = id;
    c.widget = l;
    c.kind = CtrlKind::Label;
    // autoSize makes later text, font and size changes resize the label.
    c.autoSize = true;
    return id;
}

int ClearListCtrl(int panel, int control) {
    QComboBox *combo;
    if (int err = WidgetOf(panel, control, combo))
        return err;
    const QSignalBlocker block(combo);
    const bool hadValue = combo->currentIndex() >= 0;
    // The current value is read before clear(), which drops every entry, the extra one included.
    const int value = combo->currentData().toInt();
    combo->clear();
    // The ring keeps its value through a refill: the entry with that value is chosen again
    // when it is inserted, instead of whatever entry comes first.
    if (hadValue)
        ShowExtraValue(combo, value);
    return 0;
}

int InsertListItem(int panel, int control, int index, const char *label, int value) {
    QComboBox *combo;
    if (int err = WidgetOf(panel, control, combo))
        return err;
    // Indices count only real entries. -1 appends, and an index equal to the count also puts the
    // entry before the extra one.
    const int count = RealCount(combo);
    if (index < -1 || index > count)
        return UIE_BAD_ARGUMENT;
    const QSignalBlocker block(combo);
    combo->insertItem(index == -1 ? count : index, QString::fromUtf8(label ? label : ""), value);
    const int extra = ExtraIndex(combo);
    // A refill after ClearListCtrl reselects the kept value as soon as an entry holding it
    // arrives.
    if (extra >= 0 && combo->itemData(extra).toInt() == value)
        SelectRingValue(combo, value);
    return 0;
}

int GetNumListItems(int panel, int control, int *count) {
    QComboBox *combo;
    if (int err = WidgetOf(panel, control, combo))
        return err;
    if (count)
        *count = RealCount(combo);
    return 0;
}

int GetLabelFromIndex(int panel, int control, int index, char *label, int size) {
    QComboBox *combo;
    if (int err = WidgetOf(panel, control, combo))
        return err;
    // Checked against the real count, so the extra entry's caption cannot be read by index.
    if (index < 0 || index >= RealCount(combo) || !label || size <= 0)
        return UIE_BAD_ARGUMENT;
    CopyText(combo->itemText(index), label, size);
    return 0;
}

int ReplaceTextBoxLine(int panel, int control, int line, const char *text) {
    QPlainTextEdit *edit;
    if (int err = WidgetOf(panel, control, edit))
        return err;
    if (line < 0)
        return UIE_BAD_ARGUMENT;
    const QSignalBlocker block(edit);
    const QString s = QString::fromUtf8(text ? text : "");
    QTextDocument *doc = edit->document();
    if (line >= doc->blockCount()) {
        edit->appendPlainText(s);
        return 0;
    }
    // The cursor selects the whole block and insertText replaces it. A text containing newlines
    // turns the one line into several.
    QTextCursor cursor(doc->findBlockByNumber(line));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(s);
    return 0;
}

int GetTextBoxLine(int panel, int control, int line, char *text, int size) {
    QPlainTextEdit *edit;
    if (int err = WidgetOf(panel, control, edit))
        return err;
    // Lines are counted from 0, and a line past the end is refused rather than appended.
    if (line < 0 || line >= edit->document()->blockCount() || !text || size <= 0)
        return UIE_BAD_ARGUMENT;
    CopyText(edit->document()->findBlockByNumber(line).text(), text, size);
    return 0;
}

int DisplayImageFile(int panel, int control, const char *fileName) {
    QLabel *label;
    if (int err = WidgetOf(panel, control, label))
        return err;
    QFile file;
    QPixmap image;
    // Any failure to open or decode clears the label and returns UIE_FILE_NOT_READ.
    if (!OpenFileDevice(file, FindResourceFile(fileName), FILE_READ) ||
        !image.loadFromData(file.readAll())) {
        label->clear();
        return UIE_FILE_NOT_READ;
    }
    label->setScaledContents(false);
    label->setPixmap(image);
    // A fixed size keeps a layout from stretching or shrinking the label around the picture.
    label->setFixedSize(image.size()); // natural size, also inside a layout
    return 0;
}
