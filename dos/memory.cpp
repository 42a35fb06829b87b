// Conventional memory: far blocks come from one fixed arena the size of the
// memory a PC-98 leaves free to a program, so a block that would not fit
// there fails here too.
#include <cstring>

#include "dos/dos.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ARENA_POISON(p, n) ((void)(p), (void)(n))
#define ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {
constexpr uint32_t ALIGN = 16; // a paragraph; also a guard between blocks
constexpr int MAX_BLOCKS = 16;

alignas(16) uint8_t arena[DOS_ARENA_BYTES];
struct Block {
    uint32_t start, size; // size 0: slot unused
} blocks[MAX_BLOCKS];

// Sorted by start, so free gaps are between neighbours.
void sort_blocks()
{
    for (int i = 1; i < MAX_BLOCKS; ++i)
        for (int j = i; j > 0 && (blocks[j - 1].size == 0 || (blocks[j].size && blocks[j].start < blocks[j - 1].start)); --j)
            std::swap(blocks[j], blocks[j - 1]);
}
} // namespace

void dos_memory_reset()
{
    std::memset(blocks, 0, sizeof blocks);
    ARENA_POISON(arena, sizeof arena);
}

void* far_alloc(uint32_t bytes)
{
    machine_charge(cost::DOS_CALL);
    if (bytes == 0 || bytes > DOS_ARENA_BYTES)
        return nullptr;
    static bool poisoned;
    if (!poisoned) {
        ARENA_POISON(arena, sizeof arena);
        poisoned = true;
    }
    uint32_t need = (bytes + ALIGN - 1) / ALIGN * ALIGN + ALIGN;
    int free_slot = -1;
    for (int i = 0; i < MAX_BLOCKS && free_slot < 0; ++i)
        if (blocks[i].size == 0)
            free_slot = i;
    uint32_t at = 0;
    for (const Block& b : blocks) {
        if (b.size == 0 || b.start - at >= need)
            break;
        at = b.start + b.size;
    }
    if (free_slot < 0 || DOS_ARENA_BYTES - at < need)
        return nullptr;
    blocks[free_slot] = {at, need};
    sort_blocks();
    ARENA_UNPOISON(arena + at, bytes);
    return arena + at;
}

void far_free(void* block)
{
    machine_charge(cost::DOS_CALL);
    if (!block)
        return;
    for (Block& b : blocks)
        if (b.size && arena + b.start == block) {
            ARENA_POISON(arena + b.start, b.size);
            b = {0, 0};
            sort_blocks();
            return;
        }
}
