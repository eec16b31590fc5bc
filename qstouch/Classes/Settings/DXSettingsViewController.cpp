/*
 * Describes a settings table as a list of section maps and carries each switch's value to and from
 * the place that keeps it. viewDidLoad makes the switches and the maps, and the table callbacks
 * read rows through rowDescription. A switch is made once and lent to whichever cell shows its
 * row. viewWillAppear starts observing and loads the values, partly through settingsChanged;
 * switchAction writes a flip to the group defaults, the standard defaults or the snippets store. A
 * detail row holds only a name, which detailText turns into text and didSelectRow into a pushed
 * page.
 */
#include "qstouch/Classes/Settings/DXSettingsViewController.h"

#include "qstouch/Classes/Settings/DXSettingsList.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Sync/VLQSSyncViewController.h"

#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSUserDefaults.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/Switch.h"

#include <QFontMetrics>
#include <QLabel>

namespace {

// The two identifiers keep the cell kinds apart. cellForRow casts whatever is dequeued under the
// display identifier to SettingsSwitchCell without a check, so no other kind of cell may use it.
const QString kDetailCellID = QStringLiteral("DetailCellID");
const QString kDisplayCellID = QStringLiteral("DisplayCellID");
// Marks the switch a reused cell shows.
const char *const kSwitchTag = "settingSwitch";
// The widget a switch goes back to when its cell shows another row.
const char *const kHomeProperty = "settingSwitchHome";
// A section map holds its first row at its own top level and the later rows as nested maps under
// these keys, in this order. Five keys therefore allow at most six rows, which the Keyboard
// section reaches when it has its Layout row.
const QStringList kRowKeys {kNextView, kThirdView, kFourthView, kFifthView, kSixthView};

// A switch row: the switch sits at the right of the content, 20 points in.
class SettingsSwitchCell : public ui::TableViewCell
{
public:
    SettingsSwitchCell()
        : ui::TableViewCell(ui::TableViewCell::Style::Default, kDisplayCellID)
    { }

    // Looked up among the children and not remembered, so once a switch has moved to another cell,
    // this cell no longer finds it.
    ui::Switch *control() const { return contentView()->findChild<ui::Switch *>(QString::fromLatin1(kSwitchTag)); }

    // Swaps the lent switch: the old one goes back hidden to its home widget, and the new one
    // moves in. Null just empties the cell, and the same switch again changes nothing.
    void setControl(ui::Switch *control)
    {
        ui::Switch *old = this->control();
        if (old == control)
            return;
        // A switch is never left without a parent: a widget of no window must not hold the focus chain.
        if (old) {
            old->hide();
            old->setParent(old->property(kHomeProperty).value<QWidget *>());
        }
        if (control) {
            control->setParent(contentView());
            // Qt hides a widget when its parent changes, so it must be shown again after the move.
            control->show();
        }
        layoutSubviews();
    }

    void layoutSubviews() override
    {
        // The base class places the label first, because its position and height are reused below.
        // With a content width of 320, a cell height of 40 and a 50 by 30 switch, right is 300 and
        // the switch sits at 250, 5. A label at x 16 then gets a width of 300 - 50 - 8 - 16 = 226.
        // The lower bound of 0 keeps a narrow cell from giving a negative width.
        ui::TableViewCell::layoutSubviews();
        if (ui::Switch *control = this->control()) {
            const QSize size = control->sizeHint();
            const int right = contentView()->width() - 20;
            control->setGeometry(right - size.width(), (height() - size.height()) / 2, size.width(), size.height());
            QLabel *label = textLabel();
            label->setGeometry(
                label->x(), label->y(), std::max(0, right - size.width() - 8 - label->x()), label->height());
        }
    }
};

// The suite that holds the keyboard language, the layout choices and the key caps setting. The
// other preferences handled here go to the standard defaults or the snippets store.
platform::UserDefaults groupDefaults()
{
    return platform::UserDefaults(DXSettingsViewController::appGroupID());
}

// Folds the rows into one map: the first row's own entries form the base, and the title, the
// footer and the later rows are added to it. For Ignore Case and Expand Immediately, the label and
// switch of the first lie at the top level, and the second is a whole map under the first row key.
// More than six rows would run past the end of kRowKeys.
QVariantMap section(const QString &title, const QString &footer, const QList<QVariantMap> &rows)
{
    QVariantMap description = rows.value(0);
    // A null string leaves the key out, and the header and footer callbacks treat a missing key as
    // no text.
    if (!title.isNull())
        description.insert(kSectionTitleKey, title);
    if (!footer.isNull())
        description.insert(kSourceKey, footer);
    for (qsizetype i = 1; i < rows.size(); ++i)
        description.insert(kRowKeys.at(i - 1), rows.at(i));
    return description;
}

QVariantMap switchRow(const QString &label, ui::Switch *control)
{
    // Stored as a QObject pointer because cellForRow takes it out as that type and then casts it.
    // The map does not own the switch.
    return {{kLabelKey, label}, {kViewKey, QVariant::fromValue<QObject *>(control)}};
}

QVariantMap detailRow(const QString &label, const QString &detail)
{
    // The detail is a name for detailText and didSelectRow to compare with, not the text to show.
    // The presence of its key is also what marks a row as a detail row.
    return {{kLabelKey, label}, {kDetailKey, detail}};
}

} // namespace

