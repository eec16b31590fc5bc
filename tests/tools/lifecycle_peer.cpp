// An application on ui::Application that prints its life-cycle calls and the notifications posted for them, one a
// line, for the tests that end it by signal, close or Ctrl+Q. Usage: lifecycle_peer (signal|close|ctrl-q) [url]

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/Window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include <cstdio>

namespace {

void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    // A piped stdout is block-buffered, so without this flush a waiting reader would see nothing
    // yet, and an end by signal could lose the lines.
    std::fflush(stdout);
}

class PrintingDelegate : public ui::ApplicationDelegate
{
public:
    bool didFinishLaunching(const ui::LaunchOptions &options) override
    {
        print(QStringLiteral("didFinishLaunching %1").arg(options.url.toString()));
        return true;
    }
    bool openURL(const QUrl &url, const QString &, const QVariant &) override
    {
        print(QStringLiteral("openURL %1").arg(url.toString()));
        return true;
    }
    void didBecomeActive() override { print(QStringLiteral("didBecomeActive")); }
    void willResignActive() override { print(QStringLiteral("willResignActive")); }
    void didEnterBackground() override { print(QStringLiteral("didEnterBackground")); }
    void willEnterForeground() override { print(QStringLiteral("willEnterForeground")); }
    void willTerminate() override { print(QStringLiteral("willTerminate")); }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    const QString mode = args.value(0);
    // Registered before run(), so that notifications posted during launch are printed too. The
    // name given is empty; the lambda does its own filtering, by prefix.
    platform::NotificationCenter::defaultCenter().addObserver(
        QString(), [](const platform::Notification &notification) {
            if (notification.name.startsWith(QLatin1String("Application")))
                print(QStringLiteral("posted %1").arg(notification.name));
        });
    ui::Window window;
    window.show();
    // This local pointer keeps the delegate alive until main returns, so it can still print while
    // run() winds down.
    const auto delegate = std::make_shared<PrintingDelegate>();
    ui::Application::shared().setDelegate(delegate);
    // Once launched, on a later turn: the way out the test asked for.
    QTimer::singleShot(0, &window, [&window, mode] {
        // The signal mode has no branch below: after this line the process just keeps running
        // until something outside ends it.
        print(QStringLiteral("running"));
        if (mode == QLatin1String("close")) {
            window.close();
        } else if (mode == QLatin1String("ctrl-q")) {
            // With no focused widget the window itself takes the key. sendEvent delivers before it
            // returns, so the event can live on the stack. Its text is the control character
            // Ctrl+Q types: 0x11 is 17, and Q is the 17th letter.
            QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, QStringLiteral("\x11"));
            QApplication::sendEvent(focus, &press);
        }
    });
    ui::LaunchOptions options;
    // The program name is already dropped, so index 0 is the mode and index 1 the URL.
    if (args.size() > 1)
        options.url = QUrl(args.at(1));
    const int status = ui::Application::shared().run(options);
    print(QStringLiteral("exit %1").arg(status));
    return status;
}
