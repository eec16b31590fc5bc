#pragma once

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace qstest {

// Sets environment variables for one scope ("NAME" -> value; the others named in `cleared` are unset) and puts
// back what was there. Used for the locale variables that the user's languages follow.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const QList<std::pair<QByteArray, QByteArray>> &values, const QList<QByteArray> &cleared = {})
    {
        for (const auto &[name, value] : values) {
            save(name);
            qputenv(name.constData(), value);
        }
        for (const QByteArray &name : cleared) {
            if (std::none_of(values.begin(), values.end(), [&](const auto &pair) { return pair.first == name; })) {
                save(name);
                qunsetenv(name.constData());
            }
        }
    }
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

    // The variables the user's languages follow.
    static QList<QByteArray> languageVariables() { return {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}; }

private:
    void save(const QByteArray &name)
    {
        m_saved.emplace_back(name,
            qEnvironmentVariableIsSet(name.constData()) ? std::optional<QByteArray>(qgetenv(name.constData()))
                                                        : std::nullopt);
    }

    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

} // namespace qstest
