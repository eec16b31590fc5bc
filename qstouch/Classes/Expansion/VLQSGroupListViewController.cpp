/*
 * Lists the snippet groups and serves as row manager for the page that opens when one is chosen.
 * Loading reads names and UIDs from the store, and each row carries its group's UID to openGroup,
 * which pushes a generic page with that UID as identifier. When that page loads it calls back into
 * createRowsIn, which reads the group's snippets and adds one insert row for each that has an
 * abbreviation. The page holds this screen weakly, so this screen has to stay alive until the page
 * has loaded.
 */
#include "qstouch/Classes/Expansion/VLQSGroupListViewController.h"

#include "qstouch/Classes/Expansion/VLQSGenericMacroInsertViewController.h"
#include "qstouch/Classes/Expansion/VLQSTextMacroInsertViewController.h"
#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/views/NavigationItem.h"

#include <QToolButton>

#include <utility>

VLQSGroupListViewController::VLQSGroupListViewController(VLQSInspectableTextView *textView)
    : KRUStaticTableViewController(ui::TableView::Style::Grouped)
    , m_editingView(textView)
{
    setTitle(VLQSLocalizedString(QStringLiteral("Snippet")));
    registerAction(QStringLiteral("goBack"), [this](QObject *) { goBack(); });
}

void VLQSGroupListViewController::viewDidLoad()
{
    KRUStaticTableViewController::viewDidLoad();
    const auto store = VLQSSnippetsController::snippetsController();
    // Both lists are filled inside one read, so they describe the same state of the library and
    // index N means the same group in each.
    const auto [names, uids] = store->read([&store] {
        std::pair<QStringList, QStringList> read;
        store->buildGroupNamesAndUIDs(&read.first, &read.second);
        return read;
    });
    m_groupsProxy = names;
    m_groupUIDsProxy = uids;
    // The loop below indexes both lists with one counter, so lists of unequal length leave the
    // screen without rows instead of pairing names with wrong UIDs.
    if (names.size() != uids.size()) {
        QS_ASSERTION_FAILURE(QStringLiteral("Group counts don't match in VLQSGroupListViewController"));
        return;
    }
    // The row actions are kept with this screen's own rows; a strong pointer in them would make
    // the screen keep itself alive.
    const std::weak_ptr<ui::ViewController> weakSelf = weak_from_this();
    for (qsizetype index = 0; index < names.size(); ++index) {
        const QString uid = uids.at(index);
        const auto row = addRowWithTitle(names.at(index), ui::TableViewCell::Style::Value1, [weakSelf, uid] {
            if (const auto self = std::static_pointer_cast<VLQSGroupListViewController>(weakSelf.lock()))
                self->openGroup(uid);
        });
        row->cell()->setAccessoryType(ui::TableViewCell::AccessoryType::DisclosureIndicator);
    }
}

void VLQSGroupListViewController::openGroup(const QString &uid)
{
    ui::NavigationController *navigation = navigationController();
    if (!navigation)
        return;
    // The row manager pointer must share ownership with this screen, so it is made from
    // shared_from_this() and not from the bare this.
    const auto self = std::static_pointer_cast<VLQSGroupListViewController>(shared_from_this());
    auto page = std::make_shared<VLQSGenericMacroInsertViewController>(std::weak_ptr<VLQSRowManager>(self), uid);
    // The page's constructor made a title from its identifier, which is a group UID here, so the
    // title is replaced before the page shows.
    page->setTitle(VLQSLocalizedString(QStringLiteral("Snippet")));
    page->setPreferredContentSize(preferredContentSize());
    // The button calls goBack on this screen, not on the page. That still closes the page, because
    // goBack pops whatever is on top of the navigation controller.
    page->navigationItem().setLeftBarButtonItem(makeCustomBackButton());
    navigation->push(page, true);
}

void VLQSGroupListViewController::createRowsIn(KRUStaticTableViewController &table, const QString &identifier)
{
    struct Entry
    {
        QString abbreviation;
        QString name;
    };
    const auto store = VLQSSnippetsController::snippetsController();
    // Only strings leave the read: the snippet objects are used inside it, and the rows are built
    // afterwards from the copies.
    const QList<Entry> entries = store->read([&store, &identifier] {
        QList<Entry> read;
        if (const auto group = store->groupByUUID(identifier)) {
            for (const auto &snippet : group->sortedSnippets())
                read.append(Entry {snippet->abbreviation(), snippet->name()});
        }
        return read;
    });

    const QPointer<VLQSInspectableTextView> view = m_editingView;
    for (const Entry &entry : entries) {
        // The macro refers to a snippet by its abbreviation, so one without an abbreviation could
        // not be inserted and gets no row.
        if (entry.abbreviation.isEmpty())
            continue;
        // Abbreviation "addr" with name "Home address" shows as "addr (Home address)"; when both
        // are "addr" the title is just "addr".
        const QString title = entry.name == entry.abbreviation
            ? entry.name
            : VLQSFillFormatSlots(QStringLiteral("%@ (%@)"), {entry.abbreviation, entry.name});
        // For the abbreviation "addr" this gives "%snippet:addr%".
        const QString macro = QStringLiteral("%snippet:") + entry.abbreviation + QLatin1Char('%');
        // The action holds the text view through a QPointer, so a tap after the view is destroyed
        // does nothing.
        const auto row = table.addRowWithTitle(title, [view, macro] {
            if (view)
                view->insertArbitraryText(macro, platform::Range {platform::Range::NotFound, 0});
        });
        VLQSTextMacroInsertViewController::markAsButton(*row);
        row->cell()->setAccessibleName(
            VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("Insert snippet %@")), {entry.abbreviation}));
    }
}

ui::BarButtonItem VLQSGroupListViewController::makeCustomBackButton()
{
    const ui::Image image = VLQSTextMacroInsertViewController::backImageFor(m_editingView);
    auto *button = new QToolButton;
    button->setAutoRaise(true);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0 8px; }"));
    // Without an image the button stays iconless but keeps its click action and its accessible
    // name.
    if (!image.isNull()) {
        button->setIcon(QIcon(image.toPixmap()));
        button->setIconSize(image.size());
    }
    const QString label = VLQSLocalizedString(QStringLiteral("Back"));
    button->setAccessibleName(label);
    const std::weak_ptr<ui::ViewController> weakSelf = weak_from_this();
    // The button is the connection's context, so the connection ends with it; the weak pointer
    // covers the case where the button outlives this screen.
    QObject::connect(button, &QToolButton::clicked, button, [weakSelf] {
        if (const auto self = std::static_pointer_cast<VLQSGroupListViewController>(weakSelf.lock()))
            self->goBack();
    });
    // A bar only lends itself the custom view: the button goes with this screen unless its bar went first.
    QObject::connect(this, &QObject::destroyed, button, [guard = QPointer<QToolButton>(button)] { delete guard; });
    ui::BarButtonItem item = ui::BarButtonItem::withCustomView(button);
    item.setAccessibilityLabel(label);
    return item;
}

void VLQSGroupListViewController::goBack()
{
    if (ui::NavigationController *navigation = navigationController())
        navigation->pop(true);
}
