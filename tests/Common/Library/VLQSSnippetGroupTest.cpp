#include "Common/Library/VLQSSnippetGroup.h"

#include "Common/Library/VLQSAppExclusion.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Serialization/KeyedArchiver.h"
#include "Platform/Foundation/Serialization/KeyedUnarchiver.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/Device.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/Text/Locale.h"
#include "tests/TestSupport.h"
#include "tests/support/TestCase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <signal.h>
#include <sys/resource.h>

namespace {

using SnippetPtr = std::shared_ptr<VLQSSnippet>;
using GroupPtr = std::shared_ptr<VLQSSnippetGroup>;

std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

// Holds a settings transaction on the calling thread for its lifetime.
struct Transaction
{
    Transaction() { store()->beginSettingsTransaction(); }
    ~Transaction() { store()->completeTransactionNoSave(); }
};

SnippetPtr makeSnippet(const QString &abbreviation, qint32 mode = 0, const QString &text = QStringLiteral("text"))
{
    auto snippet = VLQSSnippet::create();
    snippet->setSnippetAbbreviationMode(mode);
    snippet->setAbbreviation(abbreviation);
    snippet->setPlainText(text);
    return snippet;
}

SnippetPtr addTo(const GroupPtr &group, const SnippetPtr &snippet)
{
    snippet->setGroup(group);
    group->addSnippet(snippet);
    return snippet;
}

// Every suffix of the text, longest first, as the store passes them.
QStringList suffixes(const QString &text)
{
    QStringList result;
    for (qsizetype i = 0; i < text.size(); ++i)
        result.append(text.mid(i));
    return result;
}

SnippetPtr lookUp(const GroupPtr &group, const QString &typed)
{
    return group->snippetForAbbreviation(
        typed, suffixes(typed), suffixes(VLQSSnippetGroup::lowercaseAbbreviation(typed)));
}

QStringList uidsOf(const VLQSSnippetGroup::SnippetList &snippets)
{
    QStringList uids;
    for (const auto &snippet : snippets)
        uids.append(snippet->UIDString());
    return uids;
}

class VLQSSnippetGroupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::Assertion::resetForTesting();
        VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(false);
        platform::Device::setInterfaceIdiom(platform::Device::InterfaceIdiom::Tablet);
        store()->exclusive([] { store()->setSortDescriptors(std::nullopt); });
    }
    void TearDown() override
    {
        VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(false);
        platform::Device::setInterfaceIdiom(platform::Device::InterfaceIdiom::Tablet);
        platform::Locale::setCurrentForTesting({});
        store()->exclusive([] { store()->setSortDescriptors(std::nullopt); });
    }
};

TEST_F(VLQSSnippetGroupTest, NewGroupHasTheDefaultsAndAMinimalPlist)
{
    const auto group = VLQSSnippetGroup::create();
    EXPECT_EQ(group->name(), QStringLiteral("(Untitled)"));
    EXPECT_TRUE(group->writable());
    EXPECT_TRUE(group->suggestAbbreviations());
    EXPECT_EQ(group->sourceType(), 1u);
    EXPECT_EQ(group->expanderExceptionsMode(), 4);
    EXPECT_EQ(group->expandAfterMode(), 0u);
    EXPECT_EQ(group->cleanFromTrans(), 0);
    EXPECT_TRUE(group->observingSnippets());
    EXPECT_EQ(group->UIDString().size(), 36);
    EXPECT_EQ(group->UIDString(), group->UIDString().toUpper());
    EXPECT_NE(group->UIDString(), VLQSSnippetGroup::create()->UIDString());
    EXPECT_EQ(group->snippetCount(), 0);

    const QVariantMap plist = group->plist();
    EXPECT_EQ(plist.value(QStringLiteral("snippetUUIDs")), QVariant(QVariantList()));
    for (const char *absent :
        {"source", "lastUpdate", "soundPreference", "expanderExceptionApps", "expanderExceptions"})
        EXPECT_FALSE(plist.contains(QString::fromLatin1(absent))) << absent;
    EXPECT_EQ(plist.value(QStringLiteral("expanderExceptionsMode")).toLongLong(), 4);
    EXPECT_EQ(plist.value(QStringLiteral("writable")), QVariant(true));
}

TEST_F(VLQSSnippetGroupTest, EqualityIsByUidAndDescriptionNamesTheGroup)
{
    const auto a = VLQSSnippetGroup::create();
    const auto b = VLQSSnippetGroup::create();
    EXPECT_FALSE(a->isEqual(b.get()));
    b->setValueForKey(a->UIDString(), QStringLiteral("uuidString"));
    b->setName(QStringLiteral("Other"));
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_FALSE(a->isEqual(nullptr));

    const QString description = a->description();
    EXPECT_TRUE(description.startsWith(QStringLiteral("VLQSSnippetGroup (")));
    EXPECT_EQ(description.indexOf(QLatin1Char(')')), 34); // 16 places of address
    EXPECT_TRUE(description.endsWith(QStringLiteral("): (Untitled) (%1)").arg(a->UIDString())));
}

