/*
 * Keeps the record of one expansion and runs its scripts. A script goes to the replaceable runner
 * if one is set, otherwise to the record's own session, which is created on first use and then
 * reused. Around each run the record's dates, abbreviation, context and fill-in values are copied
 * into the bridge, and afterwards a moved date and pasteboard changes are taken back. The session,
 * the collected output and the time budget are shared by the record's scripts, so each run works
 * from what earlier ones left.
 */
#include "Common/Expansion/VLQSExpansion.h"

#include "Common/Expansion/VLQSJavaScriptIOParam.h"
#include "Common/Expansion/VLQSJavaScriptSession.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSStringExtensions.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Time/Clock.h"

#include <atomic>
#include <mutex>

namespace {

// Guards the runner slot, which belongs to the whole process although each record stays on one
// thread at a time.
std::mutex runnerLock;

VLQSExpansion::JavaScriptRunner &javaScriptRunner()
{
    static VLQSExpansion::JavaScriptRunner runner;
    return runner;
}

// A failure on the host side while a script ran: logged, and the text the script expands to.
QString hostFailureText(const QString &name, const QString &reason)
{
    platform::SystemLog::write(QStringLiteral("Exception while executing JavaScript: %1 - %2").arg(name, reason));
    return VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("Exception during JavaScript snippet '%@': %@ - %@")),
        {QString(""), name, reason});
}

std::atomic<std::chrono::milliseconds::rep> scriptTimeLimitMs {VLQSExpansion::defaultScriptTimeLimit.count()};

} // namespace

VLQSExpansion::Ptr VLQSExpansion::expansionWithSnippet(
    const SnippetPtr &snippet, const std::optional<QString> &abbreviation)
{
    auto expansion = std::make_shared<VLQSExpansion>();
    expansion->m_theSnippet = snippet;
    if (abbreviation)
        expansion->m_enteredAbbreviation = *abbreviation;
    return expansion;
}

VLQSExpansion::Ptr VLQSExpansion::expansionWithPlainText(const QString &text)
{
    auto expansion = std::make_shared<VLQSExpansion>();
    expansion->m_plainText = text;
    return expansion;
}

QDateTime VLQSExpansion::baseDate()
{
    // The zone is read per formatting, so a zone changed while running shows without a cache to drop.
    if (!m_baseDate.isValid())
        m_baseDate = platform::Clock::now();
    return m_baseDate;
}

QDateTime VLQSExpansion::adjustedDate()
{
    // The first read stores the base date as the adjusted one, so the two start out equal.
    if (!m_adjustedDate.isValid())
        m_adjustedDate = baseDate();
    return m_adjustedDate;
}

void VLQSExpansion::setAdjustedDate(const QDateTime &date)
{
    m_adjustedDate = date;
}

void VLQSExpansion::resetDateAdjustments()
{
    // An adjustment that was never set needs nothing here, as the next read takes the base date
    // anyway.
    if (m_adjustedDate.isValid())
        m_adjustedDate = baseDate();
}

QString VLQSExpansion::doJavaScriptInContext(const QString &source, const SnippetPtr &snippet)
{
    JavaScriptRunner runner;
    {
        // The runner is copied under the lock and called after its release: the mutex is not
        // recursive, so a runner that expands a nested script or replaces the runner would
        // otherwise deadlock.
        std::lock_guard lock(runnerLock);
        runner = javaScriptRunner();
    }
    return runner ? runner(*this, source, snippet) : runJavaScript(source, snippet);
}

// The result is picked in a fixed order: a host failure, then "" for ignored output, then what
// this run appended, and last the script's own value or exception text. An undefined value with
// nothing appended leaves "".
QString VLQSExpansion::runJavaScript(const QString &source, const SnippetPtr &)
{
    QString result("");
    if (source.isEmpty())
        return result;
    try {
        platform::Error error;
        configureJavaScriptContext(&error);
        if (!m_javaScriptContext) {
            platform::SystemLog::write(error.description());
            return VLQSFillFormatSlots(
                VLQSLocalizedString(QStringLiteral("JavaScript Exception: %@")), {error.description()});
        }
        VLQSJavaScriptSession &context = *m_javaScriptContext;
        VLQSJavaScriptIOParam &bridge = *m_javaScriptIOParam;
        // The output buffer keeps growing across the record's scripts, so this run's share starts
        // here: with 5 characters before and 8 after, mid(5) gives the last 3.
        const qsizetype outputBefore = bridge.expansionOutput().size();
        // What is left of the expansion's budget, so a chain of nested scripts cannot add up to a freeze.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(scriptTimeLimit() - m_scriptTimeUsed);
        const auto started = std::chrono::steady_clock::now();
        const VLQSJavaScriptSession::Outcome outcome = context.evaluate(source, left);
        if (const auto failure = bridge.takeHostFailure()) {
            // The script stopped at the failing call.
            result = hostFailureText(failure->name, failure->reason);
        } else if (bridge.ignoreOutput()) {
            result = QString("");
        } else if (bridge.expansionOutput().size() > outputBefore) {
            // Because this precedes the outcome check, appended text wins over the returned value
            // and also over an exception thrown after it was appended.
            result = bridge.expansionOutput().mid(outputBefore);
        } else if (outcome != VLQSJavaScriptSession::Outcome::Undefined) {
            // The text is fetched before resultFailed() is asked, since that answer concerns this
            // conversion.
            const QString text = context.resultText();
            // A value whose conversion failed reads as the failure, as an exception does.
            result = outcome == VLQSJavaScriptSession::Outcome::Value && !context.resultFailed()
                ? text
                : VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("JavaScript Exception: %@")), {text});
        }
        // The result's conversion runs script code as well.
        m_scriptTimeUsed += std::chrono::steady_clock::now() - started;
    } catch (const std::exception &exception) {
        result = hostFailureText(VLQSJavaScriptIOParam::exceptionName(exception), QString::fromUtf8(exception.what()));
    }
    // This also follows a failed script, so a date it moved before failing still reaches the
    // record.
    if (m_javaScriptContext)
        scriptCompleted();
    if (VLQSLogEnabledChatty())
        VLQSLogChatty(
            QStringLiteral("JavaScript result: %1").arg(VLQSStringExtensions::stringByTrimmingToLength(result, 20)));
    return result;
}

