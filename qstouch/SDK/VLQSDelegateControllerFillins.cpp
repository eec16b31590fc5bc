#include "qstouch/SDK/VLQSDelegateController.h"

// Placeholders until fill-ins reach other applications.

QVariantMap VLQSDelegateController::parseURLParams(const QString &)
{
    return {};
}

void VLQSDelegateController::insertFillText(
    const QString &, const std::optional<platform::AttributedString> &, QObject *, qint64, qint64, qint64)
{ }

bool VLQSDelegateController::handleFillCompletionURL(const QUrl &)
{
    return false;
}

bool VLQSDelegateController::sendFillRequest(const VLQSExpansion::Ptr &, quint64)
{
    return false;
}

bool VLQSDelegateController::fetchFillPBText(QString *, std::optional<platform::AttributedString> *, bool, quint64)
{
    return false;
}
