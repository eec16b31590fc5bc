#pragma once

#include "Platform/UI/ViewController.h"

#include <QStringList>

// The general settings ("Settings"). Until the settings screens are built it is an empty titled screen whose Done
// (and escape key) closes it.
class DXSettingsViewController : public ui::ViewController
{
    Q_OBJECT

public:
    explicit DXSettingsViewController(const QString &nibName = QStringLiteral("Settings"));
    ~DXSettingsViewController() override;

    // The snippet sort choices, in order.
    static QStringList sortOrderNames();

    void doneAction();
    void escapeViaKeyCommand(QObject *sender);
};
