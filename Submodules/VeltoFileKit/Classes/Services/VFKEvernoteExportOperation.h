#pragma once

#include "Platform/Services/Evernote/EvernoteRecords.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

#include <memory>
#include <optional>

namespace platform {
class EvernoteNoteStore;
class EvernoteNoteStoreClient;
} // namespace platform

// Exports one document as a PDF resource: a new note in a notebook, or into a note, where it replaces a resource of
// the same file name and the note's ENML points to it.
class VFKEvernoteExportOperation : public VFKServiceOperation
{
public:
    static const QString kEvernoteDocHeader;
    static const QString kEvernoteNoteTag; // "<en-note>"
    static const QString kEvernoteNoteTagClose; // "</en-note>"
    static const QString kEvernoteMediaTagFormat;

    VFKEvernoteExportOperation();
    ~VFKEvernoteExportOperation() override;

    // Two upper-case hexadecimal digits per byte, high half first.
    static QString stringWithHexBytesFromData(const QByteArray &data);
    // The document as a resource: its bytes, their MD5, "application/pdf" and its file name; none when it cannot be
    // read.
    std::optional<platform::EvernoteResource> resource() const;
    void updateNoteNoteStoreWithContent(platform::EvernoteNote note,
        const std::shared_ptr<platform::EvernoteNoteStore> &noteStore, const std::optional<QString> &content);
    static QString hashForResource(const platform::EvernoteResource &resource);
    static QString mediaTagForResource(const platform::EvernoteResource &resource);
    static QString createContentForNote(const platform::EvernoteNote &note);

protected:
    void main() override;

private:
    void createNoteInNotebook(const platform::EvernoteNotebook &notebook);

    std::unique_ptr<platform::EvernoteNoteStoreClient> m_client;
    std::unique_ptr<platform::EvernoteNoteStoreClient> m_updateClient;
};
