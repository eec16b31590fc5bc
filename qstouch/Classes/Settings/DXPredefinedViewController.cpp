/*
 * Takes one group file at a time from an address or the bundled sample into the snippet store. A
 * chosen row or typed address goes to beginDownloadingURL, the reply to
 * connectionDidFinishLoading, and finishingPass then decides between an error, a hand-over to the
 * group-locating view and importGroup. The bytes wait in m_downloadData and their origin in
 * m_download; an empty m_download at the finishing stage means the sample. A running number marks
 * late callbacks as stale, and alerts and pushes wait until the screen is visible. Alert buttons
 * return through clickedButton, which also closes the screen.
 */
#include "qstouch/Classes/Settings/DXPredefinedViewController.h"

#include "qstouch/Classes/Settings/VLQSDownloadGroupViewController.h"
#include "qstouch/Classes/Settings/VLQSWrenchViewController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Files/TypeIdentifier.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/Text/TextFileDecoding.h"
#include "Platform/Services/Network/HttpClient.h"
#include "Platform/Services/Network/NetworkReachability.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/presentation/AlertController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/ProgressView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <exception>

namespace {

// The replace question is shown and reported dismissed under this identifier, so both calls must
// use the same one. Alerts from showAlert use their title instead.
const QString kGroupExistsIdentifier = QStringLiteral("groupExistsAlert");
// Also the fallback group name in finishingPass when there is no download whose address could
// supply one.
const QString kSampleName = QStringLiteral("Sample Snippets");
const QString kDefaultsResource = QStringLiteral(":/defaults/Default.quillspinner");

struct Predefined
{
    const char *name;
    const char *path; // on the maker's site; null for the built-in sample
};

// The position in this table is the menu row: predefinedNames and predefinedLocations both walk it
// in order, and didSelectRow looks up the location by the row of the name.
const Predefined kPredefined[] = {
    {"AutoCorrect", "/qs/autocorrect.quillspinner"},
    {"Emoji", "/qs/emoji.quillspinner"},
    {"HTML", "/qs/html.quillspinner"},
    {"CSS", "/qs/css.quillspinner"},
    {"Accented Words", "/qs/accentedwords.quillspinner"},
    {"Symbols", "/qs/symbols.quillspinner"},
    {"Sample Snippets", nullptr},
};

// The host test turns away text that parses as a URL but names no server. QUrl stores the scheme
// in lower case, so a typed "HTTP" passes too, while an address without a scheme does not.
bool isHttpURL(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// Rethrows the exception to recover its type, so `caught` must not be null; the callers pass
// std::current_exception() from inside a catch block.
QString describeException(std::exception_ptr caught)
{
    try {
        std::rethrow_exception(caught);
    } catch (const std::exception &exception) {
        return QString::fromLocal8Bit(exception.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

} // namespace

const QString DXPredefinedViewController::kCellIdentifier = QStringLiteral("predefinedCellID");
// A marker that didSelectRow compares with, not a file to open: passed to beginDownloadingURL, it
// would be refused for its scheme.
const QString DXPredefinedViewController::kSampleLocation = QStringLiteral("file://Default.quillspinner");

// The nib name is ignored, since loadView builds the widgets in code.
DXPredefinedViewController::DXPredefinedViewController(const QString &)
{
    setTitle(VLQSLocalizedString(QStringLiteral("Add Snippet Group")));
    // The name must match the one given to the Cancel button in viewDidLoad.
    registerAction(QStringLiteral("cancel"), [this](QObject *) { cancel(); });
}

DXPredefinedViewController::~DXPredefinedViewController() = default;

// Needs the controller to be held by a shared_ptr already, so it can't be used from the
// constructor.
std::shared_ptr<DXPredefinedViewController> DXPredefinedViewController::self()
{
    return std::static_pointer_cast<DXPredefinedViewController>(shared_from_this());
}

QStringList DXPredefinedViewController::predefinedLocations()
{
    QStringList locations;
    for (const Predefined &entry : kPredefined) {
        if (!entry.path) {
            locations << kSampleLocation;
            continue;
        }
        const std::optional<QUrl> url = VLQSWrenchViewController::siteURL(QString::fromLatin1(entry.path));
        // An entry whose address can't be built still takes a place, as an empty string. Dropping
        // it would shift the later rows onto the wrong locations; choosing it ends in the refusal
        // of non-web addresses.
        locations << (url ? url->toString() : QString());
    }
    return locations;
}

QStringList DXPredefinedViewController::predefinedNames()
{
    QStringList names;
    for (const Predefined &entry : kPredefined)
        names << QString::fromLatin1(entry.name);
    return names;
}

// Data that can't be decoded counts as not being a web page. The markers are matched exactly and
// at the very start of a line, so "<html lang" matches but an indented "<html" does not.
bool DXPredefinedViewController::webDataLooksLikeWebPageWithEncoding(
    const QByteArray &data, const QString &encodingName)
{
    const std::optional<QString> text = platform::TextFileDecoding::withCharsetName(
        data, encodingName.isEmpty() ? QStringLiteral("US-ASCII") : encodingName, nullptr);
    if (!text)
        return false;
    static const QStringList markers {QStringLiteral("<!DOCTYPE html"), QStringLiteral("<!doctype html"),
        QStringLiteral("<html"), QStringLiteral("<meta")};
    const QStringList lines = VLQSSnippetsController::parseTextFileLines(*text);
    for (qsizetype i = 0; i < std::min<qsizetype>(3, lines.size()); ++i)
        for (const QString &marker : markers)
            if (lines.at(i).startsWith(marker))
                return true;
    return false;
}

// The counter goes back to zero because viewDidAppear reads a count of one as "a single page was
// fetched and no link was followed". A download already running is not stopped here.
void DXPredefinedViewController::setNeedsPromptForURL(bool needs)
{
    m_needsPromptForURL = needs;
    m_seekingActualURL = false;
    m_urlsLoaded = 0;
    m_opsToPerformOnAppearance.clear();
}

void DXPredefinedViewController::loadView()
{
    auto *root = new QWidget;
    root->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(root);
    m_progressLabel = new QLabel(VLQSLocalizedString(QStringLiteral("Downloading snippet group…")));
    m_progressLabel->setAlignment(Qt::AlignHCenter);
    m_progressView = new ui::ProgressView;
    m_myTableView = new ui::TableView(ui::TableView::Style::Grouped);
    layout->addWidget(m_progressLabel);
    layout->addWidget(m_progressView);
    layout->addWidget(m_myTableView, 1);
    // Takes up the free height while the table is hidden during a download, which keeps the label
    // and the bar at the top.
    layout->addStretch();
    // Weak references, because the controller holds the view that contains the table; strong ones
    // would keep both alive for ever.
    m_myTableView->setDataSource(std::weak_ptr<ui::TableDataSource>(self()));
    m_myTableView->setDelegate(std::weak_ptr<ui::TableDelegate>(self()));
    setView(root);
}

void DXPredefinedViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    if (DeviceIsPad()) {
        ui::BarButtonItem cancelButton(ui::BarButtonItem::SystemItem::Cancel);
        cancelButton.setTargetAction(this, QStringLiteral("cancel"));
        navigationItem().setRightBarButtonItem(cancelButton);
    }
}

void DXPredefinedViewController::viewWillAppear(bool animated)
{
    // Set again on every appearance, before the early return below, because finishingPass blanks
    // the title when it pushes the locating view.
    setTitle(VLQSLocalizedString(QStringLiteral("Add Snippet Group")));
    ui::ViewController::viewWillAppear(animated);
    // Coming back from the locating view, the progress widgets stay as the download left them, and
    // the menu is not rebuilt.
    if (m_seekingActualURL)
        return;
    m_menuList.clear();
    m_progressLabel->hide();
    m_progressView->hide();
    m_myTableView->show();
    // The menu list was emptied above, so the prompt appears over a table without rows or
    // separators.
    if (m_needsPromptForURL) {
        m_myTableView->setSeparatorStyle(ui::TableView::SeparatorStyle::None);
        return;
    }
    if (const auto selected = m_myTableView->indexPathForSelectedRow())
        m_myTableView->deselectRow(*selected, false);
    m_menuList = predefinedNames();
    m_myTableView->reloadData();
}

void DXPredefinedViewController::viewDidAppear(bool animated)
{
    const std::weak_ptr<DXPredefinedViewController> weak = self();
    // Queued, so the prompt is presented after this appearance call has returned. The seeking test
    // keeps it from being asked again on return from the locating view.
    if (m_needsPromptForURL && !m_seekingActualURL)
        platform::DispatchQueue::main().async([weak] {
            if (const auto me = weak.lock())
                me->add();
        });
    ui::ViewController::viewDidAppear(animated);
    // Tells whether a link was chosen in the locating view. Only the first page loaded gives a
    // count of 1, and the screen closes; a link that came back through beginDownloadingURL makes
    // it 2, and the screen stays for that download.
    if (m_seekingActualURL && m_urlsLoaded == 1)
        platform::DispatchQueue::main().async([weak] {
            if (const auto me = weak.lock())
                me->cancel();
        });
    // Set before the held routines run, so that one which calls performWhenVisible again runs its
    // work at once instead of queueing it for another appearance.
    m_viewVisible = true;
    // Held-back routines touch the screen: they run here, on the main queue, in order.
    const QList<std::function<void()>> held = std::exchange(m_opsToPerformOnAppearance, {});
    // The list was moved out first, so a routine that changes m_opsToPerformOnAppearance can't
    // disturb this loop.
    for (const auto &routine : held)
        routine();
}

void DXPredefinedViewController::viewWillDisappear(bool animated)
{
    // Leaving the screen abandons a transfer in progress. One that has already finished has
    // released its client, so its held import survives and runs at the next appearance.
    if (m_currentDownload)
        endDownload();
    ui::ViewController::viewWillDisappear(animated);
    m_viewVisible = false;
}

// Both endings of a download come through here, since they show alerts or push another view.
void DXPredefinedViewController::performWhenVisible(std::function<void()> routine)
{
    if (m_viewVisible)
        routine();
    else
        m_opsToPerformOnAppearance.append(std::move(routine));
}

int DXPredefinedViewController::numberOfRows(ui::TableView &, int)
{
    return int(m_menuList.size());
}

ui::TableViewCell *DXPredefinedViewController::cellForRow(ui::TableView &table, ui::IndexPath path)
{
    ui::TableViewCell *cell = table.dequeueReusableCell(kCellIdentifier);
    if (!cell) {
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Value1, kCellIdentifier);
        // Set just once per cell: a reused cell keeps its font, and only the text changes.
        QFont font = cell->textLabel()->font();
        font.setBold(true);
        font.setPointSizeF(18);
        cell->textLabel()->setFont(font);
    }
    cell->textLabel()->setText(m_menuList.value(path.row));
    return cell;
}

// Tells the table which delegate calls are handled here; overriding a further one means naming it
// here as well.
bool DXPredefinedViewController::implements(ui::TableDelegate::Call call) const
{
    return call == ui::TableDelegate::Call::DidSelectRow;
}

void DXPredefinedViewController::didSelectRow(ui::TableView &, ui::IndexPath path)
{
    const QString location = predefinedLocations().value(path.row);
    if (location == kSampleLocation)
        loadBuiltInSample();
    else
        beginDownloadingURL(location);
}

void DXPredefinedViewController::add()
{
    using Status = platform::NetworkReachability::Status;
    const Status status = platform::NetworkReachability::currentReachabilityStatus();
    // The alert shown here has this controller as its delegate, so its button also closes the
    // screen through clickedButton.
    if (status != Status::ReachableViaWiFi && status != Status::ReachableViaOther) {
        showAlert(VLQSLocalizedString(QStringLiteral("Cannot download snippets via URL")),
            VLQSLocalizedString(QStringLiteral("You must connect to a network to download snippets via URL.")));
        return;
    }
    auto alert = ui::AlertController::make(VLQSLocalizedString(QStringLiteral("Enter URL of group:")), QString());
    const std::weak_ptr<DXPredefinedViewController> weak = self();
    // The alert owns this action, so a strong reference to the alert inside it would form a cycle.
    const std::weak_ptr<ui::AlertController> weakAlert = alert;
    alert->addAction({VLQSLocalizedString(QStringLiteral("OK")), ui::AlertController::ActionStyle::Default,
        [weak, weakAlert](const ui::AlertController::Action &) {
            const auto me = weak.lock();
            const auto prompt = weakAlert.lock();
            if (!me || !prompt || prompt->textFields().isEmpty())
                return;
            const QString text = prompt->textFields().constFirst()->text();
            if (!text.isEmpty())
                me->beginDownloadingURL(text);
        }});
    alert->addAction({VLQSLocalizedString(QStringLiteral("Cancel")), ui::AlertController::ActionStyle::Default,
        [weak](const ui::AlertController::Action &) {
            // An empty screen with nothing to do is closed, on tablets too.
            if (const auto me = weak.lock())
                me->cancel();
        }});
    alert->addTextField([](ui::TextField &field) {
        const QString pasted = platform::Pasteboard::general().string().value_or(QString()).trimmed();
        // A copied web address is offered ready to confirm; with anything else on the pasteboard
        // the field starts with the bare scheme.
        const bool web = pasted.startsWith(QLatin1String("http://")) || pasted.startsWith(QLatin1String("https://"));
        field.setText(web ? pasted : QStringLiteral("http://"));
        field.traits().autocorrection = false;
        field.traits().autocapitalization = ui::TextInputTraits::Autocapitalization::None;
        field.traits().keyboard = ui::TextInputTraits::Keyboard::Url;
    });
    present(alert, true);
}

void DXPredefinedViewController::cancel()
{
    // Cleared first, so that a later appearance is not taken for a return from the locating view.
    m_seekingActualURL = false;
    closeScreen();
}

// As the bottom of its stack the controller dismisses the whole navigation; otherwise it pops to
// the view below. In a stack of settings, this and the locating view, the index is 1, and popping
// to entry 0 removes the locating view too. Outside the stack, nothing happens.
void DXPredefinedViewController::closeScreen()
{
    ui::NavigationController *navigation = navigationController();
    if (!navigation)
        return;
    const QList<std::shared_ptr<ui::ViewController>> stack = navigation->viewControllers();
    const qsizetype index = stack.indexOf(self());
    if (index == 0)
        navigation->dismiss(true);
    else if (index > 0)
        navigation->popTo(stack.at(index - 1).get(), true);
}

void DXPredefinedViewController::showAlert(const QString &title, const QString &message)
{
    auto alert = ui::AlertView::make(
        title, message, std::weak_ptr<ui::AlertViewDelegate>(self()), VLQSLocalizedString(QStringLiteral("OK")));
    // The title doubles as the identifier, which clickedButton passes back when it reports the
    // alert dismissed.
    platform::DispatchQueue::main().async([alert, title] { VLPopoverAndSheetManager::showAlertView(alert, title); });
}

// Dropping the client is not enough: a callback or time limit may already be queued, and the new
// number makes it stale. connectionDidFinishLoading releases the client without changing the
// number.
void DXPredefinedViewController::endDownload()
{
    m_currentDownload.reset();
    ++m_downloadNumber;
}

void DXPredefinedViewController::beginDownloadingURL(const std::optional<QString> &address)
{
    ++m_urlsLoaded;
    m_myTableView->hide();
    m_progressView->setProgress(0);
    m_progressView->show();
    m_progressLabel->show();
    // No address means that the caller has put the bytes in m_downloadData. This branch must
    // therefore come before the data is cleared, and emptying m_download makes finishingPass treat
    // them as the sample.
    if (!address) {
        m_currentDownload.reset();
        m_download.reset();
        return;
    }
    m_downloadData.clear();
    // Strict parsing makes a malformed address invalid instead of repairing it, so the check below
    // refuses it. The length of -1 stands for unknown.
    m_download = Download {QUrl(address->trimmed(), QUrl::StrictMode), 0, {}, {}, {}, -1, false};
    // Only web addresses are fetched: a typed address or a page must not reach local files.
    if (!isHttpURL(m_download->url)) {
        failDownload(VLQSLocalizedString(QStringLiteral("Only http and https addresses can be downloaded.")));
        return;
    }
    m_currentDownload = std::make_unique<platform::HttpClient>();
    // Taken after the old client is replaced; callbacks of an earlier download carry a smaller
    // number and return without effect.
    const quint64 number = ++m_downloadNumber;
    const QPointer<DXPredefinedViewController> guard(this);
    platform::HttpClient::Request request;
    request.url = m_download->url;
    request.maxReplyBytes = kMaxDownloadBytes;
    request.progress = [guard, number](const platform::HttpClient::Progress &progress) {
        if (progress.stage == platform::HttpClient::Progress::Stage::Sending || !guard
            || guard->m_downloadNumber != number || !guard->m_download)
            return;
        const platform::HttpClient::Response &head = progress.head;
        const qint64 received = progress.bytesReceived;
        Download &download = *guard->m_download;
        // The type, charset and length are taken from the first report that passes the test above,
        // not from later ones.
        if (!download.haveResponse) {
            download.haveResponse = true;
            download.status = head.status;
            const QString type = QString::fromLatin1(head.header("Content-Type"));
            // For a header of text/HTML; charset="UTF-8" this gives text/html, and the loop below
            // gives UTF-8: mid(8) skips "charset=" and the quotes are removed.
            download.mimeType = type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
            for (const QString &parameter : type.split(QLatin1Char(';')).mid(1)) {
                const QString trimmed = parameter.trimmed();
                if (trimmed.startsWith(QLatin1String("charset="), Qt::CaseInsensitive))
                    download.encodingName = trimmed.mid(8).remove(QLatin1Char('"'));
            }
            bool known = false;
            const double length = head.header("Content-Length").toDouble(&known);
            download.fullDataLength = known ? length : -1;
        }
        download.responseURL = head.url;
        // With a length of 200000, 50000 bytes give 0.25. With an unknown length the divisor
        // becomes 1, so the bar is full from the first byte.
        if (received > 0)
            guard->m_progressView->setProgress(
                std::min(1.0, double(received) / std::max(1.0, download.fullDataLength)));
    };
    m_currentDownload->get(request, [guard, number](const platform::HttpClient::Response &response) {
        if (!guard || guard->m_downloadNumber != number)
            return;
        // An HTTP error status is an answer to look at; anything else that went wrong (no answer, a refused
        // redirect, too much data) ends the download.
        if (!response.error.isEmpty() && (response.status < 400 || response.tooLarge)) {
            guard->failDownload(response.tooLarge ? VLQSLocalizedString(QStringLiteral("The group file is too large."))
                                                  : response.error);
            return;
        }
        // The status and final address are settled from the full response. The type and charset
        // stay as the progress reports set them.
        if (guard->m_download) {
            guard->m_download->status = response.status;
            guard->m_download->responseURL = response.url;
            guard->m_download->haveResponse = true;
        }
        guard->m_downloadData = response.body;
        guard->connectionDidFinishLoading();
    });
    // A server that stalls must not hold the screen for ever.
    platform::DispatchQueue::main().after(std::chrono::seconds(kDownloadSeconds), [guard, number] {
        // The number alone doesn't show that the download is still running, because a finished one
        // keeps it; the client, released on finishing, does.
        if (guard && guard->m_downloadNumber == number && guard->m_currentDownload)
            guard->failDownload(VLQSLocalizedString(QStringLiteral("The download timed out.")));
    });
}

// The transfer ends at once, but the message may wait for the screen to appear. Its button then
// closes the screen.
void DXPredefinedViewController::failDownload(const QString &message)
{
    endDownload();
    const QPointer<DXPredefinedViewController> guard(this);
    performWhenVisible([guard, message] {
        if (!guard)
            return;
        guard->m_download.reset();
        guard->m_seekingActualURL = false;
        guard->showAlert(VLQSLocalizedString(QStringLiteral("Failed loading snippet group")), message);
    });
}

void DXPredefinedViewController::loadBuiltInSample()
{
    QFile file(kDefaultsResource);
    m_downloadData = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // A file that can't be opened and an empty one end the same way; the latter has no file error,
    // so the generic text is used.
    if (m_downloadData.isEmpty()) {
        showAlert(VLQSLocalizedString(QStringLiteral("Failed loading default snippet group")),
            file.error() != QFileDevice::NoError ? file.errorString()
                                                 : VLQSLocalizedString(QStringLiteral("(unknown error)")));
        return;
    }
    const QPointer<DXPredefinedViewController> guard(this);
    // Queued before beginDownloadingURL is called but run after it, when m_download has been
    // emptied. Finishing directly here would take the sample for the previous download.
    platform::DispatchQueue::main().async([guard] {
        if (guard)
            guard->connectionDidFinishLoading();
    });
    beginDownloadingURL(std::nullopt);
}

void DXPredefinedViewController::connectionDidFinishLoading()
{
    m_currentDownload.reset();
    // Read now, because the pass may be held back and the flag could change before it runs.
    const bool wasSeeking = m_seekingActualURL;
    const QPointer<DXPredefinedViewController> guard(this);
    performWhenVisible([guard, wasSeeking] {
        if (guard)
            guard->finishingPass(wasSeeking);
    });
}

void DXPredefinedViewController::finishingPass(bool wasSeeking)
{
    // A path ending in emoji.quillspinner suggests the name "emoji". Only the last suffix is cut,
    // so my.group.txt gives "my.group".
    QString groupName = m_download ? QFileInfo(m_download->url.path()).completeBaseName() : kSampleName;
    QString errorMessage;
    m_existingGroup.reset();
    // Turned on again below only when a page goes to the locating view; `wasSeeking` keeps the
    // earlier state for this pass.
    m_seekingActualURL = false;
    const std::optional<Download> download = m_download;
    const QString type = download ? platform::TypeIdentifier::preferredIdentifierForMimeType(download->mimeType)
                                  : QStringLiteral("public.xml");
    if (download && platform::TypeIdentifier::conformsTo(type, QStringLiteral("public.html")) && download->status > 0) {
        if (download->status >= 400) {
            errorMessage = VLQSLocalizedString(QStringLiteral("Wrong URL."));
        } else if (download->status == 200
            && webDataLooksLikeWebPageWithEncoding(m_downloadData, download->encodingName)) {
            // One web page may lead to the locating view. If the link chosen there yields another
            // page, the search ends with an error instead of going round again.
            if (wasSeeking) {
                errorMessage = VLQSLocalizedString(QStringLiteral("Found a web page, not a snippet group."));
            } else {
                auto locate = VLQSDownloadGroupViewController::downloadGroupViewControllerForData(
                    m_downloadData, download->mimeType, download->encodingName, download->responseURL, self());
                m_seekingActualURL = true;
                const QPointer<DXPredefinedViewController> guard(this);
                platform::DispatchQueue::main().async([guard, locate] {
                    if (!guard || !guard->navigationController())
                        return;
                    guard->navigationItem().setTitle(QString());
                    guard->navigationController()->push(locate, true);
                });
            }
        }
    }
    if (!m_seekingActualURL && errorMessage.isEmpty()) {
        auto store = VLQSSnippetsController::snippetsController();
        // The block borrows local variables by reference and its results are read just below, so
        // this call must finish the block before it returns.
        store->exclusive([&] {
            if (importGroup(groupName, errorMessage))
                return;
        });
    }
    m_downloadData.clear();
    if (!errorMessage.isEmpty()) {
        // An error closes the screen through its alert's button, and a name clash through the
        // replace question. A plain success has no alert and closes it here.
        showAlert(VLQSLocalizedString(QStringLiteral("Error loading group")), errorMessage);
    } else if (!m_seekingActualURL && !m_existingGroup) {
        const QPointer<DXPredefinedViewController> guard(this);
        platform::DispatchQueue::main().async([guard] {
            if (guard)
                guard->cancel();
        });
    }
    // Kept until now because importGroup reads the address and type from it.
    m_download.reset();
}

std::shared_ptr<VLQSSnippetGroup> DXPredefinedViewController::importGroup(QString &groupName, QString &errorMessage)
{
    auto store = VLQSSnippetsController::snippetsController();
    // Both completion calls at the end close this transaction. The catch-all below lets a throwing
    // import reach them, so the transaction is not left open.
    store->beginSettingsTransaction();
    std::shared_ptr<VLQSSnippetGroup> group;
    try {
        const QString type = m_download ? platform::TypeIdentifier::preferredIdentifierForMimeType(m_download->mimeType)
                                        : QStringLiteral("public.xml");
        // A text type alone doesn't decide: a server may send a group file as plain text.
        // notes.txt sent so takes the text route, while emoji.quillspinner with the same type is
        // imported directly from its bytes.
        const bool textRoute = platform::TypeIdentifier::conformsTo(type, QStringLiteral("public.text"))
            && !(m_download && QFileInfo(m_download->url.path()).suffix() == QLatin1String("quillspinner"));
        if (textRoute) {
            // Made exclusively under a name nobody can have chosen, and gone with the import.
            QTemporaryFile file(QDir::temp().filePath(QStringLiteral("com.veltoworks.quillspinner.XXXXXXXX.txt")));
            // A short write or a failed flush counts as failure, so a truncated file is not
            // imported.
            if (!file.open() || file.write(m_downloadData) != m_downloadData.size() || !file.flush()) {
                errorMessage = VLQSLocalizedString(QStringLiteral("Could not write data."));
                VLQSLog(QStringLiteral("Quillspinner encountered connectionDidFinishLoading (add pre-defined) "
                                       "exception: Failed to write download data, Error: %1")
                            .arg(file.errorString()));
            } else {
                // Closed so the store can read it by name; the file itself stays until `file` goes
                // out of scope at the end of this block.
                file.close();
                if (m_needsPromptForURL)
                    group = store->addGroupFromFile(file.fileName(), true);
                else
                    // A subscription: its source is where it came from (none for the built-in sample).
                    group = store->addGroupFromDownload(m_download ? m_download->url : QUrl(), file.fileName());
                // A text import may end up named after the temporary file or as untitled; the name
                // from the address then replaces it. A group with any other name keeps it.
                const QString temporaryName = QFileInfo(file.fileName()).completeBaseName();
                if (group
                    && (group->name() == VLQSLocalizedString(QStringLiteral("(Untitled)"))
                        || group->name() == temporaryName))
                    group->setName(groupName);
            }
        } else {
            group = store->addGroupFromDownloadData(
                m_downloadData, m_download ? m_download->url : QUrl(), groupName, m_needsPromptForURL || !m_download);
        }
        if (group) {
            // Passed back by reference, and used below so that the clash test and the question go
            // by the name the store really gave.
            groupName = group->name();
            // The new group is already in the list and must be skipped, or it would clash with
            // itself. The first other match is the one offered for replacement.
            for (const auto &other : store->snippetGroups()) {
                if (other != group && other->name() == groupName) {
                    m_existingGroup = other;
                    break;
                }
            }
            if (m_existingGroup) {
                const QPointer<DXPredefinedViewController> guard(this);
                const QString message = VLQSFillFormatSlots(
                    VLQSLocalizedString(QStringLiteral("A group named \"%@\" already exists. Do you want to replace "
                                                       "it?\nReplacing it will overwrite the current snippet group "
                                                       "contents.")),
                    {groupName});
                // The question comes after the import, so both groups exist while it is open:
                // "Add" keeps both and "Replace" removes the older one. It is queued because this
                // code runs inside the store's exclusive block.
                platform::DispatchQueue::main().async([guard, message] {
                    if (!guard)
                        return;
                    guard->m_groupExistsAlert = ui::AlertView::make(QString(), message,
                        std::weak_ptr<ui::AlertViewDelegate>(guard->self()), VLQSLocalizedString(QStringLiteral("Add")),
                        {VLQSLocalizedString(QStringLiteral("Replace"))});
                    VLPopoverAndSheetManager::showAlertView(guard->m_groupExistsAlert, kGroupExistsIdentifier);
                });
            }
        } else if (errorMessage.isEmpty()) {
            errorMessage = VLQSLocalizedString(QStringLiteral("Could not create group from URL."));
        }
    } catch (...) {
        const QString description = describeException(std::current_exception());
        VLQSLog(QStringLiteral("Quillspinner encountered connectionDidFinishLoading (add pre-defined) exception: %1")
                    .arg(description));
        // A message set before the throw is more specific and is kept.
        if (errorMessage.isEmpty())
            errorMessage = description;
    }
    // The notes carry the new group's identifier, once as added and once as the group to select.
    // Without a group the transaction is closed unsaved.
    if (group)
        store->completeSnippetTransactionSaveWithNote(
            {{kSnipNoteAddedGroup, group->uuidString()}, {kSnipNoteSelectGroup, group->uuidString()}});
    else
        store->completeTransactionNoSave();
    return group;
}

void DXPredefinedViewController::clickedButton(ui::AlertView &alert, int index)
{
    const QPointer<DXPredefinedViewController> guard(this);
    const auto close = [guard] {
        platform::DispatchQueue::main().async([guard] {
            if (guard)
                guard->closeScreen();
        });
    };
    // Recognised by object rather than by title, since this alert has an empty one.
    if (m_groupExistsAlert && &alert == m_groupExistsAlert.get()) {
        // Index 0 is "Add" and 1 is "Replace"; for "Add" there is nothing left to do, as the new
        // group is already stored.
        if (index == 1 && m_existingGroup) {
            // Copied out because m_existingGroup is reset below, possibly before the queued
            // removal runs. Removing by identifier also spares the new group, which has the same
            // name.
            const QString uid = m_existingGroup->uuidString();
            auto store = VLQSSnippetsController::snippetsController();
            store->exclusiveAsync([store, uid] {
                store->beginSettingsTransaction();
                try {
                    // A failure here is logged and the transaction still completed below, so it
                    // isn't left open.
                    store->removeGroupWithUUID(uid);
                } catch (...) {
                    VLQSLog(QStringLiteral("Quillspinner encountered exception removing existing group: %1")
                                .arg(describeException(std::current_exception())));
                }
                store->completeSnippetTransactionSaveWithNote({{kSnipNoteDeletedGroup, uid}});
            });
        }
        m_existingGroup.reset();
        m_groupExistsAlert.reset();
        close();
        VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(kGroupExistsIdentifier);
        return;
    }
    // The plain alerts of showAlert end here, so acknowledging one closes the screen.
    close();
    VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(alert.title());
}
