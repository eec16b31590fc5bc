#include "qstouch/AppInfo.h"
#include "qstouch/LibraryLifecycle.h"
#include "qstouch/LibraryWindow.h"
#include "qstouch/LoggedApplicationServices.h"

#include "Common/Library/VLQSSnippetsController.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppInfo::applicationName());
    QApplication::setApplicationVersion(AppInfo::version());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Snippet expander"));
    parser.addHelpOption();
    const QCommandLineOption versionOption(
        QStringList {QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Prints the version and exits."));
    parser.addOption(versionOption);
    const QCommandLineOption phoneOption(QStringLiteral("phone"), QStringLiteral("Uses the phone layout."));
    parser.addOption(phoneOption);
    parser.process(app);

    if (parser.isSet(versionOption)) {
        std::printf("%s %s\n", qPrintable(AppInfo::applicationName()), qPrintable(AppInfo::version()));
        return 0;
    }

    VLQSApplicationServices::setShared(std::make_shared<LoggedApplicationServices>());
    LibraryWindow window;
    window.show();
    LibraryLifecycle library(VLQSSnippetsController::snippetsController());
    library.load([&window](const QStringList &names, const platform::Error &error) {
        if (error.isNull())
            window.showGroups(names);
        else
            window.showLoadError(LibraryLifecycle::describe(error));
    });
    const int status = app.exec();
    // Closing the last window or quitting ends the loop: the settings are left complete before the process ends.
    library.saveBeforeQuitting(std::chrono::seconds(20));
    return status;
}
