// The library fetch of a host: the request, its answers (taken only for a pending fetch), the copy it writes and
// the reload, and what an unsolicited answer or unreadable text leaves alone.

#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/VLQSV4SettingsWriter.h"
#include "Platform/Foundation/Serialization/KeyedArchiver.h"
#include "Platform/Foundation/Serialization/KeyedUnarchiver.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Testing/Session.h"
#include "tests/Common/Expansion/ExpansionTestSupport.h"
#include "tests/Common/Storage/StoreTestSupport.h"
#include "tests/tools/RequestRecorder.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using platform::Pasteboard;
using qstest::makeSnippet;
using qstest::RequestRecorder;
using ui::testing::pumpMainQueue;

// Each test starts with the callback scheme `hostapp`, an empty general pasteboard and no file at
// `sharedPath()`, so a copy found there later was written by the test's own fetch.
class VLQSDelegateControllerFetchTest : public qstest::ExpansionTest
{
protected:
    void SetUp() override
    {
        ExpansionTest::SetUp();
        controller->setGetSnippetsScheme(QStringLiteral("hostapp"));
        Pasteboard::general().clear();
        QFile::remove(sharedPath());
    }
    void TearDown() override
    {
        QFile::remove(sharedPath());
        qstest::resetStore();
        ExpansionTest::TearDown();
    }
    // Asks the store for the path, so the tests look at the very file the store reads its settings
    // from.
    static QString sharedPath() { return qstest::store().settingsURL().toLocalFile(); }

    // The success URL of a fetch the controller opened.
    QString fetch()
    {
        EXPECT_TRUE(controller->getSnippets());
        // This URL already has a query that holds the token, so callers add their parameters with
        // `&`, as in `&settingsPBindex=3`.
        return RequestRecorder::queryValue(recorder.last(), QStringLiteral("x-success"));
    }
    // The library as the application hands it over: the shared single-file text of these snippets.
    static QString libraryText(const QList<qstest::SnippetPtr> &snippets)
    {
        // The text is made from the live store, so these snippets are really installed there. A
        // test that wants another library in place must install it after this call.
        installSnippets(snippets);
        auto store = VLQSSnippetsController::snippetsController();
        QByteArray data;
        // The blob is built inside `exclusive`, and `data` is read as soon as that call returns.
        store->exclusive([&] {
            platform::Error error;
            data = VLQSV4SettingsWriter::v4BlobForSettings(*store, &error, true)
                       .value(QStringLiteral("v4File"))
                       .toByteArray();
        });
        // The application sends it as XML.
        return QString::fromUtf8(platform::PropertyList::writeXml(platform::PropertyList::read(data)));
    }
    static QList<Pasteboard::Item> userItems(int count)
    {
        // The items are numbered from 0, so `count` is also the index of whatever is put after
        // them: with three, the library starts at index 3.
        QList<Pasteboard::Item> items;
        for (int i = 0; i < count; ++i)
            items.append({{Pasteboard::PlainTextType, QStringLiteral("mine %1").arg(i)}});
        return items;
    }
    static QList<Pasteboard::Item> libraryItems(const QString &text)
    {
        const QDateTime date = QDateTime::fromString(QStringLiteral("2024-01-02T03:04:05Z"), Qt::ISODate);
        // The order matters: the date comes first and the text right after it, so an answer's
        // index points at the date and two items are needed from there on.
        return {{{VLQSDelegateController::settingsUpdatedPasteboardType,
                    platform::KeyedArchiver::archivedDataWithRootObject(QVariant(date))}},
            {{VLQSDelegateController::settingsPasteboardType, text.toUtf8()}}};
    }

    ui::testing::Session session;
    std::shared_ptr<VLQSDelegateController> controller = std::make_shared<VLQSDelegateController>();
    qstest::RequestRecorder recorder;
};

TEST_F(VLQSDelegateControllerFetchTest, RequestNeedsAScheme)
{
    // Without a scheme there is no address for the answer to come back to, so the fetch is
    // refused.
    controller->setGetSnippetsScheme(QString());
    EXPECT_FALSE(controller->getSnippets());
    controller->setGetSnippetsScheme(QStringLiteral("hostapp"));
    // An empty client name is replaced by a general one in `x-source`, checked below.
    controller->setClientAppName(QString());
    const QString success = fetch();
    const QUrl request = recorder.last();
    EXPECT_EQ(request.toString().section(u'?', 0, 0), QStringLiteral("qstouch-settings://x-callback-url/fetch"));
    EXPECT_EQ(RequestRecorder::queryValue(request, QStringLiteral("x-source")), QStringLiteral("Quillspinner SDK app"));
    EXPECT_EQ(RequestRecorder::queryValue(request, QStringLiteral("vers")), QStringLiteral("1"));
    EXPECT_EQ(RequestRecorder::queryValue(request, QStringLiteral("min")), QStringLiteral("1"));
    EXPECT_TRUE(success.startsWith(QStringLiteral("hostapp://x-callback-url/QuillspinnerSettings?token=")));
}

