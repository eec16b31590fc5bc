#pragma once

#include <cstddef>
#include <vector>

namespace platform {

// While one is alive, large pugixml documents parsed on this thread take their
// memory (the copy of the input that is parsed in place, the node pages) from a
// few large blocks backed by huge pages, and freeing it costs nothing: the
// blocks go back in one go when the arena ends. Otherwise such a document means
// thousands of malloc'd pages freed one by one, and a page fault for every
// 4 KiB touched, which dominates the first read of a large file in a process.
// Documents must end before the arena that holds them. Other threads, small
// documents and systems without transparent huge pages use malloc.
class XmlDocumentArena
{
public:
    // `expectedBytes` sizes the first block; the arena grows as needed.
    explicit XmlDocumentArena(std::size_t expectedBytes);
    ~XmlDocumentArena();

    XmlDocumentArena(const XmlDocumentArena &) = delete;
    XmlDocumentArena &operator=(const XmlDocumentArena &) = delete;

    // Whether documents parsed on this thread now take memory from an arena.
    static bool isActive();

private:
    struct Block
    {
        char *begin;
        std::size_t size;
    };

    static const bool s_installed;

    static void *allocate(std::size_t size);
    static void deallocate(void *pointer);

    void *take(std::size_t size);
    bool owns(const void *pointer) const;
    bool addBlock(std::size_t minimum);

    bool m_active = false;
    std::vector<Block> m_blocks;
    char *m_next = nullptr;
    char *m_end = nullptr;
    std::size_t m_nextBlockSize = 0;
    XmlDocumentArena *m_outer = nullptr;
};

} // namespace platform
