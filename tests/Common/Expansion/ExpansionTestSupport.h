/*
 * Shared ground for tests that run text through the expansion engine. The fixture pins
 * process-wide state (locale, time zone, clock and snippet library) before each test and clears it
 * afterwards, so a derived fixture that overrides SetUp or TearDown must call the base one. A test
 * installs its snippets first and then calls expand, which prepares the engine, runs one pass and
 * hands back the changed text, the record and the key presses together. The engine sees an
 * in-memory clipboard that the test can read and set.
 */
#pragma once

#include "Common/Expansion/VLQSExpansion.h"
#include "Common/Expansion/VLQSExpansionEngine.h"
#include "Common/Expansion/VLQSPasteboardProvider.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Text/Locale.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Foundation/Time/TimeZone.h"
#include "tests/support/StoreLibrary.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace qstest {

using SnippetPtr = std::shared_ptr<VLQSSnippet>;

// A clipboard of the test's own.
class TestPasteboard : public VLQSPasteboardProvider
{
public:
    // No value means a clipboard without a string, which is not the same as an empty string.
    std::optional<QString> text;
    std::optional<QString> pasteboardStringContent() override { return text; }
    // Writing nothing stores an empty string, so after an update the clipboard reads as holding
    // text.
    void updatePasteboard(const std::optional<QString> &value) override { text = value.value_or(QString("")); }
};

inline SnippetPtr makeSnippet(const QString &abbreviation, const QString &text, qint32 mode = 0, quint32 type = 0)
{
    auto snippet = VLQSSnippet::create();
    snippet->setSnippetAbbreviationMode(mode);
    snippet->setAbbreviation(abbreviation);
    snippet->setSnippetType(type);
    snippet->setPlainSnippetReplacement(text);
    return snippet;
}

// Thirty snippets each holding the next twice, the last ten characters: an output of ten billion characters.
inline QList<SnippetPtr> doublingChain()
{
    // Expanding s0 reaches s30 2^30 = 1,073,741,824 times. Starting near the end keeps the output
    // small: s28 gives 4 × 10 = 40 characters.
    QList<SnippetPtr> levels;
    for (int level = 0; level < 30; ++level)
        levels.append(
            makeSnippet(QStringLiteral("s%1").arg(level), QStringLiteral("%snippet:s%1%%snippet:s%1%").arg(level + 1)));
    levels.append(makeSnippet(QStringLiteral("s30"), QStringLiteral("0123456789")));
    return levels;
}

// Dates in New York, a fixed clock, a store holding the test's snippets, and an engine prepared as callers do.
class ExpansionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setLocale(QStringLiteral("en_US"));
        platform::TimeZone::setCurrentForTesting(QStringLiteral("America/New_York"));
        // New York is at -05:00 on this date, as daylight saving time began on 10 March in 2024.
        // The offset in the text therefore agrees with the zone set above.
        setNow(QStringLiteral("2024-03-05T14:07:09-05:00"));
        // This setting is static, so a value left by an earlier test would otherwise carry over.
        VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(false);
        installSnippets({});
        m_engine.setPasteboardDelegate(m_pasteboard);
        m_engine.prep();
    }
    void TearDown() override
    {
        // The library, runner, clock, locale and zone outlive the fixture, so a test's values
        // would reach the next one in the same process.
        installSnippets({});
        VLQSSnippetsController::snippetsController()->exclusive(
            [] { VLQSSnippetsController::snippetsController()->clearSettings(); });
        VLQSExpansion::setJavaScriptRunner({});
        platform::Clock::setNowForTesting(QDateTime());
        platform::Locale::setCurrentForTesting(QString());
        platform::TimeZone::setCurrentForTesting(QString());
    }

    static void setLocale(const QString &locale) { platform::Locale::setCurrentForTesting(locale); }
    // The offset in the text fixes the instant whatever the machine's own zone. A text that cannot
    // be parsed gives an invalid date, the same value TearDown hands to the clock, so check the
    // spelling.
    static QDateTime date(const QString &iso) { return QDateTime::fromString(iso, Qt::ISODate); }
    static void setNow(const QString &iso) { platform::Clock::setNowForTesting(date(iso)); }

    // The library: one group, put in as every change is, inside a transaction on the access queue.
    static void installSnippets(const QList<SnippetPtr> &snippets, quint32 expandAfterMode = 2)
    {
        auto store = VLQSSnippetsController::snippetsController();
        auto group = VLQSSnippetGroup::create();
        group->setExpandAfterMode(expandAfterMode);
        for (const SnippetPtr &snippet : snippets) {
            // The link is needed both ways: the snippet names its group and the group lists the
            // snippet.
            snippet->setGroup(group);
            group->addSnippet(snippet);
        }
        // An empty list installs no group at all instead of an empty one, which is how SetUp and
        // TearDown clear the library.
        qstest::installLibrary(*store,
            snippets.isEmpty() ? VLQSSnippetsController::GroupList() : VLQSSnippetsController::GroupList {group});
        // A constant time, written after the install, does not depend on when the test runs. It
        // falls in November 2023, before the fixture's fixed clock.
        store->exclusive(
            [&] { store->setLastTransactionTime(QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC)); });
    }
    // The library and the settings the typing paths read: "ExpandImmediately" off is the delimiter mode.
    static void installWithSettings(const QList<SnippetPtr> &snippets, const QVariantMap &settings)
    {
        // The library goes in twice: this call builds the group with the default expand-after
        // mode, and the second puts the same groups back together with the settings.
        installSnippets(snippets);
        auto store = VLQSSnippetsController::snippetsController();
        qstest::installLibrary(*store, store->snippetGroups(), settings);
    }

    struct Result
    {
        QString plain;
        std::optional<platform::AttributedString> formatted;
        VLQSExpansion::Ptr record;
        QVariantList keyPresses;
        bool complete = true;
    };

    // One outermost pass over a bare text, or over a snippet's text with the abbreviation as typed.
    Result expand(const QString &text, int keyPressMode = 0, const SnippetPtr &snippet = nullptr,
        const std::optional<QString> &typed = std::nullopt,
        std::optional<platform::AttributedString> formatted = std::nullopt)
    {
        // The engine changes text, formatted text and key presses in place, so the result starts
        // out as the input.
        Result result;
        result.plain = text;
        result.formatted = std::move(formatted);
        // Even with a snippet, the text argument is what gets expanded. A caller that wants the
        // snippet's own text must pass it.
        result.record = snippet ? VLQSExpansion::expansionWithSnippet(snippet, typed)
                                : VLQSExpansion::expansionWithPlainText(text);
        // Preparing before each pass lets one test call expand several times.
        m_engine.prep();
        // The null argument stands where a list of fill-in fields could go, so this helper reports
        // none. A bare text has no snippet to take an abbreviation mode from and uses 1.
        result.complete = m_engine.formatPlainText(result.plain, result.formatted, snippet, typed,
            snippet ? snippet->abbreviationMode() : 1, result.record, nullptr, &result.keyPresses, keyPressMode, false);
        return result;
    }

    // Shared ownership lets the test change the clipboard the engine is reading.
    std::shared_ptr<TestPasteboard> m_pasteboard = std::make_shared<TestPasteboard>();
    VLQSExpansionEngine m_engine;
};

} // namespace qstest
