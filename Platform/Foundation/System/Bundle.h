#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

namespace platform {

// A folder of resources with an information list and string tables. The main bundle is the application's: its
// information comes from resources/Info.plist (compiled in as ":/Info.plist"), its resources live under ":/", and its
// default string table is the JSON table of the first preferred localization (":/strings/<language>.json").
// The information list is resources/Info.plist.in, configured by CMake (version from the project's).
// Another bundle is a folder (a Qt resource folder or a directory on disk) with the same shape: its information list
// "Info.plist" (optional), and a table `T` of localization `L` as the JSON object of strings "<L>.lproj/<T>.json"
// (default table "Localizable").
class Bundle
{
public:
    // The application's bundle; made once, read-only afterwards, safe from any thread.
    static const Bundle &main();
    // The bundle at a folder, or none when the folder is absent.
    static std::shared_ptr<Bundle> atPath(const QString &path);

    QString bundlePath() const;
    // Where the bundle's resources lie (for the main bundle ":"; joined with "/name" gives a resource).
    QString resourcePath() const;

    // A value of the information list, or an invalid QVariant when the key is absent.
    QVariant objectForInfoDictionaryKey(const QString &key) const;
    QString bundleIdentifier() const; // "CFBundleIdentifier"
    QString displayName() const; // "CFBundleDisplayName"
    QString shortVersionString() const; // "CFBundleShortVersionString"
    QString buildNumber() const; // "CFBundleVersion"

    // The bundle's localizations ordered by the user's languages (QLocale's uiLanguages, which follow LANGUAGE,
    // LC_ALL, LC_MESSAGES and LANG), then the development localization "en".
    QStringList preferredLocalizations() const;

    // The text for a key in a string table (the default table when `table` is empty), looked up in the preferred
    // localizations in order; none when no table has the key.
    std::optional<QString> localizedString(const QString &key, const QString &table = {}) const;

    // A library's resource bundle `name` in the main bundle's resources, opened once found and looked for again
    // while it is missing; thread-safe.
    static std::shared_ptr<Bundle> libraryBundle(const QString &name);
    // The main bundle's default table first, then `table` of the library's bundle, then the key itself.
    static QString libraryLocalizedString(const QString &key, const QString &bundleName, const QString &table);

    // The path of a resource ("name" plus "." and the extension when one is given), or empty when it is absent.
    QString pathForResource(const QString &name, const QString &extension = {}) const;

    explicit Bundle(const QString &path);

    // For tests: the main bundle's information list is `info` while this lives (main thread only).
    class ScopedInfoForTesting
    {
    public:
        explicit ScopedInfoForTesting(const QVariantMap &info);
        ~ScopedInfoForTesting();
        ScopedInfoForTesting(const ScopedInfoForTesting &) = delete;
        ScopedInfoForTesting &operator=(const ScopedInfoForTesting &) = delete;

    private:
        QVariantMap m_saved;
    };

private:
    struct Tables;

    bool isMain() const;
    // The localizations the bundle has tables for.
    QStringList localizations() const;

    QString m_path;
    QVariantMap m_info;
    std::shared_ptr<Tables> m_tables;
};

} // namespace platform
