/*
 * Exercises x-callback-url requests from end to end: a query is split into parameters, the action
 * goes to a delegate, and the delegate's answer becomes one of the return URLs that the request
 * carried. The first two tests call the static parsing and URL-building functions directly. The
 * fixture's tests send whole URLs through handleOpenURL, with a scripted delegate on one side and
 * a recording URL opener on the other. The last test installs no opener and lets the answer travel
 * back to a listener in this process, to see which sender it names.
 */
#include "Platform/Services/System/XCallbackManager.h"

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/System/Bundle.h"
#include "Platform/Services/System/UrlOpener.h"
#include "tests/tools/DesktopSession.h"

#include <thread>

#include <gtest/gtest.h>

namespace {

using platform::Error;
using platform::XCallbackManager;

// Splitting on "&" and "=" comes before unescaping, so an escaped separator stays inside its
// value: "n%41me=%26%3D..." is still one name and one value. A piece that does not split into two
// parts is left out, and the rest of the query still counts.
TEST(XCallbackManager, QueryParsingKeepsPiecesOfExactlyTwoPartsAndNeverFails)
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
        // "+" is not a space in these queries; a second "=" makes three parts, so the piece goes.
        {QStringLiteral("text=a+b%20c&eq=1=2"), {{QStringLiteral("text"), QStringLiteral("a+b c")}}},
        // Empty pieces, a trailing "&" and a name without "=" are dropped; an empty name is a name.
        {QStringLiteral("&&flag&=x&a=&"), {{QString(), QStringLiteral("x")}, {QStringLiteral("a"), QString()}}},
        {QStringLiteral("?a=1"), {{QStringLiteral("?a"), QStringLiteral("1")}}},
        {QStringLiteral("k=1&k=2"), {{QStringLiteral("k"), QStringLiteral("2")}}},
        // Names are taken as they are; values lose their escapes.
        {QStringLiteral("n%41me=%26%3D%3F%2F%23%2B"), {{QStringLiteral("n%41me"), QStringLiteral("&=?/#+")}}},
        // A lone "%" stays; other broken escapes and broken UTF-8 become replacement characters.
        {QStringLiteral("p=%&q=%ZZ&r=%e2%82&s=%e2%82%ac"),
            {{QStringLiteral("p"), QStringLiteral("%")}, {QStringLiteral("q"), QString(QChar::ReplacementCharacter)},
                {QStringLiteral("r"), QString(2, QChar::ReplacementCharacter)},
                {QStringLiteral("s"), QString::fromUtf8("\xE2\x82\xAC")}}},
        // A leading U+FEFF is part of the value.
        {QStringLiteral("bom=%EF%BB%BFx"), {{QStringLiteral("bom"), QStringLiteral("\uFEFFx")}}},
        {QStringLiteral("long=") + longValue, {{QStringLiteral("long"), longValue}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XCallbackManager::parametersFromQuery(c.query), c.expected) << c.query.left(40).toStdString();
}

TEST(XCallbackManager, ReturnURLsAppendTheirEntriesEscaped)
{
    struct Case
    {
        QString built;
        QString expected;
    };
    const QString everyEscape = QStringLiteral("!*'();:@&=+$,/?%#[] \"<>\\^`{|}~-._aZ9\u00e9");
    // Entries follow QVariantMap's key order, which goes by character code, so PbIndex comes
    // before expansion. The error URL has a fixed order instead: code, message, domain, where
    // sorting would put errorDomain before errorMessage.
    const Case cases[] = {
        {XCallbackManager::successURL(QStringLiteral("app://ok"), {}), QStringLiteral("app://ok?")},
        {XCallbackManager::successURL(QStringLiteral("app://ok?a=1"), {}), QStringLiteral("app://ok?a=1&")},
        {XCallbackManager::successURL(QStringLiteral("app://ok?a=1&"), {{QStringLiteral("log"), QStringLiteral("on")}}),
            QStringLiteral("app://ok?a=1&log=on&")},
        {XCallbackManager::successURL(
             QStringLiteral("app://ok"), {{QStringLiteral("expansion"), everyEscape}, {QStringLiteral("PbIndex"), 3}}),
            QStringLiteral(
                "app://ok?PbIndex=3&expansion=%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20%22%3C%3E%"
                "5C%5E%60%7B%7C%7D~-._aZ9%C3%A9&")},
        {XCallbackManager::errorURL(QStringLiteral("app://failed?id=4"),
             Error(QStringLiteral("qstouch-xc-error"), 2, QStringLiteral("No snippet for a&b=c."))),
            QStringLiteral("app://failed?id=4&error-Code=2&errorMessage=No%20snippet%20for%20a%26b%3Dc.&"
                           "errorDomain=qstouch-xc-error&")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.built, c.expected);
}

// Supports "ok", "none", "cancel", "fail" and "later", answering each as its name says ("later" keeps its
// callbacks for the test).
class ScriptedDelegate : public platform::XCallbackManagerDelegate
{
public:
    bool supportsXCallbackAction(const QString &action) const override
    {
        return QStringList {QStringLiteral("ok"), QStringLiteral("none"), QStringLiteral("cancel"),
            QStringLiteral("fail"), QStringLiteral("later")}
            .contains(action);
    }
    // The flag passed to success chooses the return URL: false leads to x-success, true to
    // x-cancel. Except for "later", the answer is given before this method returns, so tests can
    // check the opened URLs straight after handleOpenURL.
    void handleXCallbackAction(const QString &action, const QVariantMap &parameters,
        const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure) override
    {
        actions.append(action);
        lastParameters = parameters;
        // The map sent with "cancel" must not reach the URL: the test expects x-cancel to be
        // opened exactly as the request gave it. "none" passes no map at all and still opens
        // x-success, with just "?" added.
        if (action == QLatin1String("ok"))
            success(QVariantMap {{QStringLiteral("log"), QStringLiteral("on")}}, false);
        else if (action == QLatin1String("none"))
            success(std::nullopt, false);
        else if (action == QLatin1String("cancel"))
            success(QVariantMap {{QStringLiteral("ignored"), QStringLiteral("1")}}, true);
        else if (action == QLatin1String("fail"))
            failure(Error(QStringLiteral("qstouch-xc-error"), 1, QStringLiteral("Missing 'log' parameter")));
        else {
            // Copies that stay callable after this method has returned; the next "later" request
            // overwrites them.
            keptSuccess = success;
            keptFailure = failure;
        }
    }

    QStringList actions;
    QVariantMap lastParameters;
    platform::XCallbackSuccess keptSuccess;
    platform::XCallbackFailure keptFailure;
};

class XCallbackManagerRequests : public ::testing::Test
{
protected:
    XCallbackManagerRequests()
    {
        manager.setCallbackURLScheme(QStringLiteral("qstouch-xc"));
        manager.setDelegate(delegate);
        manager.setURLOpener([this](const QUrl &url) {
            // FullyEncoded keeps the percent escapes, so the expected strings can be compared with
            // the exact text of the URL.
            opened.append(url.toString(QUrl::FullyEncoded));
            return true;
        });
    }

    // Supplies the application name that ends up in the refusal message, "supported%20by%20Quill".
    // As the first member it is constructed before the manager and destroyed after it.
    platform::Bundle::ScopedInfoForTesting info {{{QStringLiteral("CFBundleDisplayName"), QStringLiteral("Quill")}}};
    std::shared_ptr<ScriptedDelegate> delegate = std::make_shared<ScriptedDelegate>();
    XCallbackManager manager;
    QStringList opened;
};

TEST_F(XCallbackManagerRequests, AnswersOpenTheRequestsReturnURLs)
{
    struct Case
    {
        QString url;
        // Tells whether the URL was this manager's to take, not whether it was answered: a refused
        // action without x-error still gives true.
        bool handled;
        QStringList opened;
        QStringList actions;
    };
    const QStringList ok {QStringLiteral("ok")};
    const Case cases[] = {
        {QStringLiteral("qstouch-xc://x-callback-url/ok?x-success=app%3A%2F%2Fdone%3Fid%3D1&x-error=app://e"), true,
            {QStringLiteral("app://done?id=1&log=on&")}, ok},
        {QStringLiteral("qstouch-xc://x-callback-url/none?x-success=app://done"), true, {QStringLiteral("app://done?")},
            {QStringLiteral("none")}},
        {QStringLiteral("qstouch-xc://x-callback-url/cancel?x-success=app://s&x-cancel=app%3A%2F%2Fc%3Fk%3D1"), true,
            {QStringLiteral("app://c?k=1")}, {QStringLiteral("cancel")}},
        {QStringLiteral("qstouch-xc://x-callback-url/fail?x-error=app://e&x-success=app://s"), true,
            {QStringLiteral("app://e?error-Code=1&errorMessage=Missing%20%27log%27%20parameter&"
                            "errorDomain=qstouch-xc-error&")},
            {QStringLiteral("fail")}},
        // The return URL the answer needs is missing: the answer is lost.
        {QStringLiteral("qstouch-xc://x-callback-url/ok?x-error=app://e&x-cancel=app://c"), true, {}, ok},
        {QStringLiteral("qstouch-xc://x-callback-url/fail?x-success=app://s"), true, {}, {QStringLiteral("fail")}},
        {QStringLiteral("qstouch-xc://x-callback-url/cancel"), true, {}, {QStringLiteral("cancel")}},
        // The layer refuses an action it is not told to support; actions compare exactly.
        {QStringLiteral("qstouch-xc://x-callback-url/OK?x-error=app://e&x-success=app://s"), true,
            {QStringLiteral("app://e?error-Code=2&errorMessage=%27OK%27%20is%20not%20an%20x-callback-url%20action%20"
                            "supported%20by%20Quill&errorDomain=XCallbackURLErrorDomain&")},
            {}},
        {QStringLiteral("qstouch-xc://x-callback-url/unknown?x-success=app://s"), true, {}, {}},
        // Not a request of this manager: ignored, answered by nothing.
        {QStringLiteral("qstouch-xc://elsewhere/ok?x-success=app://s&x-error=app://e"), false, {}, {}},
        {QStringLiteral("qstouch-xc://x-callback-url?x-success=app://s&x-error=app://e"), false, {}, {}},
        {QStringLiteral("qstouch-xc://x-callback-url/?x-success=app://s&x-error=app://e"), false, {}, {}},
        {QStringLiteral("qstouch-settings://x-callback-url/ok?x-success=app://s&x-error=app://e"), false, {}, {}},
        {QStringLiteral("qstouch-xc:ok?x-success=app://s&x-error=app://e"), false, {}, {}},
        // Malformed queries are survived.
        {QStringLiteral("qstouch-xc://x-callback-url/ok?&&x-success=app://s=1&=&%ZZ&x-error"), true, {}, ok},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        opened.clear();
        delegate->actions.clear();
        EXPECT_EQ(manager.handleOpenURL(QUrl(c.url)), c.handled);
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(delegate->actions, c.actions);
    }
}

// x-success, x-cancel, x-error and x-requestID are held back from the delegate, while x-source and
// X-Up are passed on. "flag" is lost earlier, in the parsing, because it has no "=".
TEST_F(XCallbackManagerRequests, DelegateGetsTheParametersWithoutTheReservedOnes)
{
    ASSERT_TRUE(manager.handleOpenURL(QUrl(QStringLiteral(
        "qstouch-xc://x-callback-url/ok?abbr=a%26b%3D%3F%2F%23%2B&x-source=Caller&x-success=app://s&x-cancel=app://c"
        "&x-error=app://e&x-requestID=9&X-Up=2&flag&snippet=%E2%82%AC"))));
    const QVariantMap expected {{QStringLiteral("abbr"), QStringLiteral("a&b=?/#+")},
        {QStringLiteral("x-source"), QStringLiteral("Caller")}, {QStringLiteral("X-Up"), QStringLiteral("2")},
        {QStringLiteral("snippet"), QString::fromUtf8("\xE2\x82\xAC")}};
    EXPECT_EQ(delegate->lastParameters, expected);
}

// The first answer decides and later ones are ignored, whichever callback they use: the success
// and failure callbacks of a request share one answer.
TEST_F(XCallbackManagerRequests, ARequestIsAnsweredAtMostOnce)
{
    ASSERT_TRUE(manager.handleOpenURL(
        QUrl(QStringLiteral("qstouch-xc://x-callback-url/later?x-success=app://s&x-cancel=app://c&x-error=app://e"))));
    ASSERT_TRUE(delegate->keptSuccess && delegate->keptFailure);
    EXPECT_TRUE(opened.isEmpty());
    delegate->keptSuccess(std::nullopt, true);
    delegate->keptSuccess(QVariantMap {{QStringLiteral("log"), QStringLiteral("on")}}, false);
    delegate->keptFailure(Error(QStringLiteral("d"), 1, QStringLiteral("late")));
    EXPECT_EQ(opened, QStringList {QStringLiteral("app://c")});

    // Answers may come from any thread: two at once still make one.
    opened.clear();
    ASSERT_TRUE(manager.handleOpenURL(
        QUrl(QStringLiteral("qstouch-xc://x-callback-url/later?x-success=app://s&x-error=app://e"))));
    std::thread first([success = delegate->keptSuccess] { success(std::nullopt, false); });
    std::thread second(
        [failure = delegate->keptFailure] { failure(Error(QStringLiteral("d"), 1, QStringLiteral("x"))); });
    // Both threads must be finished before the list is read, since nothing else guards it. No
    // queue is run here, so the winning answer has to be opened by the time its thread ends.
    first.join();
    second.join();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.constFirst() == QStringLiteral("app://s?")
        || opened.constFirst().startsWith(QStringLiteral("app://e?")));
}

// With no delegate to ask, the manager still takes the request and answers with code 2, the code
// it also uses for an action the delegate does not support.
TEST_F(XCallbackManagerRequests, WithoutADelegateEveryActionIsUnsupported)
{
    manager.setDelegate({});
    EXPECT_TRUE(manager.handleOpenURL(QUrl(QStringLiteral("qstouch-xc://x-callback-url/ok?x-error=app://e"))));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.constFirst().startsWith(QStringLiteral("app://e?error-Code=2&")))
        << opened.constFirst().toStdString();
}

