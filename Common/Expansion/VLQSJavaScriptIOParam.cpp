/*
 * Keeps the values a script reads and writes through the Host functions, and turns C++ exceptions
 * raised during those calls into a false result plus a stored failure. Script calls pass through
 * guarded(), which the session relies on to learn that the script must stop. Clipboard text is
 * held here: reads fill it from the provider, writes only mark it changed, and
 * applyPasteboardChanges() later hands it over.
 */
#include "Common/Expansion/VLQSJavaScriptIOParam.h"

#include "Common/Expansion/VLQSPasteboardProvider.h"

#include <cxxabi.h>
#include <exception>
#include <typeinfo>

namespace {

// An empty optional becomes an invalid QVariant, the form in which scripts are given "no value".
QVariant optionalValue(const auto &value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

QString VLQSJavaScriptIOParam::exceptionName(const std::exception &exception)
{
    // Through a reference to a polymorphic class, typeid names the thrown type, not
    // std::exception. If demangling fails, the raw name is used.
    const char *mangled = typeid(exception).name();
    int status = 0;
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : mangled);
    // The demangled name is allocated with malloc, so it is released with free; a null pointer is
    // harmless here.
    std::free(demangled);
    return name;
}

QDateTime VLQSJavaScriptIOParam::adjustedDate()
{
    // The first read without a valid date stores the base date, so later changes of the base date
    // no longer show until an invalid date is set.
    if (!m_adjustedDate.isValid())
        m_adjustedDate = m_baseDate;
    return m_adjustedDate;
}

std::optional<QString> VLQSJavaScriptIOParam::pasteboardText()
{
    // Only a text is remembered; after an answer of none, or with the provider gone, the next read
    // asks again.
    if (!m_pasteboardText) {
        if (const auto provider = m_pasteboardDelegate.lock())
            m_pasteboardText = provider->pasteboardStringContent();
    }
    return m_pasteboardText;
}

void VLQSJavaScriptIOParam::setPasteboardText(const std::optional<QString> &text)
{
    // Storing a text even for none makes later reads return what the script wrote instead of
    // asking the clipboard.
    m_pasteboardText = text.value_or(QString(""));
    m_changedPasteboard = true;
}

void VLQSJavaScriptIOParam::applyPasteboardChanges()
{
    if (!m_changedPasteboard || !m_pasteboardText)
        return;
    if (const auto provider = m_pasteboardDelegate.lock())
        provider->updatePasteboard(*m_pasteboardText);
    // Cleared so that a second call does not write the same text again.
    m_changedPasteboard = false;
}

bool VLQSJavaScriptIOParam::appendScriptOutput(const QString &text)
{
    return guarded([&] { m_expansionOutput += text; });
}

bool VLQSJavaScriptIOParam::scriptValue(ScriptProperty property, QVariant *value)
{
    return guarded([&] {
        switch (property) {
        case TriggeringAbbreviation:
            *value = m_triggeringAbbreviation;
            break;
        case IgnoreOutput:
            *value = m_ignoreOutput;
            break;
        case BaseDate:
            *value = m_baseDate;
            break;
        case AdjustedDate:
            *value = adjustedDate();
            break;
        case PasteboardText:
            *value = optionalValue(pasteboardText());
            break;
        case ExpansionContext:
            *value = optionalValue(m_expansionContext);
            break;
        case FilledValues:
            *value = optionalValue(m_filledValues);
            break;
        }
    });
}

bool VLQSJavaScriptIOParam::setScriptValue(ScriptProperty property, const QVariant &value)
{
    // An invalid QVariant means none; a plain toString() would turn it into an empty text and lose
    // that difference for the expansion context.
    const auto optionalString
        = [&]() -> std::optional<QString> { return value.isValid() ? std::optional(value.toString()) : std::nullopt; };
    return guarded([&] {
        switch (property) {
        case TriggeringAbbreviation:
            m_triggeringAbbreviation = value.toString();
            break;
        case IgnoreOutput:
            m_ignoreOutput = value.toBool();
            break;
        case BaseDate:
            m_baseDate = value.toDateTime();
            break;
        case AdjustedDate:
            m_adjustedDate = value.toDateTime();
            break;
        case PasteboardText:
            setPasteboardText(optionalString());
            break;
        case ExpansionContext:
            m_expansionContext = optionalString();
            break;
        case FilledValues:
            m_filledValues = value.isValid() ? std::optional(value.toMap()) : std::nullopt;
            break;
        }
    });
}

QString VLQSJavaScriptIOParam::scriptFailureMessage() const
{
    // Both placeholders are filled in one step, so a "%2" inside the name is not replaced. The
    // failure stays stored until takeHostFailure().
    return m_hostFailure ? QStringLiteral("%1: %2").arg(m_hostFailure->name, m_hostFailure->reason) : QString();
}

bool VLQSJavaScriptIOParam::guarded(const std::function<void()> &call)
{
    try {
        call();
        return true;
    } catch (const std::exception &exception) {
        // The first failure is kept, since later ones may merely follow from it.
        if (!m_hostFailure)
            m_hostFailure = HostFailure {exceptionName(exception), QString::fromUtf8(exception.what())};
    } catch (...) {
        if (!m_hostFailure)
            m_hostFailure = HostFailure {QStringLiteral("unknown"), QString()};
    }
    return false;
}
