#include "qstouch/Classes/Nearby/BrowserViewController.h"

#include "Platform/UI/TableView.h"

BrowserViewController::BrowserViewController(const QString &title, bool showDisclosureIndicators, bool showCancelButton)
    : m_showDisclosureIndicators(showDisclosureIndicators)
    , m_showCancelButton(showCancelButton)
{
    setTitle(title);
}

void BrowserViewController::searchForServicesOfType(const QString &type, const QString &domain)
{
    m_type = type;
    m_domain = domain;
}

void BrowserViewController::loadView()
{
    setView(new ui::TableView(ui::TableView::Style::Plain));
}
