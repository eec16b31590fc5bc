#pragma once

#include "Platform/UI/ViewController.h"

// The about screen ("SettingsAbout"); an empty titled screen until the settings screens are built.
class DXSettingsAbout : public ui::ViewController
{
    Q_OBJECT

public:
    explicit DXSettingsAbout(const QString &nibName = QStringLiteral("SettingsAbout"));
    ~DXSettingsAbout() override;
};
