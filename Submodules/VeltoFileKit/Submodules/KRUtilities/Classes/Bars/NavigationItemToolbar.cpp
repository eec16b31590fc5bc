/*
 * Fills the sides of a navigation item, finds items by tag, spins their views and compresses a
 * side into one toolbar. Compression takes the side's items away, packs them into a toolbar with
 * negative spacers between them, and puts back two items: an outer spacer and the toolbar. That
 * two-item shape is also how an already compressed side is recognized. The tag lookup searches
 * inside such toolbars, so the animation functions, which go through it, work before and after
 * compression.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/NavigationItemToolbar.h"

#include "Platform/Foundation/System/Device.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/KRLayerAnimations.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"

#include <QIcon>
#include <QLayout>
#include <QPointer>

#include <cmath>

using ui::BarButtonItem;

namespace {

const QString kTransformKey = QStringLiteral("transform");
// The action by which isDoneButton() tells a done button from other items that have no title,
// image or view.
const QString kDoneAction = QStringLiteral("endEditing:");

// Points added for the tablet idiom's wider item spacing.
double idiomAllowance()
{
    return platform::Device::interfaceIdiom() == platform::Device::InterfaceIdiom::Phone ? 0.0 : 5.0;
}

bool isPhone()
{
    // Relies on the allowance being 0 for phones alone; giving another idiom 0 would also change
    // its outer spacer in compressSide().
    return idiomAllowance() == 0.0;
}

ui::Toolbar *toolbarOf(const BarButtonItem &item)
{
    // Null for an item without a custom view as well as for one with some other kind of view.
    return qobject_cast<ui::Toolbar *>(item.customView());
}

bool hasTag(const BarButtonItem &item, quint64 tag)
{
    // Compared as the platform compares a signed tag with an unsigned one.
    return quint64(qint64(item.tag())) == tag;
}

// The title set on the item: a system item's own caption does not count.
bool hasTitle(const BarButtonItem &item)
{
    const QString title = item.title();
    if (title.isEmpty())
        return false;
    // A system item counts as titled only when its title differs from that of a fresh item of the
    // same kind.
    return item.systemItem() == BarButtonItem::SystemItem::None || title != BarButtonItem(item.systemItem()).title();
}

bool isDoneButton(const BarButtonItem &item)
{
    return !hasTitle(item) && item.image().isNull() && !item.customView() && item.action() == kDoneAction;
}

QList<BarButtonItem> appended(QList<BarButtonItem> items, const BarButtonItem &item)
{
    items.append(item);
    return items;
}

BarButtonItem addedToSide(ui::NavigationItem &navigationItem, bool left, const BarButtonItem &item)
{
    if (left)
        addLeftBarButtonItem(navigationItem, item);
    else
        addRightBarButtonItem(navigationItem, item);
    return item;
}

void compressSide(ui::NavigationItem &navigationItem, bool left, double barHeight)
{
    const QList<BarButtonItem> taken
        = left ? navigationItem.leftBarButtonItems() : navigationItem.rightBarButtonItems();
    const auto setSide = [&](const QList<BarButtonItem> &items) {
        if (left)
            navigationItem.setLeftBarButtonItems(items);
        else
            navigationItem.setRightBarButtonItems(items);
    };
    // Emptied first, so that the items are not on the bar and in the toolbar at the same time.
    setSide({});
    // Right-hand items are listed from the edge inward, but a toolbar runs from left to right.
    // Reversing A, B to B, A keeps A outermost.
    const std::optional<BarButtonItem> compressed = compressedBarButtonItemFromItemArray(taken, !left, barHeight);
    if (!compressed) {
        // The side was already compressed: what was taken off goes back unchanged.
        setSide(taken);
        return;
    }
    QPointer<QWidget> toolbar = compressed->customView();
    // The toolbar is created without a parent, so its deletion is tied to the navigation item. The
    // guarded pointer is null if something else deleted it earlier, and deleting null does
    // nothing.
    QObject::connect(&navigationItem, &QObject::destroyed, [toolbar] { delete toolbar.data(); });
    const double outerSpacer = left ? (isPhone() ? 15.0 : 20.0) : 40.0;
    setSide({negativeSpacer(outerSpacer), *compressed});
}

} // namespace

// Draws no background, so the navigation bar shows through; child widgets still paint themselves.
void KRCompressedToolbar::paintEvent(QPaintEvent *) { }

std::optional<BarButtonItem> toolbarItemForTag(const ui::NavigationItem &navigationItem, quint64 tag)
{
    // The first match wins: left before right, and the contents of a toolbar before the item that
    // carries it.
    for (const auto &side : {navigationItem.leftBarButtonItems(), navigationItem.rightBarButtonItems()}) {
        for (const BarButtonItem &item : side) {
            if (const ui::Toolbar *toolbar = toolbarOf(item)) {
                for (const BarButtonItem &inner : toolbar->items()) {
                    if (hasTag(inner, tag))
                        return inner;
                }
            }
            if (hasTag(item, tag))
                return item;
        }
    }
    return std::nullopt;
}

void clearAllItems(ui::NavigationItem &navigationItem)
{
    navigationItem.setLeftBarButtonItems({});
    navigationItem.setRightBarButtonItems({});
}

BarButtonItem buttonItemWithImage(const ui::Image &image, QObject *target, const QString &action)
{
    BarButtonItem item;
    item.setImage(image.isNull() ? QIcon() : QIcon(image.toPixmap()));
    item.setTargetAction(target, action);
    return item;
}

BarButtonItem buttonItemWithSystemItem(BarButtonItem::SystemItem systemItem, QObject *target, const QString &action)
{
    BarButtonItem item(systemItem);
    item.setTargetAction(target, action);
    return item;
}

BarButtonItem buttonItemWithTitle(const QString &title, QObject *target, const QString &action)
{
    BarButtonItem item(title, BarButtonItem::Style::Plain);
    item.setTargetAction(target, action);
    return item;
}

void addLeftBarButtonItem(ui::NavigationItem &navigationItem, const BarButtonItem &item)
{
    // The whole list is read, extended at its end and set again; the order of calls is therefore
    // the order of the items.
    navigationItem.setLeftBarButtonItems(appended(navigationItem.leftBarButtonItems(), item));
}

void addRightBarButtonItem(ui::NavigationItem &navigationItem, const BarButtonItem &item)
{
    // On this side the last item added is the one nearest the title.
    navigationItem.setRightBarButtonItems(appended(navigationItem.rightBarButtonItems(), item));
}

BarButtonItem addLeftItemWithSystemItem(
    ui::NavigationItem &navigationItem, BarButtonItem::SystemItem systemItem, QObject *target, const QString &action)
{
    return addedToSide(navigationItem, true, buttonItemWithSystemItem(systemItem, target, action));
}

BarButtonItem addLeftItemWithTitle(
    ui::NavigationItem &navigationItem, const QString &title, QObject *target, const QString &action)
{
    return addedToSide(navigationItem, true, buttonItemWithTitle(title, target, action));
}

BarButtonItem addLeftItemWithImage(
    ui::NavigationItem &navigationItem, const ui::Image &image, QObject *target, const QString &action)
{
    return addedToSide(navigationItem, true, buttonItemWithImage(image, target, action));
}

BarButtonItem addRightItemWithSystemItem(
    ui::NavigationItem &navigationItem, BarButtonItem::SystemItem systemItem, QObject *target, const QString &action)
{
    return addedToSide(navigationItem, false, buttonItemWithSystemItem(systemItem, target, action));
}

BarButtonItem addRightItemWithTitle(
    ui::NavigationItem &navigationItem, const QString &title, QObject *target, const QString &action)
{
    return addedToSide(navigationItem, false, buttonItemWithTitle(title, target, action));
}

BarButtonItem addRightItemWithImage(
    ui::NavigationItem &navigationItem, const ui::Image &image, QObject *target, const QString &action)
{
    return addedToSide(navigationItem, false, buttonItemWithImage(image, target, action));
}

QWidget *imageViewForItemWithTag(const ui::NavigationItem &navigationItem, quint64 tag)
{
    const std::optional<BarButtonItem> item = toolbarItemForTag(navigationItem, tag);
    // Null for an unknown tag and for an item without a custom view; both animation functions then
    // do nothing.
    return item ? item->customView() : nullptr;
}

void startItemAnimationForTag(const ui::NavigationItem &navigationItem, quint64 tag)
{
    QWidget *view = imageViewForItemWithTag(navigationItem, tag);
    if (!view)
        return;
    KRLayerAnimations &animations = KRLayerAnimations::forView(*view);
    // A running spin is not restarted, which would make it jump back to 0. The closing turn of
    // endItemAnimationForTag() uses the same key, so a start during that turn is ignored too.
    if (animations.animationForKey(kTransformKey))
        return;
    KRRotationAnimation spin;
    spin.fromAngle = 0.0;
    // A quarter turn every 0.25 s, each carrying on from the last, makes one full turn per second.
    spin.toAngle = M_PI / 2.0;
    spin.duration = 0.25;
    spin.cumulative = true;
    spin.repeatCount = KRRotationAnimation::kForever;
    animations.addAnimation(spin, kTransformKey);
}

// Swaps the endless spin for a single turn that begins at the angle on screen, so nothing jumps at
// the change. Being finite, it is removed when done, which frees the key for the next start.
// Without a spin the angle, the target and the duration are all 0, and the entry goes at the next
// prune.
void endItemAnimationForTag(const ui::NavigationItem &navigationItem, quint64 tag)
{
    QWidget *view = imageViewForItemWithTag(navigationItem, tag);
    if (!view)
        return;
    KRLayerAnimations &animations = KRLayerAnimations::forView(*view);
    // Read before the removal: the presentation shows the spin until then.
    const double current = double(animations.presentationRotationZ());
    animations.removeAllAnimations();
    const double target = current > 0.0 ? -M_PI : 0.0;
    const double targetForDuration = target < 0.0 ? target + 2.0 * M_PI : target;
    const double currentForDuration = current < 0.0 ? current + M_PI : current;
    KRRotationAnimation stop;
    stop.fromAngle = current;
    stop.toAngle = target;
    stop.duration = std::abs(targetForDuration - currentForDuration) / M_PI;
    animations.addAnimation(stop, kTransformKey);
}

// Takes the overlap as a positive number: 20 gives a spacer of width -20, which draws its
// neighbours together.
BarButtonItem negativeSpacer(double width)
{
    BarButtonItem spacer(BarButtonItem::SystemItem::FixedSpace);
    spacer.setWidth(-width);
    return spacer;
}

// Matches the spacer and toolbar that compressSide() leaves. The position counts: the toolbar must
// be the second of exactly two items.
bool containsCompressedBar(const QList<BarButtonItem> &items)
{
    return items.size() == 2 && toolbarOf(items.at(1));
}

std::optional<BarButtonItem> compressedBarButtonItemFromItemArray(
    const QList<BarButtonItem> &items, bool reverse, double barHeight)
{
    // Checked before the toolbar is created, so this early return leaves nothing to delete.
    if (containsCompressedBar(items)) {
        KRLog(QStringLiteral("Detected compressed bar"));
        return std::nullopt;
    }
    const double allowance = idiomAllowance();
    double width = 0.0;
    // Kept in the order of the items, not of the toolbar; the second loop reads both lists with
    // the same index, so reversing cannot mix them up.
    QList<bool> isText;
    for (const BarButtonItem &item : items) {
        if (hasTitle(item)) {
            // An estimate of 9 points per character plus 20 for padding: "Edit" takes 56. With one
            // image item on a phone, the toolbar is 56 + 44 = 100 wide.
            width += 9 * int(item.title().size()) + 20;
            isText.append(true);
        } else if (isDoneButton(item)) {
            // The caption is not available as a set title, so four characters are assumed: 66 on a
            // phone, 76 elsewhere.
            width += 9 * 4 + 30 + 2 * allowance;
            isText.append(true);
        } else {
            width += 44 + allowance;
            isText.append(false);
        }
    }

    // Has no parent, and its deletion is not arranged here; compressSide() sees to that. An empty
    // list still gives a toolbar, of width 0.
    auto *toolbar = new KRCompressedToolbar;
    toolbar->setAttribute(Qt::WA_NoSystemBackground);
    toolbar->setAutoFillBackground(false);
    toolbar->setFixedSize(int(std::lround(width)), int(std::lround(barHeight)));
    toolbar->setGeometry(0, 0, int(std::lround(width)), int(std::lround(barHeight)));
    // Margins or spacing from the layout would use up width that the estimate above has given to
    // the items.
    if (QLayout *layout = toolbar->layout()) {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

    QList<BarButtonItem> toolbarItems;
    bool previousWasText = false;
    for (qsizetype step = 0; step < items.size(); ++step) {
        // With three items, reverse visits 2, 1, 0.
        const qsizetype index = reverse ? items.size() - 1 - step : step;
        if (isText.at(index)) {
            toolbarItems.append(items.at(index));
            previousWasText = true;
            continue;
        }
        // An item without text is drawn towards what precedes it, unless that is text, which would
        // be overlapped. On a phone, image, image, title, image becomes -20, image, -20, image,
        // title, image. The first item gets a spacer too, as the flag starts out false.
        if (!previousWasText)
            toolbarItems.append(negativeSpacer(20.0 - allowance));
        toolbarItems.append(items.at(index));
        previousWasText = false;
    }
    toolbar->setItems(toolbarItems, false);
    return BarButtonItem::withCustomView(toolbar);
}

// The height applies only to the toolbar. A second call finds the side compressed and leaves it as
// it is, so a new height has no effect then.
void compressLeftBarButtonItemsWithBarHeight(ui::NavigationItem &navigationItem, double barHeight)
{
    compressSide(navigationItem, true, barHeight);
}

void compressRightBarButtonItemsWithBarHeight(ui::NavigationItem &navigationItem, double barHeight)
{
    compressSide(navigationItem, false, barHeight);
}