TEST_F(VLQSSnippetGroupTest, SourceSetsTheTypeAndTheDisplayText)
{
    struct Case
    {
        QString source;
        quint32 type;
        QString display;
    };
    const Case cases[] = {
        {QString(), 1, QStringLiteral("Local")},
        {QStringLiteral(""), 1, QStringLiteral("Local")},
        {QStringLiteral("file://localhost/Users/me/a.txt"), 2, QStringLiteral("File: /Users/me/a.txt")},
        {QStringLiteral("file:///Users/me/a.txt"), 2, QStringLiteral("File: /Users/me/a.txt")},
        {QStringLiteral("https://example.com/g.plist"), 3, QStringLiteral("URL: https://example.com/g.plist")},
        {QStringLiteral("not a url %%"), 3, QStringLiteral("URL: not a url %%")},
    };
    for (const Case &c : cases) {
        const auto group = VLQSSnippetGroup::create();
        group->setValueForKey(c.source.isNull() ? QVariant() : QVariant(c.source), QStringLiteral("source"));
        EXPECT_EQ(group->sourceType(), c.type) << qPrintable(c.source);
        EXPECT_EQ(group->sourceString(), c.display) << qPrintable(c.source);
    }
    EXPECT_EQ(VLQSSnippetGroup::create()->lastUpdateInfo(), QStringLiteral(""));
    EXPECT_EQ(VLQSSnippetGroup::create()->groupPrintTitle(), QStringLiteral("Print group \"(Untitled)\"..."));
}

TEST_F(VLQSSnippetGroupTest, ExceptionListsAreStoredInTheFormEachPlistWants)
{
    const QVariantList names = {QStringLiteral("Mail"), QStringLiteral("Terminal")};
    const QVariantList apps = *VLQSAppExclusion::convertAppNameListToDict(names);

    // Only the older names: plist and v4plist both carry them; the apps read converted.
    const auto older = VLQSSnippetGroup::fromPlist({{QStringLiteral("expanderExceptions"), names}});
    EXPECT_EQ(older->expanderExceptions(), names);
    EXPECT_EQ(older->expanderExceptionApps(), apps);
    EXPECT_EQ(older->plist().value(QStringLiteral("expanderExceptions")), QVariant(names));
    EXPECT_FALSE(older->plist().contains(QStringLiteral("expanderExceptionApps")));
    EXPECT_EQ(older->v4plist().value(QStringLiteral("expanderExceptions")), QVariant(names));

    // Only dictionaries: plist has them, v4plist the converted names.
    const auto newer = VLQSSnippetGroup::fromPlist({{QStringLiteral("expanderExceptionApps"), apps}});
    EXPECT_EQ(newer->plist().value(QStringLiteral("expanderExceptionApps")), QVariant(apps));
    EXPECT_FALSE(newer->plist().contains(QStringLiteral("expanderExceptions")));
    EXPECT_EQ(newer->v4plist().value(QStringLiteral("expanderExceptions")), QVariant(names));
    EXPECT_FALSE(newer->v4plist().contains(QStringLiteral("expanderExceptionApps")));

    // Both in the dictionary: only the application dictionaries stay.
    const auto both = VLQSSnippetGroup::fromPlist(
        {{QStringLiteral("expanderExceptionApps"), apps}, {QStringLiteral("expanderExceptions"), QVariantList()}});
    EXPECT_FALSE(both->expanderExceptions());
    EXPECT_EQ(both->expanderExceptionApps(), apps);

    older->setExpanderExceptionApps(QVariantList());
    EXPECT_FALSE(older->expanderExceptions());
    EXPECT_EQ(older->expanderExceptionApps(), QVariantList());
}

