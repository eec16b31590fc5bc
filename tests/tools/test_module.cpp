// A module for the loader's tests (tests/Platform/Foundation/System/ModuleLoaderTest.cpp): built with this build's
// stamp, with another build's, and with none.
#include "Platform/Foundation/System/ModuleEntry.h"

QS_MODULE_ENTRY_POINT int qsTestModuleAnswer()
{
    return 42;
}

#ifdef QS_TEST_MODULE_STAMP
QS_MODULE_ENTRY_POINT const char *qsModuleBuildStamp()
{
    return QS_TEST_MODULE_STAMP;
}
#endif
