#pragma once

#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/views/BarButtonItem.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class DXSnippetViewController;
class VLQSSnippet;

namespace ui {
class GestureRecognizer;
class TextView;
} // namespace ui

// What a snippet expands to: its macros evaluated, JavaScript run, fill-in fields shown by name. Opened by the
// snippet editor (a popover "SnipPreview" on tablets, pushed on phones), by UID, or as "new" for the editor's unsaved
// content. A double click copies the expansion (asking for the fill-in fields first), a long press or the action
// button opens the share and copy menu. The snippet is looked up on the store's access queue under a binary
// semaphore that the access queue releases. Main thread.
class VLQSSnippetPreviewViewController : public ui::ViewController
{
    Q_OBJECT

public:
    inline static const QString kNewSnippetUID = QStringLiteral("new");
    // How long "Copied" shows, and copy gestures are ignored.
    static constexpr double kCopiedSeconds = 0.7;

    VLQSSnippetPreviewViewController();
    ~VLQSSnippetPreviewViewController() override;

    // Expands the macros of both texts in place, without a snippet, fill-ins shown by name.
    static void expandMacrosInPlain(QString &plain, std::optional<platform::AttributedString> &formatted);

    const QString &snippetUID() const { return m_snippetUID; }
    void setSnippetUID(const QString &uid);
    // Waits for the lookup; none for "new" or a UID that no longer resolves.
    std::shared_ptr<VLQSSnippet> previewSnippet() const;
    std::shared_ptr<DXSnippetViewController> snippetEditorVC() const { return m_snippetEditorVC; }
    void setSnippetEditorVC(std::shared_ptr<DXSnippetViewController> editor) { m_snippetEditorVC = std::move(editor); }
    bool presentAsPopover() const { return m_presentAsPopover; }
    void setPresentAsPopover(bool popover) { m_presentAsPopover = popover; }
    bool handlingCopyGesture() const { return m_handlingCopyGesture; }
    bool navBarWasTranslucent() const { return m_navBarWasTranslucent; }
    const ui::BarButtonItem &actionBarButton() const { return m_actionBarButton; }
    ui::TextView *previewTextView() const { return m_previewTextView; }

    void configurePreviewText();
    void action(QObject *sender);
    void actionViaGesture(ui::GestureRecognizer &gesture);
    bool accessibilityPerformMagicTap();
    void done(QObject *sender);
    void copyViaGesture(ui::GestureRecognizer *gesture);
    void copyPlain(const QString &plain, const std::optional<platform::AttributedString> &formatted);

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    std::shared_ptr<VLQSSnippetPreviewViewController> self();
    // The snippet shown: the stored one, or for "new" a temporary one made from the editor's content.
    std::shared_ptr<VLQSSnippet> shownSnippet(
        bool *formatted, QString *plain, std::optional<platform::AttributedString> *formattedText) const;
    void copyFilled(const std::shared_ptr<VLQSSnippet> &snippet);
    void stopObserving();

    QString m_snippetUID;
    std::shared_ptr<DXSnippetViewController> m_snippetEditorVC;
    // Written by the access queue while m_snippetComputeLock is held.
    std::shared_ptr<VLQSSnippet> m_previewSnippet;
    platform::Semaphore m_snippetComputeLock {1};
    bool m_presentAsPopover = false;
    bool m_navBarWasTranslucent = false;
    bool m_handlingCopyGesture = false;
    ui::BarButtonItem m_actionBarButton;
    QPointer<ui::TextView> m_previewTextView;
    QList<platform::NotificationCenter::Token> m_observers;
};
