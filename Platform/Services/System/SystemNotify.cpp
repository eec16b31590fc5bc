#include "Platform/Services/System/SystemNotify.h"

namespace platform {

void SystemNotify::post(const QString &) { }

} // namespace platform