// No URL opener is set here, so the answer goes out the manager's default way and reaches the
// listener below while the main queue runs. What matters is the sender it arrives with, which
// depends on the source given to handleOpenURL.
TEST(XCallbackManager, AnswerOnThisProcessesOwnSchemeComesFromTheRequestsSender)
{
    qstest::DesktopSession desktop;
    std::vector<platform::UrlOpener::Sender> senders;
    platform::UrlOpener listener;
    ASSERT_TRUE(listener.listen({QStringLiteral("qsxcself")},
        [&](const QUrl &, const platform::UrlOpener::Sender &sender) { senders.push_back(sender); }));
    XCallbackManager manager;
    manager.setCallbackURLScheme(QStringLiteral("qstouch-xc"));
    const auto delegate = std::make_shared<ScriptedDelegate>();
    manager.setDelegate(delegate);
    const QUrl request(
        QStringLiteral("qstouch-xc://x-callback-url/ok?x-success=qsxcself%3A%2F%2Fx-callback-url%2Fnext"));
    // A link or a launch stays unknown: its answer cannot make this process its own requester.
    for (const QString &source :
        {QString(), QStringLiteral("pid:4242"), platform::UrlOpener::ThisProcessSource, QStringLiteral("junk")}) {
        SCOPED_TRACE(source.toStdString());
        const size_t before = senders.size();
        ASSERT_TRUE(manager.handleOpenURL(request, source));
        // Delivery is asynchronous and needs the main queue to run; the limit keeps a lost answer
        // from hanging the test.
        platform::MainQueue::runUntil([&] { return senders.size() > before; }, 5000);
        ASSERT_EQ(senders.size(), before + 1);
        // A source that is not recognised, "junk", arrives as an empty one; the other three arrive
        // unchanged.
        EXPECT_EQ(senders.back().sourceApplication(), source == QLatin1String("junk") ? QString() : source);
    }
    // The fifth answer, after four from the loop: without a source, the request must not be taken
    // for one made by this process.
    ASSERT_TRUE(manager.handleOpenURL(request));
    platform::MainQueue::runUntil([&] { return senders.size() == 5; }, 5000);
    ASSERT_EQ(senders.size(), 5u);
    EXPECT_FALSE(senders.back().thisProcess);
}

} // namespace
