#include "Common/Expansion/VLQSJavaScriptIOParam.h"

#include "Common/Expansion/VLQSPasteboardProvider.h"

#include <QJSEngine>

#include <cxxabi.h>
#include <exception>
#include <typeinfo>

QString VLQSJavaScriptIOParam::exceptionName(const std::exception &exception)
{
    const char *mangled = typeid(exception).name();
    int status = 0;
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    return name;
}

QStringList VLQSJavaScriptIOParam::scriptProperties()
{
    return {QStringLiteral("triggeringAbbreviation"), QStringLiteral("ignoreOutput"), QStringLiteral("baseDate"),
        QStringLiteral("adjustedDate"), QStringLiteral("pasteboardText"), QStringLiteral("expansionContext"),
        QStringLiteral("filledValues")};
}

QDateTime VLQSJavaScriptIOParam::adjustedDate()
{
    if (!m_adjustedDate.isValid())
        m_adjustedDate = m_baseDate;
    return m_adjustedDate;
}

std::optional<QString> VLQSJavaScriptIOParam::pasteboardText()
{
    if (!m_pasteboardText) {
        if (const auto provider = m_pasteboardDelegate.lock())
            m_pasteboardText = provider->pasteboardStringContent();
    }
    return m_pasteboardText;
}

void VLQSJavaScriptIOParam::setPasteboardText(const std::optional<QString> &text)
{
    m_pasteboardText = text.value_or(QString(""));
    m_changedPasteboard = true;
}

void VLQSJavaScriptIOParam::applyPasteboardChanges()
{
    if (!m_changedPasteboard || !m_pasteboardText)
        return;
    if (const auto provider = m_pasteboardDelegate.lock())
        provider->updatePasteboard(*m_pasteboardText);
    m_changedPasteboard = false;
}

void VLQSJavaScriptIOParam::appendOutput(const QJSValue &value)
{
    guarded([&] {
        // QJSValue::toString is the language's own String(value).
        m_expansionOutput += value.toString();
        return QJSValue();
    });
}

QJSValue VLQSJavaScriptIOParam::guarded(const std::function<QJSValue()> &call)
{
    try {
        return call();
    } catch (const std::exception &exception) {
        if (!m_hostFailure)
            m_hostFailure = HostFailure {exceptionName(exception), QString::fromUtf8(exception.what())};
    } catch (...) {
        if (!m_hostFailure)
            m_hostFailure = HostFailure {QStringLiteral("unknown"), QString()};
    }
    if (QJSEngine *engine = qjsEngine(this))
        engine->throwError(QStringLiteral("%1: %2").arg(m_hostFailure->name, m_hostFailure->reason));
    return QJSValue();
}

QJSValue VLQSJavaScriptIOParam::dateValue(const QDateTime &date)
{
    QJSEngine *engine = qjsEngine(this);
    if (!date.isValid() || !engine)
        return QJSValue(QJSValue::NullValue);
    return engine->toScriptValue(date);
}

std::optional<QString> VLQSJavaScriptIOParam::optionalString(const QJSValue &value)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    return value.toString();
}

QJSValue VLQSJavaScriptIOParam::scriptBaseDate()
{
    return guarded([&] { return dateValue(m_baseDate); });
}

void VLQSJavaScriptIOParam::setScriptBaseDate(const QJSValue &value)
{
    guarded([&] {
        m_baseDate = value.isDate() ? value.toDateTime() : QDateTime();
        return QJSValue();
    });
}

QJSValue VLQSJavaScriptIOParam::scriptAdjustedDate()
{
    return guarded([&] { return dateValue(adjustedDate()); });
}

void VLQSJavaScriptIOParam::setScriptAdjustedDate(const QJSValue &value)
{
    guarded([&] {
        m_adjustedDate = value.isDate() ? value.toDateTime() : QDateTime();
        return QJSValue();
    });
}

QJSValue VLQSJavaScriptIOParam::scriptPasteboardText()
{
    return guarded([&] {
        const std::optional<QString> text = pasteboardText();
        return text ? QJSValue(*text) : QJSValue(QJSValue::NullValue);
    });
}

void VLQSJavaScriptIOParam::setScriptPasteboardText(const QJSValue &value)
{
    guarded([&] {
        setPasteboardText(optionalString(value));
        return QJSValue();
    });
}

QJSValue VLQSJavaScriptIOParam::scriptExpansionContext()
{
    return m_expansionContext ? QJSValue(*m_expansionContext) : QJSValue(QJSValue::NullValue);
}

void VLQSJavaScriptIOParam::setScriptExpansionContext(const QJSValue &value)
{
    m_expansionContext = optionalString(value);
}

QJSValue VLQSJavaScriptIOParam::scriptFilledValues()
{
    return guarded([&] {
        QJSEngine *engine = qjsEngine(this);
        if (!m_filledValues || !engine)
            return QJSValue(QJSValue::NullValue);
        return engine->toScriptValue(*m_filledValues);
    });
}

void VLQSJavaScriptIOParam::setScriptFilledValues(const QJSValue &value)
{
    guarded([&] {
        if (value.isNull() || value.isUndefined())
            m_filledValues.reset();
        else
            m_filledValues = value.toVariant().toMap();
        return QJSValue();
    });
}
