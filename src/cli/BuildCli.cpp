#include "cli/BuildCli.h"

#include "cli/CliPort.h"
#include "commands/BuildImage.h"

namespace vesper::cli {

int RunBuild(const BuildArgs& args) {
  CliPort port;
  port.progressInBytes = true;
  commands::BuildOptions options;
  options.freshLayout = args.freshLayout;
  options.align = args.align;
  options.pad = !args.noPad;
  options.force = args.force;
  const commands::BuildResult result = commands::BuildFromFolder(port, args.source, args.out, options);
  port.FinishProgress();
  return result.ok ? 0 : 1;
}

}  // namespace vesper::cli
