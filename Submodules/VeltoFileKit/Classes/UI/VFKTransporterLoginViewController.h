#pragma once

#include "Submodules/VeltoFileKit/Classes/UI/VFKLoginFormViewController.h"

// Signs in to the storage device's account: user name and password, checked by the device before they are stored.
class VFKTransporterLoginViewController : public VFKLoginFormViewController
{
    Q_OBJECT

public:
    VFKTransporterLoginViewController();

    QString serverAddress() override { return {}; }
    QString username() override { return cellStringForRow(1); }
    void login() override;
};
