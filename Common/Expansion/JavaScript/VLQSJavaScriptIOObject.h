#pragma once

#include "Common/Expansion/VLQSJavaScriptSession.h"

#include <QJSValue>
#include <QObject>
#include <QString>

// The script helper's side of VLQSJavaScriptIOParam: the object the engine calls, converting script values to the
// bridge's plain values and back. A host-side failure
// stops the running script with the bridge's failure message.
class VLQSJavaScriptIOObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString triggeringAbbreviation READ triggeringAbbreviation WRITE setTriggeringAbbreviation)
    Q_PROPERTY(bool ignoreOutput READ ignoreOutput WRITE setIgnoreOutput)
    Q_PROPERTY(QJSValue baseDate READ baseDate WRITE setBaseDate)
    Q_PROPERTY(QJSValue adjustedDate READ adjustedDate WRITE setAdjustedDate)
    Q_PROPERTY(QJSValue pasteboardText READ pasteboardText WRITE setPasteboardText)
    Q_PROPERTY(QJSValue expansionContext READ expansionContext WRITE setExpansionContext)
    Q_PROPERTY(QJSValue filledValues READ filledValues WRITE setFilledValues)

public:
    explicit VLQSJavaScriptIOObject(VLQSJavaScriptSession::Host &bridge)
        : m_bridge(bridge)
    { }

    Q_INVOKABLE void appendOutput(const QJSValue &value);

private:
    using Property = VLQSJavaScriptSession::Host::ScriptProperty;

    QString triggeringAbbreviation();
    void setTriggeringAbbreviation(const QString &abbreviation);
    bool ignoreOutput();
    void setIgnoreOutput(bool value);
    QJSValue baseDate() { return dateValue(Property::BaseDate); }
    void setBaseDate(const QJSValue &value) { setDateValue(Property::BaseDate, value); }
    QJSValue adjustedDate() { return dateValue(Property::AdjustedDate); }
    void setAdjustedDate(const QJSValue &value) { setDateValue(Property::AdjustedDate, value); }
    QJSValue pasteboardText() { return stringValue(Property::PasteboardText); }
    void setPasteboardText(const QJSValue &value) { setStringValue(Property::PasteboardText, value); }
    QJSValue expansionContext() { return stringValue(Property::ExpansionContext); }
    void setExpansionContext(const QJSValue &value) { setStringValue(Property::ExpansionContext, value); }
    QJSValue filledValues();
    void setFilledValues(const QJSValue &value);

    // The bridge's value; none, with the script stopped, when the host failed.
    QVariant value(Property property);
    void setValue(Property property, const QVariant &value);
    // A date, or null for none.
    QJSValue dateValue(Property property);
    // Anything but a date clears the property.
    void setDateValue(Property property, const QJSValue &value);
    // A string, or null for none.
    QJSValue stringValue(Property property);
    // Null and undefined are none; anything else converts as String() does.
    void setStringValue(Property property, const QJSValue &value);
    void stopScript();

    VLQSJavaScriptSession::Host &m_bridge;
};
