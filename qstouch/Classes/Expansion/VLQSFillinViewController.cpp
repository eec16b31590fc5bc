/*
 * Loads a snippet's fill-in form into a web view and turns the navigation that the page makes on
 * submission into an answer for the requester. The form is built once the screen has appeared;
 * Done only asks the page to submit, and the submission comes back through the delegate to
 * shouldStartLoad, which queues the close and then the work on the entries. Submission,
 * cancellation, load failure and failed presentation compete for one flag through takeOutcome, so
 * the first answers and the rest are dropped. viewDidLoad must run before viewDidAppear, which
 * uses the object made there.
 */
#include "qstouch/Classes/Expansion/VLQSFillinViewController.h"

#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Device.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/kernel/Font.h"
#include "Platform/UI/kernel/Image.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Screen.h"
#include "Platform/UI/views/ImageView.h"
#include "Platform/UI/views/Label.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/web/WebView.h"

#include <QFontMetricsF>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

// Must stay lowercase: QUrl gives schemes in lowercase, and shouldStartLoad compares them exactly.
const QString VLQSFillinViewController::kFillScheme = QStringLiteral("fillwindow");

namespace {

const QString kDoneAction = QStringLiteral("doneViaKeyCommand");
const QString kEscapeAction = QStringLiteral("escapeViaKeyCommand");
// The page gets its first turn to lay out before its first field takes the caret.
constexpr std::chrono::milliseconds kActivateFieldDelay {50};

} // namespace

// Passes the web view's callbacks to the screen without owning it. A callback that arrives after
// the screen is gone does nothing, and a navigation is then refused.
class VLQSFillinViewController::Delegate : public ui::WebViewDelegate
{
public:
    explicit Delegate(VLQSFillinViewController &owner)
        : m_owner(&owner)
    { }

    bool shouldStartLoad(ui::WebView &, const QUrl &url, bool, ui::WebNavigationType) override
    {
        return m_owner ? m_owner->shouldStartLoad(url) : false;
    }
    void didFinishLoad(ui::WebView &) override
    {
        if (m_owner)
            m_owner->didFinishLoad();
    }
    void didFailLoad(ui::WebView &, const platform::Error &error) override
    {
        if (m_owner)
            m_owner->didFailLoad(error);
    }

private:
    QPointer<VLQSFillinViewController> m_owner;
};

VLQSFillinViewController::VLQSFillinViewController()
    : m_delegate(std::make_shared<Delegate>(*this))
{
    // The key commands run the same methods as the bar buttons, so the outcome checks there cover
    // both.
    registerAction(kDoneAction, [this](QObject *) { doneAction(); });
    registerAction(kEscapeAction, [this](QObject *) { cancelAction(); });
}

VLQSFillinViewController::~VLQSFillinViewController()
{
    // The pointer clears itself if something else deleted the view first, and deleting null does
    // nothing.
    delete m_titleView;
}

ui::WebView *VLQSFillinViewController::webView()
{
    // Called for its effect: m_webView stays null until loadView has run. It can be null
    // afterwards too, when no web view could be created.
    view();
    return m_webView;
}

void VLQSFillinViewController::loadView()
{
    auto *root = new QWidget;
    // The key commands reach the screen while it, or its page, has the focus.
    root->setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without a web view the bare root still becomes the view, so the screen can appear and
    // viewDidAppear can report the failure.
    m_webView = ui::WebView::create(root);
    if (m_webView)
        layout->addWidget(m_webView);
    setView(root);
}

void VLQSFillinViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    m_quillSpinner = std::make_shared<VLQSDelegateController>();
    // The form's navigations come here first: the submission and the links are this screen's to decide.
    if (m_webView)
        m_webView->setDelegate(m_delegate);
}

void VLQSFillinViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    ui::NavigationController *navigation = navigationController();
    // Read before the toolbar is hidden below, since afterwards it would count as hidden and
    // closeScreen would not bring it back.
    m_showToolbarWhenFinished = m_popWhenFinished && navigation && !navigation->isToolbarHidden();
    if (navigation)
        navigation->setToolbarHidden(true, false);

    m_cancelButton = ui::BarButtonItem(ui::BarButtonItem::SystemItem::Cancel);
    m_cancelButton.setOnTap([this](const ui::BarButtonItem &) { cancelAction(); });
    m_doneButton = ui::BarButtonItem(ui::BarButtonItem::SystemItem::Done);
    m_doneButton.setOnTap([this](const ui::BarButtonItem &) { doneAction(); });
    navigationItem().setLeftBarButtonItem(m_cancelButton);
    navigationItem().setRightBarButtonItem(m_doneButton);
    buildTitleView();
}

