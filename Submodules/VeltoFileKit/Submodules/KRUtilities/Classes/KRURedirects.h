#pragma once

#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Pages of the maker's web site reached through its redirect script, which sends the browser on by command,
// product, language, bundle identifier and version. The script's host is the deployment's web host; without one
// no URL is built and nothing is opened.
class KRURedirects
{
public:
    enum Command : quint32 { Help = 0, Videos = 1, Support = 2, Review = 3, Privacy = 4 };

    // The information list key of the product the script knows the application by.
    static const QString kApplicationIdentifier; // "KRUApplicationIdentifier"

    // "http://<web host>/cgi-bin/redirect.pl?", or empty without a web host.
    static QString redirectBaseURL();

    // Opens the command's page; false when there is no web host, no product value (reported to the system log),
    // or the open fails.
    static bool kru_openVeltoRedirectURLForCommand(quint32 command);
    // The base followed by "key=value" pairs joined by "&", each value percent-escaped; an empty URL without a web
    // host.
    static QUrl redirectURLWithParameters(const QMap<QString, QString> &parameters);
    static std::optional<QString> stringForCommand(quint32 command);
    // "device" and "osversion" for the support command; none for the others.
    static std::optional<QMap<QString, QString>> extraParametersForCommand(quint32 command);

    // Where URLs are opened (the desktop's browser); tests put their own in, and an empty function restores it.
    using Opener = std::function<bool(const QUrl &)>;
    static void setOpenerForTesting(Opener opener);
};
