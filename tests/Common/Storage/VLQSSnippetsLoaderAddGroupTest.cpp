// Groups added to the store from property lists and from files downloaded from a server the test starts.

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/Time/Clock.h"
#include "tests/TestSupport.h"
#include "tests/tools/PeerLibrary.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using GroupPtr = VLQSSnippetsController::GroupPtr;

// Adds groups to the shared store from property lists, local files and HTTP downloads, and checks
// their identity, order, source and write access. The fixture starts from two groups of two
// snippets under a fixed clock, so added groups begin at index 2 and update times can be compared
// exactly. Additions run inside a transaction on the store's exclusive queue, save for one test
// that leaves the transaction out on purpose. One test also saves the library and reads it back in
// another process; the download tests extend the fixture with a local Python server and fetch a
// file before handing it to the store.
const QString kPeer = qstest::programPath(QStringLiteral("settings_peer"));
// The tests set the clock to this moment, so a group's lastUpdate can be compared with an exact
// value.
const QDateTime kNow(QDate(2026, 5, 4), QTime(9, 30), Qt::UTC);

// Serves a folder over HTTP on 127.0.0.1 and prints the port it got.
const QString kServer = QStringLiteral(R"(
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.func.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)");

class VLQSSnippetsLoaderAddGroupTest : public ::testing::Test
{
protected:
    VLQSSnippetsController &store() { return *VLQSSnippetsController::snippetsController(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        platform::Clock::setNowForTesting(kNow);
        // Two groups with two snippets each: the counts and indexes in the tests build on these 4
        // snippets.
        qspeer::installLibrary(store(), 2, 2);
    }
    void TearDown() override
    {
        // The store is a single object shared by the tests, so groups left here would shift the
        // indexes the next test expects.
        qspeer::clearLibrary(store());
        platform::Clock::setNowForTesting({});
    }

    // Runs the block inside a transaction on the access queue, as the screens do.
    template<typename Block> auto inTransaction(Block block)
    {
        // The result is default-constructed and then assigned inside the exclusive block, so the
        // block must return a value of a type that allows both; one that returns nothing does not
        // compile.
        decltype(block()) result {};
        store().exclusive([&] {
            store().beginSettingsTransaction();
            result = block();
            store().completeTransactionNoSave();
        });
        return result;
    }

    // Saves the library into a package where the load looks, and loads it in a fresh process.
    QJsonObject savedAndLoaded()
    {
        const platform::Error error = qspeer::writeWholePackage(store(), qspeer::packageUnder(m_home.path()));
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        // The home folder is set through env for the child process alone, so this process keeps
        // its own environment. A fresh process shares no memory with the store, so what it prints
        // can come only from the saved package.
        const qstest::ProcessResult read = qstest::runProgram(QStringLiteral("env"),
            {QStringLiteral("QUILLSPINNER_HOME=") + m_home.path(), kPeer, QStringLiteral("read"),
                QStringLiteral("--json")});
        EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
        return QJsonDocument::fromJson(read.out).object();
    }

    QTemporaryDir m_home;
};

// A group as a nearby device sends it: its UID, the UIDs of its snippets in order, and their records. The list
// names a UID without a record, and one record is not listed.
QVariantMap receivedGroupPlist()
{
    auto group = VLQSSnippetGroup::create();
    group->setName(QStringLiteral("Received"));
    group->setValueForKey(QStringLiteral("0E000000-0000-4000-8000-000000000001"), QStringLiteral("uuidString"));
    QVariantList records;
    // The middle UID belongs to a snippet the fixture already installed, which forces a collision
    // when the group is added.
    const QStringList uids {QStringLiteral("0E000000-0000-4000-9000-000000000001"), qspeer::snippetUID(0, 1),
        QStringLiteral("0E000000-0000-4000-9000-000000000003")};
    for (int n = 0; n < uids.size(); ++n) {
        auto snippet = VLQSSnippet::create();
        snippet->setUuidString(uids[n]);
        snippet->setAbbreviation(QStringLiteral("rcv%1").arg(n));
        snippet->setPlainText(QStringLiteral("received %1").arg(n));
        records.append(snippet->plist());
    }
    QVariantMap plist = group->plist();
    // Records 0, 1 and 2 meet a list naming 0, a UID without a record, and 1. The unknown UID is
    // skipped and record 2 is left out, so the added group holds rcv0 and rcv1 in that order.
    plist.insert(QStringLiteral("snippetPlists"), records);
    // The second snippet's UID is one the store has already; the last record is not listed.
    plist.insert(QStringLiteral("snippetUUIDs"),
        QVariantList {uids[0], QStringLiteral("0E000000-0000-4000-9000-0000000000FF"), uids[1]});
    return plist;
}

// Adding the same property list again must not yield a second group with the UIDs of the first.
// The store gives fresh UIDs where they collide, and the saved package has to keep both groups
// apart.
TEST_F(VLQSSnippetsLoaderAddGroupTest, TheSamePlistTwiceGivesTwoGroupsThatSurviveASaveAndALoad)
{
    const QVariantMap plist = receivedGroupPlist();
    const QString first = inTransaction([&] { return store().addGroupFromPlist(plist); });
    const QString second = inTransaction([&] { return store().addGroupFromPlist(plist); });
    // The group's own UID is not yet in the store the first time, so it is kept; the second time
    // it is taken and a different one comes back.
    EXPECT_EQ(first.toStdString(), plist.value(QStringLiteral("uuidString")).toString().toStdString());
    EXPECT_FALSE(second.isEmpty());
    EXPECT_NE(second.toStdString(), first.toStdString());

    const auto groups = store().snippetGroups();
    ASSERT_EQ(groups.size(), 4);
    for (const GroupPtr &added : {groups[2], groups[3]}) {
        EXPECT_TRUE(added->writable());
        ASSERT_EQ(added->snippetCount(), 2);
        EXPECT_EQ(added->snippets()[0]->abbreviation(), QStringLiteral("rcv0"));
        EXPECT_EQ(added->snippets()[1]->abbreviation(), QStringLiteral("rcv1"));
        // The back pointer must lead to the group that was added, not to another group made from
        // the same list.
        EXPECT_EQ(added->snippets()[1]->group(), added);
    }
    // The first keeps what it can, the snippet that collided gets a fresh UID.
    EXPECT_EQ(groups[2]->snippets()[0]->uuidString(), QStringLiteral("0E000000-0000-4000-9000-000000000001"));
    EXPECT_NE(groups[2]->snippets()[1]->uuidString().toStdString(), qspeer::snippetUID(0, 1).toStdString());
    // The look-up finds the added snippets.
    store().exclusive([&] { EXPECT_EQ(store().snippetsForAbbreviation(QStringLiteral("rcv1"), true).size(), 2); });
    // 4 installed snippets and 2 from each of the two added groups make 8.
    EXPECT_EQ(store().read([&] { return store().allSnippets().size(); }), 8);

    const QJsonArray loaded = savedAndLoaded().value(QStringLiteral("groups")).toArray();
    ASSERT_EQ(loaded.size(), 4) << QJsonDocument(loaded).toJson().toStdString();
    // The sets drop duplicates while the counter does not, so 8 snippets with 8 different UIDs
    // show that no UID was saved twice.
    QSet<QString> groupUIDs;
    QSet<QString> snippetUIDs;
    int snippets = 0;
    for (const QJsonValue &group : loaded) {
        groupUIDs.insert(group[QStringLiteral("uuidString")].toString());
        for (const QJsonValue &snippet : group[QStringLiteral("snippets")].toArray()) {
            snippetUIDs.insert(snippet[QStringLiteral("uuidString")].toString());
            ++snippets;
        }
    }
    EXPECT_EQ(groupUIDs.size(), 4);
    EXPECT_EQ(snippets, 8);
    EXPECT_EQ(snippetUIDs.size(), 8);
    EXPECT_EQ(loaded[2][QStringLiteral("name")].toString(), QStringLiteral("Received"));
    EXPECT_EQ(loaded[3][QStringLiteral("name")].toString(), QStringLiteral("Received"));
}

TEST_F(VLQSSnippetsLoaderAddGroupTest, OutsideATransactionIsReportedAndStillAdds)
{
    // Clears any earlier message, so that the one read below can come only from this call; the
    // reset at the end keeps it from reaching later tests.
    platform::Assertion::resetForTesting();
    QString uid;
    store().exclusive([&] { uid = store().addGroupFromPlist(receivedGroupPlist()); });
    EXPECT_EQ(platform::Assertion::lastMessage(), QStringLiteral("Must be within transaction to addGroupFromPlist:"));
    // The missing transaction is reported, yet the call goes on: it returns a UID under which the
    // group can be found.
    EXPECT_NE(store().groupByUUID(uid), nullptr);
    platform::Assertion::resetForTesting();
}

TEST_F(VLQSSnippetsLoaderAddGroupTest, FilesAddLocalCopiesOrSubscriptions)
{
    const QString path = m_home.filePath(QStringLiteral("list.csv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ab,Alpha\n");
    // Closed before the store reads the path, since written bytes may still sit in the file's
    // buffer.
    file.close();

    // A local copy stays writable and has no source; a given name wins over the file's.
    const GroupPtr copy = inTransaction([&] { return store().addGroupFromFile(path, true); });
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->writable());
    EXPECT_TRUE(copy->source().isEmpty());
    EXPECT_FALSE(copy->lastUpdate().isValid());
    // With no name given, the group takes the file's name without its extension: list.csv becomes
    // list.
    EXPECT_EQ(copy->name(), QStringLiteral("list"));

    // A subscription whose group to replace is no longer in the list is appended and still takes its identity.
    copy->setValueForKey(qint64(3), QStringLiteral("updateFrequency"));
    // The variable copy still holds the group after it leaves the store, so its UID and update
    // frequency can be passed on to the subscription below.
    store().exclusive([&] {
        store().beginSettingsTransaction();
        store().removeGroupWithUUID(copy->uuidString());
        store().completeTransactionNoSave();
    });
    const GroupPtr subscribed
        = inTransaction([&] { return store().addGroupFromFile(path, false, copy, QStringLiteral("Named")); });
    ASSERT_TRUE(subscribed);
    // Two installed groups remain after the removal, so an appended group lands at index 2.
    EXPECT_EQ(store().snippetGroups().indexOf(subscribed), 2);
    EXPECT_EQ(subscribed->uuidString(), copy->uuidString());
    EXPECT_EQ(subscribed->updateFrequency(), 3u);
    EXPECT_FALSE(subscribed->writable());
    EXPECT_EQ(subscribed->source(), QUrl::fromLocalFile(path).toString());
    // The exact time holds because the clock is fixed; the local copy above had no valid update
    // time.
    EXPECT_EQ(subscribed->lastUpdate(), kNow);
    EXPECT_EQ(subscribed->name(), QStringLiteral("Named"));
}

// A folder served over HTTP by Python's server, and downloads from it as the predefined-groups screen makes them.
class VLQSSnippetsLoaderDownloadTest : public VLQSSnippetsLoaderAddGroupTest
{
protected:
    void SetUp() override
    {
        VLQSSnippetsLoaderAddGroupTest::SetUp();
        ASSERT_TRUE(m_served.isValid());
        ASSERT_TRUE(m_downloads.isValid());
        // The server asks for port 0, so the system picks a free one and parallel runs do not
        // clash. It prints the port after its socket is listening, so a download may start as soon
        // as the line has been read.
        ASSERT_TRUE(m_server.start(QStringLiteral(QS_PYTHON3), {QStringLiteral("-c"), kServer, m_served.path()}));
        const std::optional<QByteArray> port = m_server.readLine(20000);
        ASSERT_TRUE(port) << "the server did not start";
        m_base = QStringLiteral("http://127.0.0.1:%1/").arg(QString::fromLatin1(port->trimmed()));
    }