void VLQSFillinViewController::buildTitleView()
{
    // Worked out on appearance only, so a rotation while the screen is up keeps the font size: 17
    // on a phone in landscape, 20 otherwise.
    const bool phoneLandscape
        = !DeviceIsPad() && ui::Screen::main().orientation() == ui::Screen::Orientation::Landscape;
    // The three extra letters reserve room for the icon left of the shorter label text. The width
    // below is measured from title(), so this has to come first.
    setTitle(QStringLiteral("XXXQuillspinner"));
    m_titleFontSize = phoneLandscape ? 17 : 20;
    const ui::Font font = ui::Font::boldSystemFont(m_titleFontSize);
    // The placeholder title sizes the view; the label shows the product's name right-aligned after the icon.
    const int width = int(std::ceil(QFontMetricsF(font.toQFont()).horizontalAdvance(title())));

    const ui::Image icon = ui::Image::imageNamed(QStringLiteral("qstouchfill30"));
    Q_ASSERT_X(!icon.isNull(), "VLQSFillinViewController", "Could not load QS icon");

    delete m_titleView;
    auto *container = new QWidget;
    container->setFixedSize(width, 30);
    container->setAttribute(Qt::WA_TranslucentBackground);
    auto *imageView = new ui::ImageView(icon, container);
    // In builds without assertions a missing icon gets this far, and the image view then takes a
    // plain 30 by 30 size.
    imageView->resize(icon.isNull() ? QSize(30, 30) : icon.size());
    auto *label = new ui::Label(QStringLiteral("Quillspinner"), container);
    label->resize(width, 30);
    label->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setFont(font);
    if (ui::NavigationController *navigation = navigationController())
        label->setTextColor(navigation->navigationBar()->palette().color(QPalette::WindowText));
    m_titleView = container;
    navigationItem().setTitleView(container);
}

void VLQSFillinViewController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    // Kept in a member because completeWithFillParams later applies the submitted values to this
    // same expansion.
    m_outstandingFillIn
        = m_quillSpinner->htmlFormExpansionForSnippet(m_fillSnippet, m_triggeringAbrv, m_formTitle, m_showFormatting);
    becomeFirstResponder();
    // Set before the load starts, because didFinishLoad gives the page the focus only while this
    // is true.
    m_needToActivateField = true;
    if (!m_webView) {
        // No engine, no form: the requester hears why instead of waiting for a screen that cannot work.
        didFailLoad(ui::WebView::engineLoadError());
        return;
    }
    m_webView->loadHTMLString(
        m_outstandingFillIn ? m_outstandingFillIn->fillinForm().value_or(QString()) : QString(), QUrl());
}

void VLQSFillinViewController::viewDidDisappear(bool animated)
{
    ViewController::viewDidDisappear(animated);
    if (const auto appDelegate = qsiphoneAppDelegate::shared())
        appDelegate->setCurrentFillinUID(QString());
}

void VLQSFillinViewController::doneAction()
{
    // The outcome is not taken here. The submission returns as a navigation to the fill scheme,
    // and shouldStartLoad would drop it unanswered if the outcome were already gone.
    if (m_webView && !m_outcomeTaken)
        m_webView->evaluateJavaScript(QStringLiteral("document.forms[0].submit();"), [](const QVariant &) {});
}

bool VLQSFillinViewController::takeOutcome()
{
    // A plain flag is enough on the main thread. Nothing resets it, so one screen object serves
    // one fill-in.
    if (m_outcomeTaken)
        return false;
    m_outcomeTaken = true;
    return true;
}

void VLQSFillinViewController::cancelAction()
{
    if (!takeOutcome())
        return;
    // The block holds its own copy of the callback and so does not need the screen. It runs in a
    // later turn, after closeScreen below has been called.
    platform::DispatchQueue::main().async([success = m_successBlock] {
        if (success)
            success(std::nullopt, true);
    });
    closeScreen();
}

