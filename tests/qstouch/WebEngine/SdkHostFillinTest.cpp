// Fill-ins across two processes: an application on the SDK (sdk_host) types an abbreviation, this process plays the
// application with its form in the real browser engine, and the answer comes back into the host's text.

#include "tests/qstouch/Classes/Expansion/FillinStage.h"
#include "tests/qstouch/WebEngine/EngineWaits.h"
#include "tests/tools/DesktopSession.h"
#include "tests/tools/PeerLibrary.h"

#include "Platform/Services/System/UrlOpener.h"
#include "Platform/Services/System/XCallbackManager.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/web/WebView.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QUrlQuery>

namespace {

using qstest::FillinStage;

const QString kHostScheme = QStringLiteral("sdkhost-fill");

using qstest::engine::evaluate;
using qstest::engine::waitUntil;

// sdk_host --fill, read line by line: "ready", then one JSON object per callback URL it takes and per command.
class Host
{
public:
    bool start(const QString &home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLSPINNER_HOME"), home);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
        });
        m_process.start(qstest::programPath(QStringLiteral("sdk_host")), {QStringLiteral("--fill")});
        return waitUntil([&] { return m_lines.contains(QStringLiteral("ready")) || exited(); }) && !exited();
    }
    ~Host()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

    bool exited() const { return m_process.state() == QProcess::NotRunning; }

    // The next JSON line from `from` on with `key`, waited for.
    std::optional<QJsonObject> object(const QString &key, qsizetype *from)
    {
        std::optional<QJsonObject> found;
        waitUntil([&] {
            for (; *from < m_lines.size(); ++*from) {
                const QJsonObject line = QJsonDocument::fromJson(m_lines.at(*from).toUtf8()).object();
                if (line.contains(key)) {
                    found = line;
                    ++*from;
                    return true;
                }
            }
            return exited();
        });
        return found;
    }
    // The callback URLs the host has taken so far, waited for until there are `count`.
    QList<QJsonObject> callbacks(int count)
    {
        QList<QJsonObject> found;
        waitUntil([&] {
            found.clear();
            for (const QString &line : m_lines) {
                const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
                if (object.contains(QStringLiteral("url")))
                    found.append(object);
            }
            return found.size() >= count || exited();
        });
        return found;
    }

    std::optional<QJsonObject> command(const QString &line, const QString &answerKey)
    {
        qsizetype from = m_lines.size();
        m_process.write(line.toUtf8() + '\n');
        return object(answerKey, &from);
    }
    QJsonObject state() { return command(QStringLiteral("state"), QStringLiteral("view")).value_or(QJsonObject()); }

private:
    QProcess m_process;
    QStringList m_lines;
};

QJsonArray caret(qint64 location, qint64 length = 0)
{
    return {location, length};
}

class SdkHostFillinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isValid());
        // The session puts in the fake; the form runs in the engine.
        ui::WebView::setFactory({});
        // Both processes ask the desktop whether the application answers its scheme.
        const QString applications = stage.data.filePath(QStringLiteral("applications"));
        ASSERT_TRUE(QDir().mkpath(applications));
        QFile entry(applications + QStringLiteral("/qstouch-test.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Quillspinner\nExec=true %u\n");
        entry.close();
        ASSERT_TRUE(qstest::runProgram(QStringLiteral("xdg-mime"),
            {QStringLiteral("default"), QStringLiteral("qstouch-test.desktop"),
                QStringLiteral("x-scheme-handler/qstouch-xc")})
                        .ok());

        // The host's library holds the same snippets as the application's, under the same UIDs.
        uids = stage.install({QStringLiteral("Dear %filltext:name=Name%,%| bye"), QStringLiteral("ok")});
        const auto store = VLQSSnippetsController::snippetsController();
        ASSERT_TRUE(qspeer::writeWholePackage(*store, qspeer::packageUnder(hostHome.path())).isNull());

        // As the launch does: the delegate serves the x-callback actions.
        platform::XCallbackManager::shared().setCallbackURLScheme(QStringLiteral("qstouch-xc"));
        platform::XCallbackManager::shared().setDelegate(stage.stage.delegate);
        platform::Error error;
        ASSERT_TRUE(opener.listen(
            {QStringLiteral("qstouch-xc")},
            [](const QUrl &url, const platform::UrlOpener::Sender &sender) {
                ui::Application::shared().receiveURL(url, sender.sourceApplication());
            },
            &error))
            << qPrintable(error.description());
        ASSERT_TRUE(host.start(hostHome.path()));
    }

    // The form this process shows for the host's request, filled with `name` and sent with Ctrl+Return.
    void fillForm(const QString &name)
    {
        VLQSFillinViewController *screen = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (screen = FillinStage::screen()) && screen->webView(); }))
            << qPrintable(ui::WebView::engineLoadError().description());
        ui::WebView &view = *screen->webView();
        // Focused, the form has also been drawn for the screenshot.
        qstest::engine::waitForFormFocus(view);
        evaluate(view,
            QStringLiteral("document.querySelector('[name=Name]').value = %1")
                .arg(QString::fromUtf8(QJsonDocument(QJsonArray {name}).toJson(QJsonDocument::Compact))
                         .mid(1)
                         .chopped(1)));
        ui::testing::saveScreenshot(QStringLiteral("sdk-host-fillin.png"));
        EXPECT_TRUE(ui::testing::pressKeyCommand(QStringLiteral("\r"), Qt::ControlModifier));
        // The form closes and the fill-in is over before the next one may start.
        EXPECT_TRUE(waitUntil([&] { return stage.stage.delegate->currentFillinUID().isEmpty(); }));
    }

    // Types `text` in the host's `where`, fills the form with `name`, and answers the callback URL the host took.
    QJsonObject fillIn(const QString &where, const QString &text, const QString &name, int callbackNumber)
    {
        EXPECT_TRUE(host.command(QStringLiteral("type %1 %2").arg(where, text), QStringLiteral("typed")));
        fillForm(name);
        const QList<QJsonObject> taken = host.callbacks(callbackNumber);
        return taken.size() >= callbackNumber ? taken.at(callbackNumber - 1) : QJsonObject();
    }

    qstest::DesktopSession desktop;
    FillinStage stage;
    QTemporaryDir hostHome;
    QStringList uids;
    platform::UrlOpener opener;
    Host host;
};

