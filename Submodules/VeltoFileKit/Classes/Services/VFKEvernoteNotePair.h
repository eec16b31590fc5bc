#pragma once

#include "Platform/Services/Evernote/EvernoteNoteStore.h"
#include "Platform/Services/Evernote/EvernoteRecords.h"

#include <QMetaType>

#include <memory>
#include <mutex>

// A listed note together with the note store it was found in. Read and set from any thread.
class VFKEvernoteNotePair
{
public:
    platform::EvernoteNote note() const;
    void setNote(const platform::EvernoteNote &note);
    std::shared_ptr<platform::EvernoteNoteStore> noteStore() const;
    void setNoteStore(std::shared_ptr<platform::EvernoteNoteStore> noteStore);

private:
    mutable std::mutex m_mutex;
    platform::EvernoteNote m_note;
    std::shared_ptr<platform::EvernoteNoteStore> m_noteStore;
};

Q_DECLARE_METATYPE(std::shared_ptr<VFKEvernoteNotePair>)
