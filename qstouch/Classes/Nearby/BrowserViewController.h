#pragma once

#include "Platform/UI/ViewController.h"

#include <QString>

#include <memory>
#include <optional>

class BrowserViewControllerDelegate;

// The nearby devices found on the local network. Until the browsing itself is built it records what it is asked
// to look for and shows an empty list. Main thread.
class BrowserViewController : public ui::ViewController
{
    Q_OBJECT

public:
    BrowserViewController(const QString &title, bool showDisclosureIndicators, bool showCancelButton);

    void setDelegate(std::weak_ptr<BrowserViewControllerDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<BrowserViewControllerDelegate> delegate() const { return m_delegate.lock(); }
    // Restarts the search.
    void searchForServicesOfType(const QString &type, const QString &domain);
    const QString &searchedType() const { return m_type; }
    const QString &searchedDomain() const { return m_domain; }
    // This device's own service, left out of the list; none shows every device.
    void setOwnName(const std::optional<QString> &name) { m_ownName = name; }
    const std::optional<QString> &ownName() const { return m_ownName; }
    bool showsDisclosureIndicators() const { return m_showDisclosureIndicators; }
    bool showsCancelButton() const { return m_showCancelButton; }

    void loadView() override;

private:
    std::weak_ptr<BrowserViewControllerDelegate> m_delegate;
    QString m_type;
    QString m_domain;
    std::optional<QString> m_ownName;
    bool m_showDisclosureIndicators;
    bool m_showCancelButton;
};
