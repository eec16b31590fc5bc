#pragma once

#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoOperation.h"

// Uploads a document: new content for the document a local copy's name designates, or a new document in a folder.
class VFKAlfrescoExportOperation : public VFKAlfrescoOperation
{
public:
    Outcome uploadNewFile();
    Outcome uploadDocumentToFolder(const platform::AlfrescoNode &folder);
    Outcome updateExistingFile();

protected:
    Outcome performAction() override;
};
