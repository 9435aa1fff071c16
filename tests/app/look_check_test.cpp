// The launcher's window and dialogs in both themes and both languages, judged by what
// they draw: every text stands out from what lies behind it; every check mark, radio dot,
// icon and spin-box arrow from its box, and every unticked box and radio button from what
// lies around it; no two texts are drawn over each other; no line break parts a
// number from its unit or opens a line with a separator, and no text is elided inside
// a word; no push button carries an icon beside its text.
#include "app/camera_usage_widget.h"
#include "app/hardware_status_bar.h"
#include "app/logger.h"
#include "app/main_window.h"
#include "canvas/canvas_editor.h"
#include "canvas/canvas_preview.h"
#include "language/text_table.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "tests/app/camera_users.h"
#include "tests/app/drawn_texts.h"
#include "tests/app/sample_hardware_usage.h"
#include "tests/app/window_test_support.h"
#include "tests/support/case_name.h"
#include "video/gpu/gpu_report.h"
#include "tests/video/transport/transport_test_support.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QBoxLayout>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QSet>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStyleOptionSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

namespace {

// --- Contrast ------------------------------------------------------------------------

constexpr double kTextContrast = 4.5;
constexpr double kMarkContrast = 3.0;

// Colours that the theme fixes in both themes, whatever they stand on.
struct FixedColour {
    const char* widget;
    QRgb colour;
    const char* reason;
};
const FixedColour kFixedColours[] = {
    {"primary", 0xffc42b1c,
     "a running channel's stop button is written in the theme's one warning red, the same in both themes, "
     "so that it reads as the button that ends a broadcast"},
    {"engineTitle", 0xffa66b00,
     "the acceleration panel names CPU decoding in the theme's fixed amber, the colour that stands for "
     "\"no GPU\" wherever the program shows a channel's state"},
};

const char* fixedColourReason(const QString& widget, const QColor& colour)
{
    for (const FixedColour& fixed : kFixedColours)
        if (widget == QLatin1String(fixed.widget) && colour.rgba() == fixed.colour) return fixed.reason;
    return nullptr;
}

// --- What a view shows ---------------------------------------------------------------

// A drawn text with what the check needs once the widgets are gone.
struct ShownText {
    QString text;
    QString owner;  // class and object name of the widget that drew it
    QString ownerName;
    const void* ownerId = nullptr;
    bool inactive = false;  // drawn by a disabled widget, which readers do not need to read
    QRegion shown;
    QRectF box;
    QPointF baseline;
    QColor colour;
    QColor behind;  // what lies behind the text where it stands out least
    double contrast = 0;
};

struct ShownMark {
    QString owner;
    QString kind;  // "check mark" or "icon"
    double contrast = 0;
    QColor mark, box;
};

// The colour that most of a field or a button shows, where its text is taken out.
struct ShownFace {
    QString owner;
    QString kind;  // "field" or "button"
    QColor colour;
};

struct Capture {
    std::vector<ShownText> texts;
    std::vector<ShownMark> marks;
    std::vector<ShownFace> faces;
    QStringList iconButtons;
    // What the checks of buttons and rows found amiss, by check.
    std::map<QString, QStringList> faults;
};

QString describe(const QWidget* w)
{
    if (!w) return QStringLiteral("?");
    return QString::fromLatin1(w->metaObject()->className()) +
           (w->objectName().isEmpty() ? QString() : QLatin1Char('#') + w->objectName());
}

// The widget a reader sees: a view rather than its viewport.
const QWidget* owner(const QWidget* w)
{
    if (auto* area = qobject_cast<const QAbstractScrollArea*>(w ? w->parentWidget() : nullptr))
        if (area->viewport() == w) return area;
    return w;
}

void judgeText(ShownText& text, const QImage& background)
{
    const TextContrast judged = textContrast(text.shown, text.colour, background);
    text.contrast = judged.ratio;
    text.behind = judged.behind;
}

bool markable(const QWidget* w, const QWidget* window)
{
    return w->isVisible() && w->isEnabled() && w->window() == window;
}

// The strongest fifth of the pixels that differ between two pictures of one area: the
// core of a mark, whose edges blend into what lies around it.
bool judgeChange(const QImage& marked, const QImage& unmarked, const QRect& area, const QString& owner,
                 const QString& kind, Capture& result)
{
    std::vector<std::pair<double, std::pair<QRgb, QRgb>>> changed;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb mark = marked.pixel(x, y), box = unmarked.pixel(x, y);
            if (mark == box) continue;
            changed.emplace_back(contrast(QColor::fromRgb(mark), QColor::fromRgb(box)), std::pair{mark, box});
        }
    if (changed.empty()) return false;
    const size_t core = changed.size() * 4 / 5;
    std::nth_element(changed.begin(), changed.begin() + qsizetype(core), changed.end());
    result.marks.push_back({owner, kind, changed[core].first, QColor::fromRgb(changed[core].second.first),
                            QColor::fromRgb(changed[core].second.second)});
    return true;
}

QRect inWindow(const QWidget* w, const QWidget* window, QRect r = QRect())
{
    if (r.isNull()) r = w->rect();
    return QRect(w->mapTo(window, r.topLeft()), r.size());
}

// The arrow buttons of a spin box that can step: one at its limit shows its arrow dimmed.
std::vector<std::pair<QString, QRect>> spinArrows(QAbstractSpinBox* box)
{
    bool up = !box->isReadOnly(), down = up;
    if (auto* whole = qobject_cast<QSpinBox*>(box)) {
        up = up && whole->value() < whole->maximum();
        down = down && whole->value() > whole->minimum();
    } else if (auto* real = qobject_cast<QDoubleSpinBox*>(box)) {
        up = up && real->value() < real->maximum();
        down = down && real->value() > real->minimum();
    }
    QStyleOptionSpinBox option;
    option.initFrom(box);
    option.subControls = QStyle::SC_All;
    option.buttonSymbols = box->buttonSymbols();
    option.frame = box->hasFrame();
    std::vector<std::pair<QString, QRect>> arrows;
    if (up)
        arrows.emplace_back(QStringLiteral("up"),
                            box->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, box));
    if (down)
        arrows.emplace_back(QStringLiteral("down"),
                            box->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, box));
    return arrows;
}

// The colour that most pixels of an area of the picture show.
QRgb mostCommon(const QImage& picture, const QRect& area)
{
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[picture.pixel(x, y)];
    if (counts.empty()) return 0;
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

bool isField(const QWidget* w)
{
    if (qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
        qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w))
        return true;
    // The line edit inside a spin box or an editable combo box is part of that field.
    const QWidget* parent = w->parentWidget();
    return qobject_cast<const QLineEdit*>(w) && !qobject_cast<const QAbstractSpinBox*>(parent) &&
           !qobject_cast<const QComboBox*>(parent);
}

