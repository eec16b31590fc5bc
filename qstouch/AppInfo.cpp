#include "qstouch/AppInfo.h"

#include "Platform/Foundation/System/Bundle.h"

QString AppInfo::applicationName()
{
    return platform::Bundle::main().displayName();
}

QString AppInfo::version()
{
    return platform::Bundle::main().shortVersionString();
}
