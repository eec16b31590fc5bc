#include "Platform/Foundation/Serialization/XmlDocumentArena.h"

#include <pugixml.hpp>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace platform {

namespace {

constexpr std::size_t alignment = alignof(std::max_align_t);
constexpr std::size_t hugePage = std::size_t(2) << 20;
// Below this, malloc's reuse of its own free memory is as good.
constexpr std::size_t smallestArena = std::size_t(4) << 20;

thread_local XmlDocumentArena *t_current = nullptr;

std::size_t roundUp(std::size_t size, std::size_t multiple)
{
    return (size + multiple - 1) / multiple * multiple;
}

// Without huge pages, fresh mappings fault page by page on every parse, where
// malloc would reuse memory it already holds.
bool hugePagesAvailable()
{
    static const bool available = [] {
        std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
        const std::string setting {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        return setting.find("[always]") != std::string::npos || setting.find("[madvise]") != std::string::npos;
    }();
    return available;
}

} // namespace

// pugixml's allocator is process-wide; ours passes everything to malloc when no
// arena is current. Set before main, so before any thread parses.
const bool XmlDocumentArena::s_installed
    = (pugi::set_memory_management_functions(&XmlDocumentArena::allocate, &XmlDocumentArena::deallocate), true);

XmlDocumentArena::XmlDocumentArena(std::size_t expectedBytes)
{
    if (expectedBytes < smallestArena || !hugePagesAvailable())
        return;
    m_active = true;
    m_nextBlockSize = expectedBytes;
    m_blocks.reserve(8);
    m_outer = t_current;
    t_current = this;
}

XmlDocumentArena::~XmlDocumentArena()
{
    if (!m_active)
        return;
    t_current = m_outer;
    for (const Block &block : m_blocks)
        munmap(block.begin, block.size);
}

bool XmlDocumentArena::isActive()
{
    return t_current != nullptr;
}

void *XmlDocumentArena::allocate(std::size_t size)
{
    return t_current ? t_current->take(size) : std::malloc(size);
}

void XmlDocumentArena::deallocate(void *pointer)
{
    for (const XmlDocumentArena *arena = t_current; arena; arena = arena->m_outer) {
        if (arena->owns(pointer))
            return;
    }
    std::free(pointer);
}

void *XmlDocumentArena::take(std::size_t size)
{
    size = roundUp(std::max<std::size_t>(size, 1), alignment);
    if (std::size_t(m_end - m_next) < size && !addBlock(size))
        return nullptr; // pugixml reports "Out of memory"
    void *pointer = m_next;
    m_next += size;
    return pointer;
}

bool XmlDocumentArena::owns(const void *pointer) const
{
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    return std::any_of(m_blocks.begin(), m_blocks.end(), [address](const Block &block) {
        const auto begin = reinterpret_cast<std::uintptr_t>(block.begin);
        return address >= begin && address < begin + block.size;
    });
}

bool XmlDocumentArena::addBlock(std::size_t minimum)
{
    if (m_blocks.size() == m_blocks.capacity())
        return false; // blocks double in size: eight are far more than any document needs
    const std::size_t size = roundUp(std::max(minimum, m_nextBlockSize), hugePage);
    // Mapped with a huge page of slack, so that the block can start on a huge-page boundary.
    void *mapped = mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return false;
    char *const begin = static_cast<char *>(mapped);
    char *const aligned = reinterpret_cast<char *>(roundUp(reinterpret_cast<std::uintptr_t>(begin), hugePage));
    if (aligned > begin)
        munmap(begin, std::size_t(aligned - begin));
    munmap(aligned + size, std::size_t(begin + hugePage - aligned));
    // One fault per 2 MiB where the kernel grants huge pages for this range.
    madvise(aligned, size, MADV_HUGEPAGE);
    m_blocks.push_back({aligned, size});
    m_next = aligned;
    m_end = aligned + size;
    m_nextBlockSize = size * 2;
    return true;
}

} // namespace platform