    void serve(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_served.filePath(name));
        // Truncating lets a test serve a shorter or longer file under the same name, as a change
        // on the server would.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Fetches the file into the downloads folder under its own name; empty when the fetch failed.
    QString download(const QUrl &url)
    {
        QNetworkAccessManager network;
        // The reply is declared after the network manager and so is destroyed before it, which
        // matters because the manager owns its replies as a parent.
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Ends the wait after 20 seconds if the reply never finishes. The loop returns in both
        // cases, so the checks below ask the reply itself whether it is done.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_TRUE(reply->isFinished());
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        if (!reply->isFinished() || reply->error() != QNetworkReply::NoError)
            return {};
        const QString path = m_downloads.filePath(url.fileName());
        // The file object is destroyed on return, which flushes it, so the caller gets a path
        // whose content is complete. A second download of the same name overwrites the first.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(reply->readAll());
        return path;
    }

    GroupPtr addDownload(const QString &name, const GroupPtr &replace = nullptr)
    {
        const QUrl url(m_base + name);
        // The download finishes before the transaction starts, so the store is not held while the
        // event loop waits for the network.
        const QString path = download(url);
        return inTransaction([&] { return store().addGroupFromDownload(url, path, replace); });
    }

    static QByteArray desktopExport(const QStringList &texts)
    {
        QVariantList records;
        for (int n = 0; n < texts.size(); ++n) {
            auto snippet = VLQSSnippet::create();
            // UIDs depend on the position alone, not on the text: the second record ends in
            // 000000000001 in any export. A changed export therefore carries the UIDs of the old
            // one, as a refresh needs.
            snippet->setUuidString(QStringLiteral("DE000000-0000-4000-9000-%1").arg(n, 12, 10, QLatin1Char('0')));
            snippet->setAbbreviation(QStringLiteral("ex%1").arg(n));
            snippet->setPlainText(texts[n]);
            records.append(snippet->plist());
        }
        return platform::PropertyList::writeXml(
            QVariantMap {{QStringLiteral("snippetsQS2"), records},
                {QStringLiteral("groupInfo"), QVariantMap {{QStringLiteral("groupName"), QStringLiteral("Exported")}}}},
            nullptr);
    }

