#pragma once

#include <QString>

#include <functional>
#include <memory>

class VFKDataSource;
class VFKService;
class VFKServiceOperation;

// Finds a service's companion classes by their class names ("VFK%@DataSource", "VFK%@ImportOperation",
// "VFK%@ExportOperation", "VFK%@LoginViewController"), as the kit looks them up at run time.
class VFKCompanions
{
public:
    using DataSourceFactory = std::function<std::shared_ptr<VFKDataSource>()>;
    using OperationFactory = std::function<std::shared_ptr<VFKServiceOperation>()>;
    // A plain instance: no storage key, nothing loaded.
    using ServiceFactory = std::function<std::shared_ptr<VFKService>()>;

    static void registerDataSource(const QString &className, DataSourceFactory factory);
    static void registerOperation(const QString &className, OperationFactory factory);
    // Services by their class names ("VFK%@Service").
    static void registerService(const QString &className, ServiceFactory factory);
    static std::shared_ptr<VFKService> makeService(const QString &className);

    // None for a name nobody registered.
    static std::shared_ptr<VFKDataSource> makeDataSource(const QString &className);
    static std::shared_ptr<VFKServiceOperation> makeOperation(const QString &className);

    static QString dataSourceClassName(const QString &baseName);
    static QString importOperationClassName(const QString &baseName);
    static QString exportOperationClassName(const QString &baseName);
};
