#pragma once

#include <QString>

// Names and version of the application, shown by `qstouch --version` and the about screen.
class AppInfo
{
public:
    static QString applicationName();
    static QString version();
};
