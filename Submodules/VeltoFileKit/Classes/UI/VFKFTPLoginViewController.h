#pragma once

#include "Submodules/VeltoFileKit/Classes/UI/VFKLoginFormViewController.h"

#include <QList>

// Signs in to an FTP server: the client logs in with the typed values before they are stored.
class VFKFTPLoginViewController : public VFKLoginFormViewController
{
    Q_OBJECT

public:
    VFKFTPLoginViewController();

    // The typed address with "ftp://" in front when it does not begin with it.
    QString serverAddress() override;
    // "anonymous" for an empty field.
    QString username() override;
    void login() override;
};
