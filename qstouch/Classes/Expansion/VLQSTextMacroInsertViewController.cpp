/*
 * Builds the insert menu over a snippet text view and turns a tapped row into macro text.
 * viewDidLoad adds the top rows once, choosing the marker rows from the text and selection of that
 * moment; openSubmenu pushes further pages, and createRowsIn fills those whose rows come from the
 * tables below. Whichever page a row sits on, its action comes back to this menu through blockFor,
 * and the text goes into the view through insert. The view is held by a QPointer, so every use
 * checks that it still exists.
 */
#include "qstouch/Classes/Expansion/VLQSTextMacroInsertViewController.h"

#include "qstouch/Classes/Expansion/VLQSGenericMacroInsertViewController.h"
#include "qstouch/Classes/Expansion/VLQSGroupListViewController.h"
#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/NavigationItemToolbar.h"

#include "Common/Expansion/VLQSExpansionEngine.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSStringExtensions.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/UI/kernel/Image.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/NavigationItem.h"

#include <algorithm>
#include <cmath>
#include <iterator>

const QString VLQSTextMacroInsertViewController::kDateMenu = QStringLiteral("Date");
const QString VLQSTextMacroInsertViewController::kTimeMenu = QStringLiteral("Time");
const QString VLQSTextMacroInsertViewController::kDateMathMenu = QStringLiteral("Date / Time Math");
const QString VLQSTextMacroInsertViewController::kFillinMenu = QStringLiteral("Fill-in Field");
const char *const VLQSTextMacroInsertViewController::kAccessibilityTraitsProperty = "accessibilityTraits";

namespace {

// Private to this file because createRowsIn has no rows for it: openSubmenu gives this identifier
// a page of its own.
const QString kSnippetMenu = QStringLiteral("Snippet");
const QString kCursorMarker = QStringLiteral("%|");
// Two characters, a percent sign and a backslash; the source doubles the backslash only as an
// escape.
const QString kSelectionEndMarker = QStringLiteral("%\\");

// A Date or Time row: its title with a token the current date fills in, its spoken label, the token it inserts.
struct DateRow
{
    // A localization key as well as a format: it is looked up first, then its date token is
    // replaced, so a translation has to keep the token.
    const char16_t *title;
    const char16_t *label;
    const char16_t *token;
};

// Each full name must stand directly before its short name (%B before %b, %A before %a), because
// addDateRows compares a short name only with the title of the row just added.
const DateRow kDateRows[] = {
    {u"Year: %Y", u"Insert four digit year", u"%Y"},
    {u"Year: %y", u"Insert two digit year", u"%y"},
    {u"Month: %B", u"Insert full month name", u"%B"},
    {u"Month: %b", u"Insert short month name", u"%b"},
    {u"Month: %m (01, 02, 03, …)", u"Insert two digit month number", u"%m"},
    {u"Month: %1m (1, 2, 3, …)", u"Insert month number", u"%1m"},
    {u"Day: %A", u"Insert full day of week name", u"%A"},
    {u"Day: %a", u"Insert short day of week name", u"%a"},
    {u"Day: %d (01, 02, 03, …)", u"Insert two digit day number", u"%d"},
    {u"Day: %e (1, 2, 3, …)", u"Insert day number", u"%e"},
};

// None of these tokens is in kShortTokens, so the "(short)" suffix cannot appear on a time row.
const DateRow kTimeRows[] = {
    {u"Hour: %H (00-23)", u"Insert two digit hour from zero to twenty-three", u"%H"},
    {u"Hour: %I (00-12)", u"Insert two digit hour from one to twelve", u"%I"},
    {u"Hour: %1H (0-23)", u"Insert hour from zero to twenty-three", u"%1H"},
    {u"Hour: %1I (1-12)", u"Insert hour from one to twelve", u"%1I"},
    {u"Minute: %M (00-59)", u"Insert two digit minutes", u"%M"},
    {u"Minute: %1M (0-59)", u"Insert minutes", u"%1M"},
    {u"Second: %S (00-59)", u"Insert two digit seconds", u"%S"},
    {u"Second: %1S (0-59)", u"Insert seconds", u"%1S"},
    {u"%p (AM/PM)", u"Insert AM or PM", u"%p"},
};

// The short names that may equal the full name of the row before them.
const QString kShortTokens[] = {QStringLiteral("%b"), QStringLiteral("%a")};

struct DateMathRow
{
    const char16_t *title;
    // The amount must be a single digit at kDateMathAmountOffset, since exactly one character is
    // selected there after the insertion.
    const char16_t *macro;
};

// In "%@+1Y" the sign is at index 2, the amount at 3 and the unit at 4. Case matters in the unit:
// M is used for months and m for minutes.
const DateMathRow kDateMathRows[] = {
    {u"Add Year(s)", u"%@+1Y"},
    {u"Add Month(s)", u"%@+1M"},
    {u"Add Day(s)", u"%@+1D"},
    {u"Add Hour(s)", u"%@+1h"},
    {u"Add Minute(s)", u"%@+1m"},
    {u"Add Second(s)", u"%@+1s"},
    {u"Subtract Year(s)", u"%@-1Y"},
    {u"Subtract Month(s)", u"%@-1M"},
    {u"Subtract Day(s)", u"%@-1D"},
    {u"Subtract Hour(s)", u"%@-1h"},
    {u"Subtract Minute(s)", u"%@-1m"},
    {u"Subtract Second(s)", u"%@-1s"},
};
// Where the amount of a date-arithmetic macro starts.
constexpr qsizetype kDateMathAmountOffset = 3;

// A fill-in field: the field's name goes between head and tail.
struct FillinRow
{
    const char16_t *title;
    // "%d" is replaced with the suggested number after localization, so a translated pattern has
    // to keep it.
    const char16_t *namePattern;
    // Head and tail are macro syntax and are inserted as they stand; only the name between them is
    // localized.
    const char16_t *head;
    const char16_t *tail;
};

// The order is significant: rows are passed to insertFillin by index, and kOptionalSectionRow must
// stay the index of the optional section.
const FillinRow kFillinRows[] = {
    {u"Single-line Text Field", u"field %d", u"%filltext:name=", u"%"},
    {u"Multi-line Text Field", u"area %d", u"%fillarea:name=", u"%"},
    {u"Popup Menu", u"popup %d", u"%fillpopup:name=", u":option 1:default=option 2:option 3%"},
    {u"Optional Section", u"optional part %d", u"%fillpart:name=", u":default=yes%"},
};
// The optional section's row: its content text and end marker follow the tail.
constexpr qsizetype kOptionalSectionRow = 3;

QString localized(const char16_t *key)
{
    return VLQSLocalizedString(QString::fromUtf16(key));
}

} // namespace

