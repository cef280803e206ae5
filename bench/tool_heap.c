/* Preloaded into the program during the soak run: counts the heap blocks
 * that the program's own code holds, apart from those of the module it
 * loads. The program takes every block with malloc and gives it back with
 * free, both called from its own executable (platform/heap.cpp), so a call
 * whose return address lies in the executable's mapping is the program's;
 * any other call (the module, libstdc++, the loader) is passed on uncounted.
 *
 * The figures live in a file named by TOOL_HEAP_OUT, mapped shared, as one
 * line "<live bytes> <peak bytes> <live blocks> <untracked blocks>" padded with blanks, so that
 * another process can read them while the program runs. Without
 * TOOL_HEAP_OUT nothing is counted. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void __libc_free(void* block);

enum { LINE_SIZE = 64, MAX_BLOCKS = 256 };

static uintptr_t text_begin;
static uintptr_t text_end;
static char* line;
static unsigned long long live_bytes;
static unsigned long long peak_bytes;
static unsigned long long live_blocks;

/* The program's blocks with the sizes it asked for: malloc_usable_size
 * would add the allocator's rounding, which depends on where a block lands.
 * The program holds a handful at a time; one that does not fit is counted
 * in `untracked` and its size is lost. */
static struct {
  void* block;
  size_t size;
} blocks[MAX_BLOCKS];
static unsigned long long untracked;

/* The first object dl_iterate_phdr reports is the executable. */
static int find_executable(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  (void)data;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    if (segment->p_type == PT_LOAD && (segment->p_flags & PF_X) != 0) {
      text_begin = info->dlpi_addr + segment->p_vaddr;
      text_end = text_begin + segment->p_memsz;
    }
  }
  return 1;
}

/* Digits by hand: no stdio inside malloc. */
static char* put_number(char* at, unsigned long long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) {
    *at++ = digits[--count];
  }
  return at;
}

static void publish(void) {
  char text[LINE_SIZE];
  char* at = text;
  at = put_number(at, live_bytes);
  *at++ = ' ';
  at = put_number(at, peak_bytes);
  *at++ = ' ';
  at = put_number(at, live_blocks);
  *at++ = ' ';
  at = put_number(at, untracked);
  while (at < text + LINE_SIZE - 1) {
    *at++ = ' ';
  }
  *at = '\n';
  for (int i = 0; i < LINE_SIZE; ++i) {
    line[i] = text[i];
  }
}

__attribute__((constructor)) static void start(void) {
  const char* path = getenv("TOOL_HEAP_OUT");
  if (path == NULL) {
    return;
  }
  const int file = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (file < 0) {
    return;
  }
  if (ftruncate(file, LINE_SIZE) == 0) {
    void* map = mmap(NULL, LINE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (map != MAP_FAILED) {
      line = map;
      dl_iterate_phdr(find_executable, NULL);
      publish();
    }
  }
  close(file);
}

static int from_executable(const void* caller) {
  const uintptr_t at = (uintptr_t)caller;
  return line != NULL && at >= text_begin && at < text_end;
}

void* malloc(size_t size) {
  void* block = __libc_malloc(size);
  if (block != NULL && from_executable(__builtin_return_address(0))) {
    int slot = 0;
    while (slot < MAX_BLOCKS && blocks[slot].block != NULL) {
      ++slot;
    }
    if (slot < MAX_BLOCKS) {
      blocks[slot].block = block;
      blocks[slot].size = size;
    } else {
      untracked += 1;
    }
    live_bytes += size;
    live_blocks += 1;
    if (live_bytes > peak_bytes) {
      peak_bytes = live_bytes;
    }
    publish();
  }
  return block;
}

void free(void* block) {
  if (block != NULL && from_executable(__builtin_return_address(0))) {
    for (int slot = 0; slot < MAX_BLOCKS; ++slot) {
      if (blocks[slot].block == block) {
        live_bytes -= blocks[slot].size;
        blocks[slot].block = NULL;
        break;
      }
    }
    live_blocks -= 1;
    publish();
  }
  __libc_free(block);
}