DXSettingsViewController::DXSettingsViewController(const QString &nibName)
{
    Q_UNUSED(nibName);
    setTitle(VLQSLocalizedString(QStringLiteral("Settings")));
    // Actions are found by name: the Done button made in viewDidLoad refers to "doneAction", so
    // the two spellings must agree.
    registerAction(QStringLiteral("doneViaKeyCommand"), [this](QObject *sender) { doneViaKeyCommand(sender); });
    registerAction(QStringLiteral("escapeViaKeyCommand"), [this](QObject *sender) { escapeViaKeyCommand(sender); });
    registerAction(QStringLiteral("doneAction"), [this](QObject *) { doneAction(); });
}

DXSettingsViewController::~DXSettingsViewController()
{
    // Observers go first. The loop then deletes just the switches that have no parent; one with a
    // parent is left to that parent, and a QPointer is already null for a switch that is gone, so
    // none is deleted twice.
    stopObserving();
    // A switch whose row scrolled away has no cell holding it.
    for (QPointer<ui::Switch> *slot :
        {&m_ignoreCase, &m_autoCaps, &m_bonjourGroupSending, &m_expandImmediately, &m_autoCorrection,
            &m_shareSnippetsToOthers, &m_playExpansionSound, &m_keyboardClicks, &m_capitalKeyCaps, &m_firstLineSubject})
        if (*slot && !(*slot)->parent())
            delete slot->data();
}

// These strings are both the rows of the pushed list and the values it stores. Renaming one would
// make an existing choice unknown to sortSnippets, which then answers "None".
QStringList DXSettingsViewController::sortOrderNames()
{
    return {QStringLiteral("None"), QStringLiteral("By Abbreviation"), QStringLiteral("By Content"),
        QStringLiteral("By Date Created"), QStringLiteral("By Label")};
}

QString DXSettingsViewController::sortSnippets()
{
    const QString stored = platform::UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("SortSnippets"));
    return sortOrderNames().contains(stored) ? stored : QStringLiteral("None");
}

QString DXSettingsViewController::appGroupID()
{
    return QStringLiteral("group.com.veltoworks.qstouch");
}

// Each keyboard language has its own key: "de" gives "KeyboardLayout_de", so switching languages
// does not lose the layout chosen for another one. The result is null when the stored language is
// missing or is not a string, and keyboardLayout tests for that.
QString DXSettingsViewController::currentKeyboardLayoutPreferenceName()
{
    const QVariant language = groupDefaults().objectForKey(QStringLiteral("CurrentKeyboard"));
    if (language.typeId() != QMetaType::QString)
        return QString();
    return QStringLiteral("KeyboardLayout_%1").arg(language.toString());
}

