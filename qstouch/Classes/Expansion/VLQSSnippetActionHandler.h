#pragma once

#include "qstouch/Classes/Expansion/VLQSSnippetTextProvider.h"
#include "qstouch/Classes/Shell/VLPopoverDismissalDelegate.h"

#include "Platform/Foundation/System/Error.h"
#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/UI/views/BarButtonItem.h"

#include <QString>

#include <memory>
#include <optional>

class VLQSSnippet;

namespace ui {
class ActivitySheet;
class ViewController;
} // namespace ui

// The share action on a snippet or a free text: the snippet's fill-in form first when it has fill-in fields, then
// the share sheet with the share item, a short "Copied" or "Shared" overlay and an analytics event. One action runs
// at a time: the running handler keeps itself in one process-wide slot until its action ends, so callers need not
// keep it. Callers make a handler and call showFromBarButtonItem or showAsView once. Main thread only.
class VLQSSnippetActionHandler : public VLPopoverDismissalDelegate,
                                 public std::enable_shared_from_this<VLQSSnippetActionHandler>
{
public:
    using Ptr = std::shared_ptr<VLQSSnippetActionHandler>;
    using Text = VLQSSnippetTextProvider::Text;

    // The manager's item identifier of the sheet.
    static const QString kActivityIdentifier; // "UIActivity"
    // How long the confirmation stays.
    static constexpr double kConfirmationSeconds = 0.7;

    // Both are required.
    static Ptr snippetActionHandlerFor(
        const std::shared_ptr<VLQSSnippet> &snippet, const std::shared_ptr<ui::ViewController> &with);
    // The text must not be empty.
    static Ptr textActionHandler(const Text &text, const std::shared_ptr<ui::ViewController> &with);
    // A handler with only its view controller, for a mail composer; nothing calls it.
    static Ptr createEmailActionHandlerIn(const std::shared_ptr<ui::ViewController> &viewController);
    // The system's version, the machine name from uname() and the application's "version (build)"; a null pointer
    // skips its value.
    static void fetchIOSVersion(QString *osVersion, QString *device, QString *qsVersion);
    // Puts the text on the general pasteboard as one item (the formatted one with plain text twice, flat RTFD and
    // HTML, else the plain string); false, with a "Copy Error" report, when nothing could be written.
    static bool copyPlain(const std::optional<QString> &plain, const std::optional<platform::AttributedString> &orText);

    // The handler whose action is running, or null.
    static Ptr currentActionHandler();

    void endActions();
    void endActivity();
    std::shared_ptr<ui::ActivitySheet> shareVCForSharer(const VLQSSnippetTextProvider::Ptr &sharer);
    void showWithSharer(const VLQSSnippetTextProvider::Ptr &sharer, const std::optional<ui::BarButtonItem> &button);
    // Waits (0.05 s at a time) while the top navigation animates a push or pop, then shows the sheet.
    void afterAnimationShowWithSharer(
        const VLQSSnippetTextProvider::Ptr &sharer, const std::optional<ui::BarButtonItem> &button);
    void showAsView();
    void showFromBarButtonItem(const ui::BarButtonItem &button);
    void fillFailureAlert(const platform::Error &error);

    // VLPopoverDismissalDelegate
    void popoverWasDismissedByUser(const QString &identifier) override;
    void popoverWasDismissedViaCode(const QString &identifier) override;

    const std::shared_ptr<VLQSSnippet> &currentSnippet() const { return m_currentSnippet; }
    const std::optional<Text> &textHolder() const { return m_textHolder; }
    const std::shared_ptr<ui::ViewController> &viewController() const { return m_viewController; }
    const std::shared_ptr<ui::ViewController> &secondaryViewCtrlr() const { return m_secondaryViewCtrlr; }
    void setSecondaryViewCtrlr(std::shared_ptr<ui::ViewController> controller)
    {
        m_secondaryViewCtrlr = std::move(controller);
    }

private:
    VLQSSnippetActionHandler() = default;

    void start(const std::optional<ui::BarButtonItem> &button);
    void filled(
        const VLQSSnippetTextProvider::Ptr &sharer, const std::optional<ui::BarButtonItem> &button, bool cancelled);
    void activityCompleted(const VLQSSnippetTextProvider::Ptr &sharer, const QString &activityType, bool completed);
    // Clears the slot when it holds this handler and keeps the handler until the next main-queue turn.
    void leaveSlot();

    std::shared_ptr<VLQSSnippet> m_currentSnippet;
    std::optional<Text> m_textHolder;
    std::shared_ptr<ui::ViewController> m_viewController;
    std::shared_ptr<ui::ViewController> m_secondaryViewCtrlr;
    // Set by showAsView: the sheet then always waits for the form to go.
    bool m_showAsView = false;
};
