/*
 * Tests how a redirect URL is put together from a command, the bundle's values, the user's
 * language and the deployment's web host, and when nothing is opened at all. The fixture moves the
 * configuration folder to a temporary one, writes the deployment's property list there and swaps
 * the URL opener for one that records into m_opened. A test calls a command and then reads the
 * record through openedQuery(), which also empties it. A second opened URL before that read fails
 * the check for exactly one.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRURedirects.h"

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Bundle.h"
#include "Platform/Foundation/System/Device.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/ScopedEnvironment.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// A deployment with a web host (or none), German as the user's language, and an opener that records the URLs.
class KRURedirectsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        // The web host is looked up below XDG_CONFIG_HOME, so this variable must name m_config
        // before a command runs.
        m_environment = std::make_unique<qstest::ScopedEnvironment>(
            QList<std::pair<QByteArray, QByteArray>> {
                {"XDG_CONFIG_HOME", m_config.path().toUtf8()}, {"LANGUAGE", "de"}},
            qstest::ScopedEnvironment::languageVariables());
        writeWebHost(QStringLiteral("127.0.0.1:8080"));
        // The lambda captures this, so TearDown has to take it out again before the fixture is
        // gone. What it returns becomes the command's own result.
        KRURedirects::setOpenerForTesting([this](const QUrl &url) {
            m_opened.append(url);
            return m_openAnswer;
        });
    }
    void TearDown() override { KRURedirects::setOpenerForTesting({}); }

    // May be called again in the middle of a test: WriteOnly truncates the file, so the new host
    // replaces the old one. An empty host gives a property list without the WebHost key, not a
    // missing file.
    void writeWebHost(const QString &host)
    {
        ASSERT_TRUE(QDir(m_config.path()).mkpath(QStringLiteral("quillspinner")));
        QFile file(QDir(m_config.path()).filePath(QStringLiteral("quillspinner/deployment.plist")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QVariantMap values;
        if (!host.isEmpty())
            values.insert(QStringLiteral("WebHost"), host);
        // The file is flushed and closed as it goes out of scope here, so a command called
        // afterwards reads the whole list.
        file.write(platform::PropertyList::writeXml(values));
    }

    // The one opened URL's query as key to value, after checking the URL's shape.
    QMap<QString, QString> openedQuery()
    {
        // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void. With
        // nothing recorded, value(0) yields an empty URL instead of crashing.
        EXPECT_EQ(m_opened.size(), 1);
        const QString text = m_opened.value(0).toString(QUrl::FullyEncoded);
        const QString base = QStringLiteral("http://127.0.0.1:8080/cgi-bin/redirect.pl?");
        EXPECT_TRUE(text.startsWith(base)) << text.toStdString();
        // Catches a separator set before the first pair, as in "redirect.pl?&cmd=help".
        EXPECT_FALSE(text.mid(base.size()).startsWith(QLatin1Char('&'))) << text.toStdString();
        QMap<QString, QString> query;
        // The map makes the order of the pairs irrelevant to the comparison.
        for (const auto &[key, value] : QUrlQuery(m_opened.value(0)).queryItems(QUrl::FullyDecoded))
            query.insert(key, value);
        // Emptied so that the next command again finds a count of one.
        m_opened.clear();
        return query;
    }

    QTemporaryDir m_config;
    std::unique_ptr<qstest::ScopedEnvironment> m_environment;
    QList<QUrl> m_opened;
    bool m_openAnswer = true;
};

} // namespace

TEST_F(KRURedirectsTest, CommandsBuildTheirQueries)
{
    const platform::Bundle &main = platform::Bundle::main();
    // These four pairs are the whole query for a number without a command; Review adds "cmd" to
    // them.
    const QMap<QString, QString> common {
        {QStringLiteral("product"), QStringLiteral("quillspinner")},
        {QStringLiteral("lang"), QStringLiteral("de")},
        {QStringLiteral("tag"), main.bundleIdentifier()},
        {QStringLiteral("version"), main.shortVersionString()},
    };

    EXPECT_TRUE(KRURedirects::kru_openVeltoRedirectURLForCommand(KRURedirects::Review));
    QMap<QString, QString> expected = common;
    expected.insert(QStringLiteral("cmd"), QStringLiteral("review"));
    EXPECT_EQ(openedQuery(), expected);

    EXPECT_TRUE(KRURedirects::kru_openVeltoRedirectURLForCommand(KRURedirects::Support));
    const QMap<QString, QString> support = openedQuery();
    // Seven pairs: the four common ones, "cmd", "device" and "osversion".
    EXPECT_EQ(support.size(), 7);
    EXPECT_EQ(support.value(QStringLiteral("cmd")), QStringLiteral("support"));
    EXPECT_FALSE(support.value(QStringLiteral("device")).isEmpty());
    EXPECT_EQ(support.value(QStringLiteral("osversion")), platform::Device::systemVersion());

    // A number without a command leaves out "cmd".
    EXPECT_TRUE(KRURedirects::kru_openVeltoRedirectURLForCommand(7));
    EXPECT_EQ(openedQuery(), common);

    // The position in the list is the command's number, so "help" is 0 and "privacy" 4; 5 is the
    // first number without a name.
    const QStringList names {"help", "videos", "support", "review", "privacy"};
    for (quint32 command = 0; command < 5; ++command)
        EXPECT_EQ(KRURedirects::stringForCommand(command), names.at(command));
    EXPECT_FALSE(KRURedirects::stringForCommand(5).has_value());
    EXPECT_FALSE(KRURedirects::extraParametersForCommand(KRURedirects::Review).has_value());

    m_openAnswer = false;
    EXPECT_FALSE(KRURedirects::kru_openVeltoRedirectURLForCommand(KRURedirects::Help));
}

TEST_F(KRURedirectsTest, ValuesAreEscaped)
{
    const QUrl url = KRURedirects::redirectURLWithParameters(
        {{QStringLiteral("a"), QStringLiteral("two words")}, {QStringLiteral("b"), QStringLiteral("x&y=z/ü")}});
    // The space becomes %20, not a plus sign. The &, = and / inside the value are escaped so that
    // they can't end it early, and ü is written as its two UTF-8 bytes C3 BC.
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
        QStringLiteral("http://127.0.0.1:8080/cgi-bin/redirect.pl?a=two%20words&b=x%26y%3Dz%2F%C3%BC"));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("b"), QUrl::FullyDecoded), QStringLiteral("x&y=z/ü"));
}

TEST_F(KRURedirectsTest, NothingOpensWithoutAWebHostOrAProduct)
{
    writeWebHost(QString());
    EXPECT_TRUE(KRURedirects::redirectURLWithParameters({{QStringLiteral("a"), QStringLiteral("b")}}).isEmpty());
    EXPECT_FALSE(KRURedirects::kru_openVeltoRedirectURLForCommand(KRURedirects::Help));
    EXPECT_TRUE(m_opened.isEmpty());

    writeWebHost(QStringLiteral("127.0.0.1:8080"));
    // The host is back, so the product is all that is lacking: this Info.plist has an identifier
    // for the bundle but no KRUApplicationIdentifier.
    const platform::Bundle::ScopedInfoForTesting info(
        {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.veltoworks.qstouch")}});
    qstest::startCapturingLog();
    EXPECT_FALSE(KRURedirects::kru_openVeltoRedirectURLForCommand(KRURedirects::Help));
    qstest::stopCapturingLog();
    EXPECT_EQ(qstest::takeLogLines(),
        QStringList {QStringLiteral("KRUApplicationIdentifier key not found in the Info.plist!")});
    EXPECT_TRUE(m_opened.isEmpty());
}