void VLQSFillinViewController::completeWithFillParams(const QStringList &entries)
{
    const bool useFillPasteboard = m_isInternalFill
        || platform::Device::compareVersions(platform::Device::systemVersion(), QStringLiteral("7.0")) < 0;
    // Counted before the store call: with 3 items on the pasteboard beforehand, "PbIndex" is "3".
    const qsizetype pbIndex = useFillPasteboard ? 0 : platform::Pasteboard::general().numberOfItems();

    if (!m_outstandingFillIn
        || !m_quillSpinner->storeFillTextForExpansion(m_outstandingFillIn, entries, m_isInternalFill)) {
        // The submission has already taken the outcome, so the error goes straight to the
        // callback; didFailLoad would find the outcome taken and stay silent.
        if (m_errorBlock)
            m_errorBlock(platform::Error(qsiphoneAppDelegate::kXCallbackErrorDomain, kFillFailedCode,
                VLQSLocalizedString(QStringLiteral("Could not compute fillin text"))));
        return;
    }
    QVariantMap result;
    // The selection length is sent only along with a cursor position. With 4 strokes and no
    // selection the result holds just "cursorPos" = "4"; with 0 strokes it holds neither.
    if (m_outstandingFillIn->cursorPosStrokes() > 0) {
        result.insert(QStringLiteral("cursorPos"), QString::number(m_outstandingFillIn->cursorPosStrokes()));
        if (m_outstandingFillIn->selRangeLength() > 0)
            result.insert(QStringLiteral("selLen"), QString::number(m_outstandingFillIn->selRangeLength()));
    }
    if (!useFillPasteboard)
        result.insert(QStringLiteral("PbIndex"), QString::number(pbIndex));
    // An empty dictionary is reported as no result, with cancelled false, which tells it apart
    // from a cancellation.
    if (m_successBlock)
        m_successBlock(result.isEmpty() ? std::nullopt : std::optional<QVariantMap>(result), false);
}

bool VLQSFillinViewController::shouldStartLoad(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme == kFillScheme) {
        // A second submission before the close (Done pressed twice) must not answer the requester again.
        if (!takeOutcome())
            return false;
        VLQSLog(QStringLiteral("Fill finished with: %1").arg(url.toString()));
        // Held until the outcome is answered: the close may let go of the screen before then.
        const auto self = std::static_pointer_cast<VLQSFillinViewController>(shared_from_this());
        const bool cancelled = url.host() == QLatin1String("cancel");
        // Kept encoded so that an ampersand inside a value does not split it: "a=1%262&b=3" gives
        // "a=1%262" and "b=3".
        const QString query = url.query(QUrl::FullyEncoded);
        // Both blocks go to the main queue in this order, so the close begins before the requester
        // is answered.
        platform::DispatchQueue::main().async([self] { self->closeScreen(); });
        platform::DispatchQueue::main().async([self, cancelled, query] {
            if (!cancelled) {
                // Splitting an empty string would give one empty entry, so an empty query is
                // turned into an empty list instead.
                self->completeWithFillParams(query.isEmpty() ? QStringList() : query.split(QLatin1Char('&')));
                return;
            }
            if (self->m_successBlock)
                self->m_successBlock(std::nullopt, true);
        });
        return false;
    }
    if (scheme == VLQSDelegateController::keyReportScheme)
        return m_quillSpinner && m_quillSpinner->isAttemptingToExpandText();
    // Web links in the form are refused, so the page with the user's entries stays in place.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return false;
    return true;
}

void VLQSFillinViewController::didFailLoad(const platform::Error &error)
{
    // Logged even when an outcome was already taken, in which case nothing else happens.
    platform::SystemLog::write(QStringLiteral("Fill window failed to load: %1").arg(error.description()));
    if (!takeOutcome())
        return;
    if (m_errorBlock)
        m_errorBlock(error);
    QPointer<VLQSFillinViewController> self(this);
    // This can run inside viewDidAppear, so the close waits for a later turn and is skipped if the
    // screen is gone by then.
    platform::DispatchQueue::main().async([self] {
        if (self)
            self->closeScreen();
    });
}

void VLQSFillinViewController::presentationFailed(const platform::Error &error)
{
    platform::SystemLog::write(QStringLiteral("Fill window could not be shown: %1").arg(error.description()));
    // Does not close anything, unlike didFailLoad, since the screen was never shown.
    if (takeOutcome() && m_errorBlock)
        m_errorBlock(error);
}

void VLQSFillinViewController::didFinishLoad()
{
    if (!m_needToActivateField)
        return;
    // Cleared at the first finished load, so a later one does not move the caret away from where
    // the user is typing.
    m_needToActivateField = false;
    QPointer<VLQSFillinViewController> self(this);
    platform::DispatchQueue::main().after(kActivateFieldDelay, [self] {
        if (!self || !self->m_webView)
            return;
        self->m_webView->setFocus(Qt::OtherFocusReason);
        self->m_webView->evaluateJavaScript(QStringLiteral("setFocus();"), [](const QVariant &) {});
    });
}

void VLQSFillinViewController::closeScreen()
{
    ui::NavigationController *navigation = navigationController();
    if (!navigation)
        return;
    // A pushed screen is popped, and the toolbar returns first if viewWillAppear found it visible.
    // Otherwise the whole navigation controller is dismissed.
    if (m_popWhenFinished) {
        if (m_showToolbarWhenFinished)
            navigation->setToolbarHidden(false, false);
        navigation->pop(true);
        return;
    }
    navigation->dismiss(true);
}
