#pragma once

// What a module shows the program that loads it (Platform/Foundation/System/ModuleLoader.h): its entry points, plain C
// names and the only symbols it exports, each declared
//
//     QS_MODULE_ENTRY_POINT platform::HttpClient::Transport *qsHttpTransportCreate() { ... }
//
// and the stamp of the build that made it, which qs_add_module compiles into every module. The loader refuses a
// module whose stamp is not its own: the module and the program share C++ types without a stable interface, so a
// module from another build would run against classes laid out differently.
#define QS_MODULE_ENTRY_POINT extern "C" __attribute__((visibility("default")))

// The name of the stamp's entry point: `const char *qsModuleBuildStamp()`.
#define QS_MODULE_BUILD_STAMP_ENTRY_POINT "qsModuleBuildStamp"
