/*
 * Decides which directory current() returns: the one set, else the sockets module's, else one
 * inside this process. The set pointer is looked at on every call, while the module is asked once
 * and its answer kept.
 */
#include "Platform/Services/Network/NetServiceDirectory.h"

#include "Platform/Foundation/System/Device.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Network/ByteStream.h"
#include "Platform/Services/Network/InProcessNetServiceDirectory.h"

namespace platform {

namespace {

// Not owned; null means that none is set.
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
    // The network's, through the sockets module; without it nothing leaves this process.
    static NetServiceDirectory *network = [] {
        QString failure;
        SocketFactory *sockets = socketFactory(&failure);
        // Either step may leave its reason in `failure`. A null result is kept as well, so the
        // module is not asked again and the log gets one line.
        NetServiceDirectory *directory = sockets ? sockets->serviceDirectory(Device::name(), &failure) : nullptr;
        if (!directory)
            SystemLog::write(QStringLiteral("Nearby devices cannot be found or reached: %1").arg(failure));
        return directory;
    }();
    if (network)
        return *network;
    static InProcessNetServiceDirectory own;
    return own;
}

void NetServiceDirectory::setCurrent(NetServiceDirectory *directory)
{
    setDirectory() = directory;
}

QString withoutFinalDot(const QString &text)
{
    // Drops one dot at most; text without one, or empty, comes back unchanged.
    return text.endsWith(QLatin1Char('.')) ? text.chopped(1) : text;
}

} // namespace platform
