// Runs the application as a user would, offscreen on a library of a test's own, and drives it by a step file:
//   QUILLSPINNER_HOME=… qstouch_drive [--phone] [--screens DIR] STEPS
// Exits 0 when every step did what it says; at the first that did not, prints its line, the step and what the
// window shows, and exits 1. 2: it could not start (no home, a malformed step file).

#include "tests/tools/qstouch_drive/StepRunner.h"

#include "qstouch/QstouchApplication.h"
#include "tests/TestPaths.h"

#include "Platform/Services/Network/NetworkReachability.h"
#include "Platform/Services/System/UrlOpener.h"
#include "Platform/UI/kernel/Animations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <unistd.h>

int main(int argc, char *argv[])
{
    const QString home = qEnvironmentVariable("QUILLSPINNER_HOME");
    if (home.isEmpty()) {
        std::fprintf(stderr, "qstouch_drive: set QUILLSPINNER_HOME to the library's home; it never drives yours\n");
        return 2;
    }
    // Its own sockets, pasteboards and coordination, never a running qstouch's.
    const QString separated = qsdrive::StepRunner::separateFromDesktop(home);
    if (!separated.isEmpty()) {
        std::fprintf(stderr, "qstouch_drive: %s\n", qPrintable(separated));
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The engine's sandbox refuses to run as root, as CI runs.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    QstouchApplication::keepDataPrivate();
    const std::jthread closing = QstouchApplication::closeEarlierFiles();
    QstouchApplication::prepareQt();
    QApplication app(argc, argv);
    QstouchApplication::configureQt();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Drives the application by a step file."));
    parser.addHelpOption();
    const QCommandLineOption phoneOption(QStringLiteral("phone"), QStringLiteral("Uses the phone layout (390x844)."));
    parser.addOption(phoneOption);
    const QCommandLineOption screensOption(QStringLiteral("screens"),
        QStringLiteral("Saves the shot steps' pictures in the folder (else QS_SCREENSHOT_DIR)."),
        QStringLiteral("folder"));
    parser.addOption(screensOption);
    parser.addPositionalArgument(QStringLiteral("steps"), QStringLiteral("The step file."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "qstouch_drive: give one step file\n");
        return 2;
    }
    if (parser.isSet(screensOption))
        qputenv("QS_SCREENSHOT_DIR", QFile::encodeName(parser.value(screensOption)));
    const QString stepFile = parser.positionalArguments().constFirst();
    QString error;
    const std::optional<QList<qsdrive::Step>> steps = qsdrive::StepFile::read(stepFile, &error);
    if (!steps) {
        std::fprintf(stderr, "qstouch_drive: %s: %s\n", qPrintable(stepFile), qPrintable(error));
        return 2;
    }

    // Changes apply at once; the clock and the web engine stay real.
    ui::Animations::setEnabled(false);
    QstouchApplication application(
        parser.isSet(phoneOption) ? platform::Device::InterfaceIdiom::Phone : platform::Device::InterfaceIdiom::Tablet);
    // A later launch of qstouch that hands its URL over is a sender nobody knows, as in qstouch itself.
    platform::UrlOpener::setLaunchingProgramForTesting(qstest::programPath(QStringLiteral("qstouch")));
    application.listenForOtherLaunches();
    qsdrive::StepRunner runner(home);
    // The network monitor answers as the step says from then on.
    runner.setNetworkHandler([](const QString &state) {
        using Status = platform::NetworkReachability::Status;
        if (state == QLatin1String("wifi"))
            platform::NetworkReachability::setStatusForTesting(Status::ReachableViaWiFi);
        else if (state == QLatin1String("other"))
            platform::NetworkReachability::setStatusForTesting(Status::ReachableViaOther);
        else if (state == QLatin1String("none"))
            platform::NetworkReachability::setStatusForTesting(Status::NotReachable);
        else
            return QStringLiteral("the network is wifi, other or none, not %1").arg(state);
        return QString();
    });
    // Once launched: the steps run inside the application's event loop, as its own events do.
    QTimer::singleShot(0, &app, [&] {
        if (const std::optional<qsdrive::StepRunner::Failure> failure = runner.runAll(*steps)) {
            std::fputs(qPrintable(qsdrive::StepRunner::report(QFileInfo(stepFile).fileName(), *failure)), stdout);
            std::fflush(stdout);
            std::fflush(stderr);
            // What failed is in the report; the exit work would only add its own waits.
            std::_Exit(1);
        }
        // The end of the file quits as a user does, with the exit work.
        if (!runner.hasQuit())
            runner.quit();
    });
    return application.run({});
}
