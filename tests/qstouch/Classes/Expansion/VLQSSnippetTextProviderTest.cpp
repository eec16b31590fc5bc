// The share item: the mail subject taken from the first line, the answer for each activity and the texts that give
// no HTML or must be cut for the short-message service.

#include "tests/Common/Storage/StoreTestSupport.h"
#include "tests/qstouch/Classes/Expansion/ShareStage.h"

#include "qstouch/Classes/Expansion/VLQSSnippetTextProvider.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/presentation/ActivitySheet.h"

#include <gtest/gtest.h>

namespace {

using Provider = VLQSSnippetTextProvider;
using qstest::boldText;

// Builds "word1 word2 word3" for a count of 3, with single spaces and none at the end, so a first
// line made from it has exactly as many words as the count passed.
QString words(int count)
{
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list << QStringLiteral("word%1").arg(i);
    return list.join(QLatin1Char(' '));
}

// The session member is built before the constructor body runs and destroyed after the destructor
// body, so the store is both prepared and reset while a session exists.
class VLQSSnippetTextProviderTest : public ::testing::Test
{
protected:
    VLQSSnippetTextProviderTest()
    {
        auto store = VLQSSnippetsController::snippetsController();
        store->exclusive([&] { store->setHaveSettingsLoaded(true); });
        setFirstLineSubject(std::nullopt);
    }
    // The tests write settings into the one store that snippetsController() hands out, so each
    // test resets it to keep its setting from reaching the next.
    ~VLQSSnippetTextProviderTest() override { qstest::resetStore(); }

    // Covers three states, not two: on, off, and no entry at all. With nullopt the map stays
    // without the key, which is how a test sees the default. The map is built afresh on each call
    // and carries nothing over from an earlier one.
    static void setFirstLineSubject(std::optional<bool> on)
    {
        auto store = VLQSSnippetsController::snippetsController();
        store->exclusive([&] {
            QVariantMap settings;
            if (on)
                settings.insert(QStringLiteral("FirstLineSubject"), *on);
            store->setSettings(settings);
        });
    }