// The faces of the window's fields, and in a dialog of its plain push buttons (not the ones
// that stay pressed, which show their state), inside their edges.
void judgeFaces(QWidget* window, const QImage& background, Capture& result)
{
    const bool dialog = qobject_cast<QDialog*>(window);
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!markable(w, window)) continue;
        const auto* button = qobject_cast<const QPushButton*>(w);
        const bool plainButton = dialog && button && !button->isCheckable() && !button->isFlat();
        if (!plainButton && !isField(w)) continue;
        // Only what shows of it: a field that its column has scrolled away shows nothing.
        if (w->visibleRegion().isEmpty()) continue;
        const QRect area = inWindow(w, window, w->visibleRegion().boundingRect()) & background.rect() &
                           inWindow(w, window).adjusted(3, 3, -3, -3);
        if (area.isEmpty()) continue;
        result.faces.push_back({describe(w), plainButton ? QStringLiteral("button") : QStringLiteral("field"),
                                QColor::fromRgb(mostCommon(background, area))});
    }
}

// Check marks, radio dots and icons: the window drawn once more with every box flipped and
// every icon taken away, where those widgets are; what changed is the mark, and what is there
// instead is its box. Then every box and radio button unticked, against the window drawn
// without it; and every spin-box arrow against the face of its button, the colour that most
// of the button shows.
void judgeMarks(QWidget* window, const QImage& background, Capture& result)
{
    std::vector<QAbstractButton*> boxes;  // check boxes and radio buttons
    std::vector<std::pair<QAbstractButton*, QIcon>> icons;
    std::vector<QAbstractSpinBox*> spinBoxes;
    QRegion where;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!markable(button, window)) continue;
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) boxes.push_back(button);
        if (button->icon().isNull()) continue;
        icons.emplace_back(button, button->icon());
        if (qobject_cast<QPushButton*>(button) && !button->text().isEmpty())
            result.iconButtons << describe(button) + QStringLiteral(" \"%1\"").arg(button->text());
    }
    for (QAbstractSpinBox* box : window->findChildren<QAbstractSpinBox*>())
        if (markable(box, window) && box->buttonSymbols() != QAbstractSpinBox::NoButtons) spinBoxes.push_back(box);
    const auto flip = [&] {
        for (QAbstractButton* box : boxes) {
            // A radio button of a group cannot be unticked by itself.
            QButtonGroup* group = box->group();
            const bool exclusive = group && group->exclusive(), autoExclusive = box->autoExclusive();
            if (group) group->setExclusive(false);
            box->setAutoExclusive(false);
            {
                const QSignalBlocker quiet(box);
                box->setChecked(!box->isChecked());
            }
            box->setAutoExclusive(autoExclusive);
            if (group) group->setExclusive(exclusive);
        }
        for (auto& [button, icon] : icons) {
            const QSignalBlocker quiet(button);
            button->setIcon(button->icon().isNull() ? icon : QIcon());
        }
    };
    for (QAbstractButton* box : boxes) where += inWindow(box, window);
    for (auto& [button, icon] : icons) where += inWindow(button, window);
    flip();
    const QImage flipped = drawWindow(window, where).background;
    flip();
    for (QAbstractButton* box : boxes) {
        const bool radio = qobject_cast<QRadioButton*>(box);
        judgeChange(box->isChecked() ? background : flipped, box->isChecked() ? flipped : background,
                    inWindow(box, window) & background.rect(), describe(box),
                    radio ? QStringLiteral("radio dot") : QStringLiteral("check mark"), result);
    }
    for (auto& [button, icon] : icons)
        judgeChange(background, flipped, inWindow(button, window) & background.rect(), describe(button),
                    QStringLiteral("icon"), result);

    // Without the boxes: one made fully transparent keeps its place, so nothing around it moves.
    QRegion boxArea;
    for (QAbstractButton* box : boxes) {
        auto* gone = new QGraphicsOpacityEffect(box);
        gone->setOpacity(0);
        box->setGraphicsEffect(gone);
        boxArea += inWindow(box, window);
    }
    const QImage bare = boxArea.isEmpty() ? QImage() : drawWindow(window, boxArea).background;
    for (QAbstractButton* box : boxes) {
        box->setGraphicsEffect(nullptr);
        const bool radio = qobject_cast<QRadioButton*>(box);
        judgeChange(box->isChecked() ? flipped : background, bare, inWindow(box, window) & background.rect(),
                    describe(box), radio ? QStringLiteral("unticked radio button") : QStringLiteral("unticked box"),
                    result);
    }

    for (QAbstractSpinBox* box : spinBoxes)
        for (const auto& [which, rect] : spinArrows(box)) {
            // Inside the button's edges, which may be drawn in another colour, where it shows.
            if (box->visibleRegion().isEmpty()) continue;
            const QRect area = inWindow(box, window, rect).adjusted(2, 2, -2, -2) & background.rect() &
                               inWindow(box, window, box->visibleRegion().boundingRect());
            if (area.isEmpty()) continue;
            QImage plain = background.copy(area);
            plain.fill(mostCommon(background, area));
            judgeChange(background.copy(area), plain, plain.rect(), describe(box),
                        QStringLiteral("spin-box %1 arrow").arg(which), result);
        }
}

