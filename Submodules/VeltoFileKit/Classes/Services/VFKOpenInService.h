#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"

// Hands one document to a program of the desktop's choice. No account, no browser, no import.
class VFKOpenInService : public VFKService
{
public:
    QString serviceName() const override;
    QString exportTitle() const override { return serviceName(); }
    bool supportsMultiFileExport() const override { return false; }
    bool requiresAuthorization() const override { return false; }

    // A programming error: there is nothing to import from.
    void beginImport() override;
    // Opens the last document; only logs when no program could take it.
    void beginExport() override;
};
