#pragma once

// Conversions between QString and ICU's strings, and the locale and time zone
// objects that the platform's ICU-based classes share. Internal to this folder.

#include "Platform/Foundation/Text/Locale.h"
#include "Platform/Foundation/Time/TimeZone.h"

#include <QString>

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace platform::icu_support {

// A read-only alias: no copy, valid while `text` lives and is not changed.
inline icu::UnicodeString alias(const QString &text)
{
    return icu::UnicodeString(false, reinterpret_cast<const char16_t *>(text.constData()), int32_t(text.size()));
}

inline QString toQString(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// An empty identifier stands for the user's current locale or time zone.
inline QString resolvedLocale(const QString &identifier)
{
    return identifier.isEmpty() ? Locale::currentIdentifier() : identifier;
}

inline QString resolvedTimeZone(const QString &identifier)
{
    return identifier.isEmpty() ? TimeZone::currentIdentifier() : identifier;
}

inline icu::Locale locale(const QString &identifier)
{
    return icu::Locale(resolvedLocale(identifier).toLatin1().constData());
}

inline std::unique_ptr<icu::TimeZone> timeZone(const QString &identifier)
{
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(alias(resolvedTimeZone(identifier))));
}

} // namespace platform::icu_support
