#include "qstouch/Classes/Snippets/DXSnippetListViewController.h"

#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"

void DXSnippetListViewController::setupGroupSnippets()
{
    const auto store = VLQSSnippetsController::snippetsController();
    QString name;
    if (store->haveSettingsLoaded()) {
        name = store->read([&] {
            const auto group = store->groupByUUID(m_uuidString);
            return group ? group->name() : QString();
        });
    }
    setTitle(name);
}

void DXSnippetListViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    if (title().isEmpty())
        setupGroupSnippets();
}
