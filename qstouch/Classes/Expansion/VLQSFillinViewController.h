#pragma once

#include "Common/Expansion/VLQSExpansion.h"
#include "Platform/Foundation/System/Error.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/views/BarButtonItem.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class VLQSDelegateController;
class VLQSSnippet;

namespace ui {
class WebView;
} // namespace ui

// The screen on which the user fills in a snippet's fields: the form page in a web view, Cancel and Done in the bar.
// It catches the form's submission, has the SDK object apply the values and store the result, and reports exactly
// one outcome per fill-in through its success or error callback. Main thread only.
class VLQSFillinViewController : public ui::ViewController
{
    Q_OBJECT

public:
    // A result dictionary ("cursorPos", "selLen", "PbIndex"; none when none applies) and whether the user cancelled.
    using SuccessBlock = std::function<void(const std::optional<QVariantMap> &result, bool cancelled)>;
    using ErrorBlock = std::function<void(const platform::Error &error)>;

    // The error domain and code when the values cannot be applied.
    static constexpr qint64 kFillFailedCode = 20;
    // The scheme the form submits to; the host "cancel" means the page cancelled.
    static const QString kFillScheme; // "fillwindow"

    VLQSFillinViewController();
    ~VLQSFillinViewController() override;

    // Set by the creator before the screen shows.
    const std::shared_ptr<VLQSSnippet> &fillSnippet() const { return m_fillSnippet; }
    void setFillSnippet(std::shared_ptr<VLQSSnippet> snippet) { m_fillSnippet = std::move(snippet); }
    const QString &formTitle() const { return m_formTitle; }
    void setFormTitle(const QString &title) { m_formTitle = title; }
    const QString &triggeringAbrv() const { return m_triggeringAbrv; }
    void setTriggeringAbrv(const QString &abbreviation) { m_triggeringAbrv = abbreviation; }
    bool showFormatting() const { return m_showFormatting; }
    void setShowFormatting(bool show) { m_showFormatting = show; }
    // Set when the creator pushed the screen onto a navigation controller it did not make.
    bool popWhenFinished() const { return m_popWhenFinished; }
    void setPopWhenFinished(bool pop) { m_popWhenFinished = pop; }
    bool showToolbarWhenFinished() const { return m_showToolbarWhenFinished; }
    bool needToActivateField() const { return m_needToActivateField; }
    bool isInternalFill() const { return m_isInternalFill; }
    void setIsInternalFill(bool internal) { m_isInternalFill = internal; }
    void setSuccessBlock(SuccessBlock block) { m_successBlock = std::move(block); }
    void setErrorBlock(ErrorBlock block) { m_errorBlock = std::move(block); }

    ui::WebView *webView();
    const std::shared_ptr<VLQSDelegateController> &quillSpinner() const { return m_quillSpinner; }
    const VLQSExpansion::Ptr &outstandingFillIn() const { return m_outstandingFillIn; }
    ui::BarButtonItem cancelButton() const { return m_cancelButton; }
    ui::BarButtonItem doneButton() const { return m_doneButton; }
    // The title label's point size, as the last appearance chose it.
    double titleFontSize() const { return m_titleFontSize; }

    // Submits the form through the page, as its own submit button would.
    void doneAction();
    void cancelAction();
    // The submitted "name=value" entries, still percent-encoded.
    void completeWithFillParams(const QStringList &entries);
    // The creator could not show the screen: the requester hears it once, as from any other failure.
    void presentationFailed(const platform::Error &error);

    bool canBecomeFirstResponder() const override { return true; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    class Delegate;
    friend class Delegate;

    bool shouldStartLoad(const QUrl &url);
    void didFailLoad(const platform::Error &error);
    void didFinishLoad();
    void closeScreen();
    void buildTitleView();
    // Takes the one outcome of this fill-in; false when one was already taken.
    bool takeOutcome();

    QPointer<ui::WebView> m_webView;
    std::shared_ptr<VLQSDelegateController> m_quillSpinner;
    std::shared_ptr<VLQSSnippet> m_fillSnippet;
    QString m_formTitle;
    QString m_triggeringAbrv;
    bool m_showFormatting = false;
    bool m_popWhenFinished = false;
    bool m_showToolbarWhenFinished = false;
    bool m_needToActivateField = false;
    bool m_isInternalFill = false;
    // Set by the first submission, cancellation or failure: later ones (a second Done before the close) are ignored.
    bool m_outcomeTaken = false;
    SuccessBlock m_successBlock;
    ErrorBlock m_errorBlock;
    VLQSExpansion::Ptr m_outstandingFillIn;
    ui::BarButtonItem m_cancelButton;
    ui::BarButtonItem m_doneButton;
    double m_titleFontSize = 20;
    // Ours to delete: bars let go of title views without deleting them.
    QPointer<QWidget> m_titleView;
    std::shared_ptr<Delegate> m_delegate;
};
