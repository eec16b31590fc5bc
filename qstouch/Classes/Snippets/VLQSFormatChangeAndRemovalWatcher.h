#pragma once

#include <QObject>
#include <QVariantMap>

// What the snippet content view asks of its owner about the content's format. Main thread.
class VLQSFormatChangeAndRemovalWatcher
{
public:
    virtual ~VLQSFormatChangeAndRemovalWatcher() = default;

    // After any change of the text's attributes.
    virtual void textViewFormatDidChange(bool changed) = 0;
    // The attributes of unformatted text.
    virtual QVariantMap textViewDefaultTextStyle() const = 0;
    virtual bool isJavaScript() const = 0;
    virtual void toggleJavaScript(QObject *sender) = 0;
    // Set before the insert menu goes away, so the appearance that follows keeps the inserted text.
    virtual void setPoppingBackFromInsert(bool popping) = 0;
};
