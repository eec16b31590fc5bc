#pragma once

#include <QString>

namespace platform {

// What the system asks of the device it runs on.
class Device
{
public:
    enum class InterfaceIdiom { Phone, Tablet };

    // A UUID string (upper-case, 8-4-4-4-12) made on first use and kept in
    // $QUILLSPINNER_HOME, so it stays the same across runs.
    static QString vendorIdentifier();

    // The user-visible device name: the host name.
    static QString name();

    // Chosen once at start-up (--phone); the tablet layout by default.
    static InterfaceIdiom interfaceIdiom();
    static void setInterfaceIdiom(InterfaceIdiom idiom);

    // Every version check in the system asks "9.0 or later"; the desktop always is.
    static QString systemVersion();

    // Compares dotted versions component by component as numbers ("9.10" > "9.9");
    // missing components count as 0 ("9" == "9.0"). Answers -1, 0 or 1.
    static int compareVersions(const QString &left, const QString &right);
};

} // namespace platform
