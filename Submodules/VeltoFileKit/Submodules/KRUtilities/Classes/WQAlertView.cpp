/*
 * Pairs each button with a block stored at the same index, so a click is answered by looking up
 * the block under the clicked index. The factory makes the object its alert's delegate; buttons
 * are then added and the alert shown. Two helpers show plain alerts that run no block.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQAlertView.h"

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"

const QString WQAlertTitleKey = QStringLiteral("WQAlertTitleKey");

std::shared_ptr<WQAlertView> WQAlertView::make(const QString &title, const QString &message)
{
    auto alert = std::make_shared<WQAlertView>(title, message);
    // Setting the delegate takes a shared pointer to the object, which does not exist yet in the
    // constructor.
    alert->m_alertView->setDelegate(alert);
    return alert;
}

WQAlertView::WQAlertView(const QString &title, const QString &message)
    : m_alertView(ui::AlertView::make(title, message, {}))
{
    // No block has index -1, so until a cancel index is set the cancel test in clickedButton holds
    // back no button.
    m_alertView->setCancelButtonIndex(-1);
}

void WQAlertView::addButtonWithTitle(const QString &title, Block block)
{
    m_blocks.append(std::move(block));
    m_alertView->addButton(title);
}

void WQAlertView::show()
{
    m_alertView->show();
}

void WQAlertView::clickedButton(ui::AlertView &alertView, int index)
{
    if (index == alertView.cancelButtonIndex() || index < 0 || index >= m_blocks.size())
        return;
    // A copy: the block may drop this object.
    const Block block = m_blocks.at(index);
    if (block)
        block();
}

std::shared_ptr<ui::AlertView> WQAlertView::showAlertWithError(const platform::Error &error)
{
    // An error without this key yields an invalid variant, and the alert then gets an empty title.
    const QVariant title = error.userInfo().value(WQAlertTitleKey);
    QString message = error.description();
    if (message.contains(QLatin1String("Expected status code")))
        message = KRULocalizedString(QStringLiteral("Unable to connect to the server. Please try again."));
    auto alert = ui::AlertView::make(
        title.isValid() ? title.toString() : QString(), message, {}, KRULocalizedString(QStringLiteral("OK")));
    alert->show();
    return alert;
}

void UIAlertViewQuick(const QString &title, const QString &message, const QString &cancelButtonTitle)
{
    ui::AlertView::make(title, message, {}, cancelButtonTitle)->show();
}