TEST_F(VLQSDelegateControllerFetchTest, SuccessKeepsTheUserItemsWritesTheCopyAndReloads)
{
    // Making the text leaves `fx` in the store, so it has to come before the line that installs
    // `old`.
    const QString text = libraryText({makeSnippet(QStringLiteral("fx"), QStringLiteral("fetched"))});
    installSnippets({makeSnippet(QStringLiteral("old"), QStringLiteral("before"))});
    const QString success = fetch();
    Pasteboard::general().setItems(userItems(3) + libraryItems(text));

    platform::Error error;
    // Starts as true, so that finding it false afterwards shows the call wrote it.
    bool canceled = true;
    EXPECT_TRUE(
        controller->handleGetSnippetsURL(QUrl(success + QStringLiteral("&settingsPBindex=3")), &error, &canceled));
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_FALSE(canceled);
    // The two library items are taken off and the three before the index stay as they were.
    EXPECT_EQ(Pasteboard::general().items(), userItems(3));
    EXPECT_EQ(QString::fromUtf8(qstest::readFile(sharedPath())), text);
    // Dated as the library it copies.
    const auto dated = Pasteboard::withName(VLQSSnippetsController::kSettingsUpdatedPasteboardName, false);
    ASSERT_TRUE(dated);
    const std::optional<QByteArray> archive = dated->dataForType(VLQSSnippetsController::kArchivedDateType);
    ASSERT_TRUE(archive);
    EXPECT_EQ(platform::KeyedUnarchiver::unarchivedObjectWithData(*archive).toDateTime().toUTC(),
        QDateTime::fromString(QStringLiteral("2024-01-02T03:04:05Z"), Qt::ISODate));
    // The store was emptied and loaded again.
    ASSERT_TRUE(qstest::waitUntil([&] { return controller->triedLoad(); }));
    qstest::settleStore();

    // Cleared, the copy stays as an empty file, the older sharing path is emptied too, and so is the store.
    VLQSDelegateController::clearSharedSnippets();
    // Being shared depends on the file being there, not on its having content.
    EXPECT_TRUE(VLQSDelegateController::snippetsAreShared(nullptr));
    EXPECT_TRUE(qstest::readFile(sharedPath()).isEmpty());
    const auto shared = Pasteboard::withName(VLQSSnippetsController::kSettingsPasteboardName, false);
    ASSERT_TRUE(shared);
    // The fallback `none` tells a missing string from an empty one: only a string that is present
    // and empty passes.
    EXPECT_EQ(shared->string().value_or(QStringLiteral("none")), QString());
    EXPECT_TRUE(qstest::store().snippetGroups().isEmpty());

    // The same answer again is no longer a pending fetch's.
    Pasteboard::general().setItems(userItems(3) + libraryItems(text));
    // The first answer used up the token, so this one is refused before the pasteboard is touched:
    // 3 user items and 2 library items are still 5.
    EXPECT_FALSE(controller->handleGetSnippetsURL(QUrl(success + QStringLiteral("&settingsPBindex=3")), &error));
    EXPECT_EQ(Pasteboard::general().numberOfItems(), 5);
}

TEST_F(VLQSDelegateControllerFetchTest, UnsolicitedOrUnreadableAnswersChangeNothing)
{
    installSnippets({makeSnippet(QStringLiteral("old"), QStringLiteral("before"))});
    const QString planted = libraryText({makeSnippet(QStringLiteral("evil"), QStringLiteral("planted"))});
    // `libraryText` left `evil` in the store, so the library that must survive is put back here.
    installSnippets({makeSnippet(QStringLiteral("old"), QStringLiteral("before"))});
    // `answer` is what the handler returns: true says that the URL belonged to a pending fetch,
    // even if its text then proved unusable. An empty `url` stands for the genuine success URL of
    // that fetch.
    struct Case
    {
        const char *name;
        QString text;
        bool solicited;
        QString url;
        bool answer;
    };
    // The case without a fetch comes first, while this controller has not sent one; the later
    // cases each send their own. The forged token has the length of a real one, so length alone
    // cannot give it away.
    const QList<Case> cases {
        {"no fetch sent", planted, false,
            QStringLiteral("hostapp://x-callback-url/QuillspinnerSettings?settingsPBindex=1"), false},
        {"forged token", planted, true,
            QStringLiteral("hostapp://x-callback-url/QuillspinnerSettings?settingsPBindex=1&token=%1")
                .arg(QString(32, u'f')),
            false},
        {"garbage text", QStringLiteral("<plist><dict><key>x"), true, QString(), true},
        {"not a dictionary", QStringLiteral("just words"), true, QString(), true},
        {"a dictionary that is no library",
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>x</key>"
                           "<string>y</string></dict></plist>"),
            true, QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString success = c.solicited ? fetch() : QString();
        const QList<Pasteboard::Item> items = userItems(1) + libraryItems(c.text);
        Pasteboard::general().setItems(items);
        const QString url = c.url.isEmpty() ? success + QStringLiteral("&settingsPBindex=1") : c.url;
        platform::Error error;
        EXPECT_EQ(controller->handleGetSnippetsURL(QUrl(url), &error), c.answer);
        // Refused URLs and unreadable texts report the same code, so the return value is what
        // tells them apart.
        EXPECT_EQ(error.code(), 26);
        // Even an answer that belonged to the fetch leaves its items in place when the text is no
        // library.
        EXPECT_EQ(Pasteboard::general().items(), items);
        EXPECT_FALSE(QFile::exists(sharedPath()));
        qstest::settleStore();
        // That `old` still expands shows the store was not emptied for a text that could not be
        // used.
        EXPECT_TRUE(controller->handleAbbreviation(QStringLiteral("old"), nullptr));
    }
}

