// The settings presentation of the top navigation: tablets show one form sheet, the wrench menu beside one settings
// page chosen by its tag; phones present the general settings full screen.

#include "qstouch/Classes/Shell/DXTopNavigationController.h"

#include "qstouch/Classes/Settings/DXSettingsAbout.h"
#include "qstouch/Classes/Settings/DXSettingsList.h"
#include "qstouch/Classes/Settings/DXSettingsViewController.h"
#include "qstouch/Classes/Settings/VLQSWrenchViewController.h"
#include "qstouch/Classes/Shell/VLQSModalSplitViewController.h"
#include "qstouch/Classes/Sync/VLQSSyncViewController.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/UI/views/BarButtonItem.h"
#include "Platform/UI/views/NavigationItem.h"

namespace {

// These tags pick a page in ensureDetailMatches() and are passed to the wrench menu to select its
// row. kSortSnippets doubles as the preference name of the sort list, so changing it changes both.
const QString kGeneral = QStringLiteral("General");
const QString kSync = QStringLiteral("Sync");
const QString kSortSnippets = QStringLiteral("SortSnippets");
const QString kAbout = QStringLiteral("AboutQS");

} // namespace

// Made on first use and kept, but didReceiveMemoryWarning() may drop it, so ask through this
// method again rather than hold on to the pointer.
std::shared_ptr<VLQSWrenchViewController> DXTopNavigationController::wrenchViewCtrlr()
{
    if (!m_wrenchViewCtrlr)
        m_wrenchViewCtrlr = std::make_shared<VLQSWrenchViewController>();
    return m_wrenchViewCtrlr;
}

// Builds the split screen once, with the wrench menu as its master side, and returns the same one
// afterwards. It outlives the sheet that shows it, so reopening the settings finds the previous
// detail page unless a memory warning came between.
std::shared_ptr<VLQSModalSplitViewController> DXTopNavigationController::iPadModalSplitCtrlr()
{
    if (m_iPadModalSplitCtrlr)
        return m_iPadModalSplitCtrlr;
    m_iPadModalSplitCtrlr = std::make_shared<VLQSModalSplitViewController>();
    m_iPadModalSplitCtrlr->presentMasterController(wrenchViewCtrlr());
    ui::BarButtonItem done(ui::BarButtonItem::SystemItem::Done);
    // Done must go through dismissIPadModalView(), which also clears m_iPadModalNavCtrlr; with
    // that pointer still set, the next showSpecificSettings() would take the sheet to be up and
    // present nothing.
    done.setOnTap([this](const ui::BarButtonItem &) { dismissIPadModalView(nullptr); });
    m_iPadModalSplitCtrlr->navigationItem().setRightBarButtonItem(done);
    m_iPadModalSplitCtrlr->setTitle(VLQSLocalizedString(QStringLiteral("Settings")));
    return m_iPadModalSplitCtrlr;
}

void DXTopNavigationController::showSettings(QObject *sender)
{
    Q_UNUSED(sender);
    showSpecificSettings({});
}

// Binds the list to the sort preference. ensureDetailMatches() later recognises the page by that
// preference name, not by its title, which differs between the phone and the tablet.
std::shared_ptr<ui::ViewController> DXTopNavigationController::makeSortList(const QString &title) const
{
    auto list = std::make_shared<DXSettingsList>(QStringLiteral("SettingsList"));
    list->setTitle(title);
    list->setPrefName(kSortSnippets, DXSettingsViewController::sortOrderNames());
    return list;
}

