#include "qstouch/AppInfo.h"

QString AppInfo::applicationName()
{
    return QStringLiteral("Quillspinner");
}

QString AppInfo::version()
{
    return QStringLiteral(QS_VERSION);
}
