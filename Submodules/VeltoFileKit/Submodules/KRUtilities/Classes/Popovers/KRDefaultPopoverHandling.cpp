/*
 * Supplies the full-screen form of a popover: the style first, then the controller to show, with a
 * Done button on its first screen. A plain controller is wrapped to gain a navigation bar for that
 * button; a navigation controller already has one.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Popovers/KRDefaultPopoverHandling.h"

#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/KRBarButtonItem.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"

#include <QPointer>

ui::ViewController::ModalPresentationStyle
KRDefaultPopoverHandling::adaptivePresentationStyleForPresentationController() const
{
    return ui::ViewController::ModalPresentationStyle::FullScreen;
}

std::shared_ptr<ui::ViewController> KRDefaultPopoverHandling::viewControllerForAdaptivePresentationStyle(
    const std::shared_ptr<ui::ViewController> &presented) const
{
    Q_ASSERT_X(presented, "viewControllerForAdaptivePresentationStyle", "no presented controller");
    // The button ends up in the controller's own navigation item, so an owning pointer here would
    // form a cycle and keep the controller alive.
    QPointer<ui::ViewController> weakPresented(presented.get());
    const KRBarButtonItem done(KRUImageNamed(QStringLiteral("IconDoneArrow.png")), ui::BarButtonItem::Style::Done,
        [weakPresented](const ui::BarButtonItem &) {
            if (weakPresented)
                weakPresented->dismiss(true);
        });

    if (auto *navigation = qobject_cast<ui::NavigationController *>(presented.get())) {
        const auto stack = navigation->viewControllers();
        // An empty stack has no screen to carry the button and is left without one.
        if (!stack.isEmpty())
            stack.first()->navigationItem().setRightBarButtonItem(done);
        return nullptr;
    }
    presented->navigationItem().setRightBarButtonItem(done);
    return std::make_shared<ui::NavigationController>(presented);
}
