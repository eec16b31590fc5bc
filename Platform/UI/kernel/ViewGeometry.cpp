/*
 * Reads and writes a widget's geometry, alpha and background colour through Animations, and keeps
 * its resizing mask and tag as dynamic properties on the widget itself. Centre and bounds are
 * derived from the frame, so their setters end in setFrame. Giving a view a mask puts two filters
 * to work: one on its parent, which remembers the parent's last size and lays out masked children
 * on a resize, and one on the view, which prepares the next parent when the view moves.
 */
#include "Platform/UI/kernel/ViewGeometry.h"

#include "Platform/UI/kernel/Animations.h"

#include <QEvent>
#include <QResizeEvent>
#include <QWidget>

#include <array>
#include <cmath>

namespace ui {

namespace {

using Property = Animations::Property;

constexpr const char *kMaskKey = "_qs_autoresizingMask";
constexpr const char *kTagKey = "_qs_tag";
constexpr const char *kFilterName = "_qs_autoresizing";

// Shares `delta` among the flexible parts in proportion to their sizes (equally when all are empty); answers the
// new sizes of the three parts (leading margin, size, trailing margin).
std::array<int, 3> share(std::array<int, 3> parts, std::array<bool, 3> flexible, int delta)
{
    // Negative parts weigh nothing, so an overhanging margin gets no share while another flexible
    // part has size.
    int total = 0, count = 0;
    for (int i = 0; i < 3; ++i)
        if (flexible[i]) {
            total += std::max(parts[i], 0);
            ++count;
        }
    // An axis without flexible parts stays as it is: with FlexibleWidth alone, the vertical call
    // ends here.
    if (count == 0)
        return parts;
    int given = 0, last = -1;
    for (int i = 0; i < 3; ++i) {
        if (!flexible[i])
            continue;
        const double weight = total > 0 ? double(std::max(parts[i], 0)) / total : 1.0 / count;
        const int part = int(std::lround(delta * weight));
        parts[i] += part;
        given += part;
        last = i;
    }
    // For {10, 100, 10} with both margins flexible and delta 5, each share of 2.5 rounds to 3; 6
    // is given, so the last margin takes back 1 and the result is {13, 100, 12}.
    parts[last] += delta - given; // rounding left-over
    return parts;
}

class AutoresizingFilter : public QObject
{
public:
    explicit AutoresizingFilter(QWidget *parent)
        : QObject(parent)
        , m_size(parent->size())
    {
        setObjectName(QLatin1String(kFilterName));
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != parent() || event->type() != QEvent::Resize)
            return false;
        const auto *resize = static_cast<QResizeEvent *>(event);
        // Resizes of a hidden parent arrive as one event without an old size when it shows: keep our own.
        const QSize before = m_size, after = resize->size();
        m_size = after;
        if (!before.isValid() || before == after)
            return false;
        for (QObject *child : parent()->children()) {
            auto *view = qobject_cast<QWidget *>(child);
            if (!view || view->isWindow())
                continue;
            const AutoresizingMask mask = autoresizingMask(*view);
            if (mask == Autoresizing::None)
                continue;
            const QRect f = frame(*view);
            // QRect::right() is x + width - 1, hence the extra 1: in a parent 200 wide, a view at
            // x 20 and 100 wide has right() 119 and a trailing margin of 80.
            const auto h = share({f.x(), f.width(), before.width() - f.right() - 1},
                {mask.testFlag(Autoresizing::FlexibleLeftMargin), mask.testFlag(Autoresizing::FlexibleWidth),
                    mask.testFlag(Autoresizing::FlexibleRightMargin)},
                after.width() - before.width());
            const auto v = share({f.y(), f.height(), before.height() - f.bottom() - 1},
                {mask.testFlag(Autoresizing::FlexibleTopMargin), mask.testFlag(Autoresizing::FlexibleHeight),
                    mask.testFlag(Autoresizing::FlexibleBottomMargin)},
                after.height() - before.height());
            setFrame(*view, QRect(h[0], v[0], std::max(h[1], 0), std::max(v[1], 0)));
        }
        return false;
    }

private:
    QSize m_size;
};

void watchParent(QWidget &view)
{
    QWidget *parent = view.parentWidget();
    // The class has no Q_OBJECT, so findChild picks it out by object name alone. A second filter
    // on one parent would apply each resize twice.
    if (parent && !parent->findChild<AutoresizingFilter *>(QLatin1String(kFilterName), Qt::FindDirectChildrenOnly))
        parent->installEventFilter(new AutoresizingFilter(parent));
}

// Follows a masked view to a new parent.
class ParentWatcher : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ParentChange)
            watchParent(*static_cast<QWidget *>(watched));
        return false;
    }
};

} // namespace

QRect frame(const QWidget &view)
{
    return Animations::modelValue(view, Property::Geometry).toRect();
}

void setFrame(QWidget &view, const QRect &frame)
{
    Animations::setValue(view, Property::Geometry, frame);
}

QRect bounds(const QWidget &view)
{
    return QRect(QPoint(0, 0), frame(view).size());
}

void setBounds(QWidget &view, const QRect &bounds)
{
    // The origin of `bounds` is ignored. A frame of (10, 10, 100 x 50) has its centre at (60, 35);
    // bounds of 40 x 20 make it (40, 25, 40 x 20).
    setFrame(view, QRect(center(view) - QPoint(bounds.width() / 2, bounds.height() / 2), bounds.size()));
}

QPoint center(const QWidget &view)
{
    const QRect f = frame(view);
    // Not QRect::center(), which gives 4 rather than 5 for a width of 10 at x 0. Halving as
    // setCenter does means that setting a view's own centre leaves its frame unchanged.
    return QPoint(f.x() + f.width() / 2, f.y() + f.height() / 2);
}

void setCenter(QWidget &view, const QPoint &center)
{
    const QSize size = frame(view).size();
    setFrame(view, QRect(center - QPoint(size.width() / 2, size.height() / 2), size));
}

double alpha(const QWidget &view)
{
    return Animations::modelValue(view, Property::Alpha).toDouble();
}

void setAlpha(QWidget &view, double alpha)
{
    Animations::setValue(view, Property::Alpha, alpha);
}

QColor backgroundColor(const QWidget &view)
{
    return Animations::modelValue(view, Property::BackgroundColor).value<QColor>();
}

void setBackgroundColor(QWidget &view, const QColor &color)
{
    Animations::setValue(view, Property::BackgroundColor, color);
}

AutoresizingMask autoresizingMask(const QWidget &view)
{
    return AutoresizingMask::fromInt(view.property(kMaskKey).toInt());
}

void setAutoresizingMask(QWidget &view, AutoresizingMask mask)
{
    // Read before the property is written, so that later calls add no second watcher. A mask of
    // None still counts as set.
    const bool first = !view.property(kMaskKey).isValid();
    view.setProperty(kMaskKey, mask.toInt());
    if (first)
        view.installEventFilter(new ParentWatcher(&view));
    watchParent(view);
}

int tag(const QWidget &view)
{
    return view.property(kTagKey).toInt();
}

void setTag(QWidget &view, int tag)
{
    view.setProperty(kTagKey, tag);
}

QWidget *viewWithTag(QWidget &view, int wanted)
{
    // A view without a tag reads as 0, so a search for 0 stops at the first untagged view,
    // possibly `view` itself.
    if (tag(view) == wanted)
        return &view;
    for (QObject *child : view.children())
        if (auto *widget = qobject_cast<QWidget *>(child))
            if (QWidget *found = viewWithTag(*widget, wanted))
                return found;
    return nullptr;
}

} // namespace ui