TEST_F(VLQSSnippetGroupTest, PlistFormsCarryTheirKeysAndSurviveAnotherReader)
{
    const auto group = VLQSSnippetGroup::create();
    group->setName(QStringLiteral("Work"));
    group->setValueForKey(QStringLiteral("https://example.com/work.plist"), QStringLiteral("source"));
    group->setValueForKey(qint64(7), QStringLiteral("updateFrequency"));
    group->setValueForKey(QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6), Qt::UTC), QStringLiteral("lastUpdate"));
    group->setValueForKey(QStringLiteral("Pop"), QStringLiteral("soundPreference"));
    group->setValueForKey(qint64(1), QStringLiteral("expanderExceptionsMode"));
    group->setExpandAfterMode(2);
    group->setSuggestAbbreviations(false);
    group->setWritable(false);
    {
        Transaction transaction;
        addTo(group, makeSnippet(QStringLiteral("sig"), 1));
        addTo(group, makeSnippet(QStringLiteral("addr"), 0));
    }
    const QVariantList uids = {group->snippets().at(0)->UIDString(), group->snippets().at(1)->UIDString()};

    const QVariantMap plist = group->plist();
    EXPECT_EQ(QStringList(plist.keys()),
        QStringList({"expandAfterMode", "expanderExceptionsMode", "lastUpdate", "name", "snippetUUIDs",
            "soundPreference", "source", "suggestAbbreviations", "updateFrequency", "uuidString", "writable"}));
    EXPECT_EQ(plist.value(QStringLiteral("snippetUUIDs")), QVariant(uids));
    EXPECT_FALSE(plist.contains(QStringLiteral("snippetPlists")));

    const QVariantMap full = group->plistWithSnippets();
    EXPECT_EQ(full.value(QStringLiteral("snippetPlists")).toList().size(), 2);
    EXPECT_EQ(full.value(QStringLiteral("snippetPlists")).toList().at(1).toMap().value(QStringLiteral("abbreviation")),
        QVariant(QStringLiteral("addr")));

    const QVariantMap v4 = group->v4plist();
    EXPECT_EQ(v4, plist); // no exception lists held: the same keys

    const QVariantMap exported = group->plistForExport();
    EXPECT_EQ(QStringList(exported.keys()), QStringList({"groupInfo", "snippetsQS2"}));
    EXPECT_EQ(exported.value(QStringLiteral("groupInfo")).toMap(),
        QVariantMap({{"groupName", QStringLiteral("Work")}, {"expandAfterMode", quint64(2)}}));

    // Python's plistlib reads the group file and writes it back; fromPlist restores every stored field.
    const auto result = qstest::runPython(QStringLiteral(R"(
import plistlib, sys
d = plistlib.loads(sys.stdin.buffer.read())
assert d['name'] == 'Work' and d['writable'] is False and d['suggestAbbreviations'] is False
assert d['updateFrequency'] == 7 and d['expandAfterMode'] == 2 and d['expanderExceptionsMode'] == 1
assert d['lastUpdate'].isoformat() == '2024-02-03T04:05:06', d['lastUpdate']
assert [s['uuidString'] for s in d['snippetPlists']] == d['snippetUUIDs']
sys.stdout.buffer.write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))
)"),
        platform::PropertyList::writeXml(full));
    ASSERT_TRUE(result.ok()) << result.err.constData();
    const QVariantMap back = platform::PropertyList::read(result.out).toMap();
    const auto restored = VLQSSnippetGroup::fromPlist(back);
    QVariantMap expected = plist;
    expected.insert(QStringLiteral("snippetUUIDs"), QVariantList()); // no snippets attached by fromPlist
    EXPECT_EQ(restored->plist(), expected);
    EXPECT_EQ(restored->snippetUUIDs(), QStringList({uids.at(0).toString(), uids.at(1).toString()}));
    EXPECT_EQ(restored->sourceType(), 3u);
    EXPECT_EQ(restored->snippetCount(), 0);
}

TEST_F(VLQSSnippetGroupTest, FromPlistKeepsDefaultsForMissingKeys)
{
    const auto group = VLQSSnippetGroup::fromPlist({{QStringLiteral("expandAfterMode"), qint64(1)}});
    EXPECT_EQ(group->name(), QStringLiteral("(Untitled)"));
    EXPECT_EQ(group->UIDString().size(), 36);
    EXPECT_EQ(group->expandAfterMode(), 1u);
    EXPECT_FALSE(group->snippetUUIDs());
}

TEST_F(VLQSSnippetGroupTest, CopyKeepsTheUidAndMutableCopyDuplicatesTheSnippets)
{
    const auto group = VLQSSnippetGroup::create();
    group->setName(QStringLiteral("Mine"));
    group->setValueForKey(QStringLiteral("file:///tmp/mine.plist"), QStringLiteral("source"));
    group->setWritable(false);
    group->setValueForKey(QVariantList({QStringLiteral("Mail")}), QStringLiteral("expanderExceptions"));
    Transaction transaction;
    const auto sig = addTo(group, makeSnippet(QStringLiteral("sig"), 1));
    const auto addr = addTo(group, makeSnippet(QStringLiteral("addr"), 0));
    group->setValueForKey(QVariantList({sig->UIDString(), addr->UIDString()}), QStringLiteral("snippetUUIDs"));

    const auto copy = group->copy();
    EXPECT_EQ(copy->UIDString(), group->UIDString());
    EXPECT_TRUE(copy->isEqual(group.get()));
    EXPECT_EQ(copy->snippetCount(), 0);
    EXPECT_TRUE(copy->agnosticAbbrevs().isEmpty());
    EXPECT_EQ(copy->snippetUUIDs(), group->snippetUUIDs());
    EXPECT_EQ(copy->expanderExceptions(), group->expanderExceptions());
    EXPECT_EQ(copy->sourceType(), 2u);
    EXPECT_FALSE(copy->writable());

    const auto duplicate = group->mutableCopy();
    EXPECT_NE(duplicate->UIDString(), group->UIDString());
    EXPECT_EQ(duplicate->name(), QStringLiteral("Mine copy"));
    EXPECT_TRUE(duplicate->writable());
    EXPECT_EQ(duplicate->sourceType(), 1u);
    EXPECT_TRUE(duplicate->source().isNull());
    EXPECT_EQ(duplicate->expanderExceptions(), group->expanderExceptions());
    ASSERT_EQ(duplicate->snippetCount(), 2);
    const QStringList newUids = uidsOf(duplicate->snippets());
    EXPECT_EQ(duplicate->snippetUUIDs(), newUids);
    for (qsizetype i = 0; i < 2; ++i) {
        const auto &copied = duplicate->snippets().at(i);
        EXPECT_NE(copied->UIDString(), group->snippets().at(i)->UIDString());
        EXPECT_EQ(copied->abbreviation(), group->snippets().at(i)->abbreviation());
        EXPECT_EQ(copied->group(), duplicate);
    }
    EXPECT_EQ(lookUp(duplicate, QStringLiteral("SIG")), duplicate->snippets().at(0));
    EXPECT_EQ(lookUp(duplicate, QStringLiteral("addr")), duplicate->snippets().at(1));
    // The original is untouched.
    EXPECT_EQ(group->snippets().at(0), sig);
    EXPECT_EQ(sig->group(), group);
}

