/*
 * Turns the view's attributed text into HTML in layers: HTMLDataFromPasteboard() converts,
 * HTMLFromPasteboard() falls back to escaped plain text, and textAsHTML() handles the empty view
 * first.
 */
#include "qstouch/Classes/Snippets/VLQSConversionTextView.h"

#include "Common/Library/VLQSLogging.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/text/TextDocumentConversion.h"

VLQSConversionTextView::VLQSConversionTextView(QWidget *parent)
    : ui::TextView(parent)
{
    setAllowsEditingTextAttributes(true);
}

std::optional<QByteArray> VLQSConversionTextView::HTMLDataFromPasteboard() const
{
    const platform::AttributedString contents = attributedText();
    if (contents.string().isEmpty())
        return std::nullopt;
    const QString html = ui::TextDocumentConversion::htmlFromAttributedString(contents);
    if (html.isEmpty())
        return std::nullopt;
    return html.toUtf8();
}

QString VLQSConversionTextView::HTMLFromPasteboard() const
{
    const std::optional<QByteArray> data = HTMLDataFromPasteboard();
    // Escaping keeps characters such as "<" literal: "a<b" becomes "<span>a&lt;b</span>".
    if (!data) {
        // The plain text is text, not markup.
        return QStringLiteral("<span>%1</span>").arg(text().toHtmlEscaped());
    }
    const QString html = QString::fromUtf8(*data);
    VLQSLogChatty(QStringLiteral("Found HTML: %1").arg(html));
    return html;
}

QString VLQSConversionTextView::textAsHTML() const
{
    // Without this check an empty view would give "<span></span>" from the fallback; the result is
    // empty but not null.
    return text().isEmpty() ? QString(QLatin1String("")) : HTMLFromPasteboard();
}

void VLQSConversionTextView::copyAllText()
{
    // Copy works on the selection, so selecting comes first; the earlier selection isn't restored
    // here.
    selectAll();
    ui::Application::shared().sendAction(QStringLiteral("copy"), this, this);
}