// Buttons of one look: every dialog's buttons as tall as a dialog button of the theme,
// buttons side by side in one row as tall as each other, none of them touching a splitter's
// handle; the lock buttons of the layer list framed and lettered like the buttons under the
// list, and the selected layer highlighted across its whole row, under its box and its lock.
void judgeButtons(QWidget* window, const QImage& background, Capture& result)
{
    if (qobject_cast<QDialog*>(window)) {
        QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
        QDialog probe(owner);
        QDialogButtonBox probeBox(QDialogButtonBox::Ok, &probe);
        const int standard = probeBox.button(QDialogButtonBox::Ok)->sizeHint().height();
        // The height the button's look asks for: how a dialog with too little room squeezes
        // its buttons is a matter of its layout.
        for (QDialogButtonBox* box : window->findChildren<QDialogButtonBox*>())
            for (QAbstractButton* button : box->buttons())
                if (button->isVisible() && button->sizeHint().height() != standard)
                    result.faults[QStringLiteral("dialog buttons")]
                        << QStringLiteral("%1 \"%2\" is %3 px tall, a dialog button %4 px")
                               .arg(describe(button), button->text())
                               .arg(button->sizeHint().height())
                               .arg(standard);
    }

    const auto plainButton = [window](QWidget* w) {
        auto* button = qobject_cast<QAbstractButton*>(w);
        return button && !qobject_cast<QCheckBox*>(button) && !qobject_cast<QRadioButton*>(button) &&
               !button->text().isEmpty() && button->isVisible() && button->window() == window;
    };
    for (QBoxLayout* row : window->findChildren<QBoxLayout*>()) {
        if (row->direction() != QBoxLayout::LeftToRight && row->direction() != QBoxLayout::RightToLeft) continue;
        std::vector<QWidget*> buttons;
        for (int i = 0; i < row->count(); ++i)
            if (QWidget* w = row->itemAt(i)->widget(); w && plainButton(w)) buttons.push_back(w);
        for (QWidget* w : buttons)
            if (w->height() != buttons.front()->height())
                result.faults[QStringLiteral("rows")] << QStringLiteral("%1 is %2 px tall beside %3 of %4 px")
                                                             .arg(describe(w))
                                                             .arg(w->height())
                                                             .arg(describe(buttons.front()))
                                                             .arg(buttons.front()->height());
    }

    for (QSplitterHandle* handle : window->findChildren<QSplitterHandle*>()) {
        if (!handle->isVisible() || handle->window() != window) continue;
        const QRect bar = inWindow(handle, window);
        // What shows of each button: one that a scrolling column cuts off ends where it is cut.
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
            if (plainButton(button) && !button->visibleRegion().isEmpty() &&
                inWindow(button, window, button->visibleRegion().boundingRect()).adjusted(-2, -2, 2, 2).intersects(bar))
                result.faults[QStringLiteral("splitters")] << QStringLiteral("%1 comes within 2 px of the handle of %2")
                                                                  .arg(describe(button), describe(handle->splitter()));
    }

    auto* list = window->findChild<QListWidget*>(QStringLiteral("canvasLayerList"));
    auto* more = window->findChild<QWidget*>(QStringLiteral("canvasLayerMore"));
    if (!list || !more || !list->isVisible() || list->window() != window) return;
    // The colour of a button's frame: what most of the ring of its outermost pixels shows,
    // its rounded corners left out.
    const auto frame = [&](QWidget* w) {
        const QRect r = inWindow(w, window) & background.rect();
        std::map<QRgb, int> counts;
        for (int x = r.left() + 4; x <= r.right() - 4; ++x) {
            ++counts[background.pixel(x, r.top())];
            ++counts[background.pixel(x, r.bottom())];
        }
        for (int y = r.top() + 4; y <= r.bottom() - 4; ++y) {
            ++counts[background.pixel(r.left(), y)];
            ++counts[background.pixel(r.right(), y)];
        }
        return counts.empty() ? QRgb(0) : std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                              return a.second < b.second;
                                          })->first;
    };
    const auto letters = [&](QWidget* w) {
        for (const ShownText& t : result.texts)
            if (t.ownerId == w) return t.colour;
        return QColor();
    };
    for (auto* lock : list->findChildren<QToolButton*>(QStringLiteral("canvasLayerLocked"))) {
        if (!lock->isVisible() || lock->isChecked()) continue;
        if (frame(lock) != frame(more))
            result.faults[QStringLiteral("lock")]
                << QStringLiteral("%1 is framed in %2, the buttons under the list in %3")
                       .arg(describe(lock), QColor::fromRgb(frame(lock)).name(), QColor::fromRgb(frame(more)).name());
        if (letters(lock) != letters(more))
            result.faults[QStringLiteral("lock")]
                << QStringLiteral("%1 is lettered in %2, the buttons under the list in %3")
                       .arg(describe(lock), letters(lock).name(), letters(more).name());
    }
    QListWidgetItem* current = list->currentItem();
    QWidget* row = current ? list->itemWidget(current) : nullptr;
    auto* lock = row ? row->findChild<QWidget*>(QStringLiteral("canvasLayerLocked")) : nullptr;
    if (!lock) return;
    const QRect item = inWindow(list->viewport(), window, list->visualItemRect(current));
    const QRect lockArea = inWindow(lock, window);
    const QRgb highlight = mostCommon(background, item);
    // Narrow strips at the row's left end, before its box, and just before its lock button.
    const QRect strips[] = {QRect(item.left() + 1, item.center().y() - 3, 2, 7),
                            QRect(lockArea.left() - 3, item.center().y() - 3, 2, 7)};
    for (const QRect& strip : strips)
        if (const QRgb seen = mostCommon(background, strip & background.rect()); seen != highlight)
            result.faults[QStringLiteral("highlight")] << QStringLiteral(
                                                              "the selected layer's row shows %1 at x %2, "
                                                              "its highlight %3")
                                                              .arg(QColor::fromRgb(seen).name())
                                                              .arg(strip.left() - item.left())
                                                              .arg(QColor::fromRgb(highlight).name());
}

// The rows of a form never lie over each other: a control under another cannot be seen.
void judgeRows(QWidget* window, Capture& result)
{
    for (QFormLayout* form : window->findChildren<QFormLayout*>()) {
        std::vector<QWidget*> shown;
        for (int i = 0; i < form->count(); ++i)
            if (QWidget* w = form->itemAt(i)->widget(); w && w->isVisible() && w->window() == window)
                shown.push_back(w);
        for (size_t a = 0; a < shown.size(); ++a)
            for (size_t b = a + 1; b < shown.size(); ++b)
                if (shown[a]->geometry().intersects(shown[b]->geometry()))
                    result.faults[QStringLiteral("form rows")]
                        << QStringLiteral("%1 lies over %2 in their form").arg(describe(shown[a]), describe(shown[b]));
    }
}

// Forms: a label's text sits level with the text of the one-line field beside it; in a
// dialog every control of a scrolling column shows without scrolling, and a column of a
// form stands no emptier at its foot than a line of text.
void judgeForms(QWidget* window, Capture& result)
{
    // Where the drawn lines of a widget and its children lie, top to bottom.
    const auto linesOf = [&](const QWidget* w) {
        QRectF lines;
        for (const ShownText& t : result.texts) {
            const auto* owner = static_cast<const QWidget*>(t.ownerId);
            if (owner && (owner == w || w->isAncestorOf(owner))) lines |= t.box;
        }
        return lines;
    };
    for (QFormLayout* form : window->findChildren<QFormLayout*>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem* labelItem = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem* fieldItem = form->itemAt(row, QFormLayout::FieldRole);
            QWidget* label = labelItem ? labelItem->widget() : nullptr;
            QWidget* field = fieldItem ? fieldItem->widget() : nullptr;
            if (!label || !field || !label->isVisible() || !field->isVisible() || field->window() != window) continue;
            if (field->height() > 40) continue;  // a text box: its label stays at its top
            const QRectF said = linesOf(label);
            if (said.isEmpty()) continue;
            QRectF shown = linesOf(field);
            if (shown.isEmpty()) shown = inWindow(field, window);
            const double off = said.center().y() - shown.center().y();
            if (std::abs(off) > 2)
                result.faults[QStringLiteral("labels")] << QStringLiteral("%1 sits %2 px %3 %4")
                                                               .arg(describe(label))
                                                               .arg(std::abs(off), 0, 'f', 1)
                                                               .arg(off < 0 ? "above" : "below", describe(field));
        }
    }
    if (!qobject_cast<QDialog*>(window)) return;
    for (QScrollArea* scroll : window->findChildren<QScrollArea*>()) {
        QWidget* content = scroll->widget();
        if (!scroll->isVisible() || !content) continue;
        if (scroll->verticalScrollBar()->maximum() > 0)
            result.faults[QStringLiteral("scrolls")] << QStringLiteral("%1 hides %2 px of %3 behind a scroll")
                                                            .arg(describe(scroll))
                                                            .arg(scroll->verticalScrollBar()->maximum())
                                                            .arg(describe(content));
        auto* form = qobject_cast<QFormLayout*>(content->layout());
        if (!form) continue;
        int foot = 0;
        for (QWidget* w : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const auto* label = qobject_cast<const QLabel*>(w);
            if (w->isVisible() && !(label && label->text().isEmpty())) foot = std::max(foot, w->geometry().bottom());
        }
        // Down to the form's margin, which every side of it keeps.
        const int empty = std::min(scroll->viewport()->height(), form->contentsRect().bottom() + 1) - 1 - foot;
        if (empty > 24)
            result.faults[QStringLiteral("foot")]
                << QStringLiteral("%1 leaves %2 px empty under its last control").arg(describe(content)).arg(empty);
    }
}

