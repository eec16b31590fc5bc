#include "Platform/Services/Network/NetServiceDirectory.h"

#include "Platform/Services/Network/InProcessNetServiceDirectory.h"

namespace platform {

namespace {

NetServiceDirectory *&setDirectory()
{
    static NetServiceDirectory *directory = nullptr;
    return directory;
}

} // namespace

NetServiceDirectory &NetServiceDirectory::current()
{
    if (NetServiceDirectory *set = setDirectory())
        return *set;
    static InProcessNetServiceDirectory own;
    return own;
}

void NetServiceDirectory::setCurrent(NetServiceDirectory *directory)
{
    setDirectory() = directory;
}

QString withoutFinalDot(const QString &text)
{
    return text.endsWith(QLatin1Char('.')) ? text.chopped(1) : text;
}

} // namespace platform