// On a tablet a null tag means the row the menu has selected, or General when there is none: with
// no tag and a menu reporting "Sync", the sheet opens on Sync. On a phone a null tag and General
// both give the plain settings screen.
void DXTopNavigationController::showSpecificSettings(const QString &pageTag)
{
    QString tag = pageTag;
    if (DeviceIsPad()) {
        // The menu is not made only to ask it.
        if (tag.isNull() && m_wrenchViewCtrlr)
            tag = m_wrenchViewCtrlr->selectedRowTagOrNil();
        if (tag.isNull())
            tag = kGeneral;
        // The sheet is already up, so the page changes in place; presenting a second sheet would
        // lose track of the first.
        if (m_iPadModalNavCtrlr) {
            ensureDetailMatches(tag);
            wrenchViewCtrlr()->selectSettingsRowWithTag(tag);
            return;
        }
        auto navigation = std::make_shared<ui::NavigationController>(iPadModalSplitCtrlr());
        navigation->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
        // Stored before the presentation finishes, so a second request during the animation takes
        // the in-place branch above.
        m_iPadModalNavCtrlr = navigation;
        QPointer<DXTopNavigationController> self(this);
        present(navigation, true, [self, tag] {
            if (!self)
                return;
            // The row and the page are set once the sheet has arrived. The completion may run
            // after this object has gone, hence the guarded pointer.
            self->wrenchViewCtrlr()->selectSettingsRowWithTag(tag);
            self->ensureDetailMatches(tag);
        });
        return;
    }

    // Refused before anything is built, so no settings screen appears for this tag on a phone.
    if (tag == kAbout) {
        QS_ASSERTION_FAILURE(QStringLiteral("About comes from the wrench view only on iPhone"));
        return;
    }
    auto settings = std::make_shared<DXSettingsViewController>(QStringLiteral("Settings"));
    auto navigation = std::make_shared<ui::NavigationController>(settings);
    navigation->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    navigation->setModalTransitionStyle(ModalTransitionStyle::CoverVertical);
    if (!tag.isNull() && tag != kGeneral) {
        if (tag == kSortSnippets) {
            // The list shows first; its back button leads to the general settings.
            navigation->setViewControllers(
                {settings, makeSortList(VLQSLocalizedString(QStringLiteral("Sort Snippets")))}, false);
        } else {
            QS_ASSERTION_FAILURE(QStringLiteral("Invalid tag: %1").arg(tag));
        }
    }
    present(navigation, true);
}

// Replaces the detail page of the tablet's split screen; it does not present the sheet itself.
void DXTopNavigationController::showSnippetSortSetting(QObject *sender)
{
    Q_UNUSED(sender);
    showADetailView(makeSortList(VLQSLocalizedString(QStringLiteral("Settings - Sort Snippets"))));
}

void DXTopNavigationController::showADetailView(std::shared_ptr<ui::ViewController> controller)
{
    iPadModalSplitCtrlr()->presentDetailController(std::move(controller));
}

// Replaces the detail page only when it is not already the one the tag names, so a page in use
// keeps its state. With no detail page yet, the casts give null and a new page is made. A tag
// without a branch here leaves the detail side as it is.
void DXTopNavigationController::ensureDetailMatches(const QString &tag)
{
    ui::ViewController *current = iPadModalSplitCtrlr()->detailViewController().get();
    std::shared_ptr<ui::ViewController> page;
    if (tag == kGeneral) {
        if (!dynamic_cast<DXSettingsViewController *>(current))
            page = std::make_shared<DXSettingsViewController>(QStringLiteral("Settings"));
    } else if (tag == kSync) {
        if (!dynamic_cast<VLQSSyncViewController *>(current))
            page = std::make_shared<VLQSSyncViewController>();
    } else if (tag == kSortSnippets) {
        const auto *list = dynamic_cast<DXSettingsList *>(current);
        // The class alone does not settle it, since a DXSettingsList can be set up for another
        // preference.
        if (!list || list->pref() != kSortSnippets)
            page = makeSortList(VLQSLocalizedString(QStringLiteral("Settings - Sort Snippets")));
    } else if (tag == kAbout) {
        if (!dynamic_cast<DXSettingsAbout *>(current))
            page = std::make_shared<DXSettingsAbout>(QStringLiteral("SettingsAbout"));
    }
    if (page)
        showADetailView(std::move(page));
}

void DXTopNavigationController::dismissIPadModalView(QObject *sender)
{
    Q_UNUSED(sender);
    if (!m_iPadModalNavCtrlr)
        return;
    // Clearing the member first makes a second tap on Done do nothing and lets a new sheet be
    // built at once. The completion holds the last reference from here, which keeps the navigation
    // controller alive until the dismissal has ended.
    std::shared_ptr<ui::NavigationController> holder = std::exchange(m_iPadModalNavCtrlr, nullptr);
    holder->dismiss(true, [holder]() mutable { holder.reset(); });
}

// Releases the cached settings screens, which the accessors above build again on demand.
void DXTopNavigationController::didReceiveMemoryWarning()
{
    ui::NavigationController::didReceiveMemoryWarning();
    if (DeviceIsPad()) {
        // While the sheet is up, its split screen and menu are in use and must stay the ones the
        // accessors return.
        if (!m_iPadModalNavCtrlr) {
            m_wrenchViewCtrlr.reset();
            m_iPadModalSplitCtrlr.reset();
        }
    } else if (m_wrenchViewCtrlr && !m_iPhoneWrenchInStack) {
        // On a phone the menu is kept as long as m_iPhoneWrenchInStack says it is part of the
        // navigation stack.
        m_wrenchViewCtrlr.reset();
    }
}