// Only the title and the named action are set here. Rows have to wait for viewDidLoad, because
// blockFor needs weak_from_this, which is still empty while the constructor runs.
VLQSTextMacroInsertViewController::VLQSTextMacroInsertViewController(VLQSInspectableTextView *textView)
    : KRUStaticTableViewController(ui::TableView::Style::Grouped)
    , m_editingView(textView)
{
    setTitle(VLQSLocalizedString(QStringLiteral("Insert")));
    // The name must match the one makeCustomBackButton gives its item, or the back button finds no
    // action.
    registerAction(QStringLiteral("goBack"), [this](QObject *) { goBack(); });
}

std::shared_ptr<ui::NavigationController> VLQSTextMacroInsertViewController::textMacroInserterFor(
    VLQSInspectableTextView *textView)
{
    auto menu = std::make_shared<VLQSTextMacroInsertViewController>(textView);
    // Asking for the view loads it and so runs viewDidLoad; the rows must exist before tableHeight
    // is read below. The height is also taken before the navigation controller receives the menu.
    const int viewHeight = menu->view()->height();
    auto navigation = std::make_shared<ui::NavigationController>(menu);
    const double tableHeight = menu->tableHeight();
    // The smaller of the two heights: with a view 480 high, a table of 700 gives 480, while a
    // table of 300.4 is rounded to 300.
    const int height = tableHeight > viewHeight ? viewHeight : int(std::lround(tableHeight));
    navigation->setPreferredContentSize(QSize(320, height));
    return navigation;
}