// The layouts offered for the current keyboard language, in display order. An unlisted or missing
// language gives an empty list, which makes viewDidLoad leave out the Layout row.
QStringList DXSettingsViewController::keyboardLayouts()
{
    const QString language = groupDefaults().stringForKey(QStringLiteral("CurrentKeyboard"));
    const QStringList latin {QStringLiteral("QWERTY"), QStringLiteral("AZERTY"), QStringLiteral("QWERTZ")};
    if (language == QLatin1String("de"))
        return {
            QStringLiteral("Deutsch"), QStringLiteral("QWERTZ"), QStringLiteral("QWERTY"), QStringLiteral("AZERTY")};
    if (language == QLatin1String("es"))
        return {
            QStringLiteral("Español"), QStringLiteral("QWERTY"), QStringLiteral("AZERTY"), QStringLiteral("QWERTZ")};
    if (language == QLatin1String("fr"))
        return {
            QStringLiteral("Français"), QStringLiteral("AZERTY"), QStringLiteral("QWERTY"), QStringLiteral("QWERTZ")};
    if (QStringList {"en", "it", "nl", "pt"}.contains(language))
        return latin;
    if (language == QLatin1String("pl"))
        return {QStringLiteral("QWERTY"), QStringLiteral("QWERTZ"), QStringLiteral("AZERTY")};
    return {};
}

QString DXSettingsViewController::keyboardLayout()
{
    const QString name = currentKeyboardLayoutPreferenceName();
    // Empty when there is no language or when no layout has been stored for it yet; the row's
    // detail text is then blank.
    return name.isNull() ? QString() : groupDefaults().stringForKey(name);
}

QString DXSettingsViewController::syncStatus()
{
    return VLQSLocalizedString(VLQSSyncViewController::syncStatus());
}

// Makes the switch on first use and returns the same one afterwards. The slot is a QPointer, so if
// the switch was destroyed with its parent the slot reads as null and the next call makes a new
// one.
ui::Switch *DXSettingsViewController::makeSwitch(QPointer<ui::Switch> &slot, const QString &name)
{
    if (!slot) {
        // Kept in the screen's own view until a cell shows it.
        QWidget *home = view();
        slot = new ui::Switch(home);
        slot->hide();
        // Remembered on the switch itself, so a cell can give it back without knowing this
        // controller.
        slot->setProperty(kHomeProperty, QVariant::fromValue(home));
        slot->setObjectName(QString::fromLatin1(kSwitchTag));
        slot->setAccessibleName(name);
        // A starting frame only: the cell's layoutSubviews places the switch again once it is
        // shown in a row.
        slot->setGeometry(frameForSettingSwitch());
        const QPointer<DXSettingsViewController> guard(this);
        // The guard is needed because the switch may outlive this controller, for example while it
        // is a child of a cell.
        slot->addTarget(ui::Control::Event::ValueChanged, [guard](QObject *sender) {
            if (guard)
                guard->switchAction(sender);
        });
    }
    return slot;
}

// This accessor and the nine below create their switch when first called. The name passed is the
// accessibility name; it matches the row label in viewDidLoad and is not the key the value is
// stored under.
ui::Switch *DXSettingsViewController::ignoreCase()
{
    return makeSwitch(m_ignoreCase, QStringLiteral("Ignore Case"));
}

ui::Switch *DXSettingsViewController::autoCaps()
{
    return makeSwitch(m_autoCaps, QStringLiteral("Auto-Capitalization"));
}

ui::Switch *DXSettingsViewController::bonjourGroupSending()
{
    return makeSwitch(m_bonjourGroupSending, QStringLiteral("Share Groups"));
}

ui::Switch *DXSettingsViewController::expandImmediately()
{
    return makeSwitch(m_expandImmediately, QStringLiteral("Expand Immediately"));
}

ui::Switch *DXSettingsViewController::autoCorrection()
{
    return makeSwitch(m_autoCorrection, QStringLiteral("Auto-Correction"));
}

ui::Switch *DXSettingsViewController::shareSnippetsToOthers()
{
    return makeSwitch(m_shareSnippetsToOthers, QStringLiteral("Share Snippets"));
}

ui::Switch *DXSettingsViewController::playExpansionSound()
{
    return makeSwitch(m_playExpansionSound, QStringLiteral("Play Expansion Sound"));
}

