/*
 * Builds a page with a version line above a table of credit rows, and sends a tapped row's address
 * to the browser. loadView makes the bare widgets; viewDidLoad then fills in the version and
 * embeds the table controller in the holder widget, so the widgets must exist first. buildTable
 * turns the constant credits into rows and runs again after a text size change, because a row's
 * height is fixed when the row is made. The appear and disappear handlers work as a pair around
 * the navigation bar's translucency.
 */
#include "qstouch/Classes/Settings/DXSettingsAbout.h"

#include "qstouch/AppInfo.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/UI/kernel/ContentSize.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUStaticTableViewController.h"

#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The outside components this build uses, as the about screen credits them.
struct Credit
{
    const char *title;
    const char *author;
    const char *page;
};

const Credit kCredits[] = {
    {"Qt", "by: The Qt Company and contributors", "https://www.qt.io/licensing/open-source-lgpl-obligations"},
    {"ICU", "code by: Unicode, Inc. and others", "https://github.com/unicode-org/icu/blob/main/LICENSE"},
    {"pugixml", "code by: Arseny Kapoulkine", "https://pugixml.org/license.html"},
    {"Chromium (Qt WebEngine)", "code by: The Chromium Authors", "https://www.chromium.org/Home/"},
    {"Avahi", "code by: Lennart Poettering, Trent Lloyd and others", "https://avahi.org/"},
    {"libsndfile", "code by: Erik de Castro Lopo and others", "https://libsndfile.github.io/libsndfile/"},
    {"libcurl", "code by: Daniel Stenberg and contributors", "https://curl.se/docs/copyright.html"},
};

} // namespace

DXSettingsAbout::DXSettingsAbout(const QString &nibName)
{
    Q_UNUSED(nibName);
    setTitle(VLQSLocalizedString(QStringLiteral("About")));
    // The callback captures a QPointer and not the bare pointer, so a notification that arrives
    // after this object is gone finds null and does nothing.
    const QPointer<DXSettingsAbout> guard(this);
    m_sizeObserver = platform::NotificationCenter::defaultCenter().addObserver(
        ui::ContentSize::kContentSizeCategoryDidChange, [guard](const platform::Notification &) {
            if (guard)
                guard->preferredContentSizeChanged();
        });
}

DXSettingsAbout::~DXSettingsAbout()
{
    // The registration lasts as long as the object, not just while the page is visible, so a page
    // covered by another still follows a text size change.
    platform::NotificationCenter::defaultCenter().removeObserver(m_sizeObserver);
}

void DXSettingsAbout::loadView()
{
    auto *root = new QWidget;
    root->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(16, 16, 16, 0);
    // The version line's format: its one placeholder takes the version.
    m_versionLabel = new QLabel(VLQSLocalizedString(QStringLiteral("Quillspinner version %@")));
    m_versionLabel->setAlignment(Qt::AlignHCenter);
    m_versionLabel->setAccessibleName(QStringLiteral("Version"));
    layout->addWidget(m_versionLabel);
    // An empty holder whose layout has no margins, so the table added in viewDidLoad fills it to
    // the edges. Stretch 1 gives it the height the label leaves over.
    m_placeHolderView = new QWidget;
    new QVBoxLayout(m_placeHolderView);
    m_placeHolderView->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_placeHolderView, 1);
    setView(root);
}

void DXSettingsAbout::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    const QString version = AppInfo::version().isEmpty() ? QStringLiteral("2.4b1") : AppInfo::version();
    // The label still holds the format here, so it must be read before setText overwrites it.
    // Untranslated, with the fallback above, the line becomes "Quillspinner version 2.4b1".
    m_versionFormatStr = m_versionLabel->text();
    m_versionLabel->setText(VLQSFillFormatSlots(m_versionFormatStr, {version}));
    m_tableViewCtlr = std::make_shared<KRUStaticTableViewController>(ui::TableView::Style::Plain);
    // The controller is adopted before its view enters the holder, and is told of its new parent
    // only once the view is in place.
    addChild(m_tableViewCtlr);
    m_placeHolderView->layout()->addWidget(m_tableViewCtlr->view());
    m_tableViewCtlr->didMoveToParent(this);
    buildTable();
}

// Appends a section without clearing what is there, so a caller must start from an empty table:
// viewDidLoad has a new one, and preferredContentSizeChanged clears it first.
void DXSettingsAbout::buildTable()
{
    if (!m_tableViewCtlr)
        return;
    m_tableViewCtlr->addSection();
    for (const Credit &credit : kCredits) {
        // Converted to a QString that the row's closure captures by value, so the closure does not
        // depend on the loop variable.
        const QString page = QString::fromLatin1(credit.page);
        auto row = std::make_shared<KRUTableRow>(VLQSLocalizedString(QString::fromUtf8(credit.title)),
            ui::TableViewCell::Style::Subtitle, [page] { openURLString(page); });
        row->cell()->detailTextLabel()->setText(VLQSLocalizedString(QString::fromUtf8(credit.author)));
        row->setHeight(qsiphoneAppDelegate::sizeAdjustedForCurrentFont(44));
        m_tableViewCtlr->addRow(row);
    }
}

// The observer is registered in the constructor, so this can run before viewDidLoad has made the
// table. There is nothing to rebuild then.
void DXSettingsAbout::preferredContentSizeChanged()
{
    if (!m_tableViewCtlr)
        return;
    // Without the clearing, buildTable would add a second section with the same seven rows.
    m_tableViewCtlr->sectionsArray().clear();
    buildTable();
    if (m_tableViewCtlr->isViewLoaded())
        m_tableViewCtlr->tableView()->reloadData();
    view()->update();
}

void DXSettingsAbout::openURLString(const QString &string)
{
    // Strict mode rejects malformed text instead of repairing it. Text such as "avahi.org" parses
    // as a valid relative address, so the scheme is tested too. The tests run left to right, and
    // the browser is asked only when both have passed.
    const QUrl url(string, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || !DXTopNavigationController::openExternalURL(url))
        VLQSLog(QStringLiteral("Failed to open URL: %1").arg(string));
}

void DXSettingsAbout::viewWillAppear(bool animated)
{
    // Reset on every appearance, so an answer from an earlier visit cannot make viewWillDisappear
    // change a bar that was opaque this time.
    m_navBarWasTranslucent = false;
    if (!DeviceIsPad())
        if (ui::NavigationController *navigation = navigationController())
            if (navigation->navigationBar()->isTranslucent()) {
                m_navBarWasTranslucent = true;
                navigation->navigationBar()->setTranslucent(false);
            }
    ui::ViewController::viewWillAppear(animated);
}

void DXSettingsAbout::viewWillDisappear(bool animated)
{
    // Translucency comes back only if viewWillAppear took it away.
    if (!DeviceIsPad() && m_navBarWasTranslucent)
        if (ui::NavigationController *navigation = navigationController())
            navigation->navigationBar()->setTranslucent(true);
    ui::ViewController::viewWillDisappear(animated);
}
