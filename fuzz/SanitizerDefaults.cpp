// AddressSanitizer settings for the fuzz targets, which make thousands of small allocations per
// input and free them all before the next. ASAN_OPTIONS still overrides each of them.
//
// - The quarantine holds freed memory back from reuse to catch late uses. At its default of
//   256 MB every input ran on fresh pages, and page faults cost more than the target itself. Most
//   inputs free far less than 16 MB, so a use after free within one input is still caught.
// - Allocation stacks are kept 8 frames deep instead of 30: unwinding on every malloc and free
//   was a tenth of the time, and 8 frames name the allocating function in any report.

extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:malloc_context_size=8";
}
