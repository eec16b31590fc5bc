/*
 * Gives a running script its properties and output call by converting between engine values and
 * plain variants. Reads and writes pass through one getter and one setter, which ask the bridge
 * and raise a script error when it refuses. An absent value is an invalid variant on the bridge's
 * side and null on the script's.
 */
#include "VLQSJavaScriptIOObject.h"

#include <QDateTime>
#include <QJSEngine>
#include <QVariantMap>

void VLQSJavaScriptIOObject::appendOutput(const QJSValue &value)
{
    // QJSValue::toString is the language's own String(value).
    if (!m_bridge.appendScriptOutput(value.toString()))
        stopScript();
}

QString VLQSJavaScriptIOObject::triggeringAbbreviation()
{
    return value(Property::TriggeringAbbreviation).toString();
}

void VLQSJavaScriptIOObject::setTriggeringAbbreviation(const QString &abbreviation)
{
    setValue(Property::TriggeringAbbreviation, abbreviation);
}

bool VLQSJavaScriptIOObject::ignoreOutput()
{
    return value(Property::IgnoreOutput).toBool();
}

void VLQSJavaScriptIOObject::setIgnoreOutput(bool ignore)
{
    setValue(Property::IgnoreOutput, ignore);
}

QJSValue VLQSJavaScriptIOObject::filledValues()
{
    const QVariant values = value(Property::FilledValues);
    QJSEngine *engine = qjsEngine(this);
    // None reads as null, while an empty map still reads as an object without keys, so a script
    // can tell the two apart.
    if (!values.isValid() || !engine)
        return QJSValue(QJSValue::NullValue);
    return engine->toScriptValue(values.toMap());
}

void VLQSJavaScriptIOObject::setFilledValues(const QJSValue &values)
{
    // Null and undefined clear the property; another value that is no map, such as 5, is stored as
    // an empty map instead.
    setValue(Property::FilledValues, values.isNull() || values.isUndefined() ? QVariant() : values.toVariant().toMap());
}

QVariant VLQSJavaScriptIOObject::value(Property property)
{
    QVariant value;
    if (!m_bridge.scriptValue(property, &value)) {
        stopScript();
        // The error reaches the script only after this call returns, so the getters still need
        // something to convert: "", false or null.
        return QVariant();
    }
    return value;
}

void VLQSJavaScriptIOObject::setValue(Property property, const QVariant &value)
{
    if (!m_bridge.setScriptValue(property, value))
        stopScript();
}

QJSValue VLQSJavaScriptIOObject::dateValue(Property property)
{
    const QDateTime date = value(property).toDateTime();
    QJSEngine *engine = qjsEngine(this);
    // An absent variant and one holding an invalid date both end up invalid here, so either reads
    // as null.
    if (!date.isValid() || !engine)
        return QJSValue(QJSValue::NullValue);
    return engine->toScriptValue(date);
}

void VLQSJavaScriptIOObject::setDateValue(Property property, const QJSValue &value)
{
    setValue(property, value.isDate() ? value.toDateTime() : QDateTime());
}

QJSValue VLQSJavaScriptIOObject::stringValue(Property property)
{
    const QVariant text = value(property);
    return text.isValid() ? QJSValue(text.toString()) : QJSValue(QJSValue::NullValue);
}

void VLQSJavaScriptIOObject::setStringValue(Property property, const QJSValue &value)
{
    setValue(property, value.isNull() || value.isUndefined() ? QVariant() : QVariant(value.toString()));
}

void VLQSJavaScriptIOObject::stopScript()
{
    // There is an engine only once one has wrapped this object; before that no script exists to
    // stop.
    if (QJSEngine *engine = qjsEngine(this))
        engine->throwError(m_bridge.scriptFailureMessage());
}