// Every text lies whole, top to bottom, inside the widget that draws it: a widget shorter
// than the lines of its text cuts them at its top or its bottom. The texts a view scrolls
// under its edges are left out: the view shows the rest when scrolled.
void judgeCuts(QWidget* window, const std::vector<DrawnText>& texts, Capture& result)
{
    for (const DrawnText& d : texts) {
        const QWidget* w = d.widget;
        if (!w || d.shown.isEmpty() || owner(w) != w) continue;
        const QRect area = inWindow(w, window);
        const double above = area.top() - d.box.top(), below = d.box.bottom() - (area.bottom() + 1);
        if (std::max(above, below) <= 1) continue;
        result.faults[QStringLiteral("cuts")] << QStringLiteral("%1 \"%2\" is cut by %3 px at its %4")
                                                     .arg(describe(w), d.text)
                                                     .arg(std::max(above, below), 0, 'f', 1)
                                                     .arg(above > below ? "top" : "bottom");
    }
}

Capture capture(QWidget* window)
{
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const DrawnWindow drawn = drawWindow(window);
    Capture result;
    for (const DrawnText& d : drawn.texts) {
        if (d.shown.isEmpty()) continue;
        const QWidget* w = owner(d.widget);
        ShownText t;
        t.text = d.text;
        t.owner = describe(w);
        t.ownerName = w ? w->objectName() : QString();
        t.ownerId = w;
        t.inactive = w && !w->isEnabled();
        t.shown = d.shown;
        t.box = d.box;
        t.baseline = d.baseline;
        t.colour = d.colour;
        judgeText(t, drawn.background);
        result.texts.push_back(t);
    }

    judgeMarks(window, drawn.background, result);
    judgeFaces(window, drawn.background, result);
    judgeButtons(window, drawn.background, result);
    judgeRows(window, result);
    judgeForms(window, result);
    judgeCuts(window, drawn.texts, result);
    return result;
}

// --- The views -----------------------------------------------------------------------

enum class View {
    Workspace,
    Running,
    LayersTab,
    InputTab,
    SystemTab,
    EffectsDialog,
    AssetEditor,
    ImageLibrary,
    RenameCamera,
    GpuCheck,
    Updates,
    About
};

struct Look {
    bool dark;
    bool english;
    View view;
    int width;  // of the main window; 0 for a dialog at its opening size, 1 at its smallest
    std::string name;
};

void PrintTo(const Look& look, std::ostream* out)
{
    *out << look.name;
}

const char* viewName(View view)
{
    switch (view) {
        case View::Workspace:
            return "Workspace";
        case View::Running:
            return "Running";
        case View::LayersTab:
            return "LayersTab";
        case View::InputTab:
            return "InputTab";
        case View::SystemTab:
            return "SystemTab";
        case View::EffectsDialog:
            return "EffectsDialog";
        case View::AssetEditor:
            return "AssetEditor";
        case View::ImageLibrary:
            return "ImageLibrary";
        case View::RenameCamera:
            return "RenameCamera";
        case View::GpuCheck:
            return "GpuCheck";
        case View::Updates:
            return "Updates";
        case View::About:
            return "About";
    }
    return "";
}

std::vector<Look> looks(bool dark)
{
    std::vector<Look> all;
    for (bool english : {false, true}) {
        const std::string prefix = std::string(dark ? "Dark_" : "Light_") + (english ? "English_" : "Chinese_");
        for (View tab : {View::Workspace, View::LayersTab, View::InputTab, View::SystemTab})
            for (int width : {640, 1280})
                all.push_back({dark, english, tab, width, prefix + viewName(tab) + "_" + std::to_string(width)});
        all.push_back({dark, english, View::Running, 1280, prefix + "Running_1280"});
        for (View dialog : {View::EffectsDialog, View::AssetEditor, View::ImageLibrary, View::RenameCamera,
                            View::GpuCheck, View::Updates, View::About})
            for (int smallest : {0, 1})
                all.push_back(
                    {dark, english, dialog, smallest, prefix + viewName(dialog) + (smallest ? "_Smallest" : "")});
    }
    return all;
}

void settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// One main window for every case of the program, built at the first case and gone with
// the test environment; each view is drawn once and judged by every check.
class Launcher : public testing::Environment {
public:
    static Launcher* instance;

    void TearDown() override
    {
        window.reset();
        logger.reset();
        scratch.reset();
        UiLanguage::instance()->setChoice("zh_CN", false);
    }

