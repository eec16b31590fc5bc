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
//   sdk_host --fill          a host with a fill delegate: loads the library, prints "ready", then takes commands on
//                            its standard input, one a line: "type view|field TEXT" types TEXT there; "state"
//                            prints {"view": …, "viewCaret": [location, length], "field": …, "fieldCaret": …}
//                            Built with the engine (SDK_HOST_WEB_ENGINE), it also shows its own QWebEngineView with
//                            an input and a content-editable element whose ids hold '"' and '\': "type input|editor
//                            TEXT" types into them with real keys, and "state" adds "input", "inputCaret", "editor"
//                            and "editorCaret"
#include <quillspinner-sdk/Platform/Services/System/UrlOpener.h>
#include <quillspinner-sdk/Platform/UI/text/TextField.h>
#include <quillspinner-sdk/Platform/UI/text/TextView.h>
#include <quillspinner-sdk/Platform/UI/views/SearchBar.h>
#include <quillspinner-sdk/Platform/UI/web/WebView.h>
#include <quillspinner-sdk/VLQSDelegateController.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>

#ifdef SDK_HOST_WEB_ENGINE
#include <QWebEngineView>
#endif

#include <cstdio>
#include <link.h>
#include <unistd.h>
#include <utility>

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

const QString kWebElementPrefix = QStringLiteral("web:");

// Finds the host's text objects again by their object names, and a page element by its id.
class FillHost : public VLQSFillDelegate
{
public:
    explicit FillHost(QWidget &window)
        : m_window(window)
    { }
    void setWebView(ui::WebView *view) { m_webView = view; }

    QString identifierForTextArea(QObject *textArea) override
    {
        if (textArea && textArea->property(VLQSkWebView.toUtf8().constData()).isValid())
            return kWebElementPrefix + textArea->property(VLQSkElementID.toUtf8().constData()).toString();
        return textArea ? textArea->objectName() : QString();
    }
    QObject *makeIdentifiedTextObjectFirstResponder(const QString &identifier, bool, qint64 *) override
    {
        if (identifier.startsWith(kWebElementPrefix)) {
            if (!m_webView)
                return nullptr;
            // The element's text object again; it goes with the view.
            auto *element = new QObject(m_webView);
            element->setProperty(
                VLQSkWebView.toUtf8().constData(), QVariant::fromValue(static_cast<QObject *>(m_webView.data())));
            element->setProperty(VLQSkElementID.toUtf8().constData(), identifier.mid(kWebElementPrefix.size()));
            if (QWidget *engine = m_webView->parentWidget())
                engine->setFocus(Qt::OtherFocusReason);
            return element;
        }
        QWidget *widget = identifier.isEmpty() ? nullptr : m_window.findChild<QWidget *>(identifier);
        if (widget)
            widget->setFocus(Qt::OtherFocusReason);
        return widget;
    }

private:
    QWidget &m_window;
    QPointer<ui::WebView> m_webView;
};

QJsonArray caretOf(const platform::Range &range)
{
    return {qint64(range.location), qint64(range.length)};
}

// The page of --fill's web view: a probe that shows when the page takes keys, and the two elements typed into.
const QString kWebPage
    = QStringLiteral("<!DOCTYPE html><html><body><input id='probe'><input id='in\"put\\1'>"
                     "<div contenteditable id='ed\"it\\or' style='min-height:2em'></div></body></html>");
// The elements' ids as JavaScript string literals.
const QHash<QString, QString> kWebElements {
    {QStringLiteral("input"), QStringLiteral("'in\"put\\\\1'")},
    {QStringLiteral("editor"), QStringLiteral("'ed\"it\\\\or'")},
};

QVariant evaluate(ui::WebView &view, const QString &script, bool isolated = false)
{
    QVariant result;
    bool answered = false;
    const auto done = [&](const QVariant &value) {
        result = value;
        answered = true;
    };
    if (isolated)
        view.evaluateIsolatedJavaScript(script, done);
    else
        view.evaluateJavaScript(script, done);
    waitFor([&] { return answered; }, 30000);
    return result;
}

// Types into a page element with real key events into the engine view, once the page takes keys; false when it
// never did.
bool typeInPage(ui::WebView &view, QWidget &engine, const QString &where, const QString &text)
{
    if (!waitFor(
            [&] {
                return evaluate(view, QStringLiteral("typeof VWRKQXReplace"), true).toString()
                    == QStringLiteral("function");
            },
            60000))
        return false;
    engine.setFocus(Qt::OtherFocusReason);
    evaluate(view, QStringLiteral("var probe = document.getElementById('probe'); probe.value = ''; probe.focus()"));
    QWidget *keys = engine.focusProxy() ? engine.focusProxy() : &engine;
    const auto probed
        = [&] { return evaluate(view, QStringLiteral("document.getElementById('probe').value")).toString().size(); };
    const bool takesKeys = waitFor(
        [&] {
            type(*keys, QStringLiteral("x"));
            return probed() > 0;
        },
        60000);
    // Keys sent before the page took them are lost, the others arrive late: the probe must stop changing before the
    // focus moves on, or a late one lands in the element.
    qsizetype last = -1;
    const bool settled = takesKeys
        && waitFor(
            [&] {
                const qsizetype now = probed();
                waitFor([] { return false; }, 300);
                return std::exchange(last, now) == now;
            },
            30000);
    if (!settled)
        return false;
    // The caret at the element's end; the focus report empties the key log.
    evaluate(view,
        QStringLiteral("(function(e) { e.focus(); if (e.value !== undefined) { e.setSelectionRange(e.value.length, "
                       "e.value.length); return; } var r = document.createRange(); r.selectNodeContents(e); "
                       "r.collapse(false); getSelection().removeAllRanges(); getSelection().addRange(r); })"
                       "(document.getElementById(%1))")
            .arg(kWebElements.value(where)));
    waitFor([] { return false; }, 100);
    for (const QChar character : text) {
        type(*keys, QString(character));
        // The page reports each key from a timer of its own.
        waitFor([] { return false; }, 30);
    }
    waitFor([] { return false; }, 200);
    return true;
}

