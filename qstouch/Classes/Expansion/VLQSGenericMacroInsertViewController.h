#pragma once

#include "qstouch/Classes/Expansion/VLQSRowManager.h"

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUStaticTableViewController.h"

#include <QString>

#include <memory>

// A page of the insert menus without rows of its own: when its view loads, its row manager fills it for its
// identifier. The identifier is also the key of the page's localized title. Made with std::make_shared; main thread
// only.
class VLQSGenericMacroInsertViewController : public KRUStaticTableViewController
{
    Q_OBJECT

public:
    VLQSGenericMacroInsertViewController(std::weak_ptr<VLQSRowManager> rowDelegate, const QString &identifier);

    QString identifier() const { return m_identifier; }
    std::shared_ptr<VLQSRowManager> rowDelegate() const { return m_rowDelegate.lock(); }
    void setRowDelegate(std::weak_ptr<VLQSRowManager> rowDelegate) { m_rowDelegate = std::move(rowDelegate); }

    // Pops the top screen of the navigation controller, animated.
    void goBack();

protected:
    void viewDidLoad() override;

private:
    const QString m_identifier;
    std::weak_ptr<VLQSRowManager> m_rowDelegate;
};
