// Compiled on its own with the include roots of one layer and PROBE_INCLUDE naming one header:
// the layering tests expect it to compile for a header of that layer or one below, and to fail
// for a header of a layer above, Qt or CLI11.
#include PROBE_INCLUDE

int main() { return 0; }
