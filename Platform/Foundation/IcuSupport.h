#pragma once

// Conversions between QString and ICU's strings, and the locale and time zone
// objects that the platform's ICU-based classes share. Internal to this folder.

#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/TimeZone.h"

#include <QString>

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace platform::icu_support {

// A read-only alias: no copy, valid while `text` lives and is not changed.
inline icu::UnicodeString alias(const QString &text)
{
    return icu::UnicodeString(false, reinterpret_cast<const char16_t *>(text.utf16()), int32_t(text.size()));
}

inline QString toQString(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// An empty identifier stands for the user's current locale.
inline icu::Locale locale(const QString &identifier)
{
    const QString id = identifier.isEmpty() ? Locale::currentIdentifier() : identifier;
    return icu::Locale(id.toLatin1().constData());
}

// An empty identifier stands for the user's current time zone.
inline std::unique_ptr<icu::TimeZone> timeZone(const QString &identifier)
{
    const QString id = identifier.isEmpty() ? TimeZone::currentIdentifier() : identifier;
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(alias(id)));
}

} // namespace platform::icu_support
