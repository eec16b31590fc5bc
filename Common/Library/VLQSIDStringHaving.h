#pragma once

#include <QString>

// Something that carries an identifier string, such as a queued operation.
class VLQSIDStringHaving
{
public:
    virtual ~VLQSIDStringHaving() = default;

    virtual QString idString() const = 0;
    virtual void setIdString(const QString &idString) = 0;
};
