#pragma once

#include <QString>

#include <memory>
#include <optional>

// The maker of UID strings for new snippets and groups, and a small UUID value object.
class DXUUID
{
public:
    // A new random UUID: 36 characters, upper-case hexadecimal in groups 8-4-4-4-12.
    static QString createUUIDString();
    static QString uuidString() { return createUUIDString(); }

    static std::shared_ptr<DXUUID> uuid();
    static std::shared_ptr<DXUUID> uuidWithString(const QString &string);

    DXUUID() = default; // holds no string
    explicit DXUUID(const QString &string); // a null QString counts as no string
    virtual ~DXUUID() = default;

    // The held string; std::nullopt for an object made without one. (Named apart
    // from the class function `uuidString`, which makes a new string.)
    const std::optional<QString> &string() const { return m_uuidString; }

    virtual std::shared_ptr<DXUUID> copy() const;

    // Equal only to an object of exactly the same class holding an equal string;
    // objects without strings equal nothing.
    bool isEqual(const DXUUID *other) const;
    bool operator==(const DXUUID &other) const { return isEqual(&other); }
    size_t hash() const;

    // "<DXUUID: %16llX>: %@" with the object's address and its string.
    QString description() const;

private:
    std::optional<QString> m_uuidString;
};