ui::Switch *DXSettingsViewController::keyboardClicks()
{
    return makeSwitch(m_keyboardClicks, QStringLiteral("Keyboard Clicks"));
}

ui::Switch *DXSettingsViewController::capitalKeyCaps()
{
    return makeSwitch(m_capitalKeyCaps, QStringLiteral("Capital Key Caps"));
}

ui::Switch *DXSettingsViewController::firstLineSubject()
{
    return makeSwitch(m_firstLineSubject, QStringLiteral("First Line Subject"));
}

void DXSettingsViewController::loadView()
{
    auto *table = new ui::TableView(ui::TableView::Style::Grouped);
    setView(table);
    // This needs a shared_ptr that already owns the controller, so the view must not be loaded
    // during construction. The table holds weak pointers and does not keep the controller alive.
    const auto self = std::static_pointer_cast<DXSettingsViewController>(shared_from_this());
    table->setDataSource(std::weak_ptr<ui::TableDataSource>(self));
    table->setDelegate(std::weak_ptr<ui::TableDelegate>(self));
}

ui::TableView *DXSettingsViewController::tableView()
{
    return static_cast<ui::TableView *>(view());
}

void DXSettingsViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    setTitle(VLQSLocalizedString(QStringLiteral("Settings")));
    if (!DeviceIsPad()) {
        ui::BarButtonItem done(ui::BarButtonItem::SystemItem::Done);
        done.setTargetAction(this, QStringLiteral("doneAction"));
        navigationItem().setRightBarButtonItem(done);
    }
    // Five switch rows; the list is not constant, so that the Layout row can be appended as the
    // sixth and last.
    QList<QVariantMap> keyboard {switchRow(QStringLiteral("Auto-Capitalization"), autoCaps()),
        switchRow(QStringLiteral("Auto-Correction"), autoCorrection()),
        switchRow(QStringLiteral("Play Expansion Sound"), playExpansionSound()),
        switchRow(QStringLiteral("Keyboard Clicks"), keyboardClicks()),
        switchRow(QStringLiteral("Capital Key Caps"), capitalKeyCaps())};
    // The layout choice is offered once, for the keyboard language of the moment.
    if (!keyboardLayouts().isEmpty())
        keyboard.append(detailRow(QStringLiteral("Layout"), QStringLiteral("keyboardLayout")));
    // Titles, footers and labels are stored untranslated, and the table callbacks translate them
    // when they read them.
    const QList<QVariantMap> sections {
        section(QStringLiteral("Snippet Matching"), QString(),
            {switchRow(QStringLiteral("Ignore Case"), ignoreCase()),
                switchRow(QStringLiteral("Expand Immediately"), expandImmediately())}),
        section(QStringLiteral("Keyboard"), QString(), keyboard),
        section(QStringLiteral("Local Network Sharing"), QStringLiteral("Each group sends prompts for approval."),
            {switchRow(QStringLiteral("Share Groups"), bonjourGroupSending())}),
        section(QStringLiteral("Quillspinner-enhanced apps"), QStringLiteral("Allow enhanced apps to fetch snippets."),
            {switchRow(QStringLiteral("Share Snippets"), shareSnippetsToOthers())}),
        section(QStringLiteral("Synchronization"), QString(),
            {detailRow(QStringLiteral("Sync Snippets"), QStringLiteral("syncStatus"))}),
        section(QStringLiteral("Emailing"), QStringLiteral("Set email subject from first line."),
            {switchRow(QStringLiteral("First Line Subject"), firstLineSubject())}),
        section(QStringLiteral("Display"), QString(),
            {detailRow(QStringLiteral("Sort Snippets"), QStringLiteral("sortSnippets"))}),
    };
    // Emptied first, so that loading the view again does not list the sections twice.
    m_dataSourceArray.clear();
    // The test sees only the top level of a map, which is the section's first row. Synchronization
    // and Display begin with a detail row and are dropped on tablets, so seven sections become
    // five. Keyboard stays with its Layout row, because that one is nested.
    for (const QVariantMap &description : sections) {
        // Tablets offer Sync and Sort Snippets as pages of the settings sheet.
        if (DeviceIsPad() && description.contains(kDetailKey))
            continue;
        m_dataSourceArray.append(description);
    }
}

