#pragma once

#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoOperation.h"

#include <vector>

// Lists a folder, or at the top the user's sites, each as a folder holding the site's document library. Reports
// once through its metadata completion block, a failure too (a sign-in given up included).
class VFKAlfrescoMetadataOperation : public VFKAlfrescoOperation
{
public:
    using MetadataCompletionBlock = std::function<void(
        bool success, const std::vector<std::shared_ptr<VFKFileObject>> &entries, std::shared_ptr<VFKFileObject> file)>;

    std::optional<platform::AlfrescoNode> folderForSite(const platform::AlfrescoSite &site);
    Outcome retrieveFolderListing(const platform::AlfrescoNode &folder);
    Outcome retrieveSitesListing();

    const MetadataCompletionBlock &metadataCompletionBlock() const { return m_metadataCompletion; }
    void setMetadataCompletionBlock(MetadataCompletionBlock block) { m_metadataCompletion = std::move(block); }

protected:
    Outcome performAction() override;
    void reportOutcome(bool success) override;

private:
    MetadataCompletionBlock m_metadataCompletion;
    std::vector<std::shared_ptr<VFKFileObject>> m_entries;
};
