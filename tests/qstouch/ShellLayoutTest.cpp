// The application's window: both layouts as a user sees them, offscreen and through a real X server.

#include "qstouch/ShellLayout.h"
#include "qstouch/LibraryListController.h"

#include "Platform/UI/NavigationBar.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/SplitViewController.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Window.h"
#include "tests/TestSupport.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Idiom = platform::Device::InterfaceIdiom;

// Each case builds its own session and shell, so nothing carries over from the tablet pass to the
// phone pass. The window is checked three ways: as a text description, by measured sizes and by
// the pixels of a snapshot. The shell is declared after the session whose window it was given, so
// it is destroyed first.
TEST(ShellLayoutTest, BothLayoutsShowTheirBarsOverTheGroupList)
{
    struct Case
    {
        Idiom idiom;
        QSize minimum;
        QString description;
        // Two points in the snapshot, one on a bar and one on the content below it. They must stay
        // inside those areas at the case's window size, for example (20, 20) and (195, 600) in the
        // 390x844 phone window.
        QPoint inBar;
        QPoint inContent;
        const char *screenshot;
    };
    const Case cases[] = {
        {Idiom::Tablet, QSize(900, 640),
            "window 1024x768 \"Quillspinner\"\n"
            "bar \"Quillspinner\" items []\n"
            "bar \"Groups\" items []\n"
            "bar \"\" items []\n",
            QPoint(500, 60), QPoint(700, 400), "shell-tablet.png"},
        {Idiom::Phone, QSize(320, 480),
            "window 390x844 \"Quillspinner\"\n"
            "bar \"Groups\" items []\n"
            "toolbar []\n",
            QPoint(20, 20), QPoint(195, 600), "shell-phone.png"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.screenshot);
        ui::testing::Session session(test.idiom);
        ShellLayout shell(session.window(), test.idiom);
        shell.groupList().showGroups({QStringLiteral("Clipboard"), QStringLiteral("Signatures")});
        // Runs what is waiting on the main queue, so that the description and the snapshot show
        // the window after the groups were set.
        ui::testing::pumpMainQueue();
        EXPECT_EQ(ui::testing::describeWindow(), test.description) << ui::testing::describeWindow().toStdString();
        EXPECT_EQ(session.window().minimumSize(), test.minimum);
        EXPECT_EQ(shell.topNavigation().navigationBar()->height(), ui::NavigationBar::barHeight);
        // Only a layout with a split view has a master column to measure; a null split() skips
        // both checks.
        if (shell.split()) {
            EXPECT_EQ(shell.groupList().navigationController()->view()->width(), ui::SplitViewController::masterWidth);
            EXPECT_EQ(shell.groupList().navigationController()->navigationBar()->height(), 44);
        }
        const QImage image = ui::testing::snapshot();
        // Only a difference in colour is asked for, so the check holds whatever the exact colours
        // are, as long as the bar stands out from the content.
        EXPECT_NE(image.pixelColor(test.inBar), image.pixelColor(test.inContent));
        EXPECT_TRUE(ui::testing::saveScreenshot(QString::fromLatin1(test.screenshot)));
    }
}

TEST(ShellLayoutTest, QstouchOpensItsWindowOnARealXServerAndEndsOnSigterm)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
        GTEST_SKIP() << "xvfb-run and xwininfo (scripts/install-deps) are needed";
    // Waits for the window by its title (Qt's 1x1 helper window bears it too), prints its size, then ends the
    // program as a desktop session would.
    const QString script = QStringLiteral(R"(
"$1" $2 &
pid=$!
for i in $(seq 1 600); do
    size=$(xwininfo -root -tree | sed -n 's/.*"Quillspinner": ("qstouch".* \([0-9]*x[0-9]*\)+.*/\1/p')
    [ -n "$size" ] && break
    sleep 0.1
done
echo "size $size"
kill -TERM $pid
wait $pid
echo "status $?"
)");
    struct Case
    {
        QString option;
        // All that the script prints, program included, so anything the program writes to standard
        // output fails the case. If no window appears in 600 tries 0.1 s apart, the size stays
        // empty; a program killed by an unhandled SIGTERM would give status 143 (128 + 15) instead
        // of 0.
        QByteArray output;
    };
    // The script leaves $2 unquoted, so the empty option of the first case disappears instead of
    // reaching the program as an empty argument.
    const Case cases[] = {
        {QString(), "size 1024x768\nstatus 0\n"},
        {QStringLiteral("--phone"), "size 390x844\nstatus 0\n"},
    };
    // A folder of its own for the instance sockets, or a qstouch running elsewhere on the machine takes the launch.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // The optional tells an unset variable from one set to an empty value, so that the end of the
    // test can restore either.
    const std::optional<QByteArray> savedRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")
        ? std::optional<QByteArray>(qgetenv("XDG_RUNTIME_DIR"))
        : std::nullopt;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    for (const Case &test : cases) {
        SCOPED_TRACE(test.option.toStdString());
        const qstest::ProcessResult result = qstest::runProgram(QStringLiteral("xvfb-run"),
            {QStringLiteral("-a"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                QStringLiteral(QS_QSTOUCH), test.option},
            {},
            {QStringLiteral("QT_QPA_PLATFORM=xcb"),
                QStringLiteral("LSAN_OPTIONS=suppressions=" QS_SOURCE_DIR "/tests/lsan-desktop.supp")});
        // The program's own status is in the output. The exit code below is that of the script,
        // whose last command is an echo.
        EXPECT_EQ(result.out, test.output) << result.err.toStdString();
        EXPECT_EQ(result.exitCode, 0);
    }
    // Reached even when a case fails, since the loop uses only EXPECT checks, which do not leave
    // the test.
    savedRuntime ? qputenv("XDG_RUNTIME_DIR", *savedRuntime) : qunsetenv("XDG_RUNTIME_DIR");
}

} // namespace
