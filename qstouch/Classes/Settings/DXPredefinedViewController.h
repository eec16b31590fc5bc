#pragma once

#include "Platform/UI/ViewController.h"

// The predefined groups, and adding a group from a URL. Until the screen itself is built it shows an empty list
// and keeps whether it is to ask for a URL. Main thread.
class DXPredefinedViewController : public ui::ViewController
{
    Q_OBJECT

public:
    explicit DXPredefinedViewController(const QString &nibName = QStringLiteral("Predefined"));

    // Asks for a group URL once on screen.
    bool needsPromptForURL() const { return m_needsPromptForURL; }
    void setNeedsPromptForURL(bool needs) { m_needsPromptForURL = needs; }

    void loadView() override;

private:
    bool m_needsPromptForURL = false;
};
