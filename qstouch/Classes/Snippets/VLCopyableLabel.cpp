/*
 * Offers Copy on a label through the responder chain: a press makes the label first responder and
 * opens the edit menu over it, and the "copy" action runs copy(). Both canPerformAction() and
 * copy() go through stringToCopy(), so the menu offers exactly what would be copied.
 */
#include "qstouch/Classes/Snippets/VLCopyableLabel.h"

#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/text/EditMenu.h"

#include <QMouseEvent>

namespace {
const QString kCopy = QStringLiteral("copy");
} // namespace

VLCopyableLabel::VLCopyableLabel(const QString &text, QWidget *parent)
    : ui::Label(text, parent)
{
    registerAction(kCopy, [this](QObject *sender) { copy(sender); });
}

QString VLCopyableLabel::stringToCopy() const
{
    const QString shown = text();
    // With prefix "ID: ", "ID: 42" gives "42", while "ID: " alone gives an empty string, which
    // turns Copy off.
    if (!m_ignoredPrefix.isEmpty() && shown.startsWith(m_ignoredPrefix))
        return shown.mid(m_ignoredPrefix.size());
    return shown;
}

bool VLCopyableLabel::canPerformAction(const QString &name, QObject *sender) const
{
    if (name == kCopy)
        return !stringToCopy().isEmpty();
    return ui::Responder::canPerformAction(name, sender);
}

void VLCopyableLabel::copy(QObject *)
{
    platform::Pasteboard::general().setString(stringToCopy());
}

void VLCopyableLabel::mousePressEvent(QMouseEvent *event)
{
    if (!isFirstResponder())
        becomeFirstResponder();
    ui::EditMenu::shared().show(rect(), *this);
    ui::Label::mousePressEvent(event);
}