// Adds to the traits already stored on the cell instead of replacing them, and a second call
// leaves a single "button" entry. A row without a cell is left alone.
void VLQSTextMacroInsertViewController::markAsButton(KRUTableRow &row)
{
    if (ui::TableViewCell *cell = row.cell()) {
        QStringList traits = cell->property(kAccessibilityTraitsProperty).toStringList();
        if (!traits.contains(QStringLiteral("button")))
            traits.append(QStringLiteral("button"));
        cell->setProperty(kAccessibilityTraitsProperty, traits);
    }
}

void VLQSTextMacroInsertViewController::viewDidLoad()
{
    KRUStaticTableViewController::viewDidLoad();
    // These rows come first and are always present; the marker rows after them depend on the text.
    for (const QString &identifier : {kDateMenu, kTimeMenu, kDateMathMenu, kFillinMenu, kSnippetMenu}) {
        const auto row = addRowWithTitle(VLQSLocalizedString(identifier), ui::TableViewCell::Style::Value1,
            blockFor([identifier](VLQSTextMacroInsertViewController &self) { self.openSubmenu(identifier); }));
        row->cell()->setAccessoryType(ui::TableViewCell::AccessoryType::DisclosureIndicator);
        markAsButton(*row);
    }

    // The markers count only outside the selection, and only their first occurrences.
    const QString text = m_editingView ? m_editingView->text() : QString();
    // Without a view the text is empty and the selection has no length, so the menu is built as
    // for an empty snippet.
    const platform::Range selection
        = m_editingView ? m_editingView->selectedRange() : platform::Range {platform::Range::NotFound, 0};
    const auto outsideSelection = [&selection](qsizetype position) {
        // False for a marker that was not found (-1) as well as for one inside the selection. With
        // location 4 and length 3, positions 4 to 6 are inside and 7 is outside; an empty
        // selection contains nothing.
        return position >= 0 && !(position >= selection.location && position - selection.location < selection.length);
    };
    const qsizetype cursorMarker = text.indexOf(kCursorMarker);
    const bool hasCursorMarker = outsideSelection(cursorMarker);
    const bool hasSelectionEndMarker = outsideSelection(text.indexOf(kSelectionEndMarker));

    // Each of these rows gets its action wrapped by blockFor and its cell marked as a button.
    const auto addInsertingRow = [&](const QString &title, MenuAction insert) {
        markAsButton(*addRowWithTitle(title, blockFor(std::move(insert))));
    };
    // A marker inside the selection does not count because the insertion replaces it, so the row
    // is still offered then.
    if (!hasCursorMarker) {
        addInsertingRow(VLQSLocalizedString(QStringLiteral("Position Cursor Marker")),
            [](VLQSTextMacroInsertViewController &self) { self.insert(kCursorMarker, platform::Range::NotFound, 0); });
    }
    // At most one of the three selection rows is added: wrap the selected text, insert a sample
    // range at the caret, or close a range that an earlier cursor marker opened.
    if (!hasCursorMarker && !hasSelectionEndMarker && selection.length > 0) {
        addInsertingRow(VLQSLocalizedString(QStringLiteral("Select This Range")),
            [selection](VLQSTextMacroInsertViewController &self) {
                // The range is captured when the menu is built, but the text is read when the row
                // is tapped.
                const QString selected = self.m_editingView
                    ? self.m_editingView->text().mid(selection.location, selection.length)
                    : QString();
                // The insertion replaces the selection, so the selected text has to be part of
                // what is inserted: "hello" becomes the cursor marker, "hello" and the end marker.
                self.insert(kCursorMarker + selected + kSelectionEndMarker, platform::Range::NotFound, 0);
            });
    } else if (!hasCursorMarker && !hasSelectionEndMarker) {
        addInsertingRow(
            VLQSLocalizedString(QStringLiteral("Selection Range")), [](VLQSTextMacroInsertViewController &self) {
                const QString placeholder = VLQSLocalizedString(QStringLiteral("select this"));
                // Leaves the sample words selected, ready to be typed over. The cursor marker
                // takes 2 characters, so the English "select this" is selected from 2 with length
                // 11; the sizes follow the translated text.
                self.insert(
                    kCursorMarker + placeholder + kSelectionEndMarker, kCursorMarker.size(), placeholder.size());
            });
    } else if (hasCursorMarker && !hasSelectionEndMarker && cursorMarker < selection.location) {
        // Offered only when the cursor marker stands before the selection, so that the end marker
        // lands after it. In "ab%|cd" the marker is at 2: a caret at 6 gets the row, a caret at 0
        // does not.
        addInsertingRow(
            VLQSLocalizedString(QStringLiteral("Select To Here")), [](VLQSTextMacroInsertViewController &self) {
                self.insert(kSelectionEndMarker, platform::Range::NotFound, 0);
            });
    }
    addInsertingRow(VLQSLocalizedString(QStringLiteral("Clipboard")), [](VLQSTextMacroInsertViewController &self) {
        // Inserts the macro itself, not what the clipboard holds now.
        self.insert(QStringLiteral("%clipboard"), platform::Range::NotFound, 0);
    });
    addInsertingRow(VLQSLocalizedString(QStringLiteral("Tab")), [](VLQSTextMacroInsertViewController &self) {
        self.insert(QStringLiteral("\t"), platform::Range::NotFound, 0);
    });
}

