/*
 * Holds the rows of one remote folder behind a recursive lock and answers the browser's questions
 * about them by index. Titles, icons and the folder test go through fileObjectAtIndex(), whose
 * shared pointer keeps an item alive after the lock is released, even if another thread clears the
 * list. Each question looks its index up anew, so two answers for one row can describe different
 * items while a refresh runs. Results of a refresh reach the weakly held delegate on the calling
 * thread.
 */
#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"

#include "Platform/Foundation/Files/TypeIdentifier.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"
#include "Submodules/VeltoFileKit/Classes/VFKResources.h"

#include <QCollator>

#include <algorithm>

void VFKDataSource::initWithRemoteFileObject(
    std::shared_ptr<VFKFileObject> folder, const QStringList &supportedUTI, std::weak_ptr<VFKService> service)
{
    m_service = std::move(service);
    m_utiArray = supportedUTI;
    // An empty list counts as no list here, which makes every file importable. setUTIArray() can
    // also set an empty list as present, and then itemIsImportableAtIndex() accepts nothing.
    m_hasUTIArray = !supportedUTI.isEmpty();
    m_remoteFileObject = std::move(folder);
}

void VFKDataSource::setUTIArray(const QStringList &types, bool present)
{
    m_utiArray = types;
    m_hasUTIArray = present;
}

int VFKDataSource::numberOfDirectoryItems() const
{
    std::lock_guard lock(m_itemsLock);
    return int(m_directoryItems.size());
}

void VFKDataSource::addDirectoryItem(std::shared_ptr<VFKFileObject> item)
{
    if (!item)
        return;
    std::lock_guard lock(m_itemsLock);
    m_directoryItems.push_back(std::move(item));
}

void VFKDataSource::insertDirectoryItem(std::shared_ptr<VFKFileObject> item, std::size_t index)
{
    if (!item)
        return;
    std::lock_guard lock(m_itemsLock);
    // With three items, index 1 inserts before the second one, while 3 or more appends.
    if (index < m_directoryItems.size())
        m_directoryItems.insert(m_directoryItems.begin() + std::ptrdiff_t(index), std::move(item));
    else
        m_directoryItems.push_back(std::move(item));
}

void VFKDataSource::clearDirectoryItems()
{
    std::lock_guard lock(m_itemsLock);
    m_directoryItems.clear();
}

void VFKDataSource::sortDirectoryItems()
{
    std::lock_guard lock(m_itemsLock);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The sort is stable, so names that differ in case alone, such as "a.txt" and "A.txt", stay in
    // the order they were added.
    std::stable_sort(m_directoryItems.begin(), m_directoryItems.end(),
        [&](const auto &a, const auto &b) { return collator.compare(a->fileName(), b->fileName()) < 0; });
}

std::shared_ptr<VFKFileObject> VFKDataSource::fileObjectAtIndex(int index) const
{
    std::lock_guard lock(m_itemsLock);
    // A row asked for after the list shrank gives null, which becomes an empty title and "not a
    // folder" in the callers.
    if (index < 0 || std::size_t(index) >= m_directoryItems.size())
        return nullptr;
    return m_directoryItems[std::size_t(index)];
}

std::vector<std::shared_ptr<VFKFileObject>> VFKDataSource::directoryItems() const
{
    std::lock_guard lock(m_itemsLock);
    return m_directoryItems;
}

QString VFKDataSource::itemTitleAtIndex(int index) const
{
    const auto item = fileObjectAtIndex(index);
    return item ? item->escapedFileName() : QString();
}

QString VFKDataSource::itemImageNameAtIndex(int index) const
{
    return itemIsFolderAtIndex(index) ? QStringLiteral("icon-folder.png") : QStringLiteral("icon-file.png");
}

ui::Image VFKDataSource::itemImageAtIndex(int index) const
{
    return VFKImageNamed(itemImageNameAtIndex(index));
}

bool VFKDataSource::itemIsFolderAtIndex(int index) const
{
    const auto item = fileObjectAtIndex(index);
    if (!item || !item->isDirectory())
        return false;
    // A folder with a package extension of the service shows and picks as a file.
    if (const auto owner = service()) {
        const QString extension = VFKPathExtension(item->remotePath());
        if (owner->packageExtensionsArray().contains(extension))
            return false;
    }
    return true;
}

bool VFKDataSource::itemIsImportableAtIndex(int index) const
{
    if (!m_hasUTIArray)
        return true;
    // Lowered for the comparisons below: "Photo.JPG" is looked up as "jpg".
    const QString extension = VFKPathExtension(itemTitleAtIndex(index)).toLower();
    if (m_utiArray.contains(platform::TypeIdentifier::preferredIdentifierForExtension(extension)))
        return true;
    // The second test goes the other way, from each listed type to its preferred extension, and so
    // accepts a file whose extension maps to an identifier that is not in the list.
    return std::any_of(m_utiArray.begin(), m_utiArray.end(), [&](const QString &type) {
        return platform::TypeIdentifier::preferredExtensionForIdentifier(type) == extension;
    });
}

void VFKDataSource::reportDidRefresh()
{
    // The locked pointer keeps the receiver alive until the call returns.
    if (const auto receiver = delegate())
        receiver->dataSourceDidRefresh(*this);
}

void VFKDataSource::reportFailedUpdate(const platform::Error &error)
{
    if (const auto receiver = delegate())
        receiver->dataSourceFailedUpdateWithError(*this, error);
}
