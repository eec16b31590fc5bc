#include "qstouch/Classes/Settings/DXPredefinedViewController.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/UI/TableView.h"

DXPredefinedViewController::DXPredefinedViewController(const QString &)
{
    setTitle(VLQSLocalizedString(QStringLiteral("Add Predefined")));
}

void DXPredefinedViewController::loadView()
{
    setView(new ui::TableView(ui::TableView::Style::Grouped));
}
