#pragma once

#include "Platform/Foundation/Serialization/KeyedArchivable.h"

#include <QString>

#include <functional>
#include <memory>

namespace platform {

class KeyedUnarchiver;

// Which archived classes the unarchiver may make, and how: stored class name
// to factory. A class name that is not here (nor one of the foundation classes
// the unarchiver reads itself) makes unarchiving fail, so data can never choose
// what gets made. Safe to use from any thread.
class KeyedArchiveRegistry
{
public:
    // Makes the object from the unarchiver, which is positioned on the object's
    // values. Null gives a nil value; a factory that finds the values unusable
    // calls KeyedUnarchiver::failWithError().
    using Factory = std::function<std::shared_ptr<KeyedArchivable>(KeyedUnarchiver &coder)>;

    // Replaces any factory registered under the same name.
    static void registerClass(const QString &className, Factory factory);
    static void unregisterClass(const QString &className);
    // Empty when the class is not registered.
    static Factory factoryForClass(const QString &className);
};

} // namespace platform