    // What the view shows: its top and, where it scrolls, its end.
    const std::vector<Capture>& captured(const Look& look)
    {
        auto found = captures.find(look.name);
        if (found != captures.end()) return found->second;
        return captures[look.name] = draw(look);
    }

private:
    // Dialog buttons drawn as on a desktop that puts stock icons on them, as X11 desktops do,
    // so that the check sees the icons those users would see.
    class StockIconStyle : public QProxyStyle {
    public:
        StockIconStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* data) const override
        {
            if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
            return QProxyStyle::styleHint(hint, option, widget, data);
        }
    };

    void open()
    {
        QApplication::setStyle(new StockIconStyle);
        // The style sheet names the Windows fonts. The check draws with the widest Latin font
        // of the machine, the one the picture scripts get, and the CJK font for the rest,
        // whatever the locale of the test: the same metrics on every machine.
        for (const char* family : {"Segoe UI Variable", "Segoe UI", "Microsoft YaHei UI", "Microsoft YaHei"})
            QFont::insertSubstitutions(QLatin1String(family), {"DejaVu Sans", "WenQuanYi Micro Hei"});
        QFont::insertSubstitutions("Consolas", {"DejaVu Sans Mono", "WenQuanYi Micro Hei Mono"});
        startInChineseWithEmptySettings();
        saveCanvasChannels({0, 1});
        scratch = std::make_unique<Scratch>();
        logger = std::make_unique<Logger>(scratch->logs.path(), nullptr);
        window = makeWindowWithoutGpu(logger.get());
        QSignalSpy initialized(window.get(), &MainWindow::initialized);
        window->resize(1280, 780);
        window->show();
        ASSERT_TRUE(initialized.wait(120000));
        // The readings of a busy machine and two programs with three connections to the
        // canvas camera, held for every view: no sample of the machine's own and no later
        // scan of the camera's users changes them while a view is drawn.
        if (auto* bar = qobject_cast<HardwareStatusBar*>(window->statusBar())) bar->holdUsage(sampleHardwareUsage());
        showCameraUsers(window->findChild<CameraUsageWidget*>());
        settle();
    }

    std::vector<Capture> draw(const Look& look)
    {
        if (!window) open();
        if (!window) return {};
        UiLanguage::instance()->setChoice(look.english ? "en" : "zh_CN", false);
        window->applyUiTheme(look.dark);
        window->resize(look.width > 1 ? look.width : 1280, 780);
        settle();
        switch (look.view) {
            case View::Workspace: {
                // The inspector put away: the workspace alone, as a narrow window starts, and at
                // 640 px the smallest window the launcher allows, where the previews are least.
                if (look.width == 640) window->resize(640, 400);
                window->showInspector(MainWindow::kLayersTab);
                settle();
                if (auto* close = window->findChild<QAbstractButton*>("closeInspector")) close->click();
                settle();
                std::vector<Capture> shown{capture(window.get())};
                window->showInspector(MainWindow::kLayersTab);
                return shown;
            }
            case View::Running: {
                // Channel 1 shows the test pattern: its button turns to stop, its row and the
                // previews show it running, and the canvas shows its picture under the
                // caption of channel 2, which waits for video.
                window->startTestPattern();
                QDeadlineTimer deadline(60000);
                while (!canvasShowsChannelOne() && !deadline.hasExpired())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                EXPECT_TRUE(canvasShowsChannelOne()) << "the test pattern never reached the canvas";
                std::vector<Capture> shown = inTab(MainWindow::kInputTab);
                window->stopAllOutputs();
                while (window->anyWindingDown() && !deadline.hasExpired())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                settle();
                return shown;
            }
            case View::LayersTab:
                return inTab(MainWindow::kLayersTab);
            case View::InputTab:
                return inTab(MainWindow::kInputTab);
            case View::SystemTab:
                return inTab(MainWindow::kSystemTab);
            case View::EffectsDialog:
                return {fromEditor(look, [](CanvasEditor* editor) { editor->editLayerEffects(); })};
            case View::AssetEditor:
                return {fromEditor(look, [](CanvasEditor* editor) { editor->createAsset(); })};
            case View::ImageLibrary:
                return {fromEditor(
                    look, [](CanvasEditor* editor) { editor->openImageLibrary(); },
                    [](QDialog& dialog) {
                        // A chosen template shows its caption selected.
                        if (auto* grid = dialog.findChild<QListWidget*>("assetImageTemplateList"))
                            grid->setCurrentRow(0);
                    })};
            case View::RenameCamera:
                return {modal(look, [this] { window->renameOutputCamera(); })};
            case View::GpuCheck:
                // Drawn once the probe's report is shown, which re-enables "Detect again".
                return {modal(
                    look, [this] { trigger("detectGpu"); },
                    [](QDialog& dialog) {
                        auto* again = dialog.findChild<QPushButton*>("gpuDetectAgain");
                        return again && again->isEnabled();
                    })};
            case View::Updates: {
                window->showUpdates();
                QDialog* dialog = window->updatesDialog();
                if (!dialog) return {};
                Capture shown = inDialog(*dialog, look);
                dialog->close();
                settle();
                return {shown};
            }
            case View::About:
                return {modal(look, [this] { trigger("aboutSoftware"); })};
        }
        return {};
    }

    std::vector<Capture> inTab(int tab)
    {
        window->showInspector(tab);
        settle();
        std::vector<Capture> shown{capture(window.get())};
        // The rest of the tab, scrolled into view.
        std::vector<QScrollBar*> scrolled;
        auto* tabs = window->findChild<QTabWidget*>("inspectorTabs");
        QWidget* page = tabs ? tabs->currentWidget() : nullptr;
        std::vector<QAbstractScrollArea*> areas;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(page)) areas.push_back(area);
        if (page)
            for (auto* area : page->findChildren<QScrollArea*>()) areas.push_back(area);
        for (QAbstractScrollArea* area : areas) {
            QScrollBar* bar = area->verticalScrollBar();
            if (!area->isVisible() || bar->maximum() == 0) continue;
            bar->setValue(bar->maximum());
            scrolled.push_back(bar);
        }
        if (!scrolled.empty()) {
            shown.push_back(capture(window.get()));
            for (QScrollBar* bar : scrolled) bar->setValue(0);
        }
        return shown;
    }

    Capture inDialog(QDialog& dialog, const Look& look)
    {
        settle();
        if (look.width == 1) dialog.resize(1, 1);  // clamped to the smallest size the dialog allows
        settle();
        return capture(&dialog);
    }

    Capture fromEditor(const Look& look, const std::function<void(CanvasEditor*)>& open,
                       const std::function<void(QDialog&)>& prepare = nullptr)
    {
        CanvasEditor* editor = window->canvasEditor();
        Capture shown;
        editor->runDialog = [&](QDialog& dialog) {
            dialog.show();
            if (prepare) prepare(dialog);
            shown = inDialog(dialog, look);
            dialog.hide();
            return int(QDialog::Rejected);
        };
        open(editor);
        editor->runDialog = nullptr;
        settle();
        return shown;
    }

    // Opens a modal dialog and draws it from inside its own event loop, once it is up and
    // `ready` says it shows what the view checks.
    Capture modal(const Look& look, const std::function<void()>& open,
                  const std::function<bool(QDialog&)>& ready = nullptr)
    {
        Capture shown;
        bool done = false;
        std::function<void()> poll;
        poll = [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || (ready && !ready(*dialog))) {
                QTimer::singleShot(10, window.get(), poll);
                return;
            }
            shown = inDialog(*dialog, look);
            done = true;
            dialog->reject();
        };
        QTimer::singleShot(0, window.get(), poll);
        open();
        EXPECT_TRUE(done) << look.name << ": no dialog opened";
        settle();
        return shown;
    }

    // The draft canvas shows the picture of channel 1: its layer has lost the caption of
    // a layer waiting for video, and the picture is drawn under it.
    bool canvasShowsChannelOne() const
    {
        auto* preview = window->findChild<CanvasPreview*>("canvasDraftPreview");
        if (!preview || !preview->isVisible()) return false;
        QString captions;
        for (const DrawnText& text : drawWindow(preview).texts) captions += text.text;
        if (captions.remove(QLatin1Char(' ')).contains(uiText("通道 %1").arg(1).remove(QLatin1Char(' ')))) return false;
        const QPoint centre = preview->pictureRect().center().toPoint();
        return preview->grab().toImage().pixelColor(centre) != QColor(Qt::black);
    }

    void trigger(const char* action)
    {
        if (auto* a = window->findChild<QAction*>(QLatin1String(action))) a->trigger();
    }

    // Shared objects of the test's own, and the window's log folder.
    struct Scratch {
        TransportNamespace camera;
        QTemporaryDir logs;
    };
    std::unique_ptr<Scratch> scratch;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<MainWindow> window;
    std::map<std::string, std::vector<Capture>> captures;
};

Launcher* Launcher::instance = static_cast<Launcher*>(testing::AddGlobalTestEnvironment(new Launcher));

class LookCheck : public testing::TestWithParam<Look> {
protected:
    const std::vector<Capture>& shown() { return Launcher::instance->captured(GetParam()); }
    // What one of the checks of buttons, rows and forms found, in every part of the view.
    void expectNoFaults(const char* check)
    {
        QStringList all;
        for (const Capture& view : shown())
            if (auto found = view.faults.find(QLatin1String(check)); found != view.faults.end()) all << found->second;
        EXPECT_TRUE(all.isEmpty()) << all.join(QLatin1Char('\n')).toStdString();
    }
};

