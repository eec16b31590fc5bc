#include "Common/Library/VLQSURLExtensions.h"

namespace {

// `longer` is `shorter` plus one trailing slash.
bool differsByTrailingSlash(const QString &longer, const QString &shorter)
{
    return shorter.size() > 1 && longer.size() == shorter.size() + 1 && longer.endsWith(u'/')
        && QStringView(longer).left(shorter.size()) == shorter;
}

} // namespace

bool VLQSURLExtensions::vlqs_IsEqualToFileURL(const QUrl &url, const QUrl &other)
{
    if (other.isEmpty())
        return false;
    const QString p1 = url.path();
    const QString p2 = other.path();
    return p1 == p2 || differsByTrailingSlash(p1, p2) || differsByTrailingSlash(p2, p1);
}
