#pragma once

#include "qstouch/SDK/VLQSDelegateController.h"

#include <QList>
#include <QUrl>
#include <QUrlQuery>

namespace qstest {

// Stands where the application would receive the SDK's requests: records each URL the controllers open, answers
// every probe with `installed`, and puts the desktop's opener back when it goes.
class RequestRecorder
{
public:
    explicit RequestRecorder(bool installed = true)
    {
        VLQSDelegateController::setURLOpenerForTesting({[this](const QUrl &url) {
                                                            requests.append(url);
                                                            return true;
                                                        },
            [installed](const QUrl &) { return installed; }});
    }
    ~RequestRecorder() { VLQSDelegateController::setURLOpenerForTesting(); }
    RequestRecorder(const RequestRecorder &) = delete;
    RequestRecorder &operator=(const RequestRecorder &) = delete;

    // A query value as the application reads it.
    static QString queryValue(const QUrl &url, const QString &key)
    {
        return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
    }
    QUrl last() const { return requests.isEmpty() ? QUrl() : requests.constLast(); }

    QList<QUrl> requests;
};

} // namespace qstest
