/*
 * Serves information-list values, resource paths and localized texts from a folder. A text lookup
 * matches the user's languages from the environment against the localizations found in the folder,
 * then tries one string table per match until a key is found. Tables and the localization list are
 * loaded on first use and kept behind a mutex that copies of a bundle share. Library texts go
 * through the main bundle first, then through library bundles held in a process-wide map.
 */
#include "Platform/Foundation/System/Bundle.h"

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Error.h"
#include "Platform/Foundation/Text/Locale.h"
#include "Platform/Foundation/Text/StringTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <mutex>
#include <optional>
#include <utility>

namespace platform {

namespace {

const QString kDevelopmentLocalization = QStringLiteral("en");
const QString kMainPath = QStringLiteral(":");
const QString kDefaultTable = QStringLiteral("Localizable");

// A file that is absent, unreadable or not a dictionary gives an empty map; the parse error is
// dropped, so a bundle without an information list still opens.
QVariantMap readInfo(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Error error;
    return PropertyList::read(file.readAll(), &error).toMap();
}

// The user's languages in QLocale's uiLanguages form ("de-AT", "de"), from the environment as it is now
// (QLocale::system() keeps what it read at start). Every localized text asks, so the answer is kept until the
// variables change.
QStringList userLanguages()
{
    const QByteArray languages = qgetenv("LANGUAGE");
    const QByteArray all = qgetenv("LC_ALL");
    const QByteArray messages = qgetenv("LC_MESSAGES");
    const QByteArray lang = qgetenv("LANG");
    // All four raw values form the cache key, so a change to one of them forces a new computation
    // on the next call.
    const QByteArrayList key {languages, all, messages, lang};
    static std::mutex mutex;
    static std::optional<std::pair<QByteArrayList, QStringList>> cached;
    const std::lock_guard locker(mutex);
    if (cached && cached->first == key)
        return cached->second;

    QStringList names;
    if (!languages.isEmpty())
        names = QString::fromLocal8Bit(languages).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // LANGUAGE may list several names, as in "de:fr". Only when it yields none, as with an empty
    // value or ":", does the first non-empty variable of LC_ALL, LC_MESSAGES and LANG supply a
    // single name.
    for (const QByteArray &value : {all, messages, lang}) {
        if (!names.isEmpty())
            break;
        if (!value.isEmpty())
            names.append(QString::fromLocal8Bit(value));
    }
    QStringList result;
    for (const QString &name : std::as_const(names)) {
        const QString identifier = Locale::identifierFromPosixName(name);
        // This identifier expresses no language choice, so it is skipped; if nothing else remains,
        // the system locale decides below.
        if (identifier == QLatin1String("en_US_POSIX"))
            continue;
        for (const QString &language : QLocale(identifier).uiLanguages())
            if (!result.contains(language))
                result.append(language);
    }
    if (result.isEmpty())
        result = QLocale::system().uiLanguages();
    cached.emplace(key, result);
    return result;
}

} // namespace

// String tables read once per path, and the localizations found once; the main bundle's are shared by every thread.
struct Bundle::Tables
{
    std::mutex mutex;
    QHash<QString, std::shared_ptr<const StringTable>> byPath;
    std::optional<QStringList> localizations;

