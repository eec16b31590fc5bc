#include "qstouch/QstouchApplication.h"

#include "qstouch/AppInfo.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLQSNavigationController.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Snippets/DXSnippetGroupViewController.h"

#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/System/LocalNotifications.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/SplitViewController.h"
#include "Platform/UI/web/WebView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name of the application's own socket, on which a second plain launch asks the running one to come forward.
const QString kInstanceName = QStringLiteral("qstouch");

// The schemes the desktop file registers.
QStringList urlSchemes()
{
    return {QStringLiteral("qstouch"), QStringLiteral("qstouch-xc"), QStringLiteral("qstouch-settings")};
}

// Another launch while an instance runs hands it the URL, or brings its window forward; true when it did.
bool handedToRunningInstance(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("url"), QString());
    parser.addOption(QCommandLineOption(QStringLiteral("phone")));
    // Anything else (help, version, a mistake) is for the full parser below.
    if (!parser.parse(arguments) || parser.positionalArguments().size() > 1)
        return false;
    if (parser.positionalArguments().isEmpty())
        return platform::UrlOpener::activate(kInstanceName);
    return platform::UrlOpener::deliver(QUrl(parser.positionalArguments().constFirst()));
}

// Set before the window and the screens are made: they read it.
platform::Device::InterfaceIdiom madeCurrent(platform::Device::InterfaceIdiom idiom)
{
    platform::Device::setInterfaceIdiom(idiom);
    return idiom;
}

} // namespace

int QstouchApplication::main(int argc, char *argv[])
{
    keepDataPrivate();
    // Before the application object: a launch that only hands over needs no display.
    if (handedToRunningInstance(argc, argv))
        return 0;
    // Joined whichever way main ends.
    const std::jthread closing = closeEarlierFiles();
    prepareQt();
    QApplication app(argc, argv);
    configureQt();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Snippet expander"));
    parser.addHelpOption();
    const QCommandLineOption versionOption(
        QStringList {QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Prints the version and exits."));
    parser.addOption(versionOption);
    const QCommandLineOption phoneOption(QStringLiteral("phone"), QStringLiteral("Uses the phone layout."));
    parser.addOption(phoneOption);
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("A URL to open."), QStringLiteral("[url]"));
    parser.process(app);

    if (parser.isSet(versionOption)) {
        std::printf("%s %s\n", qPrintable(AppInfo::applicationName()), qPrintable(AppInfo::version()));
        return 0;
    }

    QstouchApplication application(
        parser.isSet(phoneOption) ? platform::Device::InterfaceIdiom::Phone : platform::Device::InterfaceIdiom::Tablet);
    application.listenForOtherLaunches();
    ui::LaunchOptions options;
    if (!parser.positionalArguments().isEmpty())
        options.url = QUrl(parser.positionalArguments().constFirst());
    return application.run(options);
}

// Files the application makes are 0600 and its data folder 0700.
void QstouchApplication::keepDataPrivate()
{
    umask(077);
    const QByteArray home = QFile::encodeName(platform::HomeDirectory::path());
    if (mkdir(home.constData(), 0700) != 0 && errno == ENOENT)
        QDir().mkpath(platform::HomeDirectory::path());
    struct stat status;
    if (lstat(home.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid())
        return;
    if ((status.st_mode & 07777) != 0700)
        chmod(home.constData(), 0700);
}

// A file replaced in place keeps its mode, so what is there is closed too; off the main thread, so start-up does not
// wait for it.
std::jthread QstouchApplication::closeEarlierFiles()
{
    return std::jthread([home = platform::HomeDirectory::path()] {
        QDirIterator entries(
            home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QByteArray path = QFile::encodeName(entries.next());
            struct stat entry;
            if (lstat(path.constData(), &entry) == 0 && !S_ISLNK(entry.st_mode) && entry.st_uid == geteuid()
                && (entry.st_mode & 077) != 0)
                chmod(path.constData(), entry.st_mode & 07700);
        }
    });
}

void QstouchApplication::prepareQt()
{
    // The web engine shares its contexts with the widgets; Qt takes this only before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void QstouchApplication::configureQt()
{
    // The fill-in form submits to the first, key reports navigate to the second; neither is ever loaded.
    ui::WebView::setCustomSchemes({QStringLiteral("fillwindow"), QStringLiteral("x-com.veltoworks.qstouch")});
    QApplication::setApplicationName(AppInfo::applicationName());
    QApplication::setApplicationVersion(AppInfo::version());
}

QstouchApplication::QstouchApplication(platform::Device::InterfaceIdiom idiom)
    : m_window(madeCurrent(idiom))
    , m_library(VLQSSnippetsController::snippetsController())
{
    // Tablets: the top navigation holds the split view, whose panes it fills. Phones: it holds the group list, and
    // going back from any screen tells the group list so.
    if (idiom == platform::Device::InterfaceIdiom::Tablet) {
        m_split = std::make_shared<ui::SplitViewController>();
        m_navigation = std::make_shared<DXTopNavigationController>(nullptr, m_split);
    } else {
        m_navigation = std::make_shared<VLQSNavigationController>(std::make_shared<DXSnippetGroupViewController>());
    }
    m_delegate = std::make_shared<qsiphoneAppDelegate>(m_window, m_navigation, m_split);
    // The window's first frame shows the group names the proxy file keeps; the library's load follows it.
    m_delegate->holdSettingsLoadsUntilFirstFrame();
    ui::Application::shared().setDelegate(m_delegate);
    platform::LocalNotifications::shared().setActivationHandler(
        [weak = std::weak_ptr<qsiphoneAppDelegate>(m_delegate)](const platform::LocalNotification &notification) {
            if (const auto opened = weak.lock())
                opened->didReceiveLocalNotification(
                    qsiphoneAppDelegate::notificationAsMap(notification.userInfo, notification.badgeNumber));
        });
}

QstouchApplication::~QstouchApplication() = default;

void QstouchApplication::listenForOtherLaunches()
{
    platform::Error error;
    if (!m_urls.listenForActivation(
            kInstanceName, [this] { m_window.makeKeyAndVisible(); }, &error)
        || !m_urls.listen(
            urlSchemes(),
            [](const QUrl &url, const platform::UrlOpener::Sender &sender) {
                ui::Application::shared().receiveURL(url, sender.sourceApplication());
            },
            &error))
        platform::SystemLog::write(QStringLiteral("Other launches cannot reach this one: %1").arg(error.description()));
}

int QstouchApplication::run(const ui::LaunchOptions &options)
{
    const int status = ui::Application::shared().run(options);
    // Close, Ctrl+Q and the termination signals all end the loop: the requests other applications handed over are
    // run or cancelled, then the settings are left complete before the process ends, written once.
    m_delegate->finishAcceptedRequests(std::chrono::seconds(20));
    m_library.saveBeforeQuitting(std::chrono::seconds(20));
    // The library's reports end with the delegate, before the static objects they use go.
    VLQSApplicationServices::setShared(nullptr);
    return status;
}
