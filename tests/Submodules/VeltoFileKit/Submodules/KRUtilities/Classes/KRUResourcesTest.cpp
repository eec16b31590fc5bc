/*
 * Tests the order in which texts and pictures are looked up: the application's resources, then the
 * library's bundle, and for a text finally the key itself. The expected values differ by source,
 * so a text or a picture's size tells which one answered.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/ScopedEnvironment.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

// The test program adds a German application table (":/strings/de.json") and a German library table, both with
// "KRUTestShared", and test pictures under ":/images" and ":/KRUtilitiesResources.bundle".
TEST(KRUResourcesTest, TextsComeFromTheApplicationThenTheLibraryThenTheKey)
{
    struct Case
    {
        QByteArray language;
        QString key;
        QString expected;
    };
    const Case cases[] = {
        {"de", "KRUTestShared", "Anwendung"},
        {"de", "KRUTestLibraryOnly", "nur Bibliothek"},
        {"de", "KRUTestMissing", "KRUTestMissing"},
        // Neither English table has them.
        {"en", "KRUTestShared", "KRUTestShared"},
        {"en", "KRUTestLibraryOnly", "KRUTestLibraryOnly"},
    };
    for (const Case &c : cases) {
        // Lives for one pass of the loop, so a case's language does not reach the next case.
        const qstest::ScopedEnvironment languages(
            {{"LANGUAGE", c.language}}, qstest::ScopedEnvironment::languageVariables());
        // The second argument has no effect on the result: even a key found in neither table comes
        // back as itself, not as "ignored".
        EXPECT_EQ(KRULocalizedString(c.key, QStringLiteral("ignored")), c.expected) << c.language.constData();
    }
}

TEST(KRUResourcesTest, TheLibrarysBundleIsOpenedOnceFromTheResources)
{
    const std::shared_ptr<platform::Bundle> bundle = KRUBundle();
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundlePath(), QStringLiteral(":/KRUtilitiesResources.bundle"));
    EXPECT_EQ(KRUBundle(), bundle);
    EXPECT_TRUE(WQIsMultitaskingSupported());
}

TEST(KRUResourcesTest, PicturesComeFromTheApplicationThenTheLibrarysBundle)
{
    // The application's own picture wins over the bundle's of the same name.
    EXPECT_EQ(KRUImageNamed(QStringLiteral("KRUTestPicture")).size(), QSize(4, 4));
    // This name carries its extension while the others leave it out; both forms are found.
    EXPECT_EQ(KRUImageNamed(QStringLiteral("KRUTestBundlePicture.png")).size(), QSize(2, 2));
    EXPECT_EQ(ui::Image::imageNamed(QStringLiteral("KRUtilitiesResources.bundle/KRUTestPicture")).size(), QSize(8, 8));

    qstest::startCapturingLog();
    EXPECT_TRUE(KRUImageNamed(QStringLiteral("KRUTestNoSuchPicture")).isNull());
    EXPECT_TRUE(KRUImageNamed(QStringLiteral("KRUTestNoSuchPicture")).isNull());
    qstest::stopCapturingLog();
    const QString warning = QStringLiteral("WARNING: Image not found: KRUTestNoSuchPicture");
    // A failed lookup is reported again when repeated, so two calls leave two equal lines.
    EXPECT_EQ(qstest::takeLogLines(), QStringList({warning, warning}));
}
