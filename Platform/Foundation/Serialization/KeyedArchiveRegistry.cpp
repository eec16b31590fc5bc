#include "Platform/Foundation/Serialization/KeyedArchiveRegistry.h"

#include <QHash>
#include <QReadWriteLock>

namespace platform {

namespace {

struct Registry
{
    QReadWriteLock lock;
    QHash<QString, KeyedArchiveRegistry::Factory> factories;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

void KeyedArchiveRegistry::registerClass(const QString &className, Factory factory)
{
    Registry &shared = registry();
    QWriteLocker locker(&shared.lock);
    shared.factories.insert(className, std::move(factory));
}

void KeyedArchiveRegistry::unregisterClass(const QString &className)
{
    Registry &shared = registry();
    QWriteLocker locker(&shared.lock);
    shared.factories.remove(className);
}

KeyedArchiveRegistry::Factory KeyedArchiveRegistry::factoryForClass(const QString &className)
{
    Registry &shared = registry();
    QReadLocker locker(&shared.lock);
    return shared.factories.value(className);
}

} // namespace platform
