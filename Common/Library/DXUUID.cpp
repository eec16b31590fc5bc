#include "Common/Library/DXUUID.h"

#include <QHash>
#include <QUuid>

#include <typeinfo>

QString DXUUID::createUUIDString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

std::shared_ptr<DXUUID> DXUUID::uuid()
{
    return std::make_shared<DXUUID>(createUUIDString());
}

std::shared_ptr<DXUUID> DXUUID::uuidWithString(const QString &string)
{
    return std::make_shared<DXUUID>(string);
}

DXUUID::DXUUID(const QString &string)
{
    if (!string.isNull())
        m_uuidString = string;
}

std::shared_ptr<DXUUID> DXUUID::copy() const
{
    auto result = std::make_shared<DXUUID>();
    result->m_uuidString = m_uuidString;
    return result;
}

bool DXUUID::isEqual(const DXUUID *other) const
{
    if (!other || typeid(*other) != typeid(*this))
        return false;
    return m_uuidString && other->m_uuidString && *m_uuidString == *other->m_uuidString;
}

size_t DXUUID::hash() const
{
    return m_uuidString ? qHash(*m_uuidString) : 0;
}

QString DXUUID::description() const
{
    return QString::asprintf("<DXUUID: %16llX>: ", static_cast<unsigned long long>(reinterpret_cast<quintptr>(this)))
        + (m_uuidString ? *m_uuidString : QStringLiteral("(null)"));
}
