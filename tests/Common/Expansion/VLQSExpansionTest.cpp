/*
 * Checks the record of a single expansion on its own, without running the engine: what its
 * factories fill in, when it reads the clock and how it describes itself. The test clock starts at
 * 14:07:09 on 5 March 2024, five hours behind UTC, and the tests move it on in milliseconds.
 */
#include "Common/Expansion/VLQSExpansion.h"

#include "ExpansionTestSupport.h"

namespace {

using qstest::ExpansionTest;
using qstest::makeSnippet;

using VLQSExpansionTest = ExpansionTest;

TEST_F(VLQSExpansionTest, FactoriesTellNoAbbreviationFromAnEmptyOne)
{
    const auto snippet = makeSnippet(QStringLiteral("sig"), QStringLiteral("Best"));
    EXPECT_FALSE(VLQSExpansion::expansionWithSnippet(snippet, std::nullopt)->enteredAbbreviation().has_value());
    // Comparing the optional with a text fails when it holds none, so this also proves that the
    // empty abbreviation was kept as a value.
    EXPECT_EQ(VLQSExpansion::expansionWithSnippet(snippet, QString(""))->enteredAbbreviation(), QString(""));

    const auto fresh = VLQSExpansion::expansionWithPlainText(QStringLiteral("text"));
    EXPECT_EQ(fresh->theSnippet(), nullptr);
    EXPECT_EQ(fresh->plainText(), QStringLiteral("text"));
    // Positions start as not found, while the stroke count and the range length start at zero.
    EXPECT_EQ(fresh->cursorPosition(), VLQSExpansion::NotFound);
    EXPECT_EQ(fresh->selectionEnd(), VLQSExpansion::NotFound);
    EXPECT_EQ(fresh->cursorPosStrokes(), 0);
    EXPECT_EQ(fresh->selRangeLength(), 0);
}

TEST_F(VLQSExpansionTest, BaseDateIsReadOnceAndAdjustmentsFallBackToIt)
{
    VLQSExpansion record;
    const QDateTime base = record.baseDate();
    EXPECT_EQ(base, date(QStringLiteral("2024-03-05T14:07:09-05:00")));
    // One minute passes, so a second reading of the clock would give a different date.
    platform::Clock::advanceForTesting(60000);
    EXPECT_EQ(record.baseDate(), base);
    EXPECT_EQ(record.adjustedDate(), base);

    record.setAdjustedDate(base.addDays(1));
    EXPECT_EQ(record.adjustedDate(), base.addDays(1));
    record.resetDateAdjustments();
    EXPECT_EQ(record.adjustedDate(), base);
    record.setAdjustedDate(base.addDays(2));
    // An invalid date clears the adjustment, as the reset does.
    record.setAdjustedDate(QDateTime());
    EXPECT_EQ(record.adjustedDate(), base);
}

// A reset that stored the time would pin it at 14:07:09. The clock moves on by five seconds before
// the first read, so 14:07:14 is expected.
TEST_F(VLQSExpansionTest, ResetBeforeAnyReadStoresNothing)
{
    VLQSExpansion record;
    record.resetDateAdjustments();
    platform::Clock::advanceForTesting(5000);
    // The base date is taken at the first read, after the reset.
    EXPECT_EQ(record.adjustedDate(), date(QStringLiteral("2024-03-05T14:07:14-05:00")));
}

TEST_F(VLQSExpansionTest, DescriptionShapes)
{
    const auto snippet = makeSnippet(QStringLiteral("sig"), QStringLiteral("Best"));
    const auto withText = VLQSExpansion::expansionWithSnippet(snippet, std::nullopt);
    withText->setPlainText(QString(50, u'x'));
    // Of the 50 characters 40 are shown, followed by dots. The two spaces after "for" surround the
    // place of the words fmtd and fill, which is empty here.
    EXPECT_EQ(withText->description(), QStringLiteral("QSExpansion for  snip: sig -> ") + QString(40, u'x') + "...");
    withText->setRTFDData(QByteArray("x"));
    // An empty list is enough for the word fill: what counts is that the field info is set.
    withText->setFillFieldInfo(QVariantList());
    EXPECT_TRUE(withText->description().startsWith(QStringLiteral("QSExpansion for fmtd fill snip: sig")));
    withText->setRTFDData(std::nullopt);
    EXPECT_TRUE(withText->description().startsWith(QStringLiteral("QSExpansion for fill snip: sig")));

    // Without a text the description has a single space after "for".
    EXPECT_TRUE(VLQSExpansion::expansionWithSnippet(snippet, std::nullopt)
                    ->description()
                    .startsWith(QStringLiteral("QSExpansion for snip: ")));
    EXPECT_EQ(VLQSExpansion::expansionWithPlainText(QStringLiteral("hi"))->description(),
        QStringLiteral("QSExpansion text: hi"));
    EXPECT_EQ(VLQSExpansion().description(), QStringLiteral("QSExpansion"));
}

} // namespace