// Emptying the list makes repeated calls harmless, and they do happen: on appearing, on
// disappearing and in the destructor.
void DXSettingsViewController::stopObserving()
{
    auto &center = platform::NotificationCenter::defaultCenter();
    for (const auto token : std::as_const(m_observers))
        center.removeObserver(token);
    m_observers.clear();
}

void DXSettingsViewController::viewWillAppear(bool animated)
{
    // Detail texts are looked up as cells are filled, so this shows a choice just made on a pushed
    // page.
    tableView()->reloadData();
    // Two appearances without a disappearance between them would otherwise register the observers
    // twice.
    stopObserving();
    auto &center = platform::NotificationCenter::defaultCenter();
    const QPointer<DXSettingsViewController> guard(this);
    m_observers.append(center.addObserver(VLQSSettingsUpdatedNotification, [guard](const platform::Notification &) {
        if (guard)
            guard->settingsChanged();
    }));
    // Outside tablets, a change to the defaults redraws the rows while the page is showing. That
    // includes the notifications switchAction posts itself.
    if (!DeviceIsPad())
        m_observers.append(
            center.addObserver(VLQSDefaultSettingsChangedNotification, [guard](const platform::Notification &) {
                if (guard)
                    guard->tableView()->reloadData();
            }));
    // Called directly because the observer reports only later changes, not the present state.
    settingsChanged();
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    // settingsChanged does not touch this switch or the next one, so they are refreshed only here.
    bonjourGroupSending()->setOn(VLQSUserDefaults::boolValue(VLQSUserDefault::BonjourSendEnabled, defaults));
    shareSnippetsToOthers()->setOn(VLQSSnippetsController::sharingEnabled());
    // The flag is set when the page comes back from one it pushed. viewWillDisappear did not bring
    // the toolbar back in that case, so there is nothing to hide.
    if (!m_pushingDetailVC)
        if (ui::NavigationController *navigation = navigationController())
            navigation->setToolbarHidden(true, true);
    // Cleared only after the test above. From here on, a disappearance counts as leaving the
    // settings unless didSelectRow sets the flag again.
    m_pushingDetailVC = false;
    ui::ViewController::viewWillAppear(animated);
    if (!DeviceIsPad())
        platform::DispatchQueue::main().async([guard] {
            if (guard)
                guard->becomeFirstResponder();
        });
}

void DXSettingsViewController::viewWillDisappear(bool animated)
{
    // The toolbar returns only when the page is really left, not when it is covered by a page it
    // pushed itself.
    if (!DeviceIsPad() && !m_pushingDetailVC)
        if (ui::NavigationController *navigation = navigationController())
            navigation->setToolbarHidden(false, true);
    // Nothing is observed while the page is hidden; viewWillAppear reads all the values again,
    // which makes up for changes missed meanwhile.
    stopObserving();
    ui::ViewController::viewWillDisappear(animated);
}

// Copies the stored values into the switches. It runs on every appearance and whenever the store
// reports an update.
void DXSettingsViewController::settingsChanged()
{
    const auto store = VLQSSnippetsController::snippetsController();
    // Before the library has loaded there is nothing to show yet; its load announces itself and comes back here.
    if (!store->haveSettingsLoaded()) {
        // This value lives in the group defaults and not in the store, so it can be shown before
        // the library has loaded.
        capitalKeyCaps()->setOn(groupDefaults().boolForKey(QStringLiteral("CapitalKeyCaps")));
        return;
    }
    // The accessors are used rather than the slots, so a switch that does not exist yet is created
    // here.
    const QList<std::pair<ui::Switch *, QString>> storeBacked {{ignoreCase(), QStringLiteral("IgnoreCase")},
        {autoCaps(), QStringLiteral("AutoCaps")}, {autoCorrection(), QStringLiteral("AutoCorrection")},
        {playExpansionSound(), QStringLiteral("PlaySound")}, {keyboardClicks(), QStringLiteral("KeyboardClicks")},
        {firstLineSubject(), QStringLiteral("FirstLineSubject")}};
    for (const auto &[control, key] : storeBacked)
        control->setOn(store->boolForDefaultYesSetting(key));
    // Read from the expansion mode and not from a yes or no setting, so it stays out of the list
    // above: mode 0 shows as on, any other mode as off.
    expandImmediately()->setOn(store->expansionMode() == 0);
    capitalKeyCaps()->setOn(groupDefaults().boolForKey(QStringLiteral("CapitalKeyCaps")));
}

