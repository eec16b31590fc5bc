#pragma once

#include "Platform/UI/ViewController.h"

#include <QString>

#include <memory>

class DXSavedScrapsController;
class VLQSDelegateController;

// The notes (compose) screen: "ComposeView" on phones, "ComposeView-iPad" in the tablet detail pane. Until the
// compose screen is built it is an empty titled screen that records itself as the start location and answers the
// shared key commands.
class ComposeViewController : public ui::ViewController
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

    // The compose screen on screen now, or null.
    static std::shared_ptr<ComposeViewController> visibleComposeViewController();
    // The screen's text-input delegate controller; its fill-ins come back on "qstouch-xc".
    const std::shared_ptr<VLQSDelegateController> &quillSpinner();
    // A fill-in's answer (the x-success URL with the result, the x-cancel URL or the x-error URL) for this screen's
    // controller to insert.
    void fillinCompleted(const QString &callbackURL);
    bool fillinJustFinished() const { return m_fillinJustFinished; }

    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

Q_SIGNALS:
    // After each fill-in answer was handed over.
    void fillinDidComplete(const QString &callbackURL);

private:
    QString m_nibName;
    std::shared_ptr<VLQSDelegateController> m_quillSpinner;
    bool m_fillinJustFinished = false;
    std::weak_ptr<DXSavedScrapsController> m_savedScraps;
};