// The rows go into the other page's table, but their actions run on this menu, which knows the
// text view. An identifier that matches no branch adds nothing.
void VLQSTextMacroInsertViewController::createRowsIn(KRUStaticTableViewController &table, const QString &identifier)
{
    // Read once, so that all titles of a page show the same moment.
    const QDateTime now = platform::Clock::now();
    const auto addRow = [&](const QString &title, MenuAction action) {
        const auto row = table.addRowWithTitle(title, blockFor(std::move(action)));
        markAsButton(*row);
        return row;
    };
    // A generic lambda, since the two tables are arrays of different lengths and therefore of
    // different types.
    const auto addDateRows = [&](const auto &rows) {
        QString previousTitle;
        for (const DateRow &entry : rows) {
            const QString token = QString::fromUtf16(entry.token);
            QString title = localized(entry.title);
            VLQSStringExtensions::formatOldStyleDateFormatWith(title, now);
            // A short name equal to the full one says so.
            const bool isShort
                = std::find(std::begin(kShortTokens), std::end(kShortTokens), token) != std::end(kShortTokens);
            // In English in May, %B and %b both give "Month: May", so the second row becomes
            // "Month: May (short)". In June the titles differ and neither is changed.
            if (isShort && title == previousTitle)
                title += VLQSLocalizedString(QStringLiteral(" (short)"));
            previousTitle = title;
            const auto row = addRow(title,
                [token](VLQSTextMacroInsertViewController &self) { self.insert(token, platform::Range::NotFound, 0); });
            // The visible title shows a sample value, so the spoken name says what the row inserts
            // instead.
            row->cell()->setAccessibleName(localized(entry.label));
        }
    };

    if (identifier == kDateMenu) {
        addDateRows(kDateRows);
    } else if (identifier == kTimeMenu) {
        addDateRows(kTimeRows);
    } else if (identifier == kDateMathMenu) {
        for (const DateMathRow &entry : kDateMathRows) {
            addRow(localized(entry.title),
                [macro = QString::fromUtf16(entry.macro)](
                    VLQSTextMacroInsertViewController &self) { self.insert(macro, kDateMathAmountOffset, 1); });
        }
    } else if (identifier == kFillinMenu) {
        for (qsizetype index = 0; index < qsizetype(std::size(kFillinRows)); ++index) {
            // Captures the index by value, because the action runs long after the loop has ended.
            addRow(localized(kFillinRows[index].title),
                [index](VLQSTextMacroInsertViewController &self) { self.insertFillin(index); });
        }
    }
}

// Without a view, or with a view that is in no window, the default tint is used.
ui::Image VLQSTextMacroInsertViewController::backImageFor(const QWidget *view)
{
    const ui::Window *window = view ? ui::Window::forWidget(view) : nullptr;
    const QColor tint = window ? window->tintColor() : ui::Window::defaultTintColor();
    return ui::Image::imageNamed(QStringLiteral("IconBack"))
        .withRenderingMode(ui::Image::RenderingMode::AlwaysTemplate)
        .rendered(tint);
}

