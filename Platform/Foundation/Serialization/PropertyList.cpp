/*
 * Picks the reader or writer for a property list's form and hands the work to it. Reading tells
 * the forms apart by the first bytes, and both readers spend from the same kind of budget.
 */
#include "Platform/Foundation/Serialization/PropertyList.h"

#include "Platform/Foundation/Serialization/PropertyListBinaryReader.h"
#include "Platform/Foundation/Serialization/PropertyListBinaryWriter.h"
#include "Platform/Foundation/Serialization/PropertyListValue.h"
#include "Platform/Foundation/Serialization/PropertyListXmlReader.h"
#include "Platform/Foundation/Serialization/PropertyListXmlWriter.h"

namespace platform {

QVariant PropertyList::read(const QByteArray &data, platform::Error *error, const ReadLimits &limits)
{
    ReadBudget budget(limits);
    return read(data, error, budget);
}

QVariant PropertyList::read(const QByteArray &data, platform::Error *error, ReadBudget &budget)
{
    if (data.isEmpty()) {
        Error::set(error, PropertyListValue::errorAtOffset(QStringLiteral("Empty property list"), 0));
        return {};
    }
    // Tested without the version digits, so a binary list of another version gets the binary
    // reader's version error and not an XML syntax error.
    if (data.startsWith("bplist"))
        return PropertyListBinaryReader(data, budget).read(error);
    return PropertyListXmlReader(data, budget).read(error);
}

QByteArray PropertyList::writeXml(const QVariant &value, platform::Error *error)
{
    return PropertyListXmlWriter().write(value, error);
}

QByteArray PropertyList::writeBinary(const QVariant &value, platform::Error *error)
{
    return PropertyListBinaryWriter().write(value, error);
}

} // namespace platform
