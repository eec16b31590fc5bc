#pragma once

#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoOperation.h"

// Downloads a document: streamed beside its destination, then renamed over it.
class VFKAlfrescoImportOperation : public VFKAlfrescoOperation
{
public:
    Outcome downloadDocument(const platform::AlfrescoNode &document);

protected:
    Outcome performAction() override;
};