// Finds the key of the switch that was flipped and writes its state to the place that key belongs
// to.
void DXSettingsViewController::switchAction(QObject *sender)
{
    // The slots are used here and not the accessors, so looking up a sender never creates a
    // switch.
    const QList<std::pair<ui::Switch *, QString>> keys {{m_ignoreCase, QStringLiteral("IgnoreCase")},
        {m_autoCaps, QStringLiteral("AutoCaps")},
        {m_bonjourGroupSending, VLQSUserDefaults::key(VLQSUserDefault::BonjourSendEnabled)},
        {m_shareSnippetsToOthers, VLQSUserDefaults::key(VLQSUserDefault::ShareSnippetsEnabled)},
        {m_expandImmediately, QStringLiteral("ExpandImmediately")},
        {m_autoCorrection, QStringLiteral("AutoCorrection")}, {m_playExpansionSound, QStringLiteral("PlaySound")},
        {m_keyboardClicks, QStringLiteral("KeyboardClicks")}, {m_capitalKeyCaps, QStringLiteral("CapitalKeyCaps")},
        {m_firstLineSubject, QStringLiteral("FirstLineSubject")}};
    auto *control = qobject_cast<ui::Switch *>(sender);
    QString key;
    // The cast gives null for a sender of another type. Without the first test, that null would
    // equal an empty slot and pick up its key.
    for (const auto &[candidate, name] : keys)
        if (candidate && candidate == control)
            key = name;
    if (key.isNull()) {
        QS_ASSERTION_FAILURE(QStringLiteral("Unrecognized switchAction: %1")
                                 .arg(sender ? sender->metaObject()->className() : QStringLiteral("(null)")));
        return;
    }
    const bool on = control->isOn();
    auto &center = platform::NotificationCenter::defaultCenter();
    // The key decides the destination: key caps go to the group defaults, the two sharing switches
    // to the standard defaults, and the rest to the snippets store. For the defaults, the value is
    // written before the notification, so observers read the new one.
    if (key == QLatin1String("CapitalKeyCaps")) {
        groupDefaults().setBool(on, key);
        center.postNotification(VLQSDefaultSettingsChangedNotification, key);
    } else if (key == VLQSUserDefaults::key(VLQSUserDefault::BonjourSendEnabled)
        || key == VLQSUserDefaults::key(VLQSUserDefault::ShareSnippetsEnabled)) {
        platform::UserDefaults::standardUserDefaults().setBool(on, key);
        center.postNotification(VLQSDefaultSettingsChangedNotification, key);
    } else {
        // No notification is posted here for a value handed to the store.
        VLQSSnippetsController::snippetsController()->singleValueTransaction(on, key, kSettingsChangeSettings);
    }
}

void DXSettingsViewController::doneAction()
{
    // On tablets the page sits in the settings sheet, which the top navigation closes; on phones it was presented
    // in a navigation controller of its own.
    DXTopNavigationController *top = DXTopNavigationController::forController(this);
    // A top navigation alone is not enough: it must also have a modal controller, or the dismissal
    // goes to the page's own navigation controller. With neither, nothing happens.
    if (top && top->iPadModalNavCtrlr())
        top->dismissIPadModalView(nullptr);
    else if (ui::NavigationController *navigation = navigationController())
        navigation->dismiss(true);
}

void DXSettingsViewController::doneViaKeyCommand(QObject *)
{
    // While a sheet or alert is open the key is ignored, so it cannot close the page beneath it.
    if (VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty())
        doneAction();
}

