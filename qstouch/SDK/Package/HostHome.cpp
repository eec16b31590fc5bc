// Compiled into the shared library only, which hosts load and the application never does.
#include "Platform/Foundation/System/HomeDirectory.h"

namespace {

// A host keeps its store in its own data folder: the application's folder holds the application's library.
[[maybe_unused]] const bool hostHome = [] {
    platform::HomeDirectory::setDefaultLocation(platform::HomeDirectory::DefaultLocation::ApplicationData);
    return true;
}();

} // namespace
