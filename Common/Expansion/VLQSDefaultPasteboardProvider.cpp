/*
 * Reads and replaces the text of the general pasteboard. Reads go straight through; a write is
 * dropped in preview mode or when its text is not valid UTF-16.
 */
#include "Common/Expansion/VLQSDefaultPasteboardProvider.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/System/Pasteboard.h"

#include <QStringView>

std::shared_ptr<VLQSDefaultPasteboardProvider> VLQSDefaultPasteboardProvider::shared()
{
    // The static keeps a reference of its own, so the provider survives callers letting go. They
    // all share its preview flag, so setting it affects every holder.
    static const auto provider = std::make_shared<VLQSDefaultPasteboardProvider>();
    return provider;
}

std::optional<QString> VLQSDefaultPasteboardProvider::pasteboardStringContent()
{
    return platform::Pasteboard::general().string();
}

void VLQSDefaultPasteboardProvider::updatePasteboard(const std::optional<QString> &text)
{
    if (m_previewOnly)
        return;
    // None is written as an empty string, so it replaces the old text.
    const QString value = text.value_or(QString(""));
    // UTF-8 cannot carry an unpaired surrogate; writing it would put a replacement character on the pasteboard.
    if (!QStringView(value).isValidUtf16()) {
        platform::SystemLog::write(
            QStringLiteral("Quillspinner encountered exception converting string \"%1\" to UTF-8 encoding: %2, %3 %4")
                .arg(value, QStringLiteral("CharacterConversionException"),
                    QStringLiteral("The text holds an unpaired surrogate"), QStringLiteral("{}")));
        return;
    }
    platform::Pasteboard::general().setString(value);
}
