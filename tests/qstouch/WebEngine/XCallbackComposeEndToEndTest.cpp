// The compose screen's source named by another application, while the running application shows its compose screen
// (tablet layout): an ordinary source, whose form starts the browser engine inside the instance.

#include "tests/qstouch/XCallbackEndToEnd.h"

#include <gtest/gtest.h>

namespace {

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
