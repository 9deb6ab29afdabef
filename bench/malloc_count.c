/* Preload that counts the heap of the process it is loaded into. On SIGUSR2
 * it writes "live_allocs=N live_bytes=N total_allocs=N" to the file named by
 * MALLOC_COUNT_FILE. Sizes come from malloc_usable_size, so the counts need
 * no header of their own. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);

static atomic_long liveAllocs, liveBytes, totalAllocs;

static void* counted(void* block) {
  if (block != NULL) {
    atomic_fetch_add(&liveAllocs, 1);
    atomic_fetch_add(&totalAllocs, 1);
    atomic_fetch_add(&liveBytes, (long)malloc_usable_size(block));
  }
  return block;
}

static void uncount(void* block) {
  if (block != NULL) {
    atomic_fetch_sub(&liveAllocs, 1);
    atomic_fetch_sub(&liveBytes, (long)malloc_usable_size(block));
  }
}

void* malloc(size_t size) { return counted(__libc_malloc(size)); }
void* calloc(size_t n, size_t size) { return counted(__libc_calloc(n, size)); }
void free(void* block) {
  uncount(block);
  __libc_free(block);
}
void* realloc(void* block, size_t size) {
  uncount(block);
  void* moved = __libc_realloc(block, size);
  if (moved == NULL && size != 0) {
    counted(block);
    atomic_fetch_sub(&totalAllocs, 1);
    return NULL;
  }
  return counted(moved);
}

static char* putNumber(char* out, const char* key, long value) {
  char digits[24];
  int n = 0;
  while (*key) *out++ = *key++;
  if (value < 0) {
    *out++ = '-';
    value = -value;
  }
  do digits[n++] = (char)('0' + value % 10);
  while ((value /= 10) > 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

/* Only async-signal-safe calls here. */
static void report(int sig) {
  (void)sig;
  const char* path = getenv("MALLOC_COUNT_FILE");
  if (path == NULL) return;
  char line[128];
  char* end = putNumber(line, "live_allocs=", atomic_load(&liveAllocs));
  end = putNumber(end, " live_bytes=", atomic_load(&liveBytes));
  end = putNumber(end, " total_allocs=", atomic_load(&totalAllocs));
  *end++ = '\n';
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, line, (size_t)(end - line)) < 0) {
  }
  close(fd);
}

__attribute__((constructor)) static void installReport(void) { signal(SIGUSR2, report); }