void VLQSExpansion::configureJavaScriptContext(platform::Error *error)
{
    // The bridge is made before the session and kept if creating the session fails, so a later
    // script retries with the same bridge. A reused session must have the ignore flag cleared, or
    // one script's choice would silence the next.
    if (!m_javaScriptContext) {
        if (!m_javaScriptIOParam) {
            m_javaScriptIOParam = std::make_shared<VLQSJavaScriptIOParam>();
            m_javaScriptIOParam->setPasteboardDelegate(m_pasteboardDelegate);
        }
        m_javaScriptContext = VLQSJavaScriptSession::create(*m_javaScriptIOParam, error);
        if (!m_javaScriptContext)
            return;
    } else {
        m_javaScriptIOParam->setIgnoreOutput(false);
    }
    VLQSJavaScriptIOParam &bridge = *m_javaScriptIOParam;
    bridge.setBaseDate(baseDate());
    if (adjustedDate() != bridge.adjustedDate())
        bridge.setAdjustedDate(adjustedDate());
    // A plain-text record has no snippet; the bridge then gets an empty string, not a null one.
    const QString abbreviation = m_theSnippet ? m_theSnippet->abbreviation() : QString();
    bridge.setTriggeringAbbreviation(abbreviation.isNull() ? QString("") : abbreviation);
    bridge.setExpansionContext(m_targetApplicationBundleID);
    bridge.setFilledValues(m_fillValuesForJS);
}

void VLQSExpansion::scriptCompleted()
{
    VLQSJavaScriptIOParam &bridge = *m_javaScriptIOParam;
    // Copying the date back lets later date macros and scripts see the move. An invalid date from
    // the bridge clears the adjustment, and the next read starts from the base date again.
    if (bridge.adjustedDate() != adjustedDate())
        setAdjustedDate(bridge.adjustedDate());
    if (bridge.changedPasteboard())
        bridge.applyPasteboardChanges();
}

void VLQSExpansion::setScriptTimeLimit(std::chrono::milliseconds limit)
{
    // Negative limits restore the default as well as zero.
    scriptTimeLimitMs = limit.count() > 0 ? limit.count() : defaultScriptTimeLimit.count();
}

std::chrono::milliseconds VLQSExpansion::scriptTimeLimit()
{
    return std::chrono::milliseconds(scriptTimeLimitMs.load());
}

void VLQSExpansion::setJavaScriptRunner(JavaScriptRunner runner)
{
    std::lock_guard lock(runnerLock);
    javaScriptRunner() = std::move(runner);
}

QString VLQSExpansion::description() const
{
    if (m_theSnippet && m_plainText) {
        // The single space stands for "no flags" and is replaced, not extended, by the first flag:
        // formatted data with fill-ins gives " fmtd fill".
        QString flags = QStringLiteral(" ");
        if (m_RTFData || m_RTFDData)
            flags = QStringLiteral(" fmtd");
        if (m_fillFieldInfo)
            flags = flags == QStringLiteral(" ") ? QStringLiteral(" fill") : flags + QStringLiteral(" fill");
        // One arg() call fills all three slots, so a "%2" inside the abbreviation or text is not
        // taken for a placeholder.
        return QStringLiteral("QSExpansion for%1 snip: %2 -> %3")
            .arg(flags, m_theSnippet->abbreviation(), VLQSStringExtensions::stringByTrimmingToLength(*m_plainText, 40));
    }
    // Without a plain result there is no outcome to show, so the snippet's own description stands
    // in.
    if (m_theSnippet) {
        return QStringLiteral("QSExpansion for snip: %1")
            .arg(VLQSStringExtensions::stringByTrimmingToLength(m_theSnippet->description(), 40));
    }
    if (m_plainText)
        return QStringLiteral("QSExpansion text: %1")
            .arg(VLQSStringExtensions::stringByTrimmingToLength(*m_plainText, 40));
    return QStringLiteral("QSExpansion");
}
