#pragma once

#include "Platform/UI/ViewController.h"
#include "qstouch/SDK/VLQSFillDelegate.h"

#include <QString>

#include <memory>

class DXSavedScrapsController;
class VLQSDelegateController;

namespace ui {
class TextView;
}

// The notes (compose) screen: "ComposeView" on phones, "ComposeView-iPad" in the tablet detail pane. Until the
// compose screen is built it is an empty titled screen that records itself as the start location and answers the
// shared key commands. Its text view expands abbreviations, fill-ins included: they come back through
// fillinCompleted.
class ComposeViewController : public ui::ViewController, public VLQSFillDelegate
{
    Q_OBJECT

public:
    explicit ComposeViewController(const QString &nibName = QStringLiteral("ComposeView"));
    ~ComposeViewController() override;

    const QString &nibName() const { return m_nibName; }
    // The notes list beside it on tablets (not kept alive by this screen).
    std::shared_ptr<DXSavedScrapsController> savedScrapsViewController() const { return m_savedScraps.lock(); }
    void setSavedScrapsViewController(std::weak_ptr<DXSavedScrapsController> controller)
    {
        m_savedScraps = std::move(controller);
    }
    // Its own way back to the groups.
    void switchToGroups();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // The compose screen on screen now, or null.
    static std::shared_ptr<ComposeViewController> visibleComposeViewController();
    ui::TextView *textView() const { return m_textView; }
    const std::shared_ptr<VLQSDelegateController> &delegateController() const { return m_delegateController; }

    // Its one text area.
    QString identifierForTextArea(QObject *textArea) override;
    QObject *makeIdentifiedTextObjectFirstResponder(
        const QString &identifier, bool fillWasCanceled, qint64 *cursorPosition) override;
    // A fill-in's callback URL (result, cancel or error) for this screen's text view.
    void fillinCompleted(const QString &callbackURL);
    bool fillinJustFinished() const { return m_fillinJustFinished; }

Q_SIGNALS:
    // After each fill-in answer was handed over.
    void fillinDidComplete(const QString &callbackURL);

private:
    QString m_nibName;
    std::weak_ptr<DXSavedScrapsController> m_savedScraps;
    ui::TextView *m_textView = nullptr;
    std::shared_ptr<VLQSDelegateController> m_delegateController;
    bool m_fillinJustFinished = false;
};
