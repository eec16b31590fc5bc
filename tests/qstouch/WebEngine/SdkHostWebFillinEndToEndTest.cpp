// A fill-in typed into a web element of an application on the SDK (sdk_host, its own engine view handed to the SDK)
// goes to the real application (qstouch), whose form the test fills in that process's engine through the engine's
// remote debugging; the result comes back into the element at the location, with the caret where the snippet marks
// it. The elements' ids hold '"' and '\', which the page script must get back literally.

#include "tests/ScopedEnvironment.h"
#include "tests/TestSupport.h"
#include "tests/tools/DesktopSession.h"
#include "tests/tools/PrivateSessionBus.h"
#include "tests/tools/RunningQstouch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kQstouch = qstest::programPath(QStringLiteral("qstouch"));
const QString kSdkHost = qstest::programPath(QStringLiteral("sdk_host"));

class SdkHostWebFillinEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isValid() && appHome.isValid() && hostHome.isValid() && scratch.isValid());
        // The host asks the desktop whether the application answers its fill-in scheme.
        ASSERT_EQ(desktop.install(QStringLiteral("qstouch.desktop"),
                      "[Desktop Entry]\nType=Application\nName=Quillspinner\nExec=" + kQstouch.toUtf8() + " %u\n",
                      {QStringLiteral("x-scheme-handler/qstouch-xc")}),
            QString());
        // Both libraries hold the same snippets under the same UIDs: the host names its snippet by UID.
        for (const QString &home : {appHome.path(), hostHome.path()}) {
            const QString written = qstest::writeLibrary(qspeer::packageUnder(home),
                scratch.filePath(QStringLiteral("writer")), 1, 2, QStringLiteral("Dear %filltext:name=Name%,%| bye"));
            ASSERT_TRUE(written.isEmpty()) << written.toStdString();
        }
        ASSERT_EQ(qstest::skipIntroduction(appHome.path()), QString());
        // Both processes start the engine.
        const auto engineSettings = qstest::engineSanitizerEnvironment(scratch.path());
        ASSERT_FALSE(engineSettings.isEmpty());
        const qstest::ScopedEnvironment sanitizers(engineSettings);

        busAddress = bus.start();
        ASSERT_FALSE(busAddress.isEmpty()) << "dbus-daemon could not be started (scripts/install-deps)";
        // The engine's remote debugging takes no port 0.
        debuggingPort = qstest::freeLoopbackPort();
        ASSERT_GT(debuggingPort, 0);
        {
            const qstest::ScopedEnvironment home({{"QUILLSPINNER_HOME", appHome.path().toUtf8()},
                {"QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + QByteArray::number(debuggingPort)}});
            const QString started = qstest::startListeningInstance(app, kQstouch, busAddress);
            ASSERT_TRUE(started.isEmpty()) << started.toStdString();
        }
        const QString hostStarted
            = qstest::startSdkHost(host, kSdkHost, {QStringLiteral("--fill")}, hostHome.path(), busAddress);
        ASSERT_TRUE(hostStarted.isEmpty()) << hostStarted.toStdString();
    }
    void TearDown() override
    {
        host.closeInput();
        EXPECT_EQ(host.wait(), 0);
        if (app.sendSignal(SIGTERM)) {
            EXPECT_EQ(app.wait(), 0) << errors().constData();
        }
    }

    // The host's next JSON line that has `key`; empty when none came in time.
    QJsonObject hostLine(const QString &key)
    {
        return qstest::jsonLineWith(host, key, 60000, [this] { errors(); });
    }
    QJsonObject command(const QByteArray &line, const QString &key)
    {
        return qstest::jsonCommand(host, line, key, 60000, [this] { errors(); });
    }
    // Fills the application's form for the pending request: `value` into its field "Name", then submitted.
    qstest::ProcessResult fillForm(const QString &value)
    {
        return qstest::runProgram(QStringLiteral(QS_PYTHON3),
            {qstest::sourcePath(QStringLiteral("tests/tools/devtools_fill.py")), QString::number(debuggingPort),
                QStringLiteral("Name"), value, QStringLiteral("--timeout"), QStringLiteral("90")});
    }
    QByteArray errors() { return qstest::readErrorsSoFar(app, m_errors); }

    qstest::DesktopSession desktop;
    QTemporaryDir appHome;
    QTemporaryDir hostHome;
    QTemporaryDir scratch;
    qstest::PrivateSessionBus bus;
    QString busAddress;
    int debuggingPort = 0;
    qstest::Program app;
    qstest::Program host;
    QByteArray m_errors;
};

TEST_F(SdkHostWebFillinEndToEndTest, AWebElementTakesTheFilledTextAtItsLocationWithTheCaret)
{
    struct Case
    {
        const char *element;
        QByteArray typed;
        QString value;
        QString expected;
        qint64 caret;
    };
    // The caret stands where the snippet marks it, before " bye".
    const Case cases[] = {
        {"input", "Hi g0s0", QStringLiteral("Ada"), QStringLiteral("Hi Dear Ada, bye"), 12},
        {"editor", "Yo g0s0", QStringLiteral("B\"o\\ é"), QStringLiteral("Yo Dear B\"o\\ é, bye"), 15},
    };
    QJsonObject before = command("state", QStringLiteral("view"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.element);
        const QString element = QString::fromLatin1(c.element);
        ASSERT_EQ(command("type " + QByteArray(c.element) + ' ' + c.typed, QStringLiteral("typed"))
                      .value(QStringLiteral("typed"))
                      .toString(),
            element);
        const qstest::ProcessResult form = fillForm(c.value);
        ASSERT_TRUE(form.ok()) << form.out.constData() << form.err.constData() << errors().constData();

        const QJsonObject answer = hostLine(QStringLiteral("url"));
        EXPECT_TRUE(answer.value(QStringLiteral("handled")).toBool()) << qPrintable(QJsonDocument(answer).toJson());
        EXPECT_TRUE(answer.value(QStringLiteral("url"))
                        .toString()
                        .startsWith(QStringLiteral("sdkhost-fill://x-callback-url/VLQSfilled?")));

        // The page script replaces after a short delay of its own.
        // A content-editable element keeps a space before its end as a no-break space: the same text to its user.
        const auto text = [&](const QJsonObject &state) {
            return state.value(element).toString().replace(QChar(0xa0), u' ').toStdString();
        };
        QJsonObject state;
        const QDeadlineTimer deadline(30000);
        do {
            state = command("state", QStringLiteral("view"));
        } while (text(state) != c.expected.toStdString() && !deadline.hasExpired());
        EXPECT_EQ(text(state), c.expected.toStdString());
        EXPECT_EQ(state.value(element + QStringLiteral("Caret")).toArray(), (QJsonArray {c.caret, 0}))
            << qPrintable(QJsonDocument(state).toJson());
        // Nothing else of the host changed.
        for (const QString &key : {QStringLiteral("view"), QStringLiteral("field")})
            EXPECT_EQ(state.value(key), before.value(key)) << qPrintable(key);
        before = state;
    }
}

} // namespace