TEST_F(VLQSSnippetGroupTest, LastModifiedAndPendingSuggestions)
{
    const auto group = VLQSSnippetGroup::create();
    EXPECT_EQ(group->lastModified(), QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));

    Transaction transaction;
    const QDateTime early(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime late(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
    auto a = addTo(group, makeSnippet(QStringLiteral("a")));
    auto b = addTo(group, makeSnippet(QStringLiteral("b")));
    auto c = addTo(group, makeSnippet(QStringLiteral("c")));
    a->setModificationDate(early);
    b->setModificationDate(late);
    c->setModificationDate(early);
    EXPECT_EQ(group->lastModified(), late);

    const VLQSSnippetGroup::SnippetList none = group->snippets();
    EXPECT_TRUE(VLQSSnippetGroup::filterPendingSuggestionsFrom(none).isSharedWith(none));

    a->setSuggestedDate(late);
    c->setSuggestedDate(late);
    const auto filtered = VLQSSnippetGroup::filterPendingSuggestionsFrom(group->snippets());
    EXPECT_EQ(filtered, VLQSSnippetGroup::SnippetList({b}));
    EXPECT_EQ(group->snippetCount(), 3);
}

TEST_F(VLQSSnippetGroupTest, SortedSnippetsFollowTheStoreOrderAndHideTabletOnlySnippetsOnPhones)
{
    const auto group = VLQSSnippetGroup::create();
    SnippetPtr zeta, alpha, mid;
    {
        // Closed before the sort change below: the access queue takes the settings lock for it.
        Transaction transaction;
        zeta = addTo(group, makeSnippet(QStringLiteral("zeta"), 0, QStringLiteral("»wide only")));
        alpha = addTo(group, makeSnippet(QStringLiteral("alpha"), 0, QStringLiteral("plain")));
        mid = addTo(group, makeSnippet(QStringLiteral("mid"), 0, QStringLiteral("x»")));
    }

    EXPECT_EQ(group->sortedSnippets(), VLQSSnippetGroup::SnippetList({zeta, alpha, mid}));
    platform::Device::setInterfaceIdiom(platform::Device::InterfaceIdiom::Phone);
    EXPECT_EQ(group->sortedSnippets(), VLQSSnippetGroup::SnippetList({alpha, mid}));

    // The store sets its sort order on its access queue.
    store()->exclusive([] {
        store()->setSortDescriptors(QList<VLQSSortDescriptor>({VLQSSortDescriptor(
            QStringLiteral("abbreviation"), false, VLQSSortDescriptor::Comparison::LocalizedCaseInsensitive)}));
    });
    EXPECT_EQ(group->sortedSnippets(), VLQSSnippetGroup::SnippetList({mid, alpha}));
    EXPECT_EQ(group->snippets(), VLQSSnippetGroup::SnippetList({zeta, alpha, mid}));
}

TEST_F(VLQSSnippetGroupTest, ExportReplacesTheFileWholeOrLeavesItAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Work.plist"));
    const auto group = VLQSSnippetGroup::create();
    group->setName(QStringLiteral("Work"));
    {
        Transaction transaction;
        addTo(group, makeSnippet(QStringLiteral("sig"), 1, QString(4000, QLatin1Char('x'))));
    }
    ASSERT_TRUE(group->exportTo(path));
    const auto result = qstest::runPython(QStringLiteral(R"(
import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
assert d['groupInfo'] == {'groupName': 'Work', 'expandAfterMode': 0}, d['groupInfo']
assert [s['abbreviation'] for s in d['snippetsQS2']] == ['sig']
)"),
        {}, {path});
    EXPECT_TRUE(result.ok()) << result.err.constData();

    // A write that fails part-way (here: past a file-size limit) must not cut the earlier export short.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = group->exportTo(path);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({QStringLiteral("Work.plist")}));

    EXPECT_FALSE(group->exportTo(dir.filePath(QStringLiteral("missing/Work.plist"))));
}

// The expand-after rule reads the one UTF-16 code unit before the abbreviation.
TEST_F(VLQSSnippetGroupTest, ExpandAfterRulePerMode)
{
    struct Case
    {
        quint32 mode;
        QString typed;
        bool expands;
    };
    const QString astral = QString::fromUcs4(U"\U0001D400"); // MATHEMATICAL BOLD CAPITAL A, a letter
    const Case cases[] = {
        {0, QStringLiteral("sig"), true},
        {0, QStringLiteral("ig"), true}, // shorter than the abbreviation: at the start
        {0, QStringLiteral(" sig"), true},
        {0, QStringLiteral("a\nsig"), true},
        {0, QStringLiteral("\u0003sig"), true},
        {0, QStringLiteral("\u2003sig"), true}, // em space, category Z
        {0, QStringLiteral("-sig"), false},
        {0, QStringLiteral(".sig"), false},
        {0, QStringLiteral("9sig"), false},
        {0, QStringLiteral("xsig"), false},
        {0, QStringLiteral("\u00e9sig"), false},
        {0, astral + QStringLiteral("sig"), false},
        {1, QStringLiteral("sig"), true},
        {1, QStringLiteral(" sig"), true},
        {1, QStringLiteral("\nsig"), true},
        {1, QStringLiteral("\u0003sig"), true},
        {1, QStringLiteral("-sig"), true},
        {1, QStringLiteral(".sig"), true},
        {1, QStringLiteral("9sig"), false},
        {1, QStringLiteral("\u0663sig"), false}, // Arabic-Indic three, category Nd
        {1, QStringLiteral("xsig"), false},
        {1, QStringLiteral("\u00e9sig"), false},
        {1, QStringLiteral("e\u0301sig"), false}, // a combining mark counts as a letter
        // The low half of a surrogate pair is in no letter category, so an astral
        // letter does not stop the expansion in mode 1.
        {1, astral + QStringLiteral("sig"), true},
        {2, QStringLiteral("xsig"), true},
        {2, QStringLiteral("9sig"), true},
        {2, astral + QStringLiteral("sig"), true},
        {5, QStringLiteral("xsig"), false}, // unknown modes act as 0
        {5, QStringLiteral("-sig"), false},
        {5, QStringLiteral(" sig"), true},
        {5, QStringLiteral("sig"), true},
    };
    const auto snippet = makeSnippet(QStringLiteral("sig"));
    for (const Case &c : cases) {
        const auto group = VLQSSnippetGroup::create();
        group->setExpandAfterMode(c.mode);
        EXPECT_EQ(group->expandAfterSucceedsWithin(c.typed, *snippet), c.expands)
            << "mode " << c.mode << " text " << qPrintable(c.typed);
    }
}

TEST_F(VLQSSnippetGroupTest, LookUpTriesTheCaseInsensitiveIndexFirstAndSkipsFailingKeys)
{
    Transaction transaction;
    {
        // "g" ignores case, "sig" matches exactly: the rule decides whether the shorter one wins.
        const auto group = VLQSSnippetGroup::create();
        const auto g = addTo(group, makeSnippet(QStringLiteral("g"), 1));
        const auto sig = addTo(group, makeSnippet(QStringLiteral("sig"), 0));
        for (quint32 mode : {0u, 1u, 2u}) {
            group->setExpandAfterMode(mode);
            EXPECT_EQ(lookUp(group, QStringLiteral("my sig")), mode == 2 ? g : sig) << mode;
        }
    }
    {
        const auto group = VLQSSnippetGroup::create();
        const auto exact = addTo(group, makeSnippet(QStringLiteral("sig"), 0));
        const auto anyCase = addTo(group, makeSnippet(QStringLiteral("sig"), 1));
        EXPECT_EQ(lookUp(group, QStringLiteral("sig")), anyCase);
        group->deleteSnippet(anyCase);
        EXPECT_EQ(lookUp(group, QStringLiteral("sig")), exact);
        EXPECT_EQ(lookUp(group, QStringLiteral("SIG")), nullptr);
    }
    {
        const auto group = VLQSSnippetGroup::create();
        const auto ignoring = addTo(group, makeSnippet(QStringLiteral("Sig"), 1));
        const auto exact = addTo(group, makeSnippet(QStringLiteral("Addr"), 0));
        for (const char *typed : {"sig", "SIG", "Sig"})
            EXPECT_EQ(lookUp(group, QString::fromLatin1(typed)), ignoring) << typed;
        EXPECT_EQ(lookUp(group, QStringLiteral("Addr")), exact);
        EXPECT_EQ(lookUp(group, QStringLiteral("addr")), nullptr);

        // The ignore-case override puts every snippet in the case-insensitive index after a rebuild.
        VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(true);
        group->redoCaches();
        EXPECT_EQ(lookUp(group, QStringLiteral("ADDR")), exact);
        EXPECT_TRUE(group->sensitiveAbbrevs().isEmpty());
        EXPECT_EQ(exact->plist().value(QStringLiteral("abbreviationMode")).toLongLong(), 0);
        VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(false);
    }
    {
        // Mode 1: "-sig" is tried first and fails (a letter before it); the walk goes on to "sig".
        const auto group = VLQSSnippetGroup::create();
        group->setExpandAfterMode(1);
        addTo(group, makeSnippet(QStringLiteral("-sig"), 1));
        const auto sig = addTo(group, makeSnippet(QStringLiteral("sig"), 1));
        EXPECT_EQ(lookUp(group, QStringLiteral("x-sig")), sig);
        EXPECT_EQ(group->snippetForAbbreviation(QStringLiteral("sig"), {}, {}), nullptr);
        EXPECT_EQ(lookUp(group, QStringLiteral("x")), nullptr);
    }
}

TEST_F(VLQSSnippetGroupTest, IndexKeysLowerCaseLikeTheTypedTextWhateverTheLocale)
{
    platform::Locale::setCurrentForTesting(QStringLiteral("tr_TR"));
    EXPECT_EQ(VLQSSnippetGroup::lowercaseAbbreviation(QStringLiteral("I")), QStringLiteral("i"));
    EXPECT_EQ(VLQSSnippetGroup::lowercaseAbbreviation(QStringLiteral("\u0131")), QStringLiteral("\u0131"));
    EXPECT_EQ(VLQSSnippetGroup::lowercaseAbbreviation(QStringLiteral("\u0130")), QStringLiteral("i\u0307"));
    EXPECT_EQ(VLQSSnippetGroup::lowercaseAbbreviation(QStringLiteral("\u1E9E")), QStringLiteral("\u00df"));
    EXPECT_EQ(VLQSSnippetGroup::lowercaseAbbreviation(QStringLiteral("STRASSE")), QStringLiteral("strasse"));

    Transaction transaction;
    const auto group = VLQSSnippetGroup::create();
    const auto dotted = addTo(group, makeSnippet(QStringLiteral("\u0130st"), 1)); // İst
    const auto dotless = addTo(group, makeSnippet(QStringLiteral("\u0131x"), 1)); // ıx
    const auto sharp = addTo(group, makeSnippet(QStringLiteral("gro\u00df"), 1)); // groß
    EXPECT_EQ(lookUp(group, QStringLiteral("a \u0130ST")), dotted);
    EXPECT_EQ(lookUp(group, QStringLiteral("\u0131X")), dotless);
    EXPECT_EQ(lookUp(group, QStringLiteral("IX")), nullptr); // "I" is not the dotless letter's capital here
    EXPECT_EQ(lookUp(group, QStringLiteral("GRO\u1E9E")), sharp);
    EXPECT_EQ(lookUp(group, QStringLiteral("GROSS")), nullptr); // lower-casing, not case folding
}

TEST_F(VLQSSnippetGroupTest, IndexUpkeepKeepsSharedAbbreviationsFindable)
{
    Transaction transaction;
    {
        // A rebuild keeps the later of two snippets with one key; deleting it brings back the other.
        const auto group = VLQSSnippetGroup::create();
        const auto first = addTo(group, makeSnippet(QStringLiteral("sig"), 0));
        const auto second = addTo(group, makeSnippet(QStringLiteral("sig"), 0));
        group->redoCaches();
        EXPECT_EQ(lookUp(group, QStringLiteral("sig")), second);
        group->deleteSnippet(second);
        EXPECT_EQ(lookUp(group, QStringLiteral("sig")), first);
        EXPECT_EQ(group->snippets(), VLQSSnippetGroup::SnippetList({first}));
    }
    {
        // Changing the mode of one of two that share a key leaves the other findable.
        const auto group = VLQSSnippetGroup::create();
        const auto stays = addTo(group, makeSnippet(QStringLiteral("sig"), 1));
        const auto moves = addTo(group, makeSnippet(QStringLiteral("sig"), 1));
        moves->setAbbreviationMode(0);
        EXPECT_EQ(lookUp(group, QStringLiteral("SIG")), stays);
        EXPECT_EQ(group->sensitiveAbbrevs().value(QStringLiteral("sig")), moves);
        stays->setAbbreviationMode(0);
        EXPECT_EQ(lookUp(group, QStringLiteral("SIG")), nullptr);
        EXPECT_EQ(lookUp(group, QStringLiteral("sig")), moves); // the later one after the rebuild
    }
    {
        // An empty abbreviation is in no index; giving it one is found.
        const auto group = VLQSSnippetGroup::create();
        const auto other = addTo(group, makeSnippet(QStringLiteral("addr"), 0));
        const auto empty = addTo(group, makeSnippet(QString(), 0));
        EXPECT_EQ(group->sensitiveAbbrevs().size(), 1);
        empty->setAbbreviation(QStringLiteral("sig"));
        EXPECT_EQ(lookUp(group, QStringLiteral("sig")), empty);
        EXPECT_EQ(lookUp(group, QStringLiteral("addr")), other);
        // Renaming keeps one key per snippet and forgets the old one.
        empty->setAbbreviation(QStringLiteral("sign"));
        EXPECT_EQ(lookUp(group, QStringLiteral("sig")), nullptr);
        EXPECT_EQ(lookUp(group, QStringLiteral("sign")), empty);
        // Taking another's abbreviation, then giving it up, leaves the other findable.
        empty->setAbbreviation(QStringLiteral("addr"));
        empty->setAbbreviation(QStringLiteral("zzz"));
        EXPECT_EQ(lookUp(group, QStringLiteral("addr")), other);
    }
}

TEST_F(VLQSSnippetGroupTest, ChangeAbbreviationAnswersWhetherTheCountChanged)
{
    Transaction transaction;
    const auto group = VLQSSnippetGroup::create();
    const auto sig = addTo(group, makeSnippet(QStringLiteral("sig"), 0));
    const auto empty = addTo(group, makeSnippet(QString(), 1));
    // Called before the snippet stores the value, as setAbbreviation does.
    EXPECT_FALSE(group->changeAbbreviationFor(sig, QStringLiteral("sign")));
    EXPECT_TRUE(group->changeAbbreviationFor(empty, QStringLiteral("x")));
    group->redoCaches();
    EXPECT_TRUE(group->changeAbbreviationFor(sig, QString()));
}

TEST_F(VLQSSnippetGroupTest, DeleteOutsideATransactionIsReportedAndSaved)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    const auto group = VLQSSnippetGroup::create();
    const auto sig = addTo(group, makeSnippet(QStringLiteral("sig"), 0));
    const int saves = store()->implicitSaveRequestCount();
    group->deleteSnippet(sig);
    EXPECT_EQ(platform::Assertion::failureCount(), 1);
    EXPECT_TRUE(platform::Assertion::lastMessage().startsWith(QStringLiteral("deleteSnippet: (")));
    EXPECT_EQ(store()->implicitSaveRequestCount(), saves + 1);
    EXPECT_EQ(group->snippetCount(), 0);
    EXPECT_EQ(lookUp(group, QStringLiteral("sig")), nullptr);
}