    static QStringList texts(const GroupPtr &group)
    {
        QStringList list;
        // A snippet without plain text shows up as its abbreviation and a bare equals sign, so it
        // is still seen in the comparison.
        for (const auto &snippet : group->snippets())
            list.append(snippet->abbreviation() + u'=' + snippet->plainText().value_or(QString()));
        return list;
    }

    QTemporaryDir m_served;
    QTemporaryDir m_downloads;
    qstest::Program m_server;
    QString m_base;
};

// Follows two subscriptions from the first download through a refresh, then subscribes to one of
// them again. Replacing keeps the old group's place and UIDs; adding without a group to replace
// makes a separate group.
TEST_F(VLQSSnippetsLoaderDownloadTest, DownloadsBecomeReadOnlySubscriptionsAndRefreshInPlace)
{
    serve(QStringLiteral("Greetings.plist"), desktopExport({QStringLiteral("Hello"), QStringLiteral("Goodbye")}));
    serve(QStringLiteral("words.csv"), "hw,Hello world,Greeting\r\nty,Thank you\r\n");

    const GroupPtr exported = addDownload(QStringLiteral("Greetings.plist"));
    const GroupPtr words = addDownload(QStringLiteral("words.csv"));
    ASSERT_TRUE(exported);
    ASSERT_TRUE(words);
    const struct
    {
        GroupPtr group;
        QString name;
        QStringList texts;
    } cases[]
        = {{exported, QStringLiteral("Greetings.plist"), {QStringLiteral("ex0=Hello"), QStringLiteral("ex1=Goodbye")}},
            {words, QStringLiteral("words.csv"), {QStringLiteral("hw=Hello world"), QStringLiteral("ty=Thank you")}}};
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name.toStdString());
        EXPECT_FALSE(each.group->writable());
        EXPECT_EQ(each.group->source(), m_base + each.name);
        EXPECT_EQ(each.group->lastUpdate(), kNow);
        // Joined into one string, so the number, order and content of the snippets are checked at
        // once: ex0=Hello|ex1=Goodbye.
        EXPECT_EQ(texts(each.group).join(u'|'), each.texts.join(u'|'));
    }
    EXPECT_EQ(store().snippetGroups().indexOf(exported), 2);
    EXPECT_EQ(store().snippetGroups().indexOf(words), 3);
    // A subscription keeps the UIDs of its source, so that a refresh replaces its snippets.
    EXPECT_EQ(exported->snippets()[0]->uuidString(), QStringLiteral("DE000000-0000-4000-9000-000000000000"));

    // The file changes on the server; the refresh takes the old group's place, UID and update frequency.
    exported->setValueForKey(qint64(7), QStringLiteral("updateFrequency"));
    serve(QStringLiteral("Greetings.plist"),
        desktopExport({QStringLiteral("Hi"), QStringLiteral("Bye"), QStringLiteral("Later")}));
    const QDateTime later = kNow.addDays(1);
    // The clock moves on a day, so the refreshed group's update time cannot be mistaken for that
    // of the first download.
    platform::Clock::setNowForTesting(later);
    const GroupPtr refreshed = addDownload(QStringLiteral("Greetings.plist"), exported);
    ASSERT_TRUE(refreshed);
    // A refresh builds a new group object and leaves the old one outside the store; callers
    // holding the old pointer do not see the new snippets.
    EXPECT_NE(refreshed, exported);
    const auto groups = store().snippetGroups();
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[2], refreshed);
    EXPECT_EQ(groups[3], words);
    EXPECT_EQ(refreshed->uuidString(), exported->uuidString());
    EXPECT_EQ(refreshed->updateFrequency(), 7u);
    EXPECT_FALSE(refreshed->writable());
    EXPECT_EQ(refreshed->source(), m_base + QStringLiteral("Greetings.plist"));
    EXPECT_EQ(refreshed->lastUpdate(), later);
    EXPECT_EQ(texts(refreshed).join(u'|'), QStringLiteral("ex0=Hi|ex1=Bye|ex2=Later"));
    // Its snippets took the place of the old ones under their UIDs: nothing collided.
    EXPECT_EQ(refreshed->snippets()[0]->uuidString(), QStringLiteral("DE000000-0000-4000-9000-000000000000"));
    store().exclusive([&] {
        // The abbreviation ex2 exists only in the changed file, so finding it shows that the
        // look-up was brought up to date. value(0) gives a null pointer for an empty result, so a
        // miss fails the check without an invalid access.
        EXPECT_TRUE(store().snippetsForAbbreviation(QStringLiteral("ex2"), true).value(0) == refreshed->snippets()[2]);
    });

    // The same subscription added a second time is a group of its own, with its own snippet UIDs.
    const GroupPtr again = addDownload(QStringLiteral("Greetings.plist"));
    ASSERT_TRUE(again);
    QSet<QString> uids;
    for (const auto &group : store().snippetGroups())
        for (const auto &snippet : group->snippets())
            uids.insert(snippet->uuidString());
    // Installed snippets, the refreshed group, the word list and the second subscription: 4 + 3 +
    // 2 + 3 = 12 different UIDs. The second subscription comes from the same file as the refreshed
    // group, so sharing its UIDs would give 9.
    EXPECT_EQ(uids.size(), 2 * 2 + 3 + 2 + 3);
}

// Both inputs parse as property lists but hold no snippets. The store returns a null group and
// adds nothing, whether it gets a downloaded file or the bytes themselves.
TEST_F(VLQSSnippetsLoaderDownloadTest, AFileWithNothingToReadAddsNothing)
{
    serve(QStringLiteral("empty.plist"),
        platform::PropertyList::writeXml(QVariantMap {{QStringLiteral("other"), 1}}, nullptr));
    EXPECT_FALSE(addDownload(QStringLiteral("empty.plist")));
    const GroupPtr fromData = inTransaction([&] {
        return store().addGroupFromDownloadData(
            "<plist><dict/></plist>", QUrl(m_base + QStringLiteral("data")), QStringLiteral("Data"), false);
    });
    EXPECT_FALSE(fromData);
    // Still the two installed groups: the transactions completed without leaving an empty group
    // behind.
    EXPECT_EQ(store().snippetGroups().size(), 2);
}

} // namespace
