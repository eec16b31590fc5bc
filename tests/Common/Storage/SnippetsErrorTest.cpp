/*
 * Checks how snippetsError() turns a code and optional details into an Error. The first test runs
 * a table of codes without details and fixes the texts. The other two add a description, a path or
 * an underlying error and check how the description changes and which userInfo keys appear.
 * Descriptions are compared as whole strings, so punctuation counts.
 */
#include "Common/Storage/SnippetsError.h"

#include <gtest/gtest.h>

using platform::Error;

namespace {

// One code with its expected texts. The rows cover 1 to 26 and codes on both sides of that range;
// 21 lies inside it but gives the same numbered "Unknown error code" text as 0, -3, 27 and 99.
struct TableCase
{
    qint32 code;
    const char *description; // with no details
    // Expected under FailureReasonKey. Several codes share a reason, so it does not identify the
    // code.
    const char *reason;
};

// Every row of the table, with the double full stop where a message already ends in one.
const TableCase kTable[] = {
    {1, "Unknown file writing error.", "File writing failed."},
    {2, "Serialization failed.", "Settings could not be prepared for writing."},
    {3, "No snippets or groups found in settings.", "No snippets or groups found in settings."},
    {4, "Exception writing settings.", "File writing failed."},
    {5, "Exception reading settings.", "File reading failed."},
    {6, "Unknown file format.", "File reading failed."},
    {7, "Symbolic link points to symbolic link.", "Symbolic link points to symbolic link."},
    {8, "Bad symbolic link.", "Bad symbolic link."},
    {9, "Could not resolve bookmark, or bad settings found there.", "Bookmark pointed to bad settings."},
    {10, "No settings found at bookmarked location.", "Bookmark resolved to no or empty file."},
    {11, "Access Denied.", "Security access not granted to cloud item."},
    {12, "Unknown error reading settings.", "File reading failed."},
    {13, "Unable to access settings folder..", "Default location for settings could not be accessed."},
    {14, "Folder found where settings file expected.", "Expected file."},
    {15, "Settings file not a package directory as expected.", "Expected package."},
    {16, "Cannot write to settings file.", "No permission to write."},
    {17, "Could not delete a file.", "File writing failed."},
    {18, "Could not read default settings.", "File writing failed."},
    {19, "Attempting operation but not initialized.", "File writing failed."},
    {20, "Item is not a symlink.", "Found file or directory where symlink expected."},
    {21, "Unknown error code: 21..", "Unknown problem."},
    {22, "File name changed on Dropbox..", "Sync will fail if name is incorrect."},
    {23, "Settings deleted on Dropbox..", "Sync stopping because file deleted."},
    {24, "Settings file not a package directory as expected on Dropbox..", "Sync stopping because format is wrong."},
    {25, "Unknown error.", "Dropbox failure."},
    {26, "Fetch settings failed..", "File writing failed."},
    {0, "Unknown error code: 0..", "Unknown problem."},
    {-3, "Unknown error code: -3..", "Unknown problem."},
    {27, "Unknown error code: 27..", "Unknown problem."},
    {99, "Unknown error code: 99..", "Unknown problem."},
};

TEST(SnippetsErrorTest, TableOfCodesWithoutDetails)
{
    for (const TableCase &row : kTable) {
        // The checks do not stop the loop, so the trace tells which code a failure belongs to.
        SCOPED_TRACE(row.code);
        const Error error = snippetsError(row.code);
        EXPECT_EQ(error.domain(), QStringLiteral("com.veltoworks.QSSnippetsSettings"));
        // Unknown codes are passed through too: 99 stays 99 and is not mapped to a general one.
        EXPECT_EQ(error.code(), row.code);
        EXPECT_EQ(error.description(), QString::fromLatin1(row.description));
        EXPECT_EQ(error.userInfo().value(Error::DescriptionKey).toString(), QString::fromLatin1(row.description));
        EXPECT_EQ(error.userInfo().value(Error::FailureReasonKey).toString(), QString::fromLatin1(row.reason));
        // Just the description and the reason: without details there must be no path or underlying
        // error key, not even an empty one.
        EXPECT_EQ(error.userInfo().size(), 2);
    }
}

// Details replace the full stop that ends the table's message. "Cannot write to settings file."
// becomes "Cannot write to settings file: " followed by the path, the description, or both joined
// by " - ".
TEST(SnippetsErrorTest, DescAndPathShapeTheDescription)
{
    struct Case
    {
        VLQSSCErrorDetails details;
        const char *description;
        // Also guards the dereference of `details.path` below, which is unset in the row that has
        // only a description.
        bool hasPath;
    };
    // Brings its own full stop, so rows with it end in one, while a row with only a path ends in
    // the bare path.
    const QString desc = QStringLiteral("Expected file.");
    const QString path = QStringLiteral("/a/b");
    const Case cases[] = {
        {{.desc = desc, .path = path}, "Cannot write to settings file: /a/b - Expected file.", true},
        {{.desc = desc}, "Cannot write to settings file: Expected file.", false},
        {{.path = path}, "Cannot write to settings file: /a/b", true},
        // A format marker in a path is not filled again.
        {{.path = QStringLiteral("/%@/x")}, "Cannot write to settings file: /%@/x", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        const Error error = snippetsError(16, c.details);
        EXPECT_EQ(error.description(), QString::fromLatin1(c.description));
        EXPECT_EQ(error.userInfo().value(Error::DescriptionKey).toString(), error.description());
        // The reason stays the one the table has for code 16, even where the details bring a
        // description of their own.
        EXPECT_EQ(
            error.userInfo().value(Error::FailureReasonKey).toString(), QStringLiteral("No permission to write."));
        // The path gets its own key as well as its place in the description, but only when one was
        // given.
        EXPECT_EQ(error.userInfo().contains(Error::FilePathKey), c.hasPath);
        if (c.hasPath) {
            EXPECT_EQ(error.userInfo().value(Error::FilePathKey), QVariant(*c.details.path));
        }
        EXPECT_FALSE(error.userInfo().contains(Error::UnderlyingErrorKey));
    }
}

TEST(SnippetsErrorTest, CarriesTheUnderlyingError)
{
    const Error underlying(QStringLiteral("other.domain"), 7, QStringLiteral("disk full"));
    const Error error = snippetsError(1, {.path = QStringLiteral("/x"), .underlying = underlying});
    // Only the path is added to the description; the text "disk full" is left to the underlying
    // error.
    EXPECT_EQ(error.description(), QStringLiteral("Unknown file writing error: /x"));
    // The whole error is stored as a value, so it can be taken out again and compared with the one
    // passed in.
    EXPECT_EQ(error.userInfo().value(Error::UnderlyingErrorKey).value<Error>(), underlying);
    EXPECT_EQ(error.userInfo().value(Error::FilePathKey).toString(), QStringLiteral("/x"));
    // Description, reason, path and underlying error: each detail given adds one key to the two
    // that are there without details.
    EXPECT_EQ(error.userInfo().size(), 4);
}

} // namespace
