#pragma once

#include "Platform/UI/ViewController.h"

#include <QStringList>

// A one-choice list of a preference ("SettingsList"). Until the settings screens are built it only keeps the
// preference key and its values.
class DXSettingsList : public ui::ViewController
{
    Q_OBJECT

public:
    explicit DXSettingsList(const QString &nibName = QStringLiteral("SettingsList"));
    ~DXSettingsList() override;

    void setPrefName(const QString &pref, const QStringList &values);
    const QString &pref() const { return m_pref; }
    const QStringList &values() const { return m_values; }

private:
    QString m_pref;
    QStringList m_values;
};
