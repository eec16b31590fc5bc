#pragma once

#include "Platform/Foundation/Text/AttributedString.h"

#include <QString>

#include <memory>
#include <optional>

namespace ui {

class ActivityItemSource;

// What a share sheet shares: plain text, formatted text, an HTML document, or a source that answers per activity.
class ActivityItem
{
public:
    enum class Kind { PlainText, AttributedText, Html, Source };

    ActivityItem(const QString &plain)
        : m_kind(Kind::PlainText)
        , m_text(plain)
    { }
    ActivityItem(const platform::AttributedString &text)
        : m_kind(Kind::AttributedText)
        , m_attributed(text)
    { }
    ActivityItem(std::shared_ptr<ActivityItemSource> source)
        : m_kind(Kind::Source)
        , m_source(std::move(source))
    { }
    static ActivityItem html(const QString &document)
    {
        ActivityItem item(document);
        item.m_kind = Kind::Html;
        return item;
    }

    Kind kind() const { return m_kind; }
    // The plain text or the HTML document.
    const QString &text() const { return m_text; }
    const platform::AttributedString &attributedText() const { return m_attributed; }
    const std::shared_ptr<ActivityItemSource> &source() const { return m_source; }

private:
    Kind m_kind;
    QString m_text;
    platform::AttributedString m_attributed;
    std::shared_ptr<ActivityItemSource> m_source;
};

// An item whose content depends on the activity the user picked.
class ActivityItemSource
{
public:
    virtual ~ActivityItemSource() = default;
    // What the sheet shows before an activity is picked.
    virtual ActivityItem placeholderItem() const = 0;
    // The content for the activity; none leaves the item out of it.
    virtual std::optional<ActivityItem> item(const QString &activityType) const = 0;
    // A subject line, for mail.
    virtual QString subject(const QString &activityType) const
    {
        Q_UNUSED(activityType);
        return QString();
    }
};

} // namespace ui
