#include "Platform/Foundation/Serialization/PropertyList.h"

#include "Platform/Foundation/Serialization/PropertyListBinaryReader.h"
#include "Platform/Foundation/Serialization/PropertyListBinaryWriter.h"
#include "Platform/Foundation/Serialization/PropertyListValue.h"
#include "Platform/Foundation/Serialization/PropertyListXmlReader.h"
#include "Platform/Foundation/Serialization/PropertyListXmlWriter.h"

namespace platform {

QVariant PropertyList::read(const QByteArray &data, platform::Error *error)
{
    if (data.isEmpty()) {
        Error::set(error, PropertyListValue::errorAtOffset(QStringLiteral("Empty property list"), 0));
        return {};
    }
    if (data.startsWith("bplist"))
        return PropertyListBinaryReader(data).read(error);
    return PropertyListXmlReader(data).read(error);
}

QByteArray PropertyList::writeXml(const QVariant &value)
{
    return PropertyListXmlWriter().write(value);
}

QByteArray PropertyList::writeBinary(const QVariant &value)
{
    return PropertyListBinaryWriter().write(value);
}

} // namespace platform
