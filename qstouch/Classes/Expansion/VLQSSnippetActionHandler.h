#pragma once

#include <QString>

// The share action of one snippet. Until the expansion screens are built it offers only the versions the support
// page reports.
class VLQSSnippetActionHandler
{
public:
    // The system's version, the machine name from uname() and the application's "version (build)"; a null pointer
    // skips its value.
    static void fetchIOSVersion(QString *osVersion, QString *device, QString *qsVersion);
};
