#pragma once
// Renaming an entry in place: the new name, no longer in bytes than the old one in the disc's
// code page, is written over the old name in the string table, followed by one zero byte.
//
// The window runs it in two pieces, as the rename dialog writes the name itself:
// PrepareRename finds where the name lies, the dialog calls ApplyRename when its 重命名 button
// is pressed, and FinishRename reports once the dialog has closed. Rename1Click runs the three
// with a dialog given as a function (vesper-cli, tests).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ImageProblems.h"
#include "commands/Port.h"
#include "commands/Session.h"
#include "core/DiscText.h"
#include "core/GCISO.h"
#include "core/ImageWriter.h"

namespace vesper::commands {

// What the rename dialog is shown with.
struct RenameRequest {
  std::size_t index = 0;
  std::string entryName;          // the node's caption (UTF-8)
  std::string oldBytes;           // the name as stored on the disc
  std::int32_t namePosition = 0;  // string table offset + the entry's name offset
  CodePage codePage = CodePage::Windows1252;
  std::vector<std::string> siblingNames;  // as stored: the other entries of its folder
  // The writer of the image, from the layout the guard passed: the dialog writes through it.
  std::shared_ptr<ImageWriter> writer;

  // The longest new name, in bytes of the disc's code page.
  std::size_t MaxBytes() const { return oldBytes.size(); }
};

// How the dialog was left. The default is Cancel.
struct RenameOutcome {
  bool cancelled = true;
  bool written = false;
  // Left through the window frame (the close box): nothing written, yet not cancelled, so the
  // command ends as a rename to the unchanged name.
  bool leftByFrame = false;
  std::string entryName;  // UTF-8, as typed
  std::string error;      // an error line when the name could not be used or written
};

// The bytes a typed name (UTF-8) is stored as: the original bytes when it is unchanged, else
// its encoding in the disc's code page. nullopt when a character has no place in the code
// page, the name holds a zero byte, or it is longer than the old one.
std::optional<std::string> NameBytesFor(const RenameRequest& request, std::string_view typed);

// Writes bytes and one zero byte at the name position and makes them durable. False when the
// write failed (the writer says why).
bool WriteEntryName(ImageWriter& writer, std::int32_t namePosition, std::string_view bytes);

// Why the stored bytes of a new name cannot be used, as an error line; nullopt when they can.
// A name must stay a name (not empty, ".", "..", nor holding '/') and differ from every
// sibling's regardless of ASCII case, as the console looks names up: two such entries lose
// one of their files on extraction.
std::optional<std::string> NameRefusal(const RenameRequest& request, std::string_view bytes, std::string_view typed);

// The dialog's 重命名: checks the typed name and writes it.
RenameOutcome ApplyRename(GCISO& iso, const RenameRequest& request, std::string_view typed);

// The guards and the checks before the dialog (a damaged image is refused, see
// WritableLayout); nullopt after a refusal (already reported) or when no image is open.
std::optional<RenameRequest> PrepareRename(Port& port, Session& session, const std::optional<SelectedNode>& node);
// The checks on a layout the guard has passed.
std::optional<RenameRequest> PrepareRename(Port& port, Session& session, const TrustedLayout& layout,
                                           const SelectedNode& node);

// After the dialog has closed: the node's new caption when something was renamed, or the
// unchanged one when the dialog was left through its frame ("完成." logged); nullopt otherwise
// (an error line logged if the write failed).
std::optional<std::string> FinishRename(Port& port, const RenameOutcome& outcome);

using RenameDialog = std::function<RenameOutcome(GCISO& iso, const RenameRequest& request)>;

// "重命名...": the whole command; the new caption for the node, or nullopt.
std::optional<std::string> Rename1Click(Port& port, Session& session, const std::optional<SelectedNode>& node,
                                        const RenameDialog& dialog);
// The same on a layout the guard has passed (vesper-cli finds the node in its table).
std::optional<std::string> Rename(Port& port, Session& session, const TrustedLayout& layout, const SelectedNode& node,
                                  const RenameDialog& dialog);

}  // namespace vesper::commands
