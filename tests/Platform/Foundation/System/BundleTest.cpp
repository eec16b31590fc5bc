/*
 * Checks how Bundle reads its information list, finds resource files and looks up localized texts,
 * both in the program's built-in resources and in folders the tests write to a temporary
 * directory. The language is chosen through environment variables, so a text lookup runs while a
 * ScopedLanguages is alive. One bundle object is kept across the language cases, which means it
 * has to follow the environment as it stands at each query. The expected version comes from the
 * CMake project file, and a Python process parses the same list as an independent reader.
 */
#include "Platform/Foundation/System/Bundle.h"
#include "tests/ScopedEnvironment.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::Bundle;

namespace {

using Environment = QList<std::pair<QByteArray, QByteArray>>;

// The user's languages are exactly those of `values`.
struct ScopedLanguages : qstest::ScopedEnvironment
{
    // The second list covers the language variables a case does not set, so that one inherited
    // from the shell, such as LANGUAGE, cannot decide the result.
    explicit ScopedLanguages(const Environment &values)
        : ScopedEnvironment(values, languageVariables())
    { }
};

// Localization "de" and table "Texts" give de.lproj/Texts.json. The ASSERT macros return from this
// helper alone, so it has to be void, and a failure here marks the test as failed without stopping
// the caller.
void writeTable(const QDir &root, const QString &localization, const QString &table, const QJsonObject &texts)
{
    // mkpath also succeeds when the folder exists, which the second French table relies on.
    ASSERT_TRUE(root.mkpath(localization + QStringLiteral(".lproj")));
    QFile file(root.filePath(QStringLiteral("%1.lproj/%2.json").arg(localization, table)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The destructor of `file` flushes and closes it on return, before the caller opens the
    // bundle.
    file.write(QJsonDocument(texts).toJson());
}

QString projectVersion()
{
    QFile file(qstest::sourcePath(QStringLiteral("CMakeLists.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The version ends at the first character that is neither digit nor dot: "project(app VERSION
    // 1.2.3 LANGUAGES CXX)" gives "1.2.3".
    const auto match = QRegularExpression(QStringLiteral(R"(project\(\w+ VERSION ([0-9.]+))"))
                           .match(QString::fromUtf8(file.readAll()));
    return match.captured(1);
}

} // namespace

TEST(BundleTest, MainBundleReadsTheConfiguredInformationList)
{
    const Bundle &main = Bundle::main();
    EXPECT_EQ(main.bundlePath(), QStringLiteral(":"));
    EXPECT_EQ(main.displayName(), QStringLiteral("Quillspinner"));
    EXPECT_EQ(main.bundleIdentifier(), QStringLiteral("com.veltoworks.qstouch"));
    // projectVersion() returns an empty string when the file cannot be read or nothing matches, so
    // without this check two empty versions would pass as equal.
    EXPECT_FALSE(main.shortVersionString().isEmpty());
    EXPECT_EQ(main.shortVersionString(), projectVersion());
    EXPECT_EQ(main.buildNumber(), QStringLiteral("1"));
    EXPECT_EQ(main.objectForInfoDictionaryKey(QStringLiteral("KRUApplicationIdentifier")).toString(),
        QStringLiteral("quillspinner"));
    // An absent key gives an invalid variant, which callers can tell from a key whose value is an
    // empty string.
    EXPECT_FALSE(main.objectForInfoDictionaryKey(QStringLiteral("NoSuchKey")).isValid());
    EXPECT_EQ(main.pathForResource(QStringLiteral("Info"), QStringLiteral("plist")), QStringLiteral(":/Info.plist"));
    EXPECT_TRUE(main.pathForResource(QStringLiteral("Missing"), QStringLiteral("pdf")).isEmpty());

    // Another program reads the configured list as we do.
    QFile info(QStringLiteral(":/Info.plist"));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    // Python gets the raw bytes on its standard input, and print puts one space between the three
    // values and a newline at the end, hence the trimmed comparison.
    const auto python
        = qstest::runPython(QStringLiteral("import plistlib, sys\n"
                                           "d = plistlib.loads(sys.stdin.buffer.read())\n"
                                           "print(d['CFBundleDisplayName'], d['CFBundleShortVersionString'],"
                                           " d['CFBundleVersion'])\n"),
            info.readAll());
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(python.out).trimmed(), QStringLiteral("Quillspinner %1 1").arg(projectVersion()));

    {
        // The override replaces the whole list instead of merging into it: the identifier is not
        // given here, so it reads as empty through the same `main` reference.
        const Bundle::ScopedInfoForTesting scoped({{QStringLiteral("CFBundleDisplayName"), QStringLiteral("Other")}});
        EXPECT_EQ(main.displayName(), QStringLiteral("Other"));
        EXPECT_TRUE(main.bundleIdentifier().isEmpty());
    }
    EXPECT_EQ(main.displayName(), QStringLiteral("Quillspinner"));
}

TEST(BundleTest, MainBundleLooksUpTheApplicationTable)
{
    const ScopedLanguages languages(Environment {{"LANG", "zh_CN.UTF-8"}});
    // Chinese is requested, but English is the one localization the main bundle offers, so the
    // list holds just the fallback.
    EXPECT_EQ(Bundle::main().preferredLocalizations(), QStringList {QStringLiteral("en")});
    EXPECT_FALSE(Bundle::main().localizedString(QStringLiteral("NoSuchKey")).has_value());
}

TEST(BundleTest, TablesFollowTheUsersLanguagesThenEnglish)
{
    QTemporaryDir dir;
    const QDir root(dir.path());
    const QString table = QStringLiteral("Texts");
    // "Hello" is in all three languages and "OnlyEnglish" in one, so the first shows which
    // language wins and the second shows the fallback from table to table.
    writeTable(root, QStringLiteral("en"), table,
        {{QStringLiteral("Hello"), QStringLiteral("Hello")}, {QStringLiteral("OnlyEnglish"), QStringLiteral("only")}});
    writeTable(root, QStringLiteral("de"), table, {{QStringLiteral("Hello"), QStringLiteral("Hallo")}});
    writeTable(root, QStringLiteral("fr"), table, {{QStringLiteral("Hello"), QStringLiteral("Bonjour")}});
    // This table carries the name that is used when a lookup passes no table.
    writeTable(
        root, QStringLiteral("fr"), QStringLiteral("Localizable"), {{QStringLiteral("Yes"), QStringLiteral("Oui")}});
    const std::shared_ptr<Bundle> bundle = Bundle::atPath(dir.path());
    ASSERT_TRUE(bundle);

    struct Case
    {
        Environment environment;
        QStringList preferred;
        QString hello;
    };
    // The first variable that counts decides alone: with LC_ALL at fr_CA and LANG at de_DE the
    // result is fr, en, and German is not appended. LANGUAGE may list several languages, and
    // English closes each list once.
    const Case cases[] = {
        {{{"LANGUAGE", "fr:de"}, {"LANG", "de_DE.UTF-8"}}, {"fr", "de", "en"}, "Bonjour"},
        // A regional variant falls back to its language.
        {{{"LANGUAGE", "de_AT"}}, {"de", "en"}, "Hallo"},
        {{{"LC_ALL", "fr_CA.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"fr", "en"}, "Bonjour"},
        {{{"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, {"de", "en"}, "Hallo"},
        {{{"LANG", "fr_FR.UTF-8"}}, {"fr", "en"}, "Bonjour"},
        // A language the bundle lacks leaves the development localization.
        {{{"LANGUAGE", "zh_CN"}}, {"en"}, "Hello"},
    };
    for (const Case &c : cases) {
        const ScopedLanguages languages(c.environment);
        SCOPED_TRACE(c.preferred.join(QLatin1Char(',')).toStdString());
        EXPECT_EQ(bundle->preferredLocalizations(), c.preferred);
        // An empty optional never equals a string, so this also fails when nothing is found.
        EXPECT_EQ(bundle->localizedString(QStringLiteral("Hello"), table), c.hello);
        // A key missing from the first table is taken from the next.
        EXPECT_EQ(bundle->localizedString(QStringLiteral("OnlyEnglish"), table), QStringLiteral("only"));
        EXPECT_FALSE(bundle->localizedString(QStringLiteral("Missing"), table).has_value());
    }
    const ScopedLanguages french(Environment {{"LANGUAGE", "fr"}});
    EXPECT_EQ(bundle->localizedString(QStringLiteral("Yes")), QStringLiteral("Oui"));
    // "Hello" exists in the other table, but a lookup does not stray from the table it was asked
    // for.
    EXPECT_FALSE(bundle->localizedString(QStringLiteral("Hello"), QStringLiteral("NoSuchTable")).has_value());
}

TEST(BundleTest, AtPathOpensFoldersOnDiskAndInResources)
{
    QTemporaryDir dir;
    EXPECT_EQ(Bundle::atPath(QDir(dir.path()).filePath(QStringLiteral("Missing.bundle"))), nullptr);
    EXPECT_EQ(Bundle::atPath(QString()), nullptr);
    EXPECT_EQ(Bundle::atPath(QStringLiteral(":/Info.plist")), nullptr); // a file, not a folder

    QFile info(QDir(dir.path()).filePath(QStringLiteral("Info.plist")));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.example.kit</string></dict></plist>\n");
    // The write is buffered, so the file must be closed before the bundle reads it.
    info.close();
    const std::shared_ptr<Bundle> onDisk = Bundle::atPath(dir.path());
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->bundleIdentifier(), QStringLiteral("com.example.kit"));
    // A full file name in the first argument finds the same file as a name with a separate
    // extension.
    EXPECT_EQ(onDisk->pathForResource(QStringLiteral("Info.plist")), info.fileName());

    // A folder without an information list still opens as a bundle; its identifier is just empty.
    const std::shared_ptr<Bundle> resources = Bundle::atPath(QStringLiteral(":/strings"));
    ASSERT_TRUE(resources);
    EXPECT_TRUE(resources->bundleIdentifier().isEmpty());
    EXPECT_EQ(
        resources->pathForResource(QStringLiteral("en"), QStringLiteral("json")), QStringLiteral(":/strings/en.json"));
}