TEST_F(SdkHostFillinTest, TextViewAndFieldTakeTheFilledTextAtTheirLocationWithTheCaret)
{
    const QJsonObject viewAnswer = fillIn(QStringLiteral("view"), QStringLiteral("Hi fx1"), QStringLiteral("Ada"), 1);
    EXPECT_TRUE(viewAnswer.value(QStringLiteral("handled")).toBool()) << qPrintable(QJsonDocument(viewAnswer).toJson());
    EXPECT_TRUE(viewAnswer.value(QStringLiteral("url"))
                    .toString()
                    .startsWith(kHostScheme + QStringLiteral("://x-callback-url/VLQSfilled?")));
    QJsonObject state = host.state();
    EXPECT_EQ(state.value(QStringLiteral("view")).toString(), QStringLiteral("Hi Dear Ada, bye"));
    // The caret stands where the snippet marks it.
    EXPECT_EQ(state.value(QStringLiteral("viewCaret")).toArray(), caret(12));

    const QJsonObject fieldAnswer
        = fillIn(QStringLiteral("field"), QStringLiteral("x fx1"), QStringLiteral("\"Bo\" \\ & é"), 2);
    EXPECT_TRUE(fieldAnswer.value(QStringLiteral("handled")).toBool());
    state = host.state();
    EXPECT_EQ(state.value(QStringLiteral("field")).toString(), QStringLiteral("x Dear \"Bo\" \\ & é, bye"));
    EXPECT_EQ(state.value(QStringLiteral("fieldCaret")).toArray(), caret(18));
    EXPECT_EQ(state.value(QStringLiteral("view")).toString(), QStringLiteral("Hi Dear Ada, bye"));
}

// A URL on the host's scheme with the query's `token` (and, when given, `PbIndex`) replaced.
QUrl withToken(const QString &url, const QString &token, std::optional<qint64> index = std::nullopt)
{
    QUrl changed(url);
    QUrlQuery query(changed);
    query.removeAllQueryItems(QStringLiteral("token"));
    query.addQueryItem(QStringLiteral("token"), token);
    if (index) {
        query.removeAllQueryItems(QStringLiteral("PbIndex"));
        query.addQueryItem(QStringLiteral("PbIndex"), QString::number(*index));
    }
    changed.setQuery(query);
    return changed;
}

TEST_F(SdkHostFillinTest, StaleForgedAndReplayedCompletionsInsertNothing)
{
    const QJsonObject answer = fillIn(QStringLiteral("view"), QStringLiteral("fx1"), QStringLiteral("Ada"), 1);
    ASSERT_TRUE(answer.value(QStringLiteral("handled")).toBool());
    const QJsonObject before = host.state();
    ASSERT_EQ(before.value(QStringLiteral("view")).toString(), QStringLiteral("Dear Ada, bye"));
    const QString url = answer.value(QStringLiteral("url")).toString();
    const QString used = QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("token"));
    ASSERT_FALSE(used.isEmpty());

    // Each waits on a result of its own on the general pasteboard, where the answer would read it.
    const auto planted = [](const QString &text) {
        const qint64 index = platform::Pasteboard::general().numberOfItems();
        platform::Pasteboard::general().addItems({{{platform::Pasteboard::PlainTextType, text.toUtf8()},
            {VLQSDelegateController::plainTextFillType, text.toUtf8()}}});
        return index;
    };
    const struct
    {
        const char *name;
        QUrl completion;
    } cases[] = {
        {"replayed", QUrl(url)},
        {"stale", withToken(url, used, planted(QStringLiteral("STALE")))},
        {"forged",
            withToken(url, QStringLiteral("0123456789abcdef0123456789abcdef"), planted(QStringLiteral("FORGED")))},
        {"forged cancel",
            withToken(QString(url).replace(QStringLiteral("VLQSfilled"), QStringLiteral("VLQSfillcanceled")),
                QStringLiteral("feedfeedfeedfeedfeedfeedfeedfeed"))},
    };
    int taken = 1;
    for (const auto &completion : cases) {
        SCOPED_TRACE(completion.name);
        ASSERT_TRUE(platform::UrlOpener::openURL(completion.completion));
        const QList<QJsonObject> callbacks = host.callbacks(++taken);
        ASSERT_EQ(callbacks.size(), taken);
        EXPECT_FALSE(callbacks.last().value(QStringLiteral("handled")).toBool());
        EXPECT_EQ(host.state(), before);
    }
}

} // namespace
