/*
 * The mutex covers one getter or setter at a time and the getters return copies, so a resource
 * stays usable after the lock is gone, while resource and store are not read as one unit.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteResourcePair.h"

platform::EvernoteResource VFKEvernoteResourcePair::resource() const
{
    const std::lock_guard lock(m_mutex);
    return m_resource;
}

void VFKEvernoteResourcePair::setResource(const platform::EvernoteResource &resource)
{
    const std::lock_guard lock(m_mutex);
    m_resource = resource;
}

std::shared_ptr<platform::EvernoteNoteStore> VFKEvernoteResourcePair::noteStore() const
{
    const std::lock_guard lock(m_mutex);
    return m_noteStore;
}

void VFKEvernoteResourcePair::setNoteStore(std::shared_ptr<platform::EvernoteNoteStore> noteStore)
{
    const std::lock_guard lock(m_mutex);
    m_noteStore = std::move(noteStore);
}
