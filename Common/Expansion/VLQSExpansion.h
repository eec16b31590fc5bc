#pragma once

#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/Foundation/Text/Range.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class VLQSJavaScriptIOParam;
class VLQSJavaScriptSession;
class VLQSPasteboardProvider;
class VLQSSnippet;

namespace platform {
class Error;
}

// The state and result of one expansion: the snippet (or bare text), the abbreviation as typed, the plain and
// formatted results, the cursor and selection offsets, fill-in data and the one clock reading that every date
// macro of the expansion renders. Nested snippets and scripts expand into the record of the outermost snippet.
// Used on one thread at a time.
class VLQSExpansion
{
public:
    using Ptr = std::shared_ptr<VLQSExpansion>;
    using SnippetPtr = std::shared_ptr<VLQSSnippet>;
    // Runs a script's expanded source for a snippet and answers its output.
    using JavaScriptRunner = std::function<QString(VLQSExpansion &, const QString &source, const SnippetPtr &)>;

    static constexpr qsizetype NotFound = platform::Range::NotFound;

    // What the scripts of one expansion may run in all, nested scripts included.
    static constexpr std::chrono::milliseconds defaultScriptTimeLimit {2000};

    VLQSExpansion() = default;

    // An abbreviation of none leaves enteredAbbreviation none; an empty one sets it to "".
    static Ptr expansionWithSnippet(const SnippetPtr &snippet, const std::optional<QString> &abbreviation);
    static Ptr expansionWithPlainText(const QString &text);

    const SnippetPtr &theSnippet() const { return m_theSnippet; }
    void setTheSnippet(const SnippetPtr &snippet) { m_theSnippet = snippet; }
    const std::optional<platform::AttributedString> &formattedText() const { return m_formattedText; }
    void setFormattedText(const std::optional<platform::AttributedString> &text) { m_formattedText = text; }
    bool willInsertFormatted() const { return m_willInsertFormatted; }
    void setWillInsertFormatted(bool value) { m_willInsertFormatted = value; }
    const QString &fillTextID() const { return m_fillTextID; }
    void setFillTextID(const QString &identifier) { m_fillTextID = identifier; }
    const QString &targetApplicationBundleID() const { return m_targetApplicationBundleID; }
    void setTargetApplicationBundleID(const QString &identifier) { m_targetApplicationBundleID = identifier; }
    const std::optional<QString> &fillinForm() const { return m_fillinForm; }
    void setFillinForm(const std::optional<QString> &form) { m_fillinForm = form; }
    const std::optional<QVariantList> &fillFieldInfo() const { return m_fillFieldInfo; }
    void setFillFieldInfo(const std::optional<QVariantList> &info) { m_fillFieldInfo = info; }
    const std::optional<QVariantMap> &fillValuesForJS() const { return m_fillValuesForJS; }
    void setFillValuesForJS(const std::optional<QVariantMap> &values) { m_fillValuesForJS = values; }
    const std::optional<QString> &plainText() const { return m_plainText; }
    void setPlainText(const std::optional<QString> &text) { m_plainText = text; }
    // Stay empty here; description reads the formatted data.
    const std::optional<QByteArray> &RTFData() const { return m_RTFData; }
    void setRTFData(const std::optional<QByteArray> &data) { m_RTFData = data; }
    const std::optional<QByteArray> &RTFDData() const { return m_RTFDData; }
    void setRTFDData(const std::optional<QByteArray> &data) { m_RTFDData = data; }
    const std::optional<QString> &enteredAbbreviation() const { return m_enteredAbbreviation; }
    void setEnteredAbbreviation(const std::optional<QString> &abbreviation) { m_enteredAbbreviation = abbreviation; }

    // UTF-16 offsets into the plain result, NotFound when absent.
    qsizetype cursorPosition() const { return m_cursorPosition; }
    void setCursorPosition(qsizetype position) { m_cursorPosition = position; }
    qsizetype selectionEnd() const { return m_selectionEnd; }
    void setSelectionEnd(qsizetype position) { m_selectionEnd = position; }
    // Set by the callers that insert.
    qsizetype cursorPosStrokes() const { return m_cursorPosStrokes; }
    void setCursorPosStrokes(qsizetype strokes) { m_cursorPosStrokes = strokes; }
    qsizetype selRangeLength() const { return m_selRangeLength; }
    void setSelRangeLength(qsizetype length) { m_selRangeLength = length; }

    // The moment of the expansion, read from the clock once, at the first call.
    QDateTime baseDate();
    // What date macros render: the base date until something moves it.
    QDateTime adjustedDate();
    // An invalid date clears the adjustment.
    void setAdjustedDate(const QDateTime &date);
    void resetDateAdjustments();

    const std::weak_ptr<VLQSPasteboardProvider> &pasteboardDelegate() const { return m_pasteboardDelegate; }
    void setPasteboardDelegate(const std::weak_ptr<VLQSPasteboardProvider> &provider)
    {
        m_pasteboardDelegate = provider;
    }

    // Runs a script's expanded source in this record's context and answers its text (see the result rules in
    // runJavaScript). Scripts of one record share globals, output and the time limit.
    QString doJavaScriptInContext(const QString &source, const SnippetPtr &snippet);
    // Replaces the script runner for every record (none puts back the script engine).
    static void setJavaScriptRunner(JavaScriptRunner runner);
    // Tests lower the limit; a zero limit puts back the default.
    static void setScriptTimeLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds scriptTimeLimit();

    // Made at the first script run and kept for the record's other scripts.
    const std::shared_ptr<VLQSJavaScriptSession> &javaScriptContext() const { return m_javaScriptContext; }
    const std::shared_ptr<VLQSJavaScriptIOParam> &javaScriptIOParam() const { return m_javaScriptIOParam; }

    QString description() const;

private:
    QString runJavaScript(const QString &source, const SnippetPtr &snippet);
    // Leaves no context, with `error` set, when the script helper cannot be started.
    void configureJavaScriptContext(platform::Error *error);
    void scriptCompleted();

    SnippetPtr m_theSnippet;
    std::optional<platform::AttributedString> m_formattedText;
    bool m_willInsertFormatted = false;
    QString m_fillTextID;
    QString m_targetApplicationBundleID;
    std::optional<QString> m_fillinForm;
    std::optional<QVariantList> m_fillFieldInfo;
    std::optional<QVariantMap> m_fillValuesForJS;
    std::optional<QString> m_plainText;
    std::optional<QByteArray> m_RTFData;
    std::optional<QByteArray> m_RTFDData;
    std::optional<QString> m_enteredAbbreviation;
    qsizetype m_cursorPosition = NotFound;
    qsizetype m_selectionEnd = NotFound;
    qsizetype m_cursorPosStrokes = 0;
    qsizetype m_selRangeLength = 0;
    QDateTime m_baseDate;
    QDateTime m_adjustedDate;
    std::weak_ptr<VLQSPasteboardProvider> m_pasteboardDelegate;
    // The bridge outlives the context that wraps it.
    std::shared_ptr<VLQSJavaScriptIOParam> m_javaScriptIOParam;
    std::shared_ptr<VLQSJavaScriptSession> m_javaScriptContext;
    std::chrono::steady_clock::duration m_scriptTimeUsed {};
};
