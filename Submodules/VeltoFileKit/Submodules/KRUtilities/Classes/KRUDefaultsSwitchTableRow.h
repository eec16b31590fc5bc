#pragma once

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUSwitchTableRow.h"

// A switch row showing a boolean of the standard user defaults. Without a switch block a flip stores the state and
// posts "KRSettingsChanged"; with one, the block decides (setDefault to keep, resetDefault to undo).
class KRUDefaultsSwitchTableRow : public KRUSwitchTableRow
{
public:
    static const QString kSettingsChangedNotification; // "KRSettingsChanged"

    KRUDefaultsSwitchTableRow(const QString &title, const QString &defaultsKey, SwitchBlock block);

    QString defaultsKey() const { return m_defaultsKey; }
    void setDefaultsKey(const QString &key) { m_defaultsKey = key; }

    // Stores the switch's state under the key, then posts "KRSettingsChanged" with {key: state}.
    void setDefault();
    // Flips the switch back, animated; the default is left alone.
    void resetDefault();
    void switchAction(ui::Switch *sender) override;

private:
    QString m_defaultsKey;
};
