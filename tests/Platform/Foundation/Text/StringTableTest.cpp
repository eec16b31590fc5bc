/*
 * Checks that a string table loaded from a JSON file keeps only the entries whose values are
 * strings, and is empty when the file cannot be used.
 */
#include "Platform/Foundation/Text/StringTable.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(StringTable, ReadsStringsAndLeavesOutTheRest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("en.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"Done": "Fertig", "Snippet “%@”": "Schnipsel „%@“", "count": 3, "none": null})");
    // Closing writes out the buffered text, which the table needs when it opens the same path.
    file.close();

    const platform::StringTable table(path);
    EXPECT_EQ(table.count(), 2);
    EXPECT_EQ(table.text(QStringLiteral("Done")), QStringLiteral("Fertig"));
    EXPECT_EQ(table.text(QStringLiteral("Snippet “%@”")), QStringLiteral("Schnipsel „%@“"));
    // A number and a null are left out, so count() is 2 of 4, and keys are case-sensitive.
    EXPECT_FALSE(table.text(QStringLiteral("count")).has_value());
    EXPECT_FALSE(table.text(QStringLiteral("done")).has_value());
}

TEST(StringTable, MissingOrBrokenFilesGiveAnEmptyTable)
{
    EXPECT_EQ(platform::StringTable(QStringLiteral("/nonexistent/en.json")).count(), 0);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("bad.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Wrong twice over: an array where an object belongs, and no closing bracket.
    file.write("[\"not\", \"an object\"");
    file.close();
    EXPECT_EQ(platform::StringTable(file.fileName()).count(), 0);
}
