/*
 * Checks whether a font family counts as monospaced and how slant, weight and spacing combine into
 * one bit mask. The expected answers must hold both for installed families and for names
 * fontconfig would replace.
 */
#include "Platform/Foundation/Text/FontTraits.h"

#include <gtest/gtest.h>

namespace {

using platform::FontTraits;

TEST(FontTraits, TellsMonospaceFamilies)
{
    const struct
    {
        const char *family;
        bool monospace;
    } cases[] = {
        {"DejaVu Sans Mono", true},
        {"DejaVu Sans", false},
        {"monospace", true},
        // Not installed here; fontconfig would answer with a proportional substitute.
        {"Menlo", true},
        {"Courier", true},
        {"courier new", true},
        {"Helvetica", false},
        {"", false},
    };
    // The second round asks the same questions again, so an answer may not change after other
    // families have been looked up.
    for (int round = 0; round < 2; ++round) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.family);
            EXPECT_EQ(FontTraits::isMonospaceFamily(QString::fromUtf8(c.family)), c.monospace);
        }
    }
}

TEST(FontTraits, CombinesStyleAndSpacing)
{
    EXPECT_EQ(
        FontTraits::symbolicTraits({QStringLiteral("Courier-BoldOblique"), QStringLiteral("Courier"), 12, true, true}),
        FontTraits::Italic | FontTraits::Bold | FontTraits::Monospace);
    // The last field, italic, is left out and so is false.
    EXPECT_EQ(FontTraits::symbolicTraits({QStringLiteral("Helvetica-Bold"), QStringLiteral("Helvetica"), 12, true}),
        FontTraits::Bold);
    // The bit's number is pinned as well as its name: 1024 is 1 << 10.
    EXPECT_EQ(FontTraits::Monospace, 1024u);
}

} // namespace
