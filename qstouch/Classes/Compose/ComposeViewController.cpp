#include "qstouch/Classes/Compose/ComposeViewController.h"

#include "qstouch/Classes/Shell/DXTopNavigationController.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/TextView.h"
#include "qstouch/SDK/VLQSDelegateController.h"

#include <QPointer>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString kStartLocationKey = QStringLiteral("startLocation");
const QString kTextAreaID = QStringLiteral("ComposeTextView");

std::weak_ptr<ComposeViewController> &visibleCompose()
{
    static std::weak_ptr<ComposeViewController> visible;
    return visible;
}

} // namespace

ComposeViewController::ComposeViewController(const QString &nibName)
    : m_nibName(nibName)
{
    setTitle(VLQSLocalizedString(QStringLiteral("Compose")));
    // The other shared key commands go on to the top navigation until this screen acts on them.
    registerAction(QStringLiteral("toggleViaKeyCommand"), [this](QObject *sender) {
        if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
            top->showSnippets(sender);
    });
}

ComposeViewController::~ComposeViewController() = default;

void ComposeViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    m_textView = new ui::TextView(view());
    auto *layout = new QVBoxLayout(view());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_textView);
    m_delegateController = std::make_shared<VLQSDelegateController>();
    m_delegateController->setClientAppName(QStringLiteral("com.veltoworks.qstouch.compose"));
    m_delegateController->setFillCompletionScheme(QStringLiteral("qstouch-xc"));
    if (const auto self = weak_from_this().lock())
        m_delegateController->setFillDelegate(std::shared_ptr<VLQSFillDelegate>(self, this));
    m_textView->setDelegate(m_delegateController);
}

std::shared_ptr<ComposeViewController> ComposeViewController::visibleComposeViewController()
{
    return visibleCompose().lock();
}

void ComposeViewController::viewDidDisappear(bool animated)
{
    ui::ViewController::viewDidDisappear(animated);
    if (visibleCompose().lock().get() == this)
        visibleCompose().reset();
}

QString ComposeViewController::identifierForTextArea(QObject *)
{
    return kTextAreaID;
}

QObject *ComposeViewController::makeIdentifiedTextObjectFirstResponder(const QString &, bool, qint64 *cursorPosition)
{
    view();
    setEditing(true, true);
    const qint64 length = m_textView->text().size();
    m_textView->setSelectedRange({std::clamp<qint64>(cursorPosition ? *cursorPosition : 0, 0, length), 0});
    // The inserted text is laid out again once the insertion is over.
    platform::DispatchQueue::main().async([textView = QPointer<ui::TextView>(m_textView)] {
        if (textView)
            textView->document()->markContentsDirty(0, textView->document()->characterCount());
    });
    return m_textView;
}

void ComposeViewController::fillinCompleted(const QString &callbackURL)
{
    view();
    m_delegateController->handleFillCompletionURL(QUrl(callbackURL));
    m_delegateController->didChange(*m_textView);
    m_fillinJustFinished = true;
    Q_EMIT fillinDidComplete(callbackURL);
}

void ComposeViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    visibleCompose() = std::static_pointer_cast<ComposeViewController>(shared_from_this());
    platform::UserDefaults::standardUserDefaults().setObject(QStringLiteral("ComposeView"), kStartLocationKey);
}

void ComposeViewController::switchToGroups()
{
    platform::UserDefaults::standardUserDefaults().setObject(QStringLiteral("GroupView"), kStartLocationKey);
    if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
        top->showSnippets(nullptr);
}
