#pragma once

#include "Platform/Services/Evernote/EvernoteRecords.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"

#include <memory>

namespace platform {
class EvernoteNoteStore;
class EvernoteNoteStoreClient;
} // namespace platform

// One level of Evernote: the notebooks, the notes of a notebook (in title order, page by page) or the resources of a
// note that have a file name. The level is told by the folder's remote data object; nothing else is kept.
class VFKEvernoteDataSource : public VFKDataSource
{
public:
    VFKEvernoteDataSource();
    ~VFKEvernoteDataSource() override;

    // Every "/" becomes a carriage return, so that a name is one component of a remote path.
    static QString slashEncodedForString(const QString &string);

    void loadNotebooks();
    void loadMoreNotesOffsetNotebook(
        const platform::EvernoteNoteFilter &filter, unsigned offset, const platform::EvernoteNotebook &notebook);
    void loadNotes();
    void loadResources();

    void refreshDataSourceIsExpectedToBeRoot(bool root) override;
    bool currentFolderIsExportable() const override;
    QString currentFolderExportTitle() const override;
    bool containsResource() const;

private:
    platform::EvernoteNoteStoreClient &client(const std::shared_ptr<platform::EvernoteNoteStore> &noteStore);
    std::weak_ptr<VFKEvernoteDataSource> weakSelf();

    std::shared_ptr<platform::EvernoteNoteStore> m_clientNoteStore;
    std::unique_ptr<platform::EvernoteNoteStoreClient> m_client;
};
