#pragma once
// Replacing, in place, the data of a file of the disc, the DOL or the apploader with a host
// file that fits. Nothing moves and the image never grows.

#include <optional>

#include "commands/ImageProblems.h"
#include "commands/Port.h"
#include "commands/Session.h"
#include "commands/StructureCommands.h"

namespace vesper::commands {

// "替换文件...": the selected file's data becomes the chosen host file's bytes followed by
// zeros up to its old length; the entry's length is updated only when the user says so. A
// larger host file is refused as before, then, on Yes to kRelocateQuestion, moved into free
// space (see RelocateFile).
StructureResult ReplaceFile1Click(Port& port, Session& session, const std::optional<SelectedNode>& node,
                                  const StructureOptions& options = {});
// The same on a layout the guard has passed (vesper-cli finds the node in its table).
StructureResult ReplaceFile(Port& port, Session& session, const TrustedLayout& layout, const SelectedNode& node,
                            const StructureOptions& options = {});

// "替换 DOL...", "替换 Apploader...": a damaged image is refused before the dialog.
// "替换 DOL...": the DOL room is cleared and the chosen file written at its start.
void ReplaceDOL1Click(Port& port, Session& session);

// "替换 Apploader...": the 111844-byte apploader area is overwritten by a file of that size.
void ReplaceApploader1Click(Port& port, Session& session);

}  // namespace vesper::commands
