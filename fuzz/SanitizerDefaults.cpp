// Allocator settings for the fuzz targets, which make thousands of small allocations per input
// and free them all before the next. ASAN_OPTIONS still overrides each of the first two.
//
// - The quarantine holds freed memory back from reuse to catch late uses. At its default of
//   256 MB every input ran on fresh pages, and page faults cost more than the target itself. Most
//   inputs free far less than 16 MB, so a use after free within one input is still caught.
// - Allocation stacks are kept 8 frames deep instead of 30: unwinding on every malloc and free
//   was a tenth of the time, and 8 frames name the allocating function in any report.
// - Without AddressSanitizer the C library's allocator serves the target. It gave the top of its
//   heap back to the system after every input that freed more than 128 KB (a damaged table's
//   thousand problems, its strings) and mapped each block of that size apart, so the next input
//   ran on fresh pages again: a twentieth of the time went to page faults. Freed memory now stays
//   with the process, as under the quarantine above.

#include <malloc.h>

#include <cstddef>

extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:malloc_context_size=8";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
#endif
  return 0;
}
