/*
 * Holds the text being shared and gives each share activity the form that suits it. create expands
 * a snippet or takes a ready text, and may split off a short first line as a mail subject. After a
 * fill-in form, updatePlaceholderWith swaps in the final text and repeats the split. The sheet
 * then asks item and subject for its content: mail gets the body without the subject line, while
 * other activities get the whole text.
 */
#include "qstouch/Classes/Expansion/VLQSSnippetTextProvider.h"

#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Expansion/VLQSAttributedStringHTML.h"
#include "Common/Expansion/VLQSExpansionText.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSStringExtensions.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Text/TextFunctions.h"
#include "Platform/UI/presentation/ActivitySheet.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

// Counts as switched on when the setting is absent; it is read once, when a provider is created.
const QString kFirstLineSubjectSetting = QStringLiteral("FirstLineSubject");
// The size HTML font sizes are written against when the shell has no body font.
constexpr double kFallbackBodySize = 17.0;

} // namespace

// Encodes to UTF-8 and decodes again. The stateless encoder reports an incomplete surrogate pair
// as an error instead of holding it for a later call, so a text ending in a lone 0xD83D gives no
// value, while well-formed text comes back equal.
std::optional<QString> VLQSSnippetTextProvider::utf8RoundTrip(const QString &text)
{
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) {
        // The text itself stays out of the log: it may be private.
        platform::SystemLog::write(
            QStringLiteral("Quillspinner encountered exception converting string \"%1\" to "
                           "UTF-8 encoding: %2, %3 %4")
                .arg(QStringLiteral("<%1 characters>").arg(text.size()), QStringLiteral("EncodingError"),
                    QStringLiteral("the text holds a lone surrogate"), QStringLiteral("{}")));
        return std::nullopt;
    }
    return QString::fromUtf8(bytes);
}

QString VLQSSnippetTextProvider::plainStringOf(const Text &text)
{
    if (const auto *attributed = std::get_if<platform::AttributedString>(&text))
        return attributed->string();
    return std::get<QString>(text);
}

ui::ActivityItem VLQSSnippetTextProvider::activityItemOf(const Text &text)
{
    if (const auto *attributed = std::get_if<platform::AttributedString>(&text))
        return ui::ActivityItem(*attributed);
    return ui::ActivityItem(std::get<QString>(text));
}

VLQSSnippetTextProvider::Ptr VLQSSnippetTextProvider::snippetTextProviderFor(
    const std::shared_ptr<VLQSSnippet> &snippet)
{
    return create(snippet, std::nullopt);
}

VLQSSnippetTextProvider::Ptr VLQSSnippetTextProvider::snippetTextProviderWith(const std::optional<Text> &text)
{
    return create(nullptr, text);
}

QString VLQSSnippetTextProvider::expandedSnippetString(bool *needsFill, const std::shared_ptr<VLQSSnippet> &snippet)
{
    return VLQSDelegateController::expansionStringForSnippet(snippet, nullptr, needsFill);
}

platform::AttributedString VLQSSnippetTextProvider::expandedSnippetAttribString(
    bool *needsFill, const std::shared_ptr<VLQSSnippet> &snippet)
{
    std::optional<platform::AttributedString> formatted;
    const QString plain = VLQSDelegateController::expansionStringForSnippet(snippet, &formatted, needsFill);
    // An expansion that yields no formatted text is wrapped, so callers get an attributed string
    // in either case.
    return formatted ? *formatted : platform::AttributedString(plain);
}

// A snippet takes precedence and orString is then ignored. Null comes back only when there is
// neither a snippet nor a text. Expanding the snippet also sets m_needsFill, which tells the
// action handler whether a form is needed.
VLQSSnippetTextProvider::Ptr VLQSSnippetTextProvider::create(
    const std::shared_ptr<VLQSSnippet> &snippet, const std::optional<Text> &orString)
{
    Ptr provider(new VLQSSnippetTextProvider);
    std::optional<Text> text;
    if (snippet) {
        if (snippet->isFormattedSnippet())
            text = expandedSnippetAttribString(&provider->m_needsFill, snippet);
        else
            text = expandedSnippetString(&provider->m_needsFill, snippet);
    } else {
        text = orString;
    }
    if (!text)
        return nullptr;
    provider->m_placeholderItem = std::move(text);
    provider->m_theSnippet = snippet;
    provider->m_firstLineSubjectEnabled
        = VLQSSnippetsController::snippetsController()->boolForDefaultYesSetting(kFirstLineSubjectSetting);
    // The placeholder must already be set, because the split reads it. The first split uses the
    // strict word limit.
    if (provider->m_firstLineSubjectEnabled)
        provider->handleFirstLineSubject(false);
    return provider;
}