class SnippetsObservationTest : public VLQSSnippetGroupTest
{
protected:
    void SetUp() override
    {
        VLQSSnippetGroupTest::SetUp();
        m_token = platform::NotificationCenter::defaultCenter().addObserver(
            VLQSSnippetsUpdatedNotification, [this](const platform::Notification &note) { m_notes.append(note); });
    }
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(m_token);
        VLQSSnippetGroupTest::TearDown();
    }
    void deliverNotes() { QCoreApplication::processEvents(); }

    platform::NotificationCenter::Token m_token = 0;
    QList<platform::Notification> m_notes;
};

TEST_F(SnippetsObservationTest, InsertionTakesTheLockOnceAndNotifiesOnce)
{
    const auto group = VLQSSnippetGroup::create();
    const VLQSSnippetGroup::SnippetList three
        = {makeSnippet(QStringLiteral("a"), 0), makeSnippet(QStringLiteral("b"), 1), makeSnippet(QString(), 0)};
    group->insertSnippets(three, 0);
    EXPECT_FALSE(store()->settingsAreLocked());
    EXPECT_EQ(group->snippets(), three);
    for (const auto &snippet : three)
        EXPECT_EQ(snippet->group(), group);
    EXPECT_EQ(lookUp(group, QStringLiteral("a")), three.at(0));
    EXPECT_EQ(lookUp(group, QStringLiteral("B")), three.at(1));
    deliverNotes();
    ASSERT_EQ(m_notes.size(), 1);
    EXPECT_EQ(m_notes.first().userInfo.value(kSnipNoteGroupContents), QVariant(group->UIDString()));
    EXPECT_EQ(platform::Assertion::failureCount(), 0);

    // Inside a transaction the lock is already held: nothing is released or posted.
    {
        Transaction transaction;
        group->removeSnippetsAt(0);
        EXPECT_TRUE(store()->isWithinTransaction());
    }
    deliverNotes();
    EXPECT_EQ(m_notes.size(), 1);
    EXPECT_EQ(lookUp(group, QStringLiteral("a")), nullptr);
    EXPECT_EQ(group->snippetCount(), 2);
}

