#include "qstouch/Classes/Settings/DXSettingsList.h"

DXSettingsList::DXSettingsList(const QString &nibName)
{
    Q_UNUSED(nibName);
}

DXSettingsList::~DXSettingsList() = default;

void DXSettingsList::setPrefName(const QString &pref, const QStringList &values)
{
    m_pref = pref;
    m_values = values;
}
