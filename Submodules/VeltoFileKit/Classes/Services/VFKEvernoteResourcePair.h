#pragma once

#include "Platform/Services/Evernote/EvernoteNoteStore.h"
#include "Platform/Services/Evernote/EvernoteRecords.h"

#include <QMetaType>

#include <memory>
#include <mutex>

// A resource of a listed note together with the note store of that note. Read and set from any thread.
class VFKEvernoteResourcePair
{
public:
    platform::EvernoteResource resource() const;
    void setResource(const platform::EvernoteResource &resource);
    std::shared_ptr<platform::EvernoteNoteStore> noteStore() const;
    void setNoteStore(std::shared_ptr<platform::EvernoteNoteStore> noteStore);

private:
    mutable std::mutex m_mutex;
    platform::EvernoteResource m_resource;
    std::shared_ptr<platform::EvernoteNoteStore> m_noteStore;
};

Q_DECLARE_METATYPE(std::shared_ptr<VFKEvernoteResourcePair>)