// The elements' texts and carets, [location, length], in characters from the element's start.
QJsonObject pageState(ui::WebView &view)
{
    const QString script = QStringLiteral(
        "(function(id) { var e = document.getElementById(id); if (!e) return '{}'; if (e.value !== undefined) return "
        "JSON.stringify("
        "{text: e.value, caret: [e.selectionStart, e.selectionEnd - e.selectionStart]}); var s = getSelection(); "
        "if (!s.rangeCount) return JSON.stringify({text: e.innerText, caret: []}); var r = s.getRangeAt(0), "
        "before = document.createRange(); before.selectNodeContents(e); before.setEnd(r.startContainer, "
        "r.startOffset); return JSON.stringify({text: e.innerText, caret: [before.toString().length, "
        "r.toString().length]}); })(%1)");
    QJsonObject state;
    for (auto it = kWebElements.cbegin(); it != kWebElements.cend(); ++it) {
        const QJsonObject element
            = QJsonDocument::fromJson(evaluate(view, script.arg(it.value())).toString().toUtf8()).object();
        state.insert(it.key(), element.value(QStringLiteral("text")));
        state.insert(it.key() + QStringLiteral("Caret"), element.value(QStringLiteral("caret")));
    }
    return state;
}

struct FillTargets
{
    ui::TextView &view;
    ui::TextField &field;
    ui::WebView *webView = nullptr;
};

// One command line of --fill; false for a command it does not know.
bool runFillCommand(const QString &line, const FillTargets &targets)
{
    ui::TextView &view = targets.view;
    ui::TextField &field = targets.field;
    if (line == QStringLiteral("state")) {
        QJsonObject state {{QStringLiteral("view"), view.text()},
            {QStringLiteral("viewCaret"), caretOf(view.selectedRange())}, {QStringLiteral("field"), field.text()},
            {QStringLiteral("fieldCaret"), caretOf(field.selectedRange())}};
        if (targets.webView) {
            const QJsonObject page = pageState(*targets.webView);
            for (auto it = page.begin(); it != page.end(); ++it)
                state.insert(it.key(), it.value());
        }
        printJson(state);
        return true;
    }
    const QString where = line.section(QLatin1Char(' '), 1, 1);
    if (line.startsWith(QStringLiteral("type "))
        && (where == QStringLiteral("view") || where == QStringLiteral("field"))) {
        QWidget &target = where == QStringLiteral("view") ? static_cast<QWidget &>(view) : field;
        type(target, line.section(QLatin1Char(' '), 2));
        printJson({{QStringLiteral("typed"), where}});
        return true;
    }
    if (line.startsWith(QStringLiteral("type ")) && kWebElements.contains(where) && targets.webView) {
        const bool typed
            = typeInPage(*targets.webView, *targets.webView->parentWidget(), where, line.section(QLatin1Char(' '), 2));
        printJson({{QStringLiteral("typed"), typed ? where : QString()}});
        return true;
    }
    return false;
}

// Reads commands from standard input as they come, without blocking the event loop.
void takeFillCommands(QObject *parent, const FillTargets &targets)
{
    auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, parent);
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [notifier, buffer, targets] {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            notifier->setEnabled(false);
            QApplication::quit();
            return;
        }
        buffer->append(chunk, got);
        qsizetype end;
        while ((end = buffer->indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(buffer->left(end));
            buffer->remove(0, end + 1);
            if (!runFillCommand(line, targets))
                printJson({{QStringLiteral("unknown"), line}});
        }
    });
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
    const bool filling = args == QStringList {QStringLiteral("--fill")};
    const bool session = args == QStringList {QStringLiteral("--session")};
    if (!args.isEmpty() && !typing && !web && !filling && !session) {
        std::fprintf(stderr, "usage: sdk_host [--type TEXT | --session | --web | --fill]\n");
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
    field->setObjectName(QStringLiteral("field"));
    view->setObjectName(QStringLiteral("view"));
    const auto fills = std::make_shared<FillHost>(window);
    FillTargets fillTargets {*view, *field};
    if (filling) {
        controller->setFillDelegate(fills);
#ifdef SDK_HOST_WEB_ENGINE
        // The host's own engine view, handed to the SDK.
        auto *engine = new QWebEngineView;
        layout->addWidget(engine);
        if (ui::WebView *page = ui::WebView::adopt(engine)) {
            page->setDelegate(controller);
            page->loadHTMLString(kWebPage, QUrl(QStringLiteral("https://localhost/")));
            fills->setWebView(page);
            fillTargets.webView = page;
        }
#endif
    }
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
    if (filling) {
        controller->initController();
        if (!waitFor([&] { return controller->triedLoad(); }, 60000)) {
            std::fprintf(stderr, "sdk_host: the library did not load in time\n");
            return 1;
        }
        takeFillCommands(&window, fillTargets);
    }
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
