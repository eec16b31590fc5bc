#pragma once

#include "Platform/Foundation/Serialization/KeyedArchiveFormat.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace platform {

class KeyedArchiver;

// An object that keyed archives can hold. It writes its own values under keys
// in encodeWithCoder(); reading it back goes through the factory registered
// for its class name in KeyedArchiveRegistry, which makes the object from a
// KeyedUnarchiver positioned on its values.
//
// Inside QVariants (values of archived arrays and dictionaries, and what the
// unarchiver answers) such an object travels as std::shared_ptr<KeyedArchivable>.
class KeyedArchivable
{
public:
    virtual ~KeyedArchivable() = default;

    // The class name stored in archives ("$classname"): part of the format, so
    // other programs that read the archive know it.
    virtual QString className() const = 0;

    // The stored class list ("$classes"): the class and the classes it derives
    // from, ending with "NSObject".
    virtual QStringList classHierarchy() const { return {className(), KeyedArchiveFormat::rootClass}; }

    virtual void encodeWithCoder(KeyedArchiver &coder) const = 0;

    static QVariant toVariant(std::shared_ptr<KeyedArchivable> object);
    // Null when `value` holds no archivable object.
    static std::shared_ptr<KeyedArchivable> fromVariant(const QVariant &value);
};

} // namespace platform

// Declared before any use of the type in a QVariant, or the metatype is instantiated twice.
Q_DECLARE_METATYPE(std::shared_ptr<platform::KeyedArchivable>)

inline QVariant platform::KeyedArchivable::toVariant(std::shared_ptr<KeyedArchivable> object)
{
    return QVariant::fromValue(std::move(object));
}

inline std::shared_ptr<platform::KeyedArchivable> platform::KeyedArchivable::fromVariant(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<std::shared_ptr<KeyedArchivable>>())
        return {};
    return value.value<std::shared_ptr<KeyedArchivable>>();
}
