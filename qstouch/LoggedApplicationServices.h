#pragma once

#include "Common/Library/VLQSApplicationServices.h"

// The application's services until the shell exists: the failure report and the unrecoverable-error stop are
// written to the system log (the base class does so), and so is the progress overlay.
class LoggedApplicationServices : public VLQSApplicationServices
{
public:
    void logActionWithParameters(const QString &name, const QVariantMap &params) override;
    void showProgressOverlay(const QString &text, double minimumSeconds) override;
    void hideProgressOverlay() override;
};
