#pragma once

#include "Platform/UI/ViewController.h"

#include <QString>

#include <memory>

class DXSavedScrapsController;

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

    void viewDidAppear(bool animated) override;

private:
    QString m_nibName;
    std::weak_ptr<DXSavedScrapsController> m_savedScraps;
};
