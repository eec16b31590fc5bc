#pragma once

#include <QString>

// Where the checkout is, and the programs of the build that tests start beside themselves. These come from one
// generated file rather than the compiler's command line, so every other object compiles the same in any checkout
// and a fresh clone reuses what the compiler cache holds.
namespace qstest {

// `relative` below the checkout's root ("tests/lsan-desktop.supp").
QString sourcePath(const QString &relative);

// The program the build made for `target` ("settings_peer", "qstouch"); empty when this build has none.
QString programPath(const QString &target);

} // namespace qstest