// Gives no value when the text can't be encoded or the conversion yields nothing; item then falls
// back to plain text for the mail.
std::optional<QString> VLQSSnippetTextProvider::HTMLStringFor(const Text &text)
{
    const QString plain = plainStringOf(text);
    const std::optional<QString> converted = utf8RoundTrip(plain);
    if (!converted)
        return std::nullopt;
    const auto *attributed = std::get_if<platform::AttributedString>(&text);
    // Formatting survives only a text that came back unchanged.
    const platform::AttributedString source
        = attributed && *converted == plain ? *attributed : platform::AttributedString(*converted);
    double bodySize = kFallbackBodySize;
    // Font sizes in the HTML are relative to the shell's body font, or to 17 points when there is
    // no shell or no font.
    if (const auto appDelegate = qsiphoneAppDelegate::shared(); appDelegate && appDelegate->defaultBodyFont())
        bodySize = appDelegate->defaultBodyFont()->pointSize();
    const QString html = VLQS_HTMLFromRange(source, {0, source.length()}, bodySize);
    if (html.isEmpty())
        return std::nullopt;
    return QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>") + html
        + QStringLiteral("</body></html>");
}

ui::ActivityItem VLQSSnippetTextProvider::placeholderItem() const
{
    return m_placeholderItem ? activityItemOf(*m_placeholderItem) : ui::ActivityItem(QString());
}

// Mail and copy can carry formatting; every other activity gets a plain string. Mail alone uses
// the body without its first line, and only when a subject was split off. Without a placeholder
// there is no item at all.
std::optional<ui::ActivityItem> VLQSSnippetTextProvider::item(const QString &activityType) const
{
    if (!m_placeholderItem)
        return std::nullopt;
    if (activityType == ui::kActivityMail) {
        const Text &body = m_itemSansSubject ? *m_itemSansSubject : *m_placeholderItem;
        if (std::holds_alternative<platform::AttributedString>(body)) {
            if (const std::optional<QString> html = HTMLStringFor(body))
                return ui::ActivityItem::html(*html);
            // No HTML to be had: the mail still carries the text, plain.
        }
        return ui::ActivityItem(plainStringOf(body));
    }
    if (activityType == ui::kActivityCopy)
        return activityItemOf(*m_placeholderItem);
    QString plain = plainStringOf(*m_placeholderItem);
    // The cut moves back to a grapheme boundary, so an emoji made of several code units that
    // straddles the limit is dropped whole and the result may be shorter than the limit.
    if (activityType == ui::kActivityMessage && plain.size() > kShortMessageLength)
        plain.truncate(platform::TextFunctions::graphemeBoundaryAtOrBefore(plain, kShortMessageLength));
    return ui::ActivityItem(plain);
}

QString VLQSSnippetTextProvider::subject(const QString &activityType) const
{
    Q_UNUSED(activityType);
    // Null when no first line qualified, and the same for every activity.
    return m_subjectStr;
}

bool VLQSSnippetTextProvider::updatePlaceholderWith(const std::optional<Text> &text)
{
    m_placeholderItem = text;
    if (m_firstLineSubjectEnabled && text)
        handleFirstLineSubject(!m_subjectStr.isNull());
    return m_placeholderItem.has_value();
}

// Splits the text into subject and body. Both results are cleared first and set only at the end,
// so an early return leaves no subject and mail uses the full text.
void VLQSSnippetTextProvider::handleFirstLineSubject(bool lenient)
{
    m_subjectStr = QString();
    m_itemSansSubject.reset();
    if (!m_placeholderItem)
        return;
    const QString string = plainStringOf(*m_placeholderItem);
    qsizetype firstEnd = 0;
    while (firstEnd < string.size() && !VLQSExpansionText::isNewline(string.at(firstEnd)))
        ++firstEnd;
    // A single piece: no line break at all.
    if (firstEnd == string.size())
        return;
    const QString first = string.left(firstEnd);
    const uint words = VLQSStringExtensions::wordCount(first);
    // The first line must have 1 to 9 words, or 1 to 14 when lenient, and something must follow
    // its line break. In "Hi\n" the break is at index 2 of 3 characters, so there is no body and
    // no split.
    if (words < 1 || words >= (lenient ? 15u : 10u) || firstEnd >= string.size() - 1)
        return;
    // The body starts after the line break and any more of them, but never skips the text's last character.
    qsizetype bodyStart = firstEnd + 1;
    // In "Hello team\n\nBody" the first line ends at 10, the search starts at 11, skips the second
    // break and stops at 12, so the body is "Body".
    while (bodyStart < string.size() - 1 && VLQSExpansionText::isNewline(string.at(bodyStart)))
        ++bodyStart;
    if (const auto *attributed = std::get_if<platform::AttributedString>(&*m_placeholderItem)) {
        if (bodyStart >= attributed->length())
            return;
        // The body is cut from the attributed text itself, so it keeps its formatting; the subject
        // is plain in both cases.
        m_itemSansSubject = attributed->attributedSubstring({bodyStart, attributed->length() - bodyStart});
    } else {
        m_itemSansSubject = string.mid(bodyStart);
    }
    m_subjectStr = first;
}
