/*
 * Moves its by-value arguments into the members, so strings passed as temporaries are not copied.
 */
#include "Platform/Foundation/System/Error.h"

namespace platform {

Error::Error(QString domain, qint64 code, QString description, QVariantMap userInfo)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
    , m_userInfo(std::move(userInfo))
{ }

} // namespace platform
