#pragma once

#include <QString>

namespace platform {

// The program's own modules: shared libraries that nothing links and that are loaded at their first use, since
// linking a large library into a program slows every start, whether the program uses it or not. Looked for beside
// the code that loads them (the program, or a shared library holding this loader), then where the build put them.
// A loaded module stays loaded for the life of the process; one that another build made, or that has no build stamp
// (Platform/Foundation/System/ModuleEntry.h), is refused and unloaded. Answers the address of its entry point, or
// null with `reasons` saying what went wrong where, naming the module's file.
void *loadModuleEntryPoint(const QString &module, const char *entryPoint, QString *reasons);

// The stamp this build gives its modules.
QString moduleBuildStamp();

// A helper program of ours, looked for as the modules are: its path, or empty with `reasons` set.
QString findModuleProgram(const QString &program, QString *reasons);

} // namespace platform