TEST_F(SnippetsObservationTest, RemovingSeveralAtOnceIsReportedButRebuildsTheIndexes)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    const auto group = VLQSSnippetGroup::create();
    Transaction transaction;
    addTo(group, makeSnippet(QStringLiteral("a"), 0));
    addTo(group, makeSnippet(QStringLiteral("b"), 1));
    const auto c = addTo(group, makeSnippet(QStringLiteral("c"), 0));
    group->removeSnippetsAt(0, 2);
    EXPECT_EQ(platform::Assertion::failureCount(), 1);
    EXPECT_TRUE(platform::Assertion::lastMessage().startsWith(QStringLiteral("Missing 1 KeyValueChangeRemoval")));
    EXPECT_EQ(lookUp(group, QStringLiteral("a")), nullptr);
    EXPECT_EQ(lookUp(group, QStringLiteral("b")), nullptr);
    EXPECT_EQ(lookUp(group, QStringLiteral("c")), c);
}

TEST_F(SnippetsObservationTest, ChangesWhileAnotherQueueHoldsTheLockLeaveTheIndexesAlone)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    const auto group = VLQSSnippetGroup::create();
    const auto kept = addTo(group, makeSnippet(QStringLiteral("kept"), 0));

    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto holder = platform::DispatchQueue::serial(QStringLiteral("com.quillspinner.test.holder"));
    holder.async([&held, released] {
        store()->beginSettingsTransaction();
        held.set_value();
        released.wait();
        store()->completeTransactionNoSave();
    });
    held.get_future().wait();

    const auto added = makeSnippet(QStringLiteral("new"), 0);
    group->insertSnippets({added}, 1);
    group->removeSnippetsAt(0);
    release.set_value();
    holder.sync([] {});

    EXPECT_EQ(group->snippets(), VLQSSnippetGroup::SnippetList({added}));
    EXPECT_EQ(added->group(), group);
    EXPECT_EQ(group->sensitiveAbbrevs().keys(), QStringList({QStringLiteral("kept")}));
    EXPECT_EQ(platform::Assertion::failureCount(), 2);
    EXPECT_TRUE(platform::Assertion::lastMessage().contains(QStringLiteral("outside transaction")));
    deliverNotes();
    EXPECT_TRUE(m_notes.isEmpty());
}

