// The running application answers x-callback requests that later launches hand it ("qstouch URL"); a recorder
// registered as the handler of the test's return scheme catches the answers. The fill-in requests, whose form
// starts the browser engine in the instance, are engine tests (tests/qstouch/WebEngine).

#include "tests/qstouch/XCallbackEndToEnd.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace {

using XCallbackEndToEndTest = qstest::XCallbackEndToEnd;

TEST_F(XCallbackEndToEndTest, RequestsFromOtherApplicationsAreAnsweredOnTheirReturnURLs)
{
    send(QStringLiteral("qstouch-xc://x-callback-url/setlog?log=detailed&x-success=qsrec://setlog1"));
    const QByteArray first = answer("qsrec://setlog1", 15000);
    EXPECT_EQ(first, "qsrec://setlog1?log=detailed&");

    // setlog and getlog round trip.
    send(QStringLiteral("qstouch-xc://x-callback-url/getlog?x-success=qsrec://getlog1"));
    EXPECT_EQ(answer("qsrec://getlog1"), "qsrec://getlog1?log=detailed&");
    send(QStringLiteral("qstouch-xc://x-callback-url/setlog?log=On&x-error=qsrec://setlog2"));
    const QByteArray refused = answer("qsrec://setlog2");
    EXPECT_TRUE(refused.contains("error-Code=2&")) << refused.constData();
    EXPECT_TRUE(refused.contains("errorDomain=qstouch-xc-error&")) << refused.constData();
    send(QStringLiteral("qstouch-xc://x-callback-url/setlog?log=off&x-success=qsrec://setlog3"));
    EXPECT_EQ(answer("qsrec://setlog3"), "qsrec://setlog3?log=off&");

    // Actions another scheme owns, or none owns, are refused by the layer.
    for (const QString &url : {QStringLiteral("qstouch-xc://x-callback-url/nosuch?x-error=qsrec://unsupported1"),
             QStringLiteral("qstouch-xc://x-callback-url/fetch?min=1&x-error=qsrec://unsupported2"),
             QStringLiteral("qstouch-settings://x-callback-url/expand?abbr=x&x-error=qsrec://unsupported3")}) {
        send(url);
        const QByteArray prefix = url.mid(url.lastIndexOf(QLatin1Char('=')) + 1).toUtf8();
        const QByteArray line = answer(prefix);
        EXPECT_TRUE(line.contains("error-Code=2&")) << url.toStdString() << ": " << line.constData();
        EXPECT_FALSE(line.contains("qstouch-xc-error")) << line.constData();
    }

    // Wrong host and empty path: nothing answers. A malformed query is survived.
    send(QStringLiteral("qstouch-xc://elsewhere/getlog?x-success=qsrec://wronghost"));
    send(QStringLiteral("qstouch-xc://x-callback-url?x-success=qsrec://emptypath"));
    send(QStringLiteral("qstouch-xc://x-callback-url/getlog?%ZZ&&=&=x&x-success=qsrec://malformed"));
    EXPECT_EQ(answer("qsrec://malformed"), "qsrec://malformed?log=off&");

    // A snippet made by one request expands through another with every reserved character intact.
    const QString text = QStringLiteral("a&b=c?d/e#f+g h%ü");
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(text));
    send(QStringLiteral("qstouch-xc://x-callback-url/create?abbr=zq%26&snippet=") + encoded
        + QStringLiteral("&x-success=qsrec://created"));
    EXPECT_EQ(answer("qsrec://created"), "qsrec://created?");
    send(QStringLiteral("qstouch-xc://x-callback-url/expand?abbr=zq%26&fillin=0&x-success=qsrec://expanded"));
    const QByteArray expanded = answer("qsrec://expanded");
    ASSERT_TRUE(expanded.startsWith("qsrec://expanded?expansion=")) << expanded.constData();
    QByteArray value = expanded.mid(qsizetype(strlen("qsrec://expanded?expansion=")));
    ASSERT_TRUE(value.endsWith('&')) << expanded.constData();
    value.chop(1);
    for (const char raw : QByteArray("&=?/#+ "))
        EXPECT_FALSE(value.contains(raw)) << "unescaped " << raw;
    EXPECT_EQ(QUrl::fromPercentEncoding(value), text);

    for (const QByteArray &line : recorded()) {
        EXPECT_FALSE(line.startsWith("qsrec://wronghost")) << line.constData();
        EXPECT_FALSE(line.startsWith("qsrec://emptypath")) << line.constData();
    }
}

} // namespace
