#pragma once

#include "Common/Expansion/VLQSJavaScriptSession.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class VLQSPasteboardProvider;

// What scripts see as the global "Quillspinner": appendOutput and the seven properties that Host names. The rest
// is the host's. A failure on the host side inside a call stops the script and is kept for the record to report.
class VLQSJavaScriptIOParam : public VLQSJavaScriptSession::Host
{
public:
    struct HostFailure
    {
        QString name;
        QString reason;
    };

    const QString &expansionOutput() const { return m_expansionOutput; }
    bool changedPasteboard() const { return m_changedPasteboard; }
    const std::weak_ptr<VLQSPasteboardProvider> &pasteboardDelegate() const { return m_pasteboardDelegate; }
    void setPasteboardDelegate(const std::weak_ptr<VLQSPasteboardProvider> &provider)
    {
        m_pasteboardDelegate = provider;
    }
    const QString &triggeringAbbreviation() const { return m_triggeringAbbreviation; }
    void setTriggeringAbbreviation(const QString &abbreviation) { m_triggeringAbbreviation = abbreviation; }
    bool ignoreOutput() const { return m_ignoreOutput; }
    void setIgnoreOutput(bool value) { m_ignoreOutput = value; }
    const QDateTime &baseDate() const { return m_baseDate; }
    void setBaseDate(const QDateTime &date) { m_baseDate = date; }
    // Reads as the base date while unset; an invalid date clears it.
    QDateTime adjustedDate();
    void setAdjustedDate(const QDateTime &date) { m_adjustedDate = date; }
    // Asks the clipboard until it answers a text, then keeps that text.
    std::optional<QString> pasteboardText();
    // None is stored as the empty text; either way the clipboard is written at applyPasteboardChanges().
    void setPasteboardText(const std::optional<QString> &text);
    void applyPasteboardChanges();
    const std::optional<QString> &expansionContext() const { return m_expansionContext; }
    void setExpansionContext(const std::optional<QString> &context) { m_expansionContext = context; }
    const std::optional<QVariantMap> &filledValues() const { return m_filledValues; }
    void setFilledValues(const std::optional<QVariantMap> &values) { m_filledValues = values; }

    // The first host-side failure since the last call of takeHostFailure().
    std::optional<HostFailure> takeHostFailure() { return std::exchange(m_hostFailure, std::nullopt); }

    // The type of a caught exception, as the failure's name.
    static QString exceptionName(const std::exception &exception);

    // The script side (see VLQSJavaScriptSession::Host).
    bool appendScriptOutput(const QString &text) override;
    bool scriptValue(ScriptProperty property, QVariant *value) override;
    bool setScriptValue(ScriptProperty property, const QVariant &value) override;
    QString scriptFailureMessage() const override;

private:
    // Runs a call from a script; a C++ exception becomes the kept failure.
    bool guarded(const std::function<void()> &call);

    QString m_expansionOutput;
    bool m_changedPasteboard = false;
    std::weak_ptr<VLQSPasteboardProvider> m_pasteboardDelegate;
    QString m_triggeringAbbreviation;
    bool m_ignoreOutput = false;
    QDateTime m_baseDate;
    QDateTime m_adjustedDate;
    std::optional<QString> m_pasteboardText;
    std::optional<QString> m_expansionContext;
    std::optional<QVariantMap> m_filledValues;
    std::optional<HostFailure> m_hostFailure;
};
