#include "qstouch/AppInfo.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLabel>
#include <QMainWindow>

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

    QMainWindow window;
    window.setWindowTitle(AppInfo::applicationName());
    auto *label = new QLabel(QStringLiteral("Quillspinner"), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(900, 640);
    window.show();
    return app.exec();
}
