/*
 * Checks that the shared clipboard provider reads and writes the platform's general pasteboard,
 * holds writes back in preview mode, and leaves the contents alone when a string cannot be
 * converted. Provider and pasteboard both outlive a test, so TearDown switches preview off and
 * empties the pasteboard, even after a failure.
 */
#include "Common/Expansion/VLQSDefaultPasteboardProvider.h"

#include "Platform/Services/System/Pasteboard.h"

#include "tests/Common/Library/LogLines.h"

#include <gtest/gtest.h>

namespace {

class VLQSDefaultPasteboardProviderTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        VLQSDefaultPasteboardProvider::shared()->setPreviewOnly(false);
        platform::Pasteboard::general().clear();
    }
};

TEST_F(VLQSDefaultPasteboardProviderTest, ReadsAndWritesTheGeneralPasteboard)
{
    const auto provider = VLQSDefaultPasteboardProvider::shared();
    EXPECT_EQ(VLQSDefaultPasteboardProvider::shared(), provider);
    platform::Pasteboard::general().clear();
    EXPECT_FALSE(provider->pasteboardStringContent().has_value());

    provider->updatePasteboard(QStringLiteral("a \U0001F600 b"));
    EXPECT_EQ(platform::Pasteboard::general().string(), QStringLiteral("a \U0001F600 b"));
    provider->updatePasteboard(std::nullopt);
    // Writing no value leaves an empty string on the pasteboard, unlike the cleared state above,
    // which reads as no value.
    EXPECT_EQ(provider->pasteboardStringContent(), QString(""));

    provider->setPreviewOnly(true);
    provider->updatePasteboard(QStringLiteral("not written"));
    EXPECT_EQ(provider->pasteboardStringContent(), QString(""));
}

TEST_F(VLQSDefaultPasteboardProviderTest, UnpairedSurrogateIsLoggedAndLeavesThePasteboard)
{
    const auto provider = VLQSDefaultPasteboardProvider::shared();
    provider->updatePasteboard(QStringLiteral("kept"));
    const std::uint64_t changes = platform::Pasteboard::general().changeCount();
    qstest::startCapturingLog();
    // 0xD83D is the first half of a surrogate pair; without its second half the string has no
    // valid Unicode encoding.
    provider->updatePasteboard(QStringLiteral("half ") + QChar(0xD83D));
    qstest::stopCapturingLog();
    EXPECT_EQ(platform::Pasteboard::general().string(), QStringLiteral("kept"));
    // The count also catches a pasteboard that was cleared and given the same text again.
    EXPECT_EQ(platform::Pasteboard::general().changeCount(), changes);
    const QStringList lines = qstest::takeLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Quillspinner encountered exception converting string")));
}

} // namespace
