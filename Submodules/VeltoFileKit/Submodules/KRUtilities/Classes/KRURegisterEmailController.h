#pragma once

#include <QString>

#include <functional>

extern const QString kKRURegisterEmailApplicationComponentKey; // "KRURegisterEmailApplicationURLComponent"
extern const QString kKRURegisterEmailListComponentKey; // "KRURegisterEmailListURLComponent"

// Checks an address and signs it up for the maker's tips mailing list. The request goes out over HTTPS in the
// background and its outcome is not awaited: the answer says only whether the address was acceptable.
class KRURegisterEmailController
{
public:
    bool validateAndRegisterEmail(const QString &address);

    // Sign-up requests sent and not yet ended.
    static int requestsInFlight();
    // The user's first language reduced to its code; Chinese keeps its script or region; "en" without one.
    static QString userLocale();
};