QString where(const ShownText& t)
{
    const QRect r = t.shown.boundingRect();
    return QStringLiteral("%1 \"%2\" at %3,%4 %5x%6")
        .arg(t.owner, t.text)
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

class Content : public LookCheck {};
class Contrast : public LookCheck {};
class Overlap : public LookCheck {};
class Breaks : public LookCheck {};
class Buttons : public LookCheck {};

// The lines of each widget's texts: runs on one baseline that meet become one line.
struct ShownLine {
    QString text;
    const void* owner;
    QString ownerName;
    QRectF box;
};

std::vector<ShownLine> linesOf(const std::vector<ShownText>& texts)
{
    std::vector<const ShownText*> order;
    for (const ShownText& t : texts) order.push_back(&t);
    std::stable_sort(order.begin(), order.end(), [](const ShownText* a, const ShownText* b) {
        if (a->ownerId != b->ownerId) return a->ownerId < b->ownerId;
        if (std::abs(a->baseline.y() - b->baseline.y()) >= 1) return a->baseline.y() < b->baseline.y();
        return a->box.left() < b->box.left();
    });
    std::vector<ShownLine> lines;
    for (const ShownText* t : order) {
        if (!lines.empty()) {
            ShownLine& last = lines.back();
            // A run may leave out a space at its end: runs closer than half a line meet.
            if (last.owner == t->ownerId && std::abs(last.box.bottom() - t->box.bottom()) < 1 &&
                std::abs(last.box.right() - t->box.left()) < 0.5 * t->box.height()) {
                last.text += t->text;
                last.box |= t->box;
                continue;
            }
        }
        lines.push_back({t->text, t->ownerId, t->owner, t->box});
    }
    return lines;
}

// Every text the program knows in full; a text that ends in an ellipsis and is not one of
// them has been cut short to fit.
const QSet<QString>& wholeTexts()
{
    static const QSet<QString> texts = [] {
        QSet<QString> all;
        for (const UiTextRow& row : uiTextTable()) {
            all.insert(QString::fromUtf8(row.chinese));
            all.insert(QString::fromUtf8(row.english));
        }
        return all;
    }();
    return texts;
}

// For a line of words that ends in an ellipsis, the word it cuts: the shown piece and the
// rest of the word from a text the program knows in full, where the line breaks off inside a
// Latin word. (A line that is no more than a piece of one word is a stub of its own.)
QString elidedInsideAWord(const QString& line)
{
    if (!line.endsWith(QChar(0x2026)) || wholeTexts().contains(line)) return QString();
    const QString kept = line.chopped(1);
    const auto latin = [](QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); };
    if (!kept.contains(QLatin1Char(' ')) || !latin(kept.back())) return QString();
    for (const QString& whole : wholeTexts())
        for (qsizetype at = whole.indexOf(kept); at >= 0; at = whole.indexOf(kept, at + 1)) {
            const qsizetype end = at + kept.size();
            if (end >= whole.size() || !latin(whole[end])) continue;
            qsizetype start = kept.size();
            while (start > 0 && latin(kept[start - 1])) --start;
            qsizetype stop = end;
            while (stop < whole.size() && latin(whole[stop])) ++stop;
            return kept.mid(start) + QChar(0x2026) + QStringView(whole).mid(end, stop - end).toString();
        }
    return QString();
}

TEST_P(Breaks, NumbersKeepTheirUnitsAndNoWordIsElidedAway)
{
    static const QRegularExpression unitFirst(
        QStringLiteral("^(?:[KMGT]i?B|B|fps|px|ms|bytes|字节|秒|%)(?:/s)?(?![A-Za-z])"));
    static const QRegularExpression numberLast(QStringLiteral("[0-9]$"));
    static const QRegularExpression separatorFirst(QStringLiteral("^[/·,，、:：;；)）]"));
    static const QRegularExpression stub(QStringLiteral("^[A-Za-z]+…$"));
    QStringList broken;
    for (const Capture& view : shown()) {
        const std::vector<ShownLine> lines = linesOf(view.texts);
        for (size_t i = 0; i < lines.size(); ++i) {
            const ShownLine& line = lines[i];
            const QString text = line.text.trimmed();
            // The next line of the same text: the same widget, one line further down, in the same column.
            const ShownLine* above = i > 0 ? &lines[i - 1] : nullptr;
            const bool follows = above && above->owner == line.owner && line.box.top() >= above->box.center().y() &&
                                 line.box.top() - above->box.bottom() < 0.5 * line.box.height() &&
                                 line.box.left() < above->box.right() && above->box.left() < line.box.right();
            // An ellipsis stands for whole words: a line that ends in a piece of a word the
            // program knows in full has been cut inside that word.
            if (const QString piece = elidedInsideAWord(text); !piece.isEmpty())
                broken << QStringLiteral("%1 \"%2\" is elided inside the word \"%3\"").arg(line.ownerName, text, piece);
            // A text that wraps before it elides keeps what fits above its last line; one
            // elided on its first line shows no more than a piece of its first word.
            if (!follows) {
                if (stub.match(text).hasMatch() && !wholeTexts().contains(text))
                    broken << QStringLiteral("%1 \"%2\" is elided inside its first word").arg(line.ownerName, text);
                continue;
            }
            const QString before = above->text.trimmed();
            if (numberLast.match(before).hasMatch() && unitFirst.match(text).hasMatch())
                broken << QStringLiteral("%1 \"%2\" / \"%3\" parts a number from its unit")
                              .arg(line.ownerName, before, text);
            if (separatorFirst.match(text).hasMatch())
                broken << QStringLiteral("%1 \"%2\" / \"%3\" opens a line with a separator")
                              .arg(line.ownerName, before, text);
        }
    }
    EXPECT_TRUE(broken.isEmpty()) << broken.join(QLatin1Char('\n')).toStdString();
}

// What a view is there to show, in the language of the moment.
struct Needed {
    QString owner;  // object name of the widget that draws it; empty: any widget
    QString text;   // what it shows; empty: any text
    bool absent = false;
};

std::vector<Needed> needs(View view, int width)
{
    const QString any;
    const auto shows = [](const char* owner, const QString& text) { return Needed{QLatin1String(owner), text}; };
    // The readings held in the status bar, under every view of the main window.
    const std::vector<Needed> readings{shows("cpuUsage", QStringLiteral("CPU 23%")),
                                       shows("gpuUsage", QStringLiteral("GPU 41%"))};
    std::vector<Needed> needed;
    switch (view) {
        case View::Workspace:
            needed = {shows("stopAllChannels", uiText("停止全部"))};
            // Both layers of the canvas wait for video.
            if (width == 1280)
                needed.insert(needed.end(), {shows("canvasDraftPreview", uiText("通道 %1").arg(1)),
                                             shows("canvasDraftPreview", uiText("通道 %1").arg(2))});
            break;
        case View::Running:
            // Channel 1's picture is on the canvas: only channel 2 still waits for video.
            needed = {shows("primary", uiText("停止通道 %1").arg(1)), shows("channelList", uiText("已接入")),
                      shows("canvasDraftPreview", uiText("通道 %1").arg(2)),
                      Needed{QStringLiteral("canvasDraftPreview"), uiText("通道 %1").arg(1), true}};
            break;
        case View::LayersTab:
            needed = {shows("canvasLayerList", any), shows("canvasLayerEffects", uiText("效果与设置…"))};
            break;
        case View::InputTab:
            needed = {shows("connectionMode", any), shows("receiverName", any), shows("selectedCamera", any)};
            break;
        case View::SystemTab:
            needed = {shows("engineTitle", uiText("CPU 软件模式")),
                      shows("channelDetailsList", uiText("通道 %1").arg(QStringLiteral("01"))),
                      shows("channelDetailsList", uiText("通道 %1").arg(QStringLiteral("04"))),
                      shows("networkTrafficInfo", QStringLiteral("Ethernet ↓2.4 MiB/s")),
                      shows("cameraUsageCount", uiText("%1 个软件 · %2 路连接").arg(2).arg(3).section(" · ", 0, 0)),
                      shows("cameraUsageList", any)};
            break;
        case View::EffectsDialog:
            return {shows("chromaEnabled", any), shows("layerFill", any), shows("layerMirror", any)};
        case View::AssetEditor:
            return {shows("assetText", any), shows("assetStyleList", any), shows("assetApply", any)};
        case View::ImageLibrary:
            return {shows("assetImageTemplateList", any), shows("assetTemplateCategory", any)};
        case View::RenameCamera:
            return {shows("", QStringLiteral("Corvane Camera"))};
        case View::GpuCheck:
            // The report of the window's probe, which finds no adapter, has replaced the
            // text shown while it runs.
            return {shows("gpuDetails", GpuReport().description().section(QLatin1Char('\n'), 0, 0)),
                    Needed{QStringLiteral("gpuDetails"), uiText("正在检测 GPU…"), true}};
        case View::Updates:
            return {shows("updateStatus", any)};
        case View::About:
            return {shows("qt_msgbox_label", any)};
    }
    needed.insert(needed.end(), readings.begin(), readings.end());
    return needed;
}

