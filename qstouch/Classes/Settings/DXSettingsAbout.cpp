#include "qstouch/Classes/Settings/DXSettingsAbout.h"

#include "Common/Library/VLQSSharedFunctions.h"

DXSettingsAbout::DXSettingsAbout(const QString &nibName)
{
    Q_UNUSED(nibName);
    setTitle(VLQSLocalizedString(QStringLiteral("About")));
}

DXSettingsAbout::~DXSettingsAbout() = default;
