#pragma once

#include "qstouch/Classes/Shell/VLPopoverDismissalDelegate.h"

#include "Platform/UI/kernel/Responder.h"
#include "Platform/UI/presentation/AlertController.h"
#include "Platform/UI/presentation/AlertView.h"
#include "Platform/UI/presentation/PopoverController.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace ui {
class ActionSheet;
class BarButtonItem;
class NavigationController;
class Toolbar;
class ViewController;
} // namespace ui

// The one registry of what shows over the screens without pushing a screen: tablet popovers, phone pseudo-popovers,
// activity views, action sheets, alert views and alert controllers, as a stack in presentation order (the top item
// is the current one). Every operation is a class operation on one hidden instance, which also takes the dismissal
// reports of the alerts and popovers it shows. Main thread only.
class VLPopoverAndSheetManager : public QObject,
                                 public ui::Responder,
                                 public ui::AlertViewDelegate,
                                 public ui::PopoverControllerDelegate,
                                 public std::enable_shared_from_this<VLPopoverAndSheetManager>
{
public:
    static const QString kTypePopover; // "popover"
    static const QString kTypeActivity; // "uiactivityph"
    static const QString kTypeActionSheet; // "actionsheet"
    static const QString kTypeAlert; // "alert"
    static const QString kTypeAlertController; // "alertcontroller"

    // Presentation styles: 0 presents normally; 3 lays a phone popover over the window (on tablets it only sizes a
    // popover from a bar button item).
    static constexpr int kStyleNormal = 0;
    static constexpr int kStyleOverlay = 3;

    // One presented item. The entry named by the type holds the presented object; the others are empty.
    struct Item
    {
        QString type;
        QString identifier; // "id"
        std::shared_ptr<ui::ViewController> popover; // the content exactly as given, never the phone's wrapper
        std::shared_ptr<ui::ViewController> activity; // "uiactivityph"
        std::shared_ptr<ui::ActionSheet> actionSheet;
        std::shared_ptr<ui::AlertView> alert;
        std::shared_ptr<ui::AlertController> alertController;
        std::shared_ptr<ui::PopoverController> popoverController; // "popoverctrlr", tablets
        std::shared_ptr<ui::ViewController> presenter;
        std::shared_ptr<VLPopoverDismissalDelegate> delegate;
        bool restoreToolbar = false; // "restoretbar"
        QPointer<QWidget> specialView; // the overlay of style 3
        // The phone's navigation wrapper: the overlay shows only its view, so something must keep it.
        std::shared_ptr<ui::ViewController> wrapper;
    };

    using DismissalCompletion = std::function<void(const QString &identifier)>;
    using AlertHandler = std::function<void(const ui::AlertController::Action &action)>;

    // A screen with a right bar button item of its own: a phone popover's Dismiss button is that item.
    class OwnRightBarButtonItem
    {
    public:
        virtual ~OwnRightBarButtonItem() = default;
        virtual ui::BarButtonItem rightBarButtonItem() const = 0;
    };

    ~VLPopoverAndSheetManager() override;

    // Presenting. Each refuses, with an assertion and without showing anything, what its contract forbids.
    static void presentModalViewController(std::shared_ptr<ui::ViewController> controller, const QString &identifier,
        const ui::BarButtonItem &fromButton, std::shared_ptr<ui::ViewController> presentingController,
        int presentationStyle);
    static void presentPopoverForController(std::shared_ptr<ui::ViewController> controller, const QString &identifier,
        const QRect &fromRect, QWidget *inView, std::shared_ptr<ui::ViewController> presentingController,
        int presentationStyle);
    static void presentPhonePopoverWithController(std::shared_ptr<ui::ViewController> controller,
        const QString &identifier, std::shared_ptr<ui::ViewController> presentingController, int presentationStyle);
    static void showActionSheet(const std::shared_ptr<ui::ActionSheet> &sheet, const QString &identifier,
        const ui::BarButtonItem *fromBarButtonItem, bool animated);
    static void showActionSheet(
        const std::shared_ptr<ui::ActionSheet> &sheet, const QString &identifier, ui::Toolbar *showFromToolbar);
    static void showActionSheet(
        const std::shared_ptr<ui::ActionSheet> &sheet, const QString &identifier, QWidget *inView);
    static void showAlertView(const std::shared_ptr<ui::AlertView> &alert, const QString &identifier);
    // The manager becomes the alert's delegate and names the item after the alert's identity.
    static void showUndelegatedAlertView(const std::shared_ptr<ui::AlertView> &alert);
    // One OK button; OK closes the alert's own item, then runs the handler.
    static void showAlertTitled(const QString &title, const QString &message, AlertHandler handler,
        const QString &identifier, const std::shared_ptr<ui::ViewController> &presentingController);
    // The caller's actions call itemWithIdentifierWasDismissed.
    static void showAlertController(const std::shared_ptr<ui::AlertController> &alertController,
        const QString &identifier, const std::shared_ptr<ui::ViewController> &presentingController);

    // Bookkeeping.
    static void setPopoverDismissalDelegateForCurrentPopover(std::shared_ptr<VLPopoverDismissalDelegate> delegate);
    static void popoverWasDismissed(const ui::ViewController *controller);
    static void itemWithIdentifierWasDismissed(const QString &identifier);

    // Queries of the top item; a null string or pointer when there is none.
    static QString identifierOfCurrentPopoverOrSheet();
    static QString identifierOfCurrentSheetOrAlert();
    static std::shared_ptr<ui::ViewController> currentPopover();
    static std::shared_ptr<ui::PopoverController> currentPopoverController();
    static std::shared_ptr<ui::ActionSheet> currentSheet();
    static std::shared_ptr<ui::AlertView> currentAlert();
    static QString currentAlertCtrlrID();

    // Closes the top item (topOnly) or every item from the top down; false when there was none. With topOnly the
    // completion goes to the top item, else to the bottom one; the items without it are reported to their delegates.
    static bool dismissPopoverOrSheet(bool topOnly, DismissalCompletion completion);
    static bool dismissPopoverOrSheet(bool topOnly);

    // The stack, bottom first; empty while there is no instance.
    static QList<Item> activeList();
    // For tests: forgets the instance and its stack (the next operation makes a new one).
    static void resetForTesting();

    // The delegate calls of the objects it shows.
    void didDismiss(ui::AlertView &alert, int index) override;
    void didDismiss(ui::PopoverController &popoverController) override;

private:
    VLPopoverAndSheetManager();

    static std::shared_ptr<VLPopoverAndSheetManager> ensureInstance();
    static QString identifierForAlert(const ui::AlertView &alert);

    const Item *topItem() const;
    void pushItem(Item item);
    void pop();
    bool moreBelowTop() const { return m_activeList.size() > 1; }
    // An item on top whose object no longer shows was closed without a word to us: it goes.
    void dropClosedTopItems();
    void dismissButton();
    void presentTabletPopover(const std::shared_ptr<ui::ViewController> &controller, const QString &identifier,
        const std::shared_ptr<ui::ViewController> &presenter, const std::function<void(ui::PopoverController &)> &show);
    bool showOverlay(Item &item, ui::NavigationController &wrapper);
    void close(const Item &item, const DismissalCompletion &completion, std::function<void()> next);

    QList<Item> m_activeList;
};