// Every view holds the texts it is there to show, named ones included, and the views with
// check boxes or icons their marks: a capture that drew nothing, or drew another moment,
// cannot pass the other checks on an empty list.
TEST_P(Content, EveryViewShowsWhatItMustShow)
{
    const std::vector<Capture>& views = shown();
    ASSERT_FALSE(views.empty()) << "nothing was captured";
    UiLanguage::instance()->setChoice(GetParam().english ? "en" : "zh_CN", false);
    // What each widget drew, blanks aside: runs and lines of one text join up again.
    std::map<QString, QString> drawn;
    size_t marks = 0;
    for (const Capture& view : views) {
        for (const ShownText& t : view.texts) drawn[t.ownerName] += QString(t.text).remove(QLatin1Char(' '));
        marks += view.marks.size();
    }
    const auto shows = [&](const Needed& need) {
        const QString text = QString(need.text).remove(QLatin1Char(' '));
        for (const auto& [owner, texts] : drawn)
            if ((need.owner.isEmpty() || owner == need.owner) && !texts.isEmpty() && texts.contains(text)) return true;
        return false;
    };
    for (const Needed& need : needs(GetParam().view, GetParam().width)) {
        const std::string what = need.owner.toStdString() + " \"" + need.text.toStdString() + "\"";
        const std::string besides =
            need.owner.isEmpty() ? "" : " (it drew \"" + drawn[need.owner].toStdString() + "\")";
        if (need.absent) {
            EXPECT_FALSE(shows(need)) << what << " is shown" << besides;
        } else {
            EXPECT_TRUE(shows(need)) << what << " is not shown" << besides;
        }
    }
    // The workspace's tool buttons carry icons; the dialogs of the editor, check boxes.
    const View view = GetParam().view;
    if (view == View::Workspace || view == View::Running || view == View::EffectsDialog || view == View::AssetEditor ||
        view == View::ImageLibrary) {
        EXPECT_GT(marks, 0u) << "no check mark or icon was judged";
    }
}

TEST_P(Buttons, EveryDialogButtonIsAsTallAsADialogButtonOfTheTheme)
{
    expectNoFaults("dialog buttons");
}

TEST_P(Buttons, ButtonsSideBySideAreAsTallAsEachOther)
{
    expectNoFaults("rows");
}

TEST_P(Buttons, NoButtonRunsIntoASplittersHandle)
{
    expectNoFaults("splitters");
}

TEST_P(Buttons, LockButtonsAreFramedAndLetteredLikeTheButtonsUnderTheList)
{
    expectNoFaults("lock");
}

TEST_P(Buttons, TheSelectedLayerIsHighlightedAcrossItsWholeRow)
{
    expectNoFaults("highlight");
}

class Forms : public LookCheck {};

TEST_P(Forms, NoRowOfAFormLiesOverAnother)
{
    expectNoFaults("form rows");
}

TEST_P(Forms, EveryLabelSitsLevelWithTheLineOfItsField)
{
    expectNoFaults("labels");
}

TEST_P(Forms, EveryControlOfADialogShowsWithoutScrolling)
{
    expectNoFaults("scrolls");
}

TEST_P(Forms, EveryTextShowsWholeFromTopToBottom)
{
    expectNoFaults("cuts");
}

TEST_P(Forms, AColumnOfControlsLeavesNoEmptyAreaAtItsFoot)
{
    expectNoFaults("foot");
}

// Buttons whose look stays the same whether they can act or not, and why.
const struct {
    const char* widget;
    const char* reason;
} kQuietButtons[] = {
    {"stopAllChannels",
     "\"Stop all\" is a quiet text button in the muted colour beside the output bar, whether "
     "anything runs or not; only its hover turns it red"},
};

bool quietButton(const QString& name)
{
    for (const auto& quiet : kQuietButtons)
        if (name == QLatin1String(quiet.widget)) return true;
    return false;
}

// A button that cannot act is lettered fainter than the contrast every text that must be
// read reaches, so that it does not pass for one that can.
TEST_P(Buttons, ADisabledButtonReadsAsDisabled)
{
    QStringList strong;
    for (const Capture& view : shown())
        for (const ShownText& t : view.texts) {
            const bool button =
                t.owner.startsWith(QLatin1String("QPushButton")) || t.owner.startsWith(QLatin1String("QToolButton"));
            if (!button || !t.inactive || t.contrast < kTextContrast || quietButton(t.ownerName)) continue;
            strong << QStringLiteral("%1: %2 on %3, %4:1")
                          .arg(where(t), t.colour.name(), t.behind.name())
                          .arg(t.contrast, 0, 'f', 2);
        }
    EXPECT_TRUE(strong.isEmpty()) << strong.join(QLatin1Char('\n')).toStdString();
}

TEST_P(Buttons, NoPushButtonCarriesAnIconBesideItsText)
{
    for (const Capture& view : shown())
        EXPECT_TRUE(view.iconButtons.isEmpty()) << view.iconButtons.join(QLatin1Char('\n')).toStdString();
}

TEST_P(Contrast, EveryTextAndMarkStandsOut)
{
    QStringList faint;
    for (const Capture& view : shown())
        for (const ShownText& t : view.texts) {
            if (t.inactive || t.contrast >= kTextContrast || fixedColourReason(t.ownerName, t.colour)) continue;
            faint << QStringLiteral("%1: %2 on %3, %4:1")
                         .arg(where(t), t.colour.name(QColor::HexArgb), t.behind.name())
                         .arg(t.contrast, 0, 'f', 2);
        }
    for (const Capture& view : shown())
        for (const ShownMark& m : view.marks) {
            if (m.contrast >= kMarkContrast) continue;
            faint << QStringLiteral("%1 %2: %3 on %4, %5:1")
                         .arg(m.owner, m.kind, m.mark.name(), m.box.name())
                         .arg(m.contrast, 0, 'f', 2);
        }
    EXPECT_TRUE(faint.isEmpty()) << faint.join(QLatin1Char('\n')).toStdString();
}

class Faces : public LookCheck {};

