#include "Platform/Foundation/System/Bundle.h"

// Placeholder: completed alongside the application's information list.
namespace platform {

Bundle::Bundle(const QString &path)
    : m_path(path)
{ }

namespace {

Bundle &mutableMain()
{
    static Bundle bundle(QStringLiteral(":"));
    return bundle;
}

} // namespace

const Bundle &Bundle::main()
{
    return mutableMain();
}

Bundle::ScopedInfoForTesting::ScopedInfoForTesting(const QVariantMap &info)
    : m_saved(mutableMain().m_info)
{
    mutableMain().m_info = info;
}

Bundle::ScopedInfoForTesting::~ScopedInfoForTesting()
{
    mutableMain().m_info = m_saved;
}

std::shared_ptr<Bundle> Bundle::atPath(const QString &)
{
    return nullptr;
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
    return {};
}

QString Bundle::displayName() const
{
    return {};
}

QString Bundle::shortVersionString() const
{
    return {};
}

QString Bundle::buildNumber() const
{
    return {};
}

QStringList Bundle::preferredLocalizations() const
{
    return {QStringLiteral("en")};
}

std::optional<QString> Bundle::localizedString(const QString &, const QString &) const
{
    return std::nullopt;
}

QString Bundle::pathForResource(const QString &, const QString &) const
{
    return {};
}

} // namespace platform
