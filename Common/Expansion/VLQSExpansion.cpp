#include "Common/Expansion/VLQSExpansion.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSStringExtensions.h"
#include "Platform/Foundation/Time/Clock.h"

#include <mutex>

namespace {

std::mutex runnerLock;

VLQSExpansion::JavaScriptRunner &javaScriptRunner()
{
    static VLQSExpansion::JavaScriptRunner runner;
    return runner;
}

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
    if (m_adjustedDate.isValid())
        m_adjustedDate = baseDate();
}

QString VLQSExpansion::doJavaScriptInContext(const QString &source, const SnippetPtr &snippet)
{
    JavaScriptRunner runner;
    {
        std::lock_guard lock(runnerLock);
        runner = javaScriptRunner();
    }
    return runner ? runner(*this, source, snippet) : QString("");
}

void VLQSExpansion::setJavaScriptRunner(JavaScriptRunner runner)
{
    std::lock_guard lock(runnerLock);
    javaScriptRunner() = std::move(runner);
}

QString VLQSExpansion::description() const
{
    if (m_theSnippet && m_plainText) {
        QString flags = QStringLiteral(" ");
        if (m_RTFData || m_RTFDData)
            flags = QStringLiteral(" fmtd");
        if (m_fillFieldInfo)
            flags = flags == QStringLiteral(" ") ? QStringLiteral(" fill") : flags + QStringLiteral(" fill");
        return QStringLiteral("QSExpansion for%1 snip: %2 -> %3")
            .arg(flags, m_theSnippet->abbreviation(), VLQSStringExtensions::stringByTrimmingToLength(*m_plainText, 40));
    }
    if (m_theSnippet) {
        return QStringLiteral("QSExpansion for snip: %1")
            .arg(VLQSStringExtensions::stringByTrimmingToLength(m_theSnippet->description(), 40));
    }
    if (m_plainText)
        return QStringLiteral("QSExpansion text: %1")
            .arg(VLQSStringExtensions::stringByTrimmingToLength(*m_plainText, 40));
    return QStringLiteral("QSExpansion");
}
