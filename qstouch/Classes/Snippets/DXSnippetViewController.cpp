#include "qstouch/Classes/Snippets/DXSnippetViewController.h"

#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "Platform/UI/NavigationController.h"
#include "Platform/UI/SplitViewController.h"

#include "Platform/UI/TextView.h"

#include <QVBoxLayout>

DXSnippetViewController::DXSnippetViewController(const QString &nibName)
    : m_nibName(nibName)
{
    // The other shared key commands go on to the top navigation until this screen acts on them.
    registerAction(QStringLiteral("toggleViaKeyCommand"), [this](QObject *sender) {
        if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
            top->showNotes(sender);
    });
}

DXSnippetViewController::~DXSnippetViewController() = default;

void DXSnippetViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_contentView = new ui::TextView;
    layout->addWidget(m_contentView);
    setView(root);
    updateSelectedSnippet();
}

std::shared_ptr<DXSnippetViewController> DXSnippetViewController::inDetailPane()
{
    const auto delegate = qsiphoneAppDelegate::shared();
    const auto split = delegate ? delegate->splitViewController() : nullptr;
    const auto panes = split ? split->viewControllers() : QList<std::shared_ptr<ui::ViewController>>();
    const auto detail = panes.size() > 1 ? std::dynamic_pointer_cast<ui::NavigationController>(panes.at(1)) : nullptr;
    return detail && !detail->viewControllers().isEmpty()
        ? std::dynamic_pointer_cast<DXSnippetViewController>(detail->viewControllers().constFirst())
        : nullptr;
}

ui::TextView *DXSnippetViewController::contentView()
{
    view();
    return m_contentView;
}

void DXSnippetViewController::updateSelectedSnippet()
{
    if (m_contentView)
        m_contentView->setVisible(!m_uuidString.isNull());
}

void DXSnippetViewController::saveSnippet()
{
    // The editor keeps no edits of its own yet, so there is nothing to save.
}

void DXSnippetViewController::setEditing(bool editing, bool animated)
{
    ui::ViewController::setEditing(editing, animated);
}