    ui::testing::Session session;
};

TEST_F(VLQSSnippetTextProviderTest, TheFirstLineIsTheSubjectOnlyWhenItQualifies)
{
    struct Case
    {
        const char *name;
        QString text;
        std::optional<bool> setting;
        QString subject;
        QString mailBody;
    };
    const QString tenWords = words(10) + QStringLiteral("\nbody");
    // A subject needs a first line that is not empty, text after its line break and few enough
    // words; ten are already too many. The break and a blank line after it then belong to neither
    // part, so "Meeting notes today\n\nThe body\nends" gives that first line and "The body\nends".
    // Where no subject is taken, mail carries the text unchanged, with its leading or trailing
    // break. The first case has no setting stored and still gets a subject, so a missing entry
    // counts as on.
    const Case cases[] = {
        {"three words and a blank line", QStringLiteral("Meeting notes today\n\nThe body\nends"), std::nullopt,
            QStringLiteral("Meeting notes today"), QStringLiteral("The body\nends")},
        {"CR LF skipped whole", QStringLiteral("Hi there\r\nBody"), true, QStringLiteral("Hi there"),
            QStringLiteral("Body")},
        {"ten words", tenWords, true, QString(), tenWords},
        {"a single line", QStringLiteral("Just one line"), true, QString(), QStringLiteral("Just one line")},
        {"an empty first line", QStringLiteral("\nSecond line"), true, QString(), QStringLiteral("\nSecond line")},
        {"only a line break after", QStringLiteral("Subject\n"), true, QString(), QStringLiteral("Subject\n")},
        {"the setting off", QStringLiteral("Meeting notes today\n\nBody"), false, QString(),
            QStringLiteral("Meeting notes today\n\nBody")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Stored before the provider is built, so the case holds whether the provider reads the
        // setting on creation or when asked.
        setFirstLineSubject(c.setting);
        const auto provider = Provider::snippetTextProviderWith(Provider::Text(c.text));
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(provider->subject(ui::kActivityMail), c.subject);
        const auto mail = provider->item(ui::kActivityMail);
        ASSERT_TRUE(mail);
        EXPECT_EQ(mail->kind(), ui::ActivityItem::Kind::PlainText);
        EXPECT_EQ(mail->text(), c.mailBody);
        // Copy always has the whole text.
        EXPECT_EQ(provider->item(ui::kActivityCopy)->text(), c.text);
    }
}

// The word limit depends on what the item had before. A first line of fourteen words is accepted
// when the previous text gave a subject and refused when it gave none, so a fill may lengthen an
// existing subject past the limit for a new one.
TEST_F(VLQSSnippetTextProviderTest, AFilledTextKeepsALongerSubjectOnlyWhenTheItemHadOne)
{
    setFirstLineSubject(true);
    const QString fourteen = words(14) + QStringLiteral("\nbody");
    const QString fifteen = words(15) + QStringLiteral("\nbody");

    const auto hadSubject = Provider::snippetTextProviderWith(Provider::Text(QStringLiteral("Dear you\nbody")));
    ASSERT_EQ(hadSubject->subjectStr(), QStringLiteral("Dear you"));
    EXPECT_TRUE(hadSubject->updatePlaceholderWith(Provider::Text(fourteen)));
    EXPECT_EQ(hadSubject->subjectStr(), words(14));
    EXPECT_EQ(hadSubject->item(ui::kActivityMail)->text(), QStringLiteral("body"));
    // Fifteen words is one more than the accepted fourteen, so the subject is dropped although the
    // item still had one up to here. It becomes null, the same state as an item that never had a
    // subject.
    EXPECT_TRUE(hadSubject->updatePlaceholderWith(Provider::Text(fifteen)));
    EXPECT_TRUE(hadSubject->subjectStr().isNull());

    // A text without a line break has no subject, so the fourteen-word line that was accepted
    // above meets the stricter limit here.
    const auto hadNone = Provider::snippetTextProviderWith(Provider::Text(QStringLiteral("one line")));
    EXPECT_TRUE(hadNone->updatePlaceholderWith(Provider::Text(fourteen)));
    EXPECT_TRUE(hadNone->subjectStr().isNull());

    // Passing no text takes the earlier one away: the update answers false and mail gets no item
    // at all, not an empty one.
    EXPECT_FALSE(hadNone->updatePlaceholderWith(std::nullopt));
    EXPECT_FALSE(hadNone->item(ui::kActivityMail));

    setFirstLineSubject(false);
    const auto off = Provider::snippetTextProviderWith(Provider::Text(QStringLiteral("one line")));
    // "Dear you" is short enough to be a subject, as the first provider showed, so only the
    // setting can keep it null here.
    EXPECT_TRUE(off->updatePlaceholderWith(Provider::Text(QStringLiteral("Dear you\nbody"))));
    EXPECT_TRUE(off->subjectStr().isNull());
}

TEST_F(VLQSSnippetTextProviderTest, EachActivityGetsItsOwnFormOfTheText)
{
    // At 150 units the text is longer than the short message allows, and without a line break no
    // subject can be split off, so mail must carry it whole.
    const QString longText = QString(150, QLatin1Char('x'));
    for (const bool formatted : {false, true}) {
        SCOPED_TRACE(formatted ? "formatted" : "plain");
        const Provider::Text text = formatted ? Provider::Text(boldText(longText)) : Provider::Text(longText);
        const auto provider = Provider::snippetTextProviderWith(text);
        ASSERT_NE(provider, nullptr);

        const auto mail = provider->item(ui::kActivityMail);
        if (formatted) {
            ASSERT_EQ(mail->kind(), ui::ActivityItem::Kind::Html);
            // The document is checked by its start, its end and the bold run, which leaves other
            // markup around the run free to change.
            EXPECT_TRUE(mail->text().startsWith(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>")));
            EXPECT_TRUE(mail->text().endsWith(QStringLiteral("</body></html>")));
            EXPECT_TRUE(mail->text().contains(QStringLiteral("<b>") + longText + QStringLiteral("</b>")));
        } else {
            EXPECT_EQ(mail->kind(), ui::ActivityItem::Kind::PlainText);
            EXPECT_EQ(mail->text(), longText);
        }
        const auto copy = provider->item(ui::kActivityCopy);
        EXPECT_EQ(copy->kind(), formatted ? ui::ActivityItem::Kind::AttributedText : ui::ActivityItem::Kind::PlainText);
        // Saving drops the formatting but not the length: all 150 units arrive. Only the message
        // below is cut, to its first 140, and it too is plain for a formatted text.
        const auto save = provider->item(ui::kActivitySaveToFile);
        EXPECT_EQ(save->kind(), ui::ActivityItem::Kind::PlainText);
        EXPECT_EQ(save->text(), longText);
        const auto message = provider->item(ui::kActivityMessage);
        EXPECT_EQ(message->kind(), ui::ActivityItem::Kind::PlainText);
        EXPECT_EQ(message->text(), longText.left(140));
    }
}

TEST_F(VLQSSnippetTextProviderTest, TheShortMessageCutNeverSplitsACharacter)
{
    const QString a138 = QString(138, QLatin1Char('a'));
    const QString a139 = QString(139, QLatin1Char('a'));
    struct Case
    {
        const char *name;
        QString text;
        QString expected;
    };
    // Lengths are in UTF-16 units and the cut is at 140. After 139 letters an emoji takes units
    // 140 and 141, so it goes as a whole and 139 remain; after 138 it ends exactly at 140 and
    // stays. A flag is two symbols of two units each: after 137 letters it takes units 138 to 141,
    // and keeping its first symbol alone would leave half a flag, so the result falls back to 137.
    const Case cases[] = {
        {"140 units stay", a139 + QStringLiteral("b"), a139 + QStringLiteral("b")},
        {"a surrogate pair across the cut", a139 + QStringLiteral("\U0001F600 and more"), a139},
        {"a combining mark across the cut", a139 + QStringLiteral("e\u0301 and more"), a139},
        {"a pair that ends at the cut", a138 + QStringLiteral("\U0001F600 and more"),
            a138 + QStringLiteral("\U0001F600")},
        {"a flag across the cut", a138.left(137) + QStringLiteral("\U0001F1E9\U0001F1EA and more"), a138.left(137)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto provider = Provider::snippetTextProviderWith(Provider::Text(c.text));
        EXPECT_EQ(provider->item(ui::kActivityMessage)->text(), c.expected);
    }
}

TEST_F(VLQSSnippetTextProviderTest, FormattedTextWithoutHtmlStillReachesMailAsPlainText)
{
    setFirstLineSubject(false);
    // A lone surrogate has no UTF-8 form; an empty text gives empty HTML.
    const QString unencodable = QStringLiteral("Broken ") + QChar(0xD800) + QStringLiteral(" text");
    // Both texts are formatted yet have no usable HTML, for different reasons, and both must take
    // the same way out: a plain item with the text unchanged, the lone surrogate included.
    for (const QString &text : {unencodable, QString()}) {
        const auto provider = Provider::snippetTextProviderWith(Provider::Text(boldText(text)));
        ASSERT_NE(provider, nullptr);
        EXPECT_FALSE(Provider::HTMLStringFor(boldText(text)));
        const auto mail = provider->item(ui::kActivityMail);
        ASSERT_TRUE(mail);
        EXPECT_EQ(mail->kind(), ui::ActivityItem::Kind::PlainText);
        EXPECT_EQ(mail->text(), text);
    }
}

TEST_F(VLQSSnippetTextProviderTest, SnippetsAreExpandedAtOnceAndAnEmptyExpansionIsStillAText)
{
    auto empty = VLQSSnippet::create();
    empty->setPlainSnippetReplacement(QString());
    const auto emptyProvider = Provider::snippetTextProviderFor(empty);
    ASSERT_NE(emptyProvider, nullptr);
    EXPECT_FALSE(emptyProvider->needsFill());
    // QString compares null and empty as equal, so this accepts either form of an empty text.
    EXPECT_EQ(emptyProvider->placeholderItem().text(), QString());
    EXPECT_EQ(emptyProvider->theSnippet(), empty);

    auto formatted = VLQSSnippet::create();
    formatted->setPlainSnippetReplacement(QStringLiteral("Bold words"));
    // Both replacements hold the same words, so it is the kind of the item, not its string, that
    // shows the formatted one was used.
    formatted->setSnippetType(VLQSSnippet::FormattedText);
    formatted->setFormattedSnippetReplacement(boldText(QStringLiteral("Bold words")));
    const auto formattedProvider = Provider::snippetTextProviderFor(formatted);
    ASSERT_NE(formattedProvider, nullptr);
    EXPECT_EQ(formattedProvider->placeholderItem().kind(), ui::ActivityItem::Kind::AttributedText);
    EXPECT_EQ(formattedProvider->placeholderItem().attributedText().string(), QStringLiteral("Bold words"));

    auto fillin = VLQSSnippet::create();
    // A fill-in macro needs an answer from the user, so the provider exists at once but reports
    // that its text must still be filled.
    fillin->setPlainSnippetReplacement(QStringLiteral("Dear %filltext:name=Name%"));
    const auto fillinProvider = Provider::snippetTextProviderFor(fillin);
    ASSERT_NE(fillinProvider, nullptr);
    EXPECT_TRUE(fillinProvider->needsFill());

    // No text at all gives no provider, unlike the empty text above, which gives one.
    EXPECT_EQ(Provider::snippetTextProviderWith(std::nullopt), nullptr);
}

} // namespace