TEST_F(SnippetsObservationTest, DirectListChangesAndSettingTheListRaiseNoIndexChange)
{
    const auto group = VLQSSnippetGroup::create();
    Transaction transaction;
    const auto a = addTo(group, makeSnippet(QStringLiteral("a"), 0));
    group->setSnippetsByKey({});
    EXPECT_EQ(group->snippetCount(), 0);
    EXPECT_EQ(platform::Assertion::failureCount(), 0);

    group->doneObservingSnippets();
    EXPECT_FALSE(group->observingSnippets());
    group->insertSnippets({makeSnippet(QStringLiteral("b"), 0)}, 0);
    EXPECT_EQ(lookUp(group, QStringLiteral("b")), nullptr); // no observation, no index change
}

} // namespace

namespace {

TEST_F(VLQSSnippetGroupTest, KeyedArchiveKeepsTheStoredKeysAndNothingElse)
{
    VLQSSnippetGroup::registerForKeyedArchiving();
    const auto group = VLQSSnippetGroup::create();
    group->setName(QStringLiteral("Archived"));
    group->setExpandAfterMode(1);
    group->setValueForKey(QVariantList({QStringLiteral("Mail")}), QStringLiteral("expanderExceptions"));
    group->setValueForKey(QVariantList({QStringLiteral("A-UID")}), QStringLiteral("snippetUUIDs"));
    {
        Transaction transaction;
        addTo(group, makeSnippet(QStringLiteral("sig"), 1));
    }

    platform::Error error;
    const QByteArray data = platform::KeyedArchiver::archivedDataWithRootObject(group, &error);
    ASSERT_FALSE(data.isEmpty()) << qPrintable(error.description());
    const auto decoded = std::dynamic_pointer_cast<VLQSSnippetGroup>(
        platform::KeyedArchivable::fromVariant(platform::KeyedUnarchiver::unarchivedObjectWithData(data, &error)));
    ASSERT_TRUE(decoded) << qPrintable(error.description());
    EXPECT_EQ(decoded->UIDString(), group->UIDString());
    EXPECT_EQ(decoded->name(), QStringLiteral("Archived"));
    EXPECT_EQ(decoded->expandAfterMode(), 1u);
    EXPECT_EQ(decoded->expanderExceptionsMode(), 4);
    EXPECT_TRUE(decoded->writable());
    EXPECT_EQ(decoded->sourceType(), 1u);
    EXPECT_EQ(decoded->snippetUUIDs(), QStringList({QStringLiteral("A-UID")}));
    // The older name list travels converted.
    EXPECT_FALSE(decoded->expanderExceptions());
    EXPECT_EQ(decoded->expanderExceptionApps(), group->expanderExceptionApps());
    EXPECT_EQ(decoded->snippetCount(), 0);
    EXPECT_FALSE(decoded->observingSnippets());
    EXPECT_TRUE(decoded->agnosticAbbrevs().isEmpty());
}

} // namespace
