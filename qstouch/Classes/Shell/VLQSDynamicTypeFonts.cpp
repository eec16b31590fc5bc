/*
 * Keeps the current and the previous body font and posts a notification after each update, so that
 * listeners can rescale by comparing the two. Observing content size changes does not fill them;
 * that takes a first update.
 */
#include "qstouch/Classes/Shell/VLQSDynamicTypeFonts.h"

#include "Platform/UI/kernel/ContentSize.h"

const QString VLQSDynamicTypeFontNotification = QStringLiteral("VLQSDynamicTypeFontNotification");

VLQSDynamicTypeFonts::VLQSDynamicTypeFonts(const QVariant &notificationObject)
    : m_notificationObject(notificationObject)
{ }

VLQSDynamicTypeFonts::~VLQSDynamicTypeFonts()
{
    // The observer's handler captures this object, so it must not outlive it; a zero token means
    // none was added.
    if (m_observer)
        platform::NotificationCenter::defaultCenter().removeObserver(m_observer);
}

void VLQSDynamicTypeFonts::updateDefaultFont()
{
    const ui::Font body = ui::Font::preferredFont(ui::Font::TextStyle::Body);
    // At the first update both fonts are equal, so a comparison gives a ratio of 1.
    m_previousBodyFont = m_defaultBodyFont ? m_defaultBodyFont : body;
    m_defaultBodyFont = body;
    platform::NotificationCenter::defaultCenter().postNotification(
        VLQSDynamicTypeFontNotification, m_notificationObject);
}

void VLQSDynamicTypeFonts::observeContentSizeChanges()
{
    // A second observer would overwrite the first token, which the destructor then could not
    // remove.
    if (m_observer)
        return;
    m_observer
        = platform::NotificationCenter::defaultCenter().addObserver(ui::ContentSize::kContentSizeCategoryDidChange,
            [this](const platform::Notification &) { updateDefaultFont(); });
}

double VLQSDynamicTypeFonts::sizeAdjustedForCurrentFont(double size)
{
    const double body = ui::Font::preferredFont(ui::Font::TextStyle::Body).pointSize();
    const double system = ui::Font::systemFont(ui::Font::systemFontSize()).pointSize();
    // With a body of 20 points and a system font of 15, a size of 12 becomes 12 * 20 / 15 = 16.
    return size * body / system;
}
