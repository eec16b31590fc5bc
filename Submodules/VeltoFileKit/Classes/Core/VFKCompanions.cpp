#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"

#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKKitServices.h"

#include <QHash>

#include <mutex>

namespace {

struct Registry
{
    std::mutex mutex;
    QHash<QString, VFKCompanions::DataSourceFactory> dataSources;
    QHash<QString, VFKCompanions::OperationFactory> operations;
    bool kitRegistered = false;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

// The kit's own services register on first look-up: a static library drops registrations that nothing references.
void ensureKitServices()
{
    Registry &r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (r.kitRegistered)
            return;
        r.kitRegistered = true;
    }
    VFKRegisterKitServices();
}

} // namespace

void VFKCompanions::registerDataSource(const QString &className, DataSourceFactory factory)
{
    std::lock_guard lock(registry().mutex);
    registry().dataSources.insert(className, std::move(factory));
}

void VFKCompanions::registerOperation(const QString &className, OperationFactory factory)
{
    std::lock_guard lock(registry().mutex);
    registry().operations.insert(className, std::move(factory));
}

std::shared_ptr<VFKDataSource> VFKCompanions::makeDataSource(const QString &className)
{
    ensureKitServices();
    DataSourceFactory factory;
    {
        std::lock_guard lock(registry().mutex);
        factory = registry().dataSources.value(className);
    }
    return factory ? factory() : nullptr;
}

std::shared_ptr<VFKServiceOperation> VFKCompanions::makeOperation(const QString &className)
{
    ensureKitServices();
    OperationFactory factory;
    {
        std::lock_guard lock(registry().mutex);
        factory = registry().operations.value(className);
    }
    return factory ? factory() : nullptr;
}

QString VFKCompanions::dataSourceClassName(const QString &baseName)
{
    return QStringLiteral("VFK%1DataSource").arg(baseName);
}

QString VFKCompanions::importOperationClassName(const QString &baseName)
{
    return QStringLiteral("VFK%1ImportOperation").arg(baseName);
}

QString VFKCompanions::exportOperationClassName(const QString &baseName)
{
    return QStringLiteral("VFK%1ExportOperation").arg(baseName);
}
