#include "Platform/Services/System/UrlOpener.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

#include <unistd.h>

// Another process on either side of a URL:
//   url_peer deliver URL      hands a URL to its listener; exits 0 when a listener took it, 1 when none did
//   url_peer activate NAME    sends the empty line to an application's own socket; the same exit codes
//   url_peer open URL         prints its pid, then opens the URL as the application does (UrlOpener::openURL)
//   url_peer record FILE URL  appends the URL and a newline to FILE (a desktop handler the test installs)
//   url_peer listen SCHEME    prints "listening", then for the first URL "<sender pid> <this process> <URL>", and ends
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString command = arguments.value(1);
    if (arguments.size() == 4 && command == QLatin1String("record")) {
        QFile file(arguments.at(2));
        const QByteArray line = arguments.at(3).toUtf8() + '\n';
        return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(line) == line.size() ? 0 : 1;
    }
    if (arguments.size() != 3) {
        std::fprintf(stderr,
            "usage: url_peer deliver URL | activate NAME | open URL | record FILE URL | listen "
            "SCHEME\n");
        return 2;
    }
    if (command == QLatin1String("deliver"))
        return platform::UrlOpener::deliver(QUrl(arguments.at(2))) ? 0 : 1;
    if (command == QLatin1String("activate"))
        return platform::UrlOpener::activate(arguments.at(2)) ? 0 : 1;
    if (command == QLatin1String("open")) {
        std::printf("%d\n", int(getpid()));
        std::fflush(stdout);
        return platform::UrlOpener::openURL(QUrl(arguments.at(2))) ? 0 : 1;
    }
    if (command == QLatin1String("listen")) {
        platform::UrlOpener opener;
        platform::Error error;
        if (!opener.listen(
                {arguments.at(2)},
                [](const QUrl &url, const platform::UrlOpener::Sender &sender) {
                    std::printf("%lld %d %s\n", static_cast<long long>(sender.pid), int(sender.thisProcess),
                        url.toEncoded().constData());
                    std::fflush(stdout);
                    QCoreApplication::quit();
                },
                &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error.description()));
            return 1;
        }
        std::printf("listening\n");
        std::fflush(stdout);
        return app.exec();
    }
    return 2;
}
