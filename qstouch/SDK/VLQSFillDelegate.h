#pragma once

#include <QString>

class QObject;

// What a host tells its text-input delegate so that a fill-in completed in the application can come back to the
// text object it was typed in.
class VLQSFillDelegate
{
public:
    virtual ~VLQSFillDelegate() = default;

    // A string by which the host finds the text object again after the exchange.
    virtual QString identifierForTextArea(QObject *textArea) = 0;
    // Makes the identified text object editable and focused again and answers it (null when it is gone). The host
    // may move `cursorPosition`, where the result goes.
    virtual QObject *makeIdentifiedTextObjectFirstResponder(
        const QString &identifier, bool fillWasCanceled, qint64 *cursorPosition)
        = 0;
    // Asked just before the request goes out; false keeps it from going. Hosts that prepare nothing keep the default.
    virtual bool prepareForFillSwitch(const QString & /*identifier*/) { return true; }
};
