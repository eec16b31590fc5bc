/*
 * Shows an insert page that adds no rows itself: on loading, it asks its weakly held row manager
 * to append the rows for its identifier. The manager must be alive when the view loads; if it is
 * gone the page stays empty, and setting another later does not refill it.
 */
#include "qstouch/Classes/Expansion/VLQSGenericMacroInsertViewController.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/UI/kernel/NavigationController.h"

VLQSGenericMacroInsertViewController::VLQSGenericMacroInsertViewController(
    std::weak_ptr<VLQSRowManager> rowDelegate, const QString &identifier)
    : KRUStaticTableViewController(ui::TableView::Style::Grouped)
    , m_identifier(identifier)
    , m_rowDelegate(std::move(rowDelegate))
{
    setTitle(VLQSLocalizedString(identifier));
    registerAction(QStringLiteral("goBack"), [this](QObject *) { goBack(); });
}

void VLQSGenericMacroInsertViewController::viewDidLoad()
{
    KRUStaticTableViewController::viewDidLoad();
    if (const std::shared_ptr<VLQSRowManager> delegate = m_rowDelegate.lock())
        delegate->createRowsIn(*this, m_identifier);
}

void VLQSGenericMacroInsertViewController::goBack()
{
    if (ui::NavigationController *navigation = navigationController())
        navigation->pop(true);
}
