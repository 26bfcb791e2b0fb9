#pragma once
// The check every structural change runs before it writes anything: a layout that the image
// check finds damaged is not changed. Names that cannot be host file names do not block.

#include "commands/Port.h"
#include "core/GCISO.h"

namespace vesper::commands {

inline constexpr const char* kDamagedLayoutLine = "错误: 这个 GC-Iso 的结构有问题, 不能修改. 请用 vesper-cli check 检查.";

// True when the image's layout can be trusted; otherwise logs kDamagedLayoutLine with a beep.
bool LayoutTrustedForWrite(Port& port, GCISO& iso);

}  // namespace vesper::commands