void DXSettingsViewController::escapeViaKeyCommand(QObject *sender)
{
    // With no sheet or alert open, Escape acts like Done. Otherwise the key is passed on to the
    // top navigation.
    if (VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty()) {
        doneViaKeyCommand(sender);
        return;
    }
    if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
        top->escapeViaKeyCommand(sender);
}

// Row 0 is the section map itself, so its description also carries the title, the footer and the
// nested rows. Row 2 is the map under kRowKeys[1]. A section that does not exist, or a row past
// the sixth, gives an empty map.
QVariantMap DXSettingsViewController::rowDescription(ui::IndexPath path) const
{
    const QVariantMap description = m_dataSourceArray.value(path.section).toMap();
    if (path.row == 0)
        return description;
    return path.row <= kRowKeys.size() ? description.value(kRowKeys.at(path.row - 1)).toMap() : QVariantMap();
}

// The names are those given to detailRow in viewDidLoad, and didSelectRow compares the same ones,
// so a new detail row needs an entry in all three places.
QString DXSettingsViewController::detailText(const QString &detailName) const
{
    if (detailName == QLatin1String("keyboardLayout"))
        return keyboardLayout();
    if (detailName == QLatin1String("syncStatus"))
        return syncStatus();
    if (detailName == QLatin1String("sortSnippets"))
        return sortSnippets();
    return QString();
}

bool DXSettingsViewController::implements(ui::TableDataSource::Call call) const
{
    return call == ui::TableDataSource::Call::NumberOfSections || call == ui::TableDataSource::Call::TitleForHeader
        || call == ui::TableDataSource::Call::TitleForFooter;
}

bool DXSettingsViewController::implements(ui::TableDelegate::Call call) const
{
    return call == ui::TableDelegate::Call::HeightForRow || call == ui::TableDelegate::Call::HeightForHeader
        || call == ui::TableDelegate::Call::HeightForFooter || call == ui::TableDelegate::Call::DidSelectRow;
}

int DXSettingsViewController::numberOfSections(ui::TableView &)
{
    return int(m_dataSourceArray.size());
}

int DXSettingsViewController::numberOfRows(ui::TableView &, int sectionIndex)
{
    const QVariantMap description = m_dataSourceArray.value(sectionIndex).toMap();
    if (description.isEmpty())
        return 0;
    // One for the row at the top level, then one for each nested row. Keyboard with its Layout row
    // gives 1 + 5 = 6. An unknown section has an empty map and has already returned 0.
    int rows = 1;
    for (const QString &key : kRowKeys)
        rows += description.contains(key) ? 1 : 0;
    return rows;
}

ui::TableViewCell *DXSettingsViewController::cellForRow(ui::TableView &table, ui::IndexPath path)
{
    const QVariantMap description = rowDescription(path);
    const QString label = VLQSLocalizedString(description.value(kLabelKey).toString());
    if (description.contains(kDetailKey)) {
        ui::TableViewCell *cell = table.dequeueReusableCell(kDetailCellID);
        if (!cell)
            cell = new ui::TableViewCell(ui::TableViewCell::Style::Value1, kDetailCellID);
        // Everything a row shows is set again, because a dequeued cell still holds the contents of
        // its last row.
        cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::Blue);
        cell->setAccessoryType(ui::TableViewCell::AccessoryType::DisclosureIndicator);
        cell->textLabel()->setText(label);
        cell->detailTextLabel()->setText(detailText(description.value(kDetailKey).toString()));
        return cell;
    }
    auto *cell = static_cast<SettingsSwitchCell *>(table.dequeueReusableCell(kDisplayCellID));
    if (!cell)
        cell = new SettingsSwitchCell;
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    cell->setAccessoryType(ui::TableViewCell::AccessoryType::None);
    cell->textLabel()->setText(label);
    // The cast gives null when the description holds no switch, and setControl then empties the
    // cell. A switch left from the cell's last row is sent home by the same call.
    cell->setControl(qobject_cast<ui::Switch *>(description.value(kViewKey).value<QObject *>()));
    return cell;
}

