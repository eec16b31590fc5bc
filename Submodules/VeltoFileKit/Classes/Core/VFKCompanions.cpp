/*
 * Keeps process-wide tables from class names to factories, so that the kit can make data sources,
 * operations and services from names put together at run time. Registering stores a factory under
 * its name; a look-up first has the kit's own services registered, then copies the factory out
 * under the lock and runs it with the lock released. The name functions fill a fixed pattern and
 * do not check that anything is registered under the result.
 */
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
    QHash<QString, VFKCompanions::ServiceFactory> services;
    bool kitRegistered = false;
};

Registry &registry()
{
    // Built on first use, so a registration made during static initialization finds the tables
    // ready.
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
        // Set before the registrations run: a look-up made from inside them returns here instead
        // of registering again.
        r.kitRegistered = true;
    }
    // Called with the lock released, because registrations take the same non-recursive mutex in
    // insertFactory().
    VFKRegisterKitServices();
}

} // namespace

namespace {

// One table per kind of companion, all under the registry's lock.
template<class Factory>
void insertFactory(QHash<QString, Factory> Registry::*table, const QString &name, Factory factory)
{
    // insert() replaces a factory already stored under the name, so the last registration counts.
    std::lock_guard lock(registry().mutex);
    (registry().*table).insert(name, std::move(factory));
}

template<class Factory> auto make(QHash<QString, Factory> Registry::*table, const QString &name)
{
    ensureKitServices();
    Factory factory;
    {
        std::lock_guard lock(registry().mutex);
        // An unregistered name gives an empty function, which becomes null below. The copy lets
        // the factory run unlocked, so it may use the registry itself.
        factory = (registry().*table).value(name);
    }
    return factory ? factory() : nullptr;
}

} // namespace

void VFKCompanions::registerDataSource(const QString &className, DataSourceFactory factory)
{
    insertFactory(&Registry::dataSources, className, std::move(factory));
}

void VFKCompanions::registerOperation(const QString &className, OperationFactory factory)
{
    insertFactory(&Registry::operations, className, std::move(factory));
}

void VFKCompanions::registerService(const QString &className, ServiceFactory factory)
{
    insertFactory(&Registry::services, className, std::move(factory));
}

std::shared_ptr<VFKDataSource> VFKCompanions::makeDataSource(const QString &className)
{
    return make(&Registry::dataSources, className);
}

std::shared_ptr<VFKServiceOperation> VFKCompanions::makeOperation(const QString &className)
{
    return make(&Registry::operations, className);
}

std::shared_ptr<VFKService> VFKCompanions::makeService(const QString &className)
{
    return make(&Registry::services, className);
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
