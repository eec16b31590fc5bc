#include "qstouch/Classes/Expansion/VLQSSnippetActionHandler.h"

#include "qstouch/AppInfo.h"

#include "Platform/Foundation/System/Bundle.h"

#include <QSysInfo>

#include <sys/utsname.h>

void VLQSSnippetActionHandler::fetchIOSVersion(QString *osVersion, QString *device, QString *qsVersion)
{
    if (osVersion)
        *osVersion = QSysInfo::productVersion();
    if (device) {
        utsname name {};
        *device = uname(&name) == 0 ? QString::fromUtf8(name.machine) : QString();
    }
    if (qsVersion)
        *qsVersion = QStringLiteral("%1 (%2)").arg(AppInfo::version(), platform::Bundle::main().buildNumber());
}
