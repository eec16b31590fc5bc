/*
 * Binds a switch to one stored boolean: the constructor reads it, a flip arrives in switchAction,
 * and setDefault writes it back and announces it.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUDefaultsSwitchTableRow.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"

const QString KRUDefaultsSwitchTableRow::kSettingsChangedNotification = QStringLiteral("KRSettingsChanged");

KRUDefaultsSwitchTableRow::KRUDefaultsSwitchTableRow(
    const QString &title, const QString &defaultsKey, SwitchBlock block)
    : KRUSwitchTableRow(title, std::move(block))
    , m_defaultsKey(defaultsKey)
{
    // Nothing is registered: an absent key reads as off.
    rowSwitch()->setOn(platform::UserDefaults::standardUserDefaults().boolForKey(m_defaultsKey));
}

void KRUDefaultsSwitchTableRow::setDefault()
{
    // Stored before the post, so an observer that reads the defaults in response finds the new
    // value.
    const bool on = rowSwitch()->isOn();
    platform::UserDefaults::standardUserDefaults().setBool(on, m_defaultsKey);
    platform::NotificationCenter::defaultCenter().postNotification(
        kSettingsChangedNotification, QVariant(), {{m_defaultsKey, on}});
}

void KRUDefaultsSwitchTableRow::resetDefault()
{
    // Inverts whatever the switch shows now, so it undoes a flip only when called once for it.
    rowSwitch()->setOn(!rowSwitch()->isOn(), true);
}

void KRUDefaultsSwitchTableRow::switchAction(ui::Switch *sender)
{
    if (switchActionBlock())
        KRUSwitchTableRow::switchAction(sender);
    else
        setDefault();
}