ui::BarButtonItem VLQSTextMacroInsertViewController::makeCustomBackButton()
{
    const ui::Image image = backImageFor(m_editingView);
    ui::BarButtonItem item;
    // The image is already drawn in its tint, as a QIcon made from a pixmap has no template mode
    // to colour it later.
    item.setImage(image.isNull() ? QIcon() : QIcon(image.toPixmap()));
    item.setStyle(ui::BarButtonItem::Style::Plain);
    item.setAccessibilityLabel(VLQSLocalizedString(QStringLiteral("Back")));
    item.setTargetAction(this, QStringLiteral("goBack"));
    return item;
}

KRUTableRow::Block VLQSTextMacroInsertViewController::blockFor(MenuAction action)
{
    // Rows act through the menu only while it is alive: an insertion closes it.
    return [weakSelf = weak_from_this(), action = std::move(action)] {
        // The locked pointer also keeps the menu alive until the action returns, even if the
        // insertion closes the menu meanwhile.
        if (const auto self = std::static_pointer_cast<VLQSTextMacroInsertViewController>(weakSelf.lock()))
            action(*self);
    };
}

void VLQSTextMacroInsertViewController::goBack()
{
    if (ui::NavigationController *navigation = navigationController())
        navigation->pop(true);
}

// Does nothing when the menu is in no navigation controller, as there is nowhere to push the page.
void VLQSTextMacroInsertViewController::openSubmenu(const QString &identifier)
{
    ui::NavigationController *navigation = navigationController();
    if (!navigation)
        return;
    std::shared_ptr<KRUStaticTableViewController> page;
    if (identifier == kSnippetMenu) {
        // This page receives the text view directly; the other pages receive this menu as their
        // row manager.
        page = std::make_shared<VLQSGroupListViewController>(m_editingView.data());
    } else {
        const auto self = std::static_pointer_cast<VLQSTextMacroInsertViewController>(shared_from_this());
        // The page holds the menu weakly, so a page does not prolong the life of the menu that
        // fills it.
        page = std::make_shared<VLQSGenericMacroInsertViewController>(std::weak_ptr<VLQSRowManager>(self), identifier);
    }
    page->setPreferredContentSize(preferredContentSize());
    page->navigationItem().setLeftBarButtonItem(makeCustomBackButton());
    // Sets the back arrow closer to the edge; at the height of the bar that will show it, so nothing is clipped.
    if (identifier == kDateMenu || identifier == kTimeMenu)
        compressLeftBarButtonItemsWithBarHeight(page->navigationItem(), navigation->navigationBar()->height());
    navigation->push(page, true);
}

// The single way into the text view. selectFrom counts from the start of the inserted text, not of
// the whole snippet; callers with nothing to select pass NotFound and 0. Does nothing once the
// view is gone.
void VLQSTextMacroInsertViewController::insert(const QString &text, qsizetype selectFrom, qsizetype selectLength) const
{
    if (m_editingView)
        m_editingView->insertArbitraryText(text, platform::Range {selectFrom, selectLength});
}

void VLQSTextMacroInsertViewController::insertFillin(qsizetype index) const
{
    if (!m_editingView)
        return;
    const FillinRow &entry = kFillinRows[index];
    // Numbered from the text as it is now, so that each new field gets the next free number.
    const qint32 number = VLQSExpansionEngine::suggestedIDNumForNextFillIn(m_editingView->text());
    const QString name = localized(entry.namePattern).replace(QStringLiteral("%d"), QString::number(number));
    const QString head = QString::fromUtf16(entry.head);
    const QString tail = QString::fromUtf16(entry.tail);
    if (index == kOptionalSectionRow) {
        // The content between tail and end marker is selected, not the name. With the English name
        // "optional part 1", head, name and tail take 15 + 15 + 13 = 43 characters, so the 16 of
        // "Optional content" are selected from 43.
        const QString content = VLQSLocalizedString(QStringLiteral("Optional content"));
        insert(head + name + tail + content + QStringLiteral("%fillpartend%"), head.size() + name.size() + tail.size(),
            content.size());
        return;
    }
    // Selects the name so it can be typed over: "%filltext:name=field 2%" gets a selection from 15
    // with length 7.
    insert(head + name + tail, head.size(), name.size());
}
