#include "Platform/Services/System/UrlOpener.h"

#include <QCoreApplication>

#include <cstdio>

// Another process on the sending side: `url_peer deliver URL` hands a URL to its listener, `url_peer activate NAME`
// sends the empty line to an application's own socket. Exits 0 when a listener took it, 1 when none did.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: url_peer deliver URL | activate NAME\n");
        return 2;
    }
    if (arguments.at(1) == QLatin1String("deliver"))
        return platform::UrlOpener::deliver(QUrl(arguments.at(2))) ? 0 : 1;
    if (arguments.at(1) == QLatin1String("activate"))
        return platform::UrlOpener::activate(arguments.at(2)) ? 0 : 1;
    return 2;
}
