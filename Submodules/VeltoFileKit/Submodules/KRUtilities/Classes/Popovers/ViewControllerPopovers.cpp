/*
 * Shows and dismisses popovers on behalf of a presenter. On a phone the delegate is consulted
 * before presenting: its style is set on the controller, then it may supply a replacement to show
 * in the controller's place. Anything already presented is dismissed first, and the new controller
 * follows from that dismissal's completion.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Popovers/ViewControllerPopovers.h"

#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Popovers/KRDefaultPopoverHandling.h"

#include <QPointer>

void kr_dismissViewControllerIfNeededAnimated(
    ui::ViewController &presenter, bool animated, std::function<void()> completion)
{
    if (presenter.presentedViewController()) {
        presenter.dismiss(animated, std::move(completion));
        return;
    }
    if (completion)
        completion();
}

void kr_presentPopoverWithViewController(ui::ViewController &presenter, std::shared_ptr<ui::ViewController> controller,
    const ui::BarButtonItem &button, std::weak_ptr<KRDefaultPopoverHandling> delegate)
{
    Q_ASSERT_X(controller, "kr_presentPopoverWithViewController", "no controller to present");
    controller->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::Popover);
    controller->setPopoverAnchor(button, ui::PopoverArrowDirection::Any);

    // The platform asks the delegate when a popover cannot show as one.
    std::shared_ptr<ui::ViewController> shown = controller;
    if (!DeviceIsPad()) {
        // The delegate is held weakly; once it has gone, the controller keeps the Popover style
        // set above.
        if (const auto handling = delegate.lock()) {
            controller->setModalPresentationStyle(handling->adaptivePresentationStyleForPresentationController());
            if (auto replacement = handling->viewControllerForAdaptivePresentationStyle(controller)) {
                // The replacement is what gets presented, so it must carry the style that was set
                // on the original.
                replacement->setModalPresentationStyle(controller->modalPresentationStyle());
                shown = std::move(replacement);
            }
        }
    }

    if (presenter.presentedViewController()) {
        // The presenter may be destroyed before the completion runs, while the captured shared
        // pointer keeps the new controller alive until then.
        QPointer<ui::ViewController> guard(&presenter);
        presenter.dismiss(false, [guard, shown] {
            if (guard)
                guard->present(shown, true);
        });
        return;
    }
    presenter.present(shown, true);
}
