/*
 * Turns a settings error code and its optional details into a complete error object. The code
 * picks an English message and reason from a constant table, both are localized, and the message
 * is then joined with the path and the extra text by a localized format. Codes without a text in
 * the table get a generic one that shows the number, so an unknown code still yields a usable
 * error.
 */
#include "Common/Storage/SnippetsError.h"

#include "Common/Library/VLQSSharedFunctions.h"

#include <initializer_list>
#include <iterator>

namespace {

// A null message marks a row without text; such a code is handled like one outside the table.
struct Entry
{
    const char *message;
    const char *reason; // null: the message with a full stop
};

// Indexed by code (VLQSSCErrorCode); code 21 has no entry.
constexpr Entry kEntries[] = {
    {nullptr, nullptr},
    {"Unknown file writing error", "File writing failed."},
    {"Serialization failed", "Settings could not be prepared for writing."},
    {"No snippets or groups found in settings", nullptr},
    {"Exception writing settings", "File writing failed."},
    {"Exception reading settings", "File reading failed."},
    {"Unknown file format", "File reading failed."},
    {"Symbolic link points to symbolic link", nullptr},
    {"Bad symbolic link", nullptr},
    {"Could not resolve bookmark, or bad settings found there", "Bookmark pointed to bad settings."},
    {"No settings found at bookmarked location", "Bookmark resolved to no or empty file."},
    {"Access Denied", "Security access not granted to cloud item."},
    {"Unknown error reading settings", "File reading failed."},
    {"Unable to access settings folder.", "Default location for settings could not be accessed."},
    {"Folder found where settings file expected", "Expected file."},
    {"Settings file not a package directory as expected", "Expected package."},
    {"Cannot write to settings file", "No permission to write."},
    {"Could not delete a file", "File writing failed."},
    {"Could not read default settings", "File writing failed."},
    {"Attempting operation but not initialized", "File writing failed."},
    {"Item is not a symlink", "Found file or directory where symlink expected."},
    {nullptr, nullptr},
    {"File name changed on Dropbox.", "Sync will fail if name is incorrect."},
    {"Settings deleted on Dropbox.", "Sync stopping because file deleted."},
    {"Settings file not a package directory as expected on Dropbox.", "Sync stopping because format is wrong."},
    {"Unknown error", "Dropbox failure."},
    {"Fetch settings failed.", "File writing failed."},
};

// Catches a row added or lost, but not two rows swapped: position alone ties a text to its code.
static_assert(std::size(kEntries) == VLQSSCErrorFetchFailed + 1, "one entry per code");

QString localized(const char *text)
{
    return VLQSLocalizedString(QString::fromLatin1(text));
}

// Fills each "%@" of a localized format in turn; what is filled in is never scanned again.
QString formatted(const char *format, std::initializer_list<QString> arguments)
{
    // The search runs over the pattern alone and resumes behind each marker, so an untranslated
    // "%@: %@" with "Bad symbolic link" and "/a/%@b" gives "Bad symbolic link: /a/%@b".
    const QString pattern = localized(format);
    const QLatin1String marker("%@");
    QString result;
    qsizetype from = 0;
    for (const QString &argument : arguments) {
        const qsizetype at = pattern.indexOf(marker, from);
        // Arguments beyond the last marker are dropped, so a translation with fewer markers still
        // gives a text.
        if (at < 0)
            break;
        result += QStringView(pattern).mid(from, at - from);
        result += argument;
        from = at + marker.size();
    }
    result += QStringView(pattern).mid(from);
    return result;
}

} // namespace

platform::Error snippetsError(qint32 code, const VLQSSCErrorDetails &details)
{
    QString message;
    QString reason;
    // The range is tested before the row is read. Code 21 is in range but has a null message, so
    // it takes the other branch together with 0, negative codes and those above 26.
    if (code > 0 && code < qint32(std::size(kEntries)) && kEntries[code].message) {
        message = localized(kEntries[code].message);
        // Code 8 has no reason of its own, so its message is reused: "Bad symbolic link." when
        // untranslated.
        reason = kEntries[code].reason ? localized(kEntries[code].reason) : formatted("%@.", {message});
    } else {
        message = localized("Unknown error code: %d.").replace(QLatin1String("%d"), QString::number(code));
        reason = localized("Unknown problem.");
    }

    // Being given is what counts, not being non-empty: an empty path still picks a format with a
    // path and lands in the user info.
    const bool hasDesc = details.desc.has_value();
    const bool hasPath = details.path.has_value();
    const QString desc = hasDesc ? VLQSLocalizedString(*details.desc) : QString();
    const QString path = details.path.value_or(QString());

    QString description;
    if (hasDesc && hasPath)
        description = formatted("%@: %@ - %@", {message, path, desc});
    else if (hasDesc)
        description = formatted("%@: %@", {message, desc});
    else if (hasPath)
        description = formatted("%@: %@", {message, path});
    else
        description = formatted("%@.", {message});

    QVariantMap userInfo {{platform::Error::DescriptionKey, description}, {platform::Error::FailureReasonKey, reason}};
    if (hasPath)
        userInfo.insert(platform::Error::FilePathKey, path);
    // Stored as a platform::Error inside the variant, so a reader has to take it out as that type.
    if (details.underlying)
        userInfo.insert(platform::Error::UnderlyingErrorKey, QVariant::fromValue(*details.underlying));
    return platform::Error(VLQSSCErrorDomain, code, description, userInfo);
}
