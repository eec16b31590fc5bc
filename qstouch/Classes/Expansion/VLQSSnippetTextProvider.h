#pragma once

#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/UI/presentation/ActivityItemSource.h"

#include <QString>

#include <memory>
#include <optional>
#include <variant>

class VLQSSnippet;

// What the share sheet shares for a snippet (expanded at once, as the preview does) or a text: HTML for mail when
// the text is formatted, plain text for other services, the first line as the mail subject when "FirstLineSubject"
// is on, and a cut to 140 characters for the short-message service. Main thread only.
class VLQSSnippetTextProvider : public ui::ActivityItemSource
{
public:
    // A plain or a formatted text.
    using Text = std::variant<QString, platform::AttributedString>;
    using Ptr = std::shared_ptr<VLQSSnippetTextProvider>;

    // The short-message service takes at most this many UTF-16 units.
    static constexpr qsizetype kShortMessageLength = 140;

    // Null when the expansion yields no text.
    static Ptr snippetTextProviderFor(const std::shared_ptr<VLQSSnippet> &snippet);
    // Null without a text; the text is shared unchanged.
    static Ptr snippetTextProviderWith(const std::optional<Text> &text);
    // A complete XHTML document for the text at the body font's size; none when its HTML cannot be made.
    static std::optional<QString> HTMLStringFor(const Text &text);
    static QString expandedSnippetString(bool *needsFill, const std::shared_ptr<VLQSSnippet> &snippet);
    // The formatted expansion, or the plain one without attributes when the snippet gives no formatted text.
    static platform::AttributedString expandedSnippetAttribString(
        bool *needsFill, const std::shared_ptr<VLQSSnippet> &snippet);

    // Null when neither the snippet nor the text gives a text.
    static Ptr create(const std::shared_ptr<VLQSSnippet> &snippet, const std::optional<Text> &orString);

    // ui::ActivityItemSource
    ui::ActivityItem placeholderItem() const override;
    std::optional<ui::ActivityItem> item(const QString &activityType) const override;
    QString subject(const QString &activityType) const override;

    // Replaces the text (after a fill-in) and takes the subject again; false when there is no text now.
    bool updatePlaceholderWith(const std::optional<Text> &text);
    // Takes the first line as the subject when it qualifies: at least one word and fewer than 10 (15 when lenient),
    // with more text after it.
    void handleFirstLineSubject(bool lenient);

    const std::optional<Text> &placeholder() const { return m_placeholderItem; }
    bool needsFill() const { return m_needsFill; }
    bool firstLineSubjectEnabled() const { return m_firstLineSubjectEnabled; }
    const std::shared_ptr<VLQSSnippet> &theSnippet() const { return m_theSnippet; }
    const QString &subjectStr() const { return m_subjectStr; }
    const std::optional<Text> &itemSansSubject() const { return m_itemSansSubject; }

    // The text converted to UTF-8 and back; none (logged) when it cannot be represented (a lone surrogate).
    static std::optional<QString> utf8RoundTrip(const QString &text);
    static QString plainStringOf(const Text &text);
    static ui::ActivityItem activityItemOf(const Text &text);

private:
    VLQSSnippetTextProvider() = default;

    std::optional<Text> m_placeholderItem;
    bool m_needsFill = false;
    bool m_firstLineSubjectEnabled = false;
    std::shared_ptr<VLQSSnippet> m_theSnippet;
    QString m_subjectStr;
    std::optional<Text> m_itemSansSubject;
};
