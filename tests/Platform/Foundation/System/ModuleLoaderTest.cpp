/*
 * Loads small test modules by name and checks that an entry point is handed out just for a module
 * whose build stamp matches this program's; a refusal gives null and a readable reason.
 */
#include "Platform/Foundation/System/ModuleLoader.h"

#include <gtest/gtest.h>

namespace {

using Answer = int (*)();

TEST(ModuleLoaderTest, loadsAModuleStampedByThisBuild)
{
    QString reasons;
    // The loader returns an untyped entry point, so Answer has to match the module function's real
    // signature.
    const auto answer = reinterpret_cast<Answer>(
        platform::loadModuleEntryPoint(QStringLiteral("qs_test_module"), "qsTestModuleAnswer", &reasons));
    ASSERT_NE(answer, nullptr) << qPrintable(reasons);
    EXPECT_EQ(answer(), 42);
}

TEST(ModuleLoaderTest, refusesAModuleFromAnotherBuildOrWithoutAStamp)
{
    struct Case
    {
        const char *module;
        QString why;
    };
    // The first reason quotes both stamps; the program's own is filled in at run time, since it
    // changes with the build.
    const Case cases[] = {
        {"qs_test_module_foreign",
            QStringLiteral("is from another build (stamp 0.0.0-another-build, this program's %1)")
                .arg(platform::moduleBuildStamp())},
        {"qs_test_module_unstamped", QStringLiteral("is not a module of this build: it has no build stamp")},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.module);
        QString reasons;
        EXPECT_EQ(
            platform::loadModuleEntryPoint(QString::fromLatin1(test.module), "qsTestModuleAnswer", &reasons), nullptr);
        // The message names the refused file.
        EXPECT_TRUE(reasons.contains(QStringLiteral("lib%1.so %2").arg(QString::fromLatin1(test.module), test.why)))
            << qPrintable(reasons);
    }
}

} // namespace
