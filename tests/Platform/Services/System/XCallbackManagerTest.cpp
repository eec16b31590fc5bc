#include "Platform/Services/System/XCallbackManager.h"

#include <gtest/gtest.h>

namespace {

using platform::XCallbackManager;

TEST(XCallbackManager, QueryParsingKeepsWhatItCanAndNeverFails)
{
    struct Case
    {
        QString query;
        QVariantMap expected;
    };
    const QString longValue(100000, QLatin1Char('a'));
    const Case cases[] = {
        {QString(), {}},
        {QStringLiteral("abbrev=ttyl&x-success=app%3A%2F%2Fok"),
            {{QStringLiteral("abbrev"), QStringLiteral("ttyl")},
                {QStringLiteral("x-success"), QStringLiteral("app://ok")}}},
        // "+" is not a space in these queries, and "=" after the first belongs to the value.
        {QStringLiteral("text=a+b%20c&eq=1=2"),
            {{QStringLiteral("text"), QStringLiteral("a+b c")}, {QStringLiteral("eq"), QStringLiteral("1=2")}}},
        {QStringLiteral("&&=&=x&flag&"), {{QStringLiteral("flag"), QString()}}},
        {QStringLiteral("k=1&k=2"), {{QStringLiteral("k"), QStringLiteral("2")}}},
        // A lone "%" stays; other broken escapes and broken UTF-8 become replacement characters.
        {QStringLiteral("p=%&q=%ZZ&r=%e2%82&s=%e2%82%ac"),
            {{QStringLiteral("p"), QStringLiteral("%")}, {QStringLiteral("q"), QString(QChar::ReplacementCharacter)},
                {QStringLiteral("r"), QString(2, QChar::ReplacementCharacter)},
                {QStringLiteral("s"), QString::fromUtf8("\xE2\x82\xAC")}}},
        {QStringLiteral("long=") + longValue, {{QStringLiteral("long"), longValue}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XCallbackManager::parametersFromQuery(c.query), c.expected) << c.query.left(40).toStdString();
}

TEST(XCallbackManager, NoRequestIsHandledYet)
{
    XCallbackManager manager;
    manager.setCallbackURLScheme(QStringLiteral("qstouch-xc"));
    EXPECT_FALSE(manager.handleOpenURL(QUrl(QStringLiteral("qstouch-xc://x-callback-url/expand?abbrev=x"))));
}

} // namespace
