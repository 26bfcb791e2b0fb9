#pragma once
// The crash tests' seam: every write into an image passes here first. With
// VESPER_KILL_AT_WRITE=N in the environment, the process kills itself (SIGKILL, as a crash or a
// power cut would stop it) just before its Nth write into an image, so a test can stop a
// command at each of its writes in turn. Without the variable it does nothing.

namespace vesper {

void BeforeImageWrite();

}  // namespace vesper
