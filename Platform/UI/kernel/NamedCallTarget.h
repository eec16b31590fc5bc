#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

namespace ui {

// Calls that no delegate interface declares, sent by name: a forwarding delegate passes on what its next delegate
// answers to, so a host keeps its own calls when a controller stands in front of it.
class NamedCallTarget
{
public:
    virtual ~NamedCallTarget() = default;

    virtual bool respondsToCall(const QString &name) const
    {
        Q_UNUSED(name);
        return false;
    }
    // Only sent when respondsToCall(name) answers yes.
    virtual QVariant performCall(const QString &name, const QVariantList &arguments)
    {
        Q_UNUSED(name);
        Q_UNUSED(arguments);
        return {};
    }
};

} // namespace ui
