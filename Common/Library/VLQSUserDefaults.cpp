#include "Common/Library/VLQSUserDefaults.h"

#include <iterator>

namespace {

struct Entry
{
    VLQSUserDefault setting;
    const char *key;
    bool whenAbsent;
};

constexpr Entry kEntries[] = {
    {VLQSUserDefault::ShareSnippetsEnabled, "ShareSnippetsEnabled", true},
    {VLQSUserDefault::BonjourSendEnabled, "BonjourSendEnabled", false},
    {VLQSUserDefault::AllowAnyFileProvider, "allow_any_file_provider", true},
};

const Entry &entry(VLQSUserDefault setting)
{
    const auto at = static_cast<std::size_t>(setting);
    Q_ASSERT(at < std::size(kEntries) && kEntries[at].setting == setting);
    return kEntries[at];
}

} // namespace

QString VLQSUserDefaults::key(VLQSUserDefault setting)
{
    return QString::fromLatin1(entry(setting).key);
}

QVariant VLQSUserDefaults::valueWhenAbsent(VLQSUserDefault setting)
{
    return entry(setting).whenAbsent;
}

bool VLQSUserDefaults::isStored(VLQSUserDefault setting, const platform::UserDefaults &defaults)
{
    return defaults.objectForKey(key(setting)).isValid();
}

bool VLQSUserDefaults::boolValue(VLQSUserDefault setting, const platform::UserDefaults &defaults)
{
    const QString name = key(setting);
    return defaults.objectForKey(name).isValid() ? defaults.boolForKey(name) : entry(setting).whenAbsent;
}
