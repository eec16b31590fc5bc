#include "qstouch/Classes/Nearby/DXAddViaBonjourViewController.h"

#include "Platform/UI/View.h"

DXAddViaBonjourViewController::DXAddViaBonjourViewController()
{
    setTitle(QStringLiteral("Nearby Groups"));
}

DXAddViaBonjourViewController::~DXAddViaBonjourViewController() = default;

void DXAddViaBonjourViewController::loadView()
{
    setView(new ui::View);
}
