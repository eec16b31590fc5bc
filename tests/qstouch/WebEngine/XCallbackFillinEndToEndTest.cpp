// Fill-in requests handed to the running application, whose form starts the browser engine inside the instance: the
// refusals while a form is shown (phone layout), and the compose screen's source named by another application while
// the compose screen shows (tablet layout), which is an ordinary source.

#include "tests/qstouch/XCallbackEndToEnd.h"

#include <gtest/gtest.h>

namespace {

// The phone layout left on the group list shows no compose screen; the tablet layout shows one beside the list.
class XCallbackEndToEndPhoneTest : public qstest::XCallbackEndToEnd
{
protected:
    XCallbackEndToEndPhoneTest()
        : XCallbackEndToEnd({QStringLiteral("--phone")}, true)
    {
        startLocation = QStringLiteral("GroupView");
    }
};

TEST_F(XCallbackEndToEndPhoneTest, FillinRequestsFromOtherApplicationsAreRefusedWithTheirCodes)
{
    const QString uid = qspeer::snippetUID(0, 0);
    const auto fillin = [&](const QString &parameters, const QString &tag) {
        send(QStringLiteral("qstouch-xc://x-callback-url/fillin?") + parameters
            + QStringLiteral("&x-source=Tester&x-success=qsrec://ok-%1&x-cancel=qsrec://no-%1&x-error=qsrec://err-%1")
                  .arg(tag));
    };
    const auto expectError = [&](const QByteArray &tag, int code, const QByteArray &message) {
        const QByteArray line = answer("qsrec://err-" + tag);
        EXPECT_TRUE(line.startsWith("qsrec://err-" + tag + '?')) << tag.constData() << ": " << line.constData();
        EXPECT_TRUE(line.contains("error-Code=" + QByteArray::number(code) + '&')) << line.constData();
        EXPECT_TRUE(line.contains("errorMessage=" + message + '&')) << line.constData();
        EXPECT_TRUE(line.contains("errorDomain=qstouch-xc-error&")) << line.constData();
    };

    fillin(QStringLiteral("abrv=fx"), QStringLiteral("nouid"));
    expectError("nouid", 1, "Parameter%20error");
    // Answered only once the library has loaded: the requests after it find it loaded.
    fillin(QStringLiteral("snipUID=00000000-0000-4000-9000-999999999999"), QStringLiteral("unknown"));
    expectError("unknown", 2, "Snippet%20not%20found");
    // The compose screen's source from another application, with no compose screen shown.
    send(QStringLiteral("qstouch-xc://x-callback-url/fillin?snipUID=") + uid
        + QStringLiteral("&x-source=com.veltoworks.qstouch.compose&x-success=qsrec://ok-compose"
                         "&x-error=qsrec://err-compose"));
    expectError("compose", 1, "Parameter%20error");

    // A form shown for one request refuses the next, whatever it names.
    fillin(QStringLiteral("snipUID=") + uid + QStringLiteral("&abrv=fx"), QStringLiteral("shown"));
    fillin(QStringLiteral("snipUID=") + uid, QStringLiteral("second"));
    expectError("second", 3, "Another%20fill-in%20in%20progress");
    fillin(QString(), QStringLiteral("third"));
    expectError("third", 3, "Another%20fill-in%20in%20progress");

    for (const QByteArray &line : recorded()) {
        EXPECT_FALSE(line.startsWith("qsrec://ok-")) << line.constData();
        EXPECT_FALSE(line.contains("-shown")) << line.constData();
    }
}

class XCallbackComposeEndToEndTest : public qstest::XCallbackEndToEnd
{
protected:
    XCallbackComposeEndToEndTest()
        : XCallbackEndToEnd({}, true)
    { }
};

TEST_F(XCallbackComposeEndToEndTest, TheComposeSourceFromAnotherApplicationIsAnOrdinarySourceWhileComposeShows)
{
    send(QStringLiteral("qstouch-xc://x-callback-url/fillin?snipUID=") + qspeer::snippetUID(0, 0)
        + QStringLiteral("&x-source=com.veltoworks.qstouch.compose&x-success=qsrec://ok-compose"
                         "&x-error=qsrec://err-compose"));
    // Its form is up: the next request is refused for it.
    send(QStringLiteral("qstouch-xc://x-callback-url/fillin?snipUID=x&x-error=qsrec://err-next"));
    const QByteArray line = answer("qsrec://err-next");
    EXPECT_TRUE(line.contains("error-Code=3&")) << line.constData();
    for (const QByteArray &other : recorded())
        EXPECT_FALSE(other.contains("-compose")) << other.constData();
}

} // namespace