QString DXSettingsViewController::titleForHeader(ui::TableView &, int sectionIndex)
{
    const QString title = m_dataSourceArray.value(sectionIndex).toMap().value(kSectionTitleKey).toString();
    // A missing title is returned as a single space. heightForHeader reads the map and not this
    // result, so it still sees that there is no title.
    return title.isEmpty() ? QStringLiteral(" ") : VLQSLocalizedString(title);
}

QString DXSettingsViewController::titleForFooter(ui::TableView &, int sectionIndex)
{
    const QString footer = m_dataSourceArray.value(sectionIndex).toMap().value(kSourceKey).toString();
    return footer.isEmpty() ? QStringLiteral(" ") : VLQSLocalizedString(footer);
}

double DXSettingsViewController::heightForRow(ui::TableView &, ui::IndexPath)
{
    return qsiphoneAppDelegate::sizeAdjustedForCurrentFont(40);
}

// Returns the taller height when the text, measured on one line and scaled to the text size,
// exceeds the given share of the table's width. In a table 320 wide with a share of 0.8 the limit
// is 256: a text of 300 gets 40 and one of 200 gets 30, each then scaled. No text gives a fixed 8,
// unscaled.
double DXSettingsViewController::sectionEdgeHeight(const QString &text, double widthShare)
{
    if (text.isEmpty())
        return 8;
    // The text shown, translated, is what must fit.
    const double width
        = qsiphoneAppDelegate::sizeAdjustedForCurrentFont(QFontMetrics(tableView()->font()).horizontalAdvance(text));
    return qsiphoneAppDelegate::sizeAdjustedForCurrentFont(width > widthShare * tableView()->width() ? 40 : 30);
}

double DXSettingsViewController::heightForHeader(ui::TableView &, int sectionIndex)
{
    const QString title = m_dataSourceArray.value(sectionIndex).toMap().value(kSectionTitleKey).toString();
    return sectionEdgeHeight(title.isEmpty() ? QString() : VLQSLocalizedString(title), 0.8);
}

double DXSettingsViewController::heightForFooter(ui::TableView &, int sectionIndex)
{
    const QString footer = m_dataSourceArray.value(sectionIndex).toMap().value(kSourceKey).toString();
    // A footer may fill more of the width than a header before it gets the taller height. At 320
    // the limits are 288 and 256, so a text 270 wide gets 30 here but 40 as a header.
    return sectionEdgeHeight(footer.isEmpty() ? QString() : VLQSLocalizedString(footer), 0.9);
}

void DXSettingsViewController::didSelectRow(ui::TableView &, ui::IndexPath path)
{
    const QVariantMap description = rowDescription(path);
    // Switch rows have no detail name, so tapping one outside its switch does nothing.
    const QString detail = description.value(kDetailKey).toString();
    ui::NavigationController *navigation = navigationController();
    if (detail.isEmpty() || !navigation)
        return;
    // Set before the push, because viewWillDisappear reads it to tell a covered page from one that
    // is being left.
    if (!DeviceIsPad())
        m_pushingDetailVC = true;
    const QString label = description.value(kLabelKey).toString();
    if (detail == QLatin1String("sortSnippets")) {
        auto list = std::make_shared<DXSettingsList>(QStringLiteral("SettingsList"));
        list->setTitle(label);
        // The same names that sortSnippets accepts, so whatever the list stores is recognised when
        // it is read back.
        list->setPrefName(QStringLiteral("SortSnippets"), sortOrderNames());
        navigation->push(list, true);
    } else if (detail == QLatin1String("keyboardLayout")) {
        auto list = std::make_shared<DXSettingsList>(QStringLiteral("SettingsList"));
        list->setTitle(label);
        // Points the list at the suite keyboardLayout reads from; without it the choice would be
        // stored in the standard defaults and never show in this row.
        list->setAppGroupID(appGroupID());
        // The key and the layouts are worked out at the tap, so they follow the keyboard language
        // of that moment, although whether the row exists was settled in viewDidLoad.
        list->setPrefName(currentKeyboardLayoutPreferenceName(), keyboardLayouts());
        navigation->push(list, true);
    } else if (detail == QLatin1String("syncStatus")) {
        auto sync = std::make_shared<VLQSSyncViewController>();
        sync->setTitle(label);
        navigation->push(sync, true);
    }
}
