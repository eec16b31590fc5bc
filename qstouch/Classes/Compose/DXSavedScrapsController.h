#pragma once

#include "Platform/UI/ViewController.h"

#include <QString>

#include <memory>

class ComposeViewController;

// The notes list, the tablet master pane of the notes half ("SavedScraps"). Until the list is built it is an empty
// titled screen that answers the shared key commands.
class DXSavedScrapsController : public ui::ViewController
{
    Q_OBJECT

public:
    explicit DXSavedScrapsController(const QString &nibName = QStringLiteral("SavedScraps"));
    ~DXSavedScrapsController() override;

    const QString &nibName() const { return m_nibName; }
    // The compose screen that shows the selected note (held).
    std::shared_ptr<ComposeViewController> composeViewController() const { return m_compose; }
    void setComposeViewController(std::shared_ptr<ComposeViewController> controller)
    {
        m_compose = std::move(controller);
    }

private:
    QString m_nibName;
    std::shared_ptr<ComposeViewController> m_compose;
};
