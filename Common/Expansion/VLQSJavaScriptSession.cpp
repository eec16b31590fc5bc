#include "Common/Expansion/VLQSJavaScriptSession.h"

#include "Platform/Foundation/System/ModuleLoader.h"

std::unique_ptr<VLQSJavaScriptSession> VLQSJavaScriptSession::create(Host &bridge, platform::Error *error)
{
    // Tried once: a module that is missing stays missing for the life of the process. The first call may come
    // from any thread, which the static's guarded start allows.
    static QString failure;
    static const QsJavaScriptSessionEntryPoint entry = [] {
        return reinterpret_cast<QsJavaScriptSessionEntryPoint>(platform::loadModuleEntryPoint(
            QStringLiteral("quillspinner_javascript"), QS_JAVASCRIPT_ENTRY_POINT, &failure));
    }();
    if (entry)
        return std::unique_ptr<VLQSJavaScriptSession>(entry(&bridge));
    platform::Error::set(
        error, platform::Error(ErrorDomain, ModuleUnavailable, QStringLiteral("Scripts cannot run: %1").arg(failure)));
    return nullptr;
}
