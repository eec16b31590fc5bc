#include "qstouch/Classes/Sync/VLQSSyncViewController.h"

#include "Common/Storage/VLQSSyncMethod.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/View.h"

#include <QHash>

namespace {

const QString kSyncMethodKey = QStringLiteral("SyncMethod");

// The page while it is on screen.
std::weak_ptr<VLQSSyncViewController> &visiblePage()
{
    static std::weak_ptr<VLQSSyncViewController> page;
    return page;
}

} // namespace

VLQSSyncViewController::VLQSSyncViewController()
{
    setTitle(QStringLiteral("Sync"));
}

VLQSSyncViewController::~VLQSSyncViewController() = default;

QString VLQSSyncViewController::syncValue()
{
    return VLQSSyncMethod::syncValue();
}

QString VLQSSyncViewController::syncStatus()
{
    // Display names, which those who show them localise.
    static const QHash<QString, QString> names {{QStringLiteral("none"), QStringLiteral("Not Syncing")},
        {QStringLiteral("iCloud"), QStringLiteral("iCloud Drive")},
        {QStringLiteral("linked"), QStringLiteral("Cloud Service")},
        {QStringLiteral("Dropbox"), QStringLiteral("Dropbox")},
        {QStringLiteral("legacy"), QStringLiteral("Compatibility")}};
    return names.value(syncValue(), QStringLiteral("(unknown)"));
}

bool VLQSSyncViewController::isDropboxSync(QString *remotePath)
{
    return VLQSSyncMethod::isDropboxSync(remotePath);
}

std::shared_ptr<VLQSSyncViewController> VLQSSyncViewController::visibleSyncViewController()
{
    return visiblePage().lock();
}

void VLQSSyncViewController::stopSyncing(const QVariantMap &options, std::function<void()> then)
{
    Q_UNUSED(options);
    platform::UserDefaults::standardUserDefaults().setObject(QStringLiteral("none"), kSyncMethodKey);
    platform::DispatchQueue::main().async([then = std::move(then)] {
        if (then)
            then();
    });
}

void VLQSSyncViewController::afterDropboxLogin(const std::shared_ptr<ui::ViewController> &presenter)
{
    Q_UNUSED(presenter);
}

void VLQSSyncViewController::loadView()
{
    setView(new ui::View);
}

void VLQSSyncViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    visiblePage() = std::static_pointer_cast<VLQSSyncViewController>(shared_from_this());
}

void VLQSSyncViewController::viewDidDisappear(bool animated)
{
    ui::ViewController::viewDidDisappear(animated);
    if (visiblePage().lock().get() == this)
        visiblePage().reset();
}