TEST_F(VLQSDelegateControllerFetchTest, CancelErrorAndOtherAnswers)
{
    platform::Error error;
    bool canceled = false;
    QString success = fetch();
    // Only the end of the path changes, so the token stays valid. `replace` edits in place, hence
    // the copy of `success`. A cancel counts as handled and sets no error.
    EXPECT_TRUE(controller->handleGetSnippetsURL(
        QUrl(QString(success).replace(QStringLiteral("Settings?"), QStringLiteral("Settingscanceled?"))), &error,
        &canceled));
    EXPECT_TRUE(canceled);
    EXPECT_TRUE(error.isNull());

    // An answer uses up its fetch, so each further answer needs a new one.
    success = fetch();
    EXPECT_TRUE(controller->handleGetSnippetsURL(
        QUrl(QString(success).replace(QStringLiteral("Settings?"), QStringLiteral("Settingserror?"))
            + QStringLiteral("&error-Code=7&errorMessage=No%20way")),
        &error));
    // The sender's code 7 appears only in the description; the error itself keeps the code 26.
    EXPECT_EQ(error.code(), 26);
    EXPECT_TRUE(error.description().contains(QStringLiteral("Error 7: No way"))) << error.description().toStdString();

    success = fetch();
    // Four items and index 3 leave one item where the date and the text need two. The answer is
    // handled but fails, and the pasteboard keeps all four.
    Pasteboard::general().setItems(userItems(4));
    EXPECT_TRUE(controller->handleGetSnippetsURL(QUrl(success + QStringLiteral("&settingsPBindex=3")), &error));
    EXPECT_TRUE(error.description().contains(QStringLiteral("Pasteboard item count too small.")));
    EXPECT_EQ(Pasteboard::general().numberOfItems(), 4);

    struct Refused
    {
        const char *url;
        qint64 code;
    };
    // Scheme, host and path each have a code of their own. The last path merely begins like a
    // known one and gives no error; as `error` still holds -1008 from the round before, the 0 also
    // shows that the call resets it.
    for (const Refused &r : {Refused {"other://x-callback-url/QuillspinnerSettings", -1002},
             Refused {"hostapp://elsewhere/QuillspinnerSettings", -1003},
             Refused {"hostapp://x-callback-url/Other", -1008},
             Refused {"hostapp://x-callback-url/QuillspinnerSettingsMore", 0}}) {
        SCOPED_TRACE(r.url);
        EXPECT_FALSE(controller->handleGetSnippetsURL(QUrl(QString::fromLatin1(r.url)), &error));
        EXPECT_EQ(error.code(), r.code);
    }
}

TEST_F(VLQSDelegateControllerFetchTest, ProbesAreMadeOncePerProcess)
{
    int asked = 0;
    bool installed = false;
    // Counts how often the controller asks whether a URL can be opened, and answers with the
    // current value of `installed`.
    VLQSDelegateController::setURLOpenerForTesting({{}, [&](const QUrl &) {
                                                        ++asked;
                                                        return installed;
                                                    }});
    EXPECT_FALSE(VLQSDelegateController::quillSpinnerTouchSupportsFillins());
    installed = true;
    // Put for the first time after `installed` turned true, this question is still answered with
    // false, so its answer dates from the call before. Three questions thus cost two probes.
    EXPECT_FALSE(VLQSDelegateController::quillSpinnerTouchHasGetSnippetsCallbackURL());
    EXPECT_FALSE(VLQSDelegateController::quillSpinnerTouchSupportsFillins());
    EXPECT_EQ(asked, 2);
    // This answer is not kept from earlier: it follows the change to `installed`. It comes after
    // the count is checked, so a probe of its own does not disturb that.
    EXPECT_TRUE(VLQSDelegateController::isQuillspinnerTouchInstalled());
}

} // namespace
