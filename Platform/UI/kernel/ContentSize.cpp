/*
 * Derives the body text size from a fixed category or, without one, from the application font, and
 * scales the text styles by it. One process-wide state holds the fixed category, the last body
 * size noted and the event filter that sees font changes. The filter is installed on first use, by
 * category(), bodySize() or an accepted setCategory(), once the application object exists. A font
 * change and setCategory() both end in postIfChanged(), which compares body sizes and posts only
 * on a difference.
 */
#include "Platform/UI/kernel/ContentSize.h"

#include "Platform/Foundation/System/NotificationCenter.h"

#include <QApplication>
#include <QPointer>

#include <cmath>
#include <utility>

namespace ui {

const QString ContentSize::kContentSizeCategoryDidChange = QStringLiteral("ContentSizeCategoryDidChangeNotification");
const QString ContentSize::kCategoryKey = QStringLiteral("category");
const QString ContentSize::kExtraSmall = QStringLiteral("extraSmall");
const QString ContentSize::kSmall = QStringLiteral("small");
const QString ContentSize::kMedium = QStringLiteral("medium");
const QString ContentSize::kLarge = QStringLiteral("large");
const QString ContentSize::kExtraLarge = QStringLiteral("extraLarge");
const QString ContentSize::kExtraExtraLarge = QStringLiteral("extraExtraLarge");
const QString ContentSize::kExtraExtraExtraLarge = QStringLiteral("extraExtraExtraLarge");
const QString ContentSize::kAccessibilityMedium = QStringLiteral("accessibilityMedium");
const QString ContentSize::kAccessibilityLarge = QStringLiteral("accessibilityLarge");
const QString ContentSize::kAccessibilityExtraLarge = QStringLiteral("accessibilityExtraLarge");
const QString ContentSize::kAccessibilityExtraExtraLarge = QStringLiteral("accessibilityExtraExtraLarge");
const QString ContentSize::kAccessibilityExtraExtraExtraLarge = QStringLiteral("accessibilityExtraExtraExtraLarge");

namespace {

// Also the divisor in pointSize(), so it must stay equal to the kLarge entry below and to the base
// of the Body style.
constexpr double kDefaultBodySize = 17.0;

// Body sizes of the categories, smallest first.
const std::pair<const QString *, double> kBodySizes[] = {
    {&ContentSize::kExtraSmall, 14},
    {&ContentSize::kSmall, 15},
    {&ContentSize::kMedium, 16},
    {&ContentSize::kLarge, 17},
    {&ContentSize::kExtraLarge, 19},
    {&ContentSize::kExtraExtraLarge, 21},
    {&ContentSize::kExtraExtraExtraLarge, 23},
    {&ContentSize::kAccessibilityMedium, 28},
    {&ContentSize::kAccessibilityLarge, 33},
    {&ContentSize::kAccessibilityExtraLarge, 40},
    {&ContentSize::kAccessibilityExtraExtraLarge, 47},
    {&ContentSize::kAccessibilityExtraExtraExtraLarge, 53},
};

// A font set in pixels reports no point size and is converted at 96 pixels per inch: 16 pixels are
// 12 points, which give a body of 17 * 12 / 10 = 20.4. The result is not rounded to a table size.
double desktopBodySize()
{
    const QFont font = QApplication::font();
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / 96.0;
    return points > 0 ? kDefaultBodySize * points / ContentSize::kDesktopDefaultPointSize : kDefaultBodySize;
}

struct State
{
    // Empty while the desktop is followed.
    QString fixed;
    double lastBody = 0.0;
    // Clears itself when the application object deletes its child, so watchDesktop() can tell that
    // no filter is left.
    QPointer<QObject> watcher;
};

State &state()
{
    static State instance;
    return instance;
}

// Fixing kLarge while the desktop already gives 17 posts nothing, whereas a desktop change from
// 18.7 to 19 posts although the category stays extraLarge.
void postIfChanged()
{
    const double body = ContentSize::bodySize();
    if (body == state().lastBody)
        return;
    state().lastBody = body;
    platform::NotificationCenter::defaultCenter().postNotification(
        ContentSize::kContentSizeCategoryDidChange, QVariant(), {{ContentSize::kCategoryKey, ContentSize::category()}});
}

// Sees the desktop's font change (Qt sends it to the application object, then to every widget).
class DesktopFontWatcher : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ApplicationFontChange && watched == qApp)
            postIfChanged();
        return false;
    }
};

void watchDesktop()
{
    if (state().watcher || !qApp)
        return;
    // Must be set before bodySize() is called below, because that calls back here and would
    // otherwise recurse without end.
    state().watcher = new DesktopFontWatcher(qApp);
    qApp->installEventFilter(state().watcher);
    state().lastBody = ContentSize::bodySize();
}

} // namespace

QStringList ContentSize::categories()
{
    QStringList names;
    for (const auto &[name, size] : kBodySizes)
        names << *name;
    return names;
}

QString ContentSize::category()
{
    watchDesktop();
    if (!state().fixed.isEmpty())
        return state().fixed;
    // A body of 20.4 is nearest to 21, so extraExtraLarge. On a tie the smaller category stays, as
    // 18 gives large; sizes beyond the table take its first or last entry.
    const double body = desktopBodySize();
    const auto *nearest = &kBodySizes[0];
    for (const auto &entry : kBodySizes)
        if (std::abs(entry.second - body) < std::abs(nearest->second - body))
            nearest = &entry;
    return *nearest->first;
}

bool ContentSize::setCategory(const QString &category)
{
    if (!category.isEmpty() && !categories().contains(category))
        return false;
    // Notes the old body size before the category changes, so that even a first call has something
    // to compare with.
    watchDesktop();
    state().fixed = category;
    postIfChanged();
    return true;
}

bool ContentSize::isFixed()
{
    return !state().fixed.isEmpty();
}

double ContentSize::bodySize()
{
    watchDesktop();
    for (const auto &[name, size] : kBodySizes)
        if (*name == state().fixed)
            return size;
    return desktopBodySize();
}

// Returns fractions: Caption1 at accessibilityMedium is 12 * 28 / 17, about 19.8.
double ContentSize::pointSize(Font::TextStyle style)
{
    double base = kDefaultBodySize;
    switch (style) {
    case Font::TextStyle::None:
    case Font::TextStyle::Body:
    case Font::TextStyle::Headline:
        base = 17.0;
        break;
    case Font::TextStyle::Subheadline:
        base = 15.0;
        break;
    case Font::TextStyle::Footnote:
        base = 13.0;
        break;
    case Font::TextStyle::Caption1:
        base = 12.0;
        break;
    case Font::TextStyle::Caption2:
        base = 11.0;
        break;
    }
    return base * bodySize() / kDefaultBodySize;
}

} // namespace ui
