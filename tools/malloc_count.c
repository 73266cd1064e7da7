/* Counts heap allocations of a whole process, for the benchmarks' allocations-per-batch figure.
 *
 * Preload it (LD_PRELOAD=/abs/path/libmalloc_count.so) and read the running totals from inside
 * the process between two points of interest: R calls it with
 *   dyn.load(path); .C("malloc_count_read", totals = double(2))$totals
 * and Python with ctypes.CDLL(path).malloc_count_read on a two-double buffer. Loading the
 * preloaded path again returns the library already in the process, so both see the counters
 * that every allocation has been updating. The totals are: calls, bytes requested.
 *
 * Every allocating entry point counts, including the aligned ones: Armadillo takes its memory
 * from posix_memalign, so a shim of malloc alone would miss nearly all of it. Allocation goes to
 * glibc's own implementation through its exported __libc_* names, which avoids looking the real
 * functions up with dlsym (dlsym itself allocates, which would recurse). Frees are not counted:
 * every block a batch allocates is freed again, so the calls say all there is to say.
 */
#include <errno.h>
#include <stddef.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void* __libc_valloc(size_t size);
extern void* __libc_pvalloc(size_t size);

/* BLAS and interpreter threads allocate too, hence atomic updates. */
static unsigned long long allocation_calls;
static unsigned long long allocation_bytes;

static void count(size_t size) {
  __atomic_fetch_add(&allocation_calls, 1ULL, __ATOMIC_RELAXED);
  __atomic_fetch_add(&allocation_bytes, (unsigned long long)size, __ATOMIC_RELAXED);
}

void* malloc(size_t size) {
  count(size);
  return __libc_malloc(size);
}

void* calloc(size_t count_of, size_t size) {
  count(count_of * size);
  return __libc_calloc(count_of, size);
}

void* realloc(void* block, size_t size) {
  count(size);
  return __libc_realloc(block, size);
}

int posix_memalign(void** block, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  count(size);
  void* aligned = __libc_memalign(alignment, size);
  if (aligned == NULL && size != 0) return ENOMEM;
  *block = aligned;
  return 0;
}

void* aligned_alloc(size_t alignment, size_t size) {
  count(size);
  return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
  count(size);
  return __libc_memalign(alignment, size);
}

void* valloc(size_t size) {
  count(size);
  return __libc_valloc(size);
}

void* pvalloc(size_t size) {
  count(size);
  return __libc_pvalloc(size);
}

/* The signature R's .C expects: one double vector, filled in place. */
void malloc_count_read(double* totals) {
  totals[0] = (double)__atomic_load_n(&allocation_calls, __ATOMIC_RELAXED);
  totals[1] = (double)__atomic_load_n(&allocation_bytes, __ATOMIC_RELAXED);
}
