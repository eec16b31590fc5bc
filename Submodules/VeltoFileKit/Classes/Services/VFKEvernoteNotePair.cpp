/*
 * Each accessor holds the mutex for a single copy or assignment, so a caller gets a whole value,
 * but a note and a store read in two calls may come from different updates.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteNotePair.h"

platform::EvernoteNote VFKEvernoteNotePair::note() const
{
    const std::lock_guard lock(m_mutex);
    return m_note;
}

void VFKEvernoteNotePair::setNote(const platform::EvernoteNote &note)
{
    const std::lock_guard lock(m_mutex);
    m_note = note;
}

std::shared_ptr<platform::EvernoteNoteStore> VFKEvernoteNotePair::noteStore() const
{
    const std::lock_guard lock(m_mutex);
    return m_noteStore;
}

void VFKEvernoteNotePair::setNoteStore(std::shared_ptr<platform::EvernoteNoteStore> noteStore)
{
    const std::lock_guard lock(m_mutex);
    m_noteStore = std::move(noteStore);
}