TEST_P(Faces, EveryFieldAndEveryDialogButtonOfAWindowHasOneFace)
{
    QStringList odd;
    for (const Capture& view : shown())
        for (const QLatin1String kind : {QLatin1String("field"), QLatin1String("button")}) {
            std::map<QRgb, int> counts;
            for (const ShownFace& f : view.faces)
                if (f.kind == kind) ++counts[f.colour.rgb()];
            if (counts.size() < 2) continue;
            const QRgb usual = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                   return a.second < b.second;
                               })->first;
            for (const ShownFace& f : view.faces)
                if (f.kind == kind && f.colour.rgb() != usual)
                    odd << QStringLiteral("%1 %2 is %3 where the others are %4")
                               .arg(kind, f.owner, f.colour.name(), QColor::fromRgb(usual).name());
        }
    EXPECT_TRUE(odd.isEmpty()) << odd.join(QLatin1Char('\n')).toStdString();
}

bool sameLine(const ShownText& a, const ShownText& b)
{
    return a.ownerId == b.ownerId && std::abs(a.baseline.y() - b.baseline.y()) < 1;
}

TEST_P(Overlap, NoTwoTextsAreDrawnOverEachOther)
{
    QStringList overlaps;
    for (const Capture& view : shown())
        for (size_t i = 0, n = view.texts.size(); i < n; ++i)
            for (size_t j = i + 1; j < n; ++j) {
                const ShownText &a = view.texts[i], &b = view.texts[j];
                const QRect both = (a.shown & b.shown).boundingRect();
                // Runs of one line meet at their ends, where a glyph may reach past its advance.
                if (both.width() < 3 || both.height() < 3 || sameLine(a, b)) continue;
                overlaps << where(a) + QStringLiteral("\n  over ") + where(b);
            }
    EXPECT_TRUE(overlaps.isEmpty()) << overlaps.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Dark, Content, testing::ValuesIn(looks(true)), CaseName());
INSTANTIATE_TEST_SUITE_P(Light, Content, testing::ValuesIn(looks(false)), CaseName());

// The check itself, on a window of its own: a box or radio button drawn in a colour close to
// its panel's is found faint, ticked or not; one drawn in a colour far from it is not.
TEST(MarkCheck, FindsFaintBoxesAndRadioButtonsTickedOrNot)
{
    QWidget window;
    window.setObjectName(QStringLiteral("panel"));
    window.setAttribute(Qt::WA_StyledBackground);
    window.setStyleSheet(QStringLiteral(
        "#panel { background: #202020; }"
        "QCheckBox::indicator, QRadioButton::indicator { width: 12px; height: 12px; border: 1px solid #2c2c2c; "
        "background: transparent; }"
        "QRadioButton::indicator { border-radius: 7px; }"
        "QCheckBox::indicator:checked, QRadioButton::indicator:checked { background: #303030; }"
        "#clear::indicator { border-color: #d0d0d0; }"
        "#clear::indicator:checked { background: #d0d0d0; }"));
    auto* layout = new QVBoxLayout(&window);
    auto* faintBox = new QCheckBox(QStringLiteral("box"));
    faintBox->setObjectName(QStringLiteral("faint"));
    auto* faintRadio = new QRadioButton(QStringLiteral("radio"));
    faintRadio->setObjectName(QStringLiteral("faint"));
    auto* clearRadio = new QRadioButton(QStringLiteral("radio"));
    clearRadio->setObjectName(QStringLiteral("clear"));
    clearRadio->setChecked(true);  // its group keeps one ticked: unticking it is the check's own business
    for (QWidget* w :
         {static_cast<QWidget*>(faintBox), static_cast<QWidget*>(faintRadio), static_cast<QWidget*>(clearRadio)})
        layout->addWidget(w);
    window.resize(160, 100);
    window.show();
    QCoreApplication::processEvents();

    Capture found;
    judgeMarks(&window, drawWindow(&window).background, found);
    std::map<std::pair<QString, QString>, double> judged;
    for (const ShownMark& m : found.marks) judged[{m.owner, m.kind}] = m.contrast;
    const auto seen = [&](const char* owner, const char* kind) {
        const auto it = judged.find({QLatin1String(owner), QLatin1String(kind)});
        return it == judged.end() ? -1.0 : it->second;
    };
    EXPECT_GT(seen("QCheckBox#faint", "unticked box"), 0);
    EXPECT_LT(seen("QCheckBox#faint", "unticked box"), kMarkContrast);
    EXPECT_GT(seen("QRadioButton#faint", "unticked radio button"), 0);
    EXPECT_LT(seen("QRadioButton#faint", "unticked radio button"), kMarkContrast);
    EXPECT_GE(seen("QRadioButton#clear", "unticked radio button"), kMarkContrast);
    EXPECT_GE(seen("QRadioButton#clear", "radio dot"), kMarkContrast);
    EXPECT_TRUE(clearRadio->isChecked()) << "the check leaves every box as it found it";
    EXPECT_FALSE(faintRadio->isChecked());
}

// The check of forms on a window of its own: rows laid out by the form pass; a control
// moved over the row above it is found.
TEST(RowCheck, FindsAControlLyingOverAnotherRowOfItsForm)
{
    QWidget window;
    auto* form = new QFormLayout(&window);
    auto* first = new QLineEdit;
    auto* second = new QLineEdit;
    form->addRow(QStringLiteral("first"), first);
    form->addRow(QStringLiteral("second"), second);
    window.resize(200, 100);
    window.show();
    QCoreApplication::processEvents();
    Capture laidOut;
    judgeRows(&window, laidOut);
    EXPECT_TRUE(laidOut.faults.empty());

    second->move(second->x(), first->y() + first->height() / 2);
    Capture moved;
    judgeRows(&window, moved);
    EXPECT_EQ(moved.faults[QStringLiteral("form rows")].size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Dark, Contrast, testing::ValuesIn(looks(true)), CaseName());
INSTANTIATE_TEST_SUITE_P(Light, Contrast, testing::ValuesIn(looks(false)), CaseName());
INSTANTIATE_TEST_SUITE_P(Dark, Overlap, testing::ValuesIn(looks(true)), CaseName());
INSTANTIATE_TEST_SUITE_P(Light, Overlap, testing::ValuesIn(looks(false)), CaseName());
INSTANTIATE_TEST_SUITE_P(Dark, Breaks, testing::ValuesIn(looks(true)), CaseName());
INSTANTIATE_TEST_SUITE_P(Light, Breaks, testing::ValuesIn(looks(false)), CaseName());
INSTANTIATE_TEST_SUITE_P(Dark, Forms, testing::ValuesIn(looks(true)), CaseName());
INSTANTIATE_TEST_SUITE_P(Light, Forms, testing::ValuesIn(looks(false)), CaseName());
INSTANTIATE_TEST_SUITE_P(Dark, Faces, testing::ValuesIn(looks(true)), CaseName());
INSTANTIATE_TEST_SUITE_P(Light, Faces, testing::ValuesIn(looks(false)), CaseName());
INSTANTIATE_TEST_SUITE_P(Dark, Buttons, testing::ValuesIn(looks(true)), CaseName());
INSTANTIATE_TEST_SUITE_P(Light, Buttons, testing::ValuesIn(looks(false)), CaseName());

}  // namespace