    std::shared_ptr<const StringTable> table(const QString &path)
    {
        // Held while the table is built, so two threads asking for the same path load it once. The
        // mutex is not recursive: callers must not hold it already.
        std::lock_guard lock(mutex);
        auto &table = byPath[path];
        if (!table)
            table = std::make_shared<const StringTable>(path);
        return table;
    }
};

// The initializers rely on member order: resourcePath() reads m_path, which is declared, and so
// set, before m_info.
Bundle::Bundle(const QString &path)
    : m_path(path)
    , m_info(readInfo(resourcePath() + QStringLiteral("/Info.plist")))
    , m_tables(std::make_shared<Tables>())
{ }

namespace {

Bundle &mutableMain()
{
    static Bundle bundle(kMainPath);
    return bundle;
}

} // namespace

const Bundle &Bundle::main()
{
    return mutableMain();
}

// The old list is copied before the body replaces it. Nested scopes must end in reverse order to
// bring back the original.
Bundle::ScopedInfoForTesting::ScopedInfoForTesting(const QVariantMap &info)
    : m_saved(mutableMain().m_info)
{
    mutableMain().m_info = info;
}

Bundle::ScopedInfoForTesting::~ScopedInfoForTesting()
{
    mutableMain().m_info = m_saved;
}

std::shared_ptr<Bundle> Bundle::atPath(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return nullptr;
    return std::make_shared<Bundle>(QDir::cleanPath(path));
}

QString Bundle::bundlePath() const
{
    return m_path;
}

QString Bundle::resourcePath() const
{
    return m_path;
}

QVariant Bundle::objectForInfoDictionaryKey(const QString &key) const
{
    return m_info.value(key);
}

QString Bundle::bundleIdentifier() const
{
    return m_info.value(QStringLiteral("CFBundleIdentifier")).toString();
}

QString Bundle::displayName() const
{
    return m_info.value(QStringLiteral("CFBundleDisplayName")).toString();
}

QString Bundle::shortVersionString() const
{
    return m_info.value(QStringLiteral("CFBundleShortVersionString")).toString();
}

QString Bundle::buildNumber() const
{
    return m_info.value(QStringLiteral("CFBundleVersion")).toString();
}

bool Bundle::isMain() const
{
    // Decided by the path alone, not by whether this is the object main() returns.
    return m_path == kMainPath;
}

QStringList Bundle::localizations() const
{
    std::lock_guard lock(m_tables->mutex);
    if (m_tables->localizations)
        return *m_tables->localizations;
    // The list exists before the scan starts, so a bundle without tables keeps an empty list and
    // is not scanned again.
    QStringList &names = m_tables->localizations.emplace();
    // The main bundle's default tables are flat files, so "strings/de.json" yields "de"; its
    // .lproj folders are added afterwards, without duplicates.
    if (isMain()) {
        const QStringList files = QDir(resourcePath() + QStringLiteral("/strings"))
                                      .entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        for (const QString &file : files)
            names.append(QFileInfo(file).completeBaseName());
    }
    const QStringList folders
        = QDir(resourcePath()).entryList({QStringLiteral("*.lproj")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &folder : folders) {
        const QString name = QFileInfo(folder).completeBaseName();
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

QStringList Bundle::preferredLocalizations() const
{
    const QStringList available = localizations();
    // Ignores case but returns the bundle's own spelling, which localizedString() needs to build a
    // path that exists.
    const auto find = [&](const QString &language) -> QString {
        for (const QString &name : available)
            if (name.compare(language, Qt::CaseInsensitive) == 0)
                return name;
        return {};
    };
    QStringList preferred;
    // For user languages "de-AT", "de" and a bundle with "de" and "en", the first falls back to
    // "de", the second is a duplicate, and the result is "de", "en".
    for (const QString &language : userLanguages()) {
        QString normalized = language;
        normalized.replace(QLatin1Char('-'), QLatin1Char('_'));
        // "de_AT" falls back to "de" when the bundle has no "de_AT".
        QString match = find(normalized);
        if (match.isEmpty())
            match = find(normalized.section(QLatin1Char('_'), 0, 0));
        if (!match.isEmpty() && !preferred.contains(match))
            preferred.append(match);
    }
    // Added even when the bundle has no such table, so the list is never empty.
    if (!preferred.contains(kDevelopmentLocalization))
        preferred.append(kDevelopmentLocalization);
    return preferred;
}

std::shared_ptr<Bundle> Bundle::libraryBundle(const QString &name)
{
    static std::mutex mutex;
    static QHash<QString, std::shared_ptr<Bundle>> bundles;
    std::lock_guard lock(mutex);
    // The reference points into the map and holds only while the lock does. A failed opening
    // leaves a null entry, which makes the next call try again.
    std::shared_ptr<Bundle> &bundle = bundles[name];
    if (!bundle)
        bundle = atPath(main().resourcePath() + QLatin1Char('/') + name);
    return bundle;
}

QString Bundle::libraryLocalizedString(const QString &key, const QString &bundleName, const QString &table)
{
    // The application can override a library's text here. This search runs through all of the main
    // bundle's preferred localizations, so its "en" text wins over the library's "de" text.
    if (std::optional<QString> text = main().localizedString(key))
        return *text;
    if (const std::shared_ptr<Bundle> bundle = libraryBundle(bundleName))
        return bundle->localizedString(key, table).value_or(key);
    return key;
}

std::optional<QString> Bundle::localizedString(const QString &key, const QString &table) const
{
    const QString name = table.isEmpty() ? kDefaultTable : table;
    // Keys fall back one by one: a key missing from "de" is still looked up in "en", while its
    // neighbours stay German.
    for (const QString &localization : preferredLocalizations()) {
        // Only the main bundle's default table uses the flat layout; a table "Errors" in "de" is
        // "de.lproj/Errors.json" in every bundle.
        const QString path = isMain() && name == kDefaultTable
            ? QStringLiteral("%1/strings/%2.json").arg(resourcePath(), localization)
            : QStringLiteral("%1/%2.lproj/%3.json").arg(resourcePath(), localization, name);
        if (std::optional<QString> text = m_tables->table(path)->text(key))
            return text;
    }
    return std::nullopt;
}

QString Bundle::pathForResource(const QString &name, const QString &extension) const
{
    // Without this check an empty name and extension would give the resource folder itself, which
    // exists.
    if (name.isEmpty())
        return {};
    const QString file = extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
    const QString path = resourcePath() + QLatin1Char('/') + file;
    return QFileInfo::exists(path) ? path : QString();
}

} // namespace platform
