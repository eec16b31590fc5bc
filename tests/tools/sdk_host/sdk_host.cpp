// sdk_host: another application on the SDK, for the tests. Built only with what the installed SDK offers (its
// headers, and pkg-config's flags in the package test); never installed.
//
//   sdk_host                 shows a text view, a field and a search bar, listens for its callback schemes and
//                            prints "ready", then one JSON line for each callback URL it takes
//   sdk_host --type TEXT     waits for the library, types TEXT into each of the three, prints one JSON line
//                            {"view": …, "field": …, "searchBar": …} and leaves
//   sdk_host --session       as sdk_host, then takes commands on its standard input, one a line, answering each
//                            with one JSON line: "fetch" (asks for the library: {"fetch": opened}), "status"
//                            ({"loaded", "snippets", "shared"}), "type TEXT" (waits for a loaded library, types TEXT
//                            into an emptied text view: {"view": its text}); leaves at the end of its input
//   sdk_host --web           makes a web view, prints {"webView": made, "module": the engine module's file,
//                            "error": why not} and leaves
#include <quillspinner-sdk/Platform/Services/System/UrlOpener.h>
#include <quillspinner-sdk/Platform/UI/SearchBar.h>
#include <quillspinner-sdk/Platform/UI/TextField.h>
#include <quillspinner-sdk/Platform/UI/TextView.h>
#include <quillspinner-sdk/Platform/UI/WebView.h>
#include <quillspinner-sdk/VLQSDelegateController.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <link.h>
#include <unistd.h>

namespace {

const QString kGetSnippetsScheme = QStringLiteral("sdkhost-snippets");
const QString kFillCompletionScheme = QStringLiteral("sdkhost-fill");

void printJson(const QJsonObject &object)
{
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Types as a keyboard does: one key press and release per character into the focused widget.
void type(QWidget &widget, const QString &text)
{
    widget.setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    for (const QChar character : text) {
        int key = Qt::Key_unknown;
        if (character.isLetterOrNumber() && character.unicode() < 128)
            key = character.toUpper().unicode();
        else if (character == QLatin1Char(' '))
            key = Qt::Key_Space;
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : &widget;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(character));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(character));
        QApplication::sendEvent(target, &release);
        QApplication::processEvents();
    }
}

// The file the engine module was loaded from, or empty.
QString loadedModule()
{
    QString path;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const QString name = QString::fromLocal8Bit(info->dlpi_name);
            if (name.contains(QStringLiteral("platform_ui_webengine")))
                *static_cast<QString *>(data) = name;
            return 0;
        },
        &path);
    return path;
}

quint64 snippetCount()
{
    quint64 count = 0;
    QDateTime date;
    VLQSDelegateController::expansionStatusForceLoad(false, &count, &date, nullptr);
    return count;
}

void runSessionCommand(const QString &line, VLQSDelegateController &controller, ui::TextView &view)
{
    if (line == QStringLiteral("fetch")) {
        printJson({{QStringLiteral("fetch"), controller.getSnippets()}});
    } else if (line == QStringLiteral("status")) {
        printJson(
            {{QStringLiteral("loaded"), controller.loaded()}, {QStringLiteral("snippets"), qint64(snippetCount())},
                {QStringLiteral("shared"), VLQSDelegateController::snippetsAreShared(nullptr)}});
    } else if (line.startsWith(QStringLiteral("type "))) {
        // A fetched copy reloads after its answer was taken: typing waits for it.
        waitFor([&] { return controller.loaded() && snippetCount() > 0; }, 30000);
        view.clear();
        type(view, line.mid(5));
        printJson({{QStringLiteral("view"), view.toPlainText()}});
    } else {
        printJson({{QStringLiteral("unknown"), line}});
    }
}

// Commands from the test, one a line on the standard input, run on the event loop between callback URLs.
int runSession(QApplication &application, VLQSDelegateController &controller, ui::TextView &view)
{
    controller.initController();
    if (!waitFor([&] { return controller.triedLoad(); }, 60000)) {
        std::fprintf(stderr, "sdk_host: the library did not load in time\n");
        return 1;
    }
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            application.quit();
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            runSessionCommand(line, controller, view);
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // The browser engine behind web views asks it before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sdk_host"));
    const QStringList args = QApplication::arguments().mid(1);
    const bool typing = args.size() == 2 && args.first() == QStringLiteral("--type");
    const bool web = args == QStringList {QStringLiteral("--web")};
    const bool session = args == QStringList {QStringLiteral("--session")};
    if (!args.isEmpty() && !typing && !web && !session) {
        std::fprintf(stderr, "usage: sdk_host [--type TEXT | --session | --web]\n");
        return 2;
    }

    const auto controller = std::make_shared<VLQSDelegateController>();
    controller->setClientAppName(QStringLiteral("SDK Host"));
    controller->setGetSnippetsScheme(kGetSnippetsScheme);
    controller->setFillCompletionScheme(kFillCompletionScheme);

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *searchBar = new ui::SearchBar;
    auto *field = new ui::TextField;
    auto *view = new ui::TextView;
    layout->addWidget(searchBar);
    layout->addWidget(field);
    layout->addWidget(view);
    searchBar->setDelegate(controller);
    field->setDelegate(controller);
    view->setDelegate(controller);
    window.resize(480, 360);
    window.show();
    window.activateWindow();

    if (web) {
        std::unique_ptr<ui::WebView> view(ui::WebView::create(&window));
        printJson({{QStringLiteral("webView"), view != nullptr}, {QStringLiteral("module"), loadedModule()},
            {QStringLiteral("error"), ui::WebView::engineLoadError().description()}});
        return 0;
    }

    platform::UrlOpener opener;
    platform::Error error;
    const bool listening = opener.listen(
        {kGetSnippetsScheme, kFillCompletionScheme},
        [&](const QUrl &url, const platform::UrlOpener::Sender &sender) {
            bool handled = controller->handleFillCompletionURL(url);
            platform::Error fetchError;
            bool cancelled = false;
            if (!handled)
                handled = controller->handleGetSnippetsURL(url, &fetchError, &cancelled);
            printJson({{QStringLiteral("url"), url.toString(QUrl::FullyEncoded)},
                {QStringLiteral("source"), sender.sourceApplication()}, {QStringLiteral("handled"), handled},
                {QStringLiteral("cancelled"), cancelled}, {QStringLiteral("error"), int(fetchError.code())}});
        },
        &error);
    if (!listening) {
        std::fprintf(stderr, "sdk_host: cannot listen: %s\n", qPrintable(error.description()));
        return 1;
    }

    if (session)
        return runSession(application, *controller, *view);
    if (!typing) {
        std::printf("ready\n");
        std::fflush(stdout);
        return application.exec();
    }

    controller->initController();
    if (!waitFor([&] { return controller->triedLoad(); }, 60000)) {
        std::fprintf(stderr, "sdk_host: the library did not load in time\n");
        return 1;
    }
    const QString text = args.at(1);
    type(*view, text);
    type(*field, text);
    type(*searchBar->textField(), text);
    QApplication::processEvents();
    printJson({{QStringLiteral("view"), view->text()}, {QStringLiteral("field"), field->text()},
        {QStringLiteral("searchBar"), searchBar->text()}, {QStringLiteral("loaded"), controller->loaded()}});
    return 0;
}
