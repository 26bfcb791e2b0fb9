/*
 * Splits a rename into preparation, a write and a report, joined by a RenameRequest and a
 * RenameOutcome. Preparation resolves the node to a byte position, its old bytes, its sibling
 * names and a writer. The write step works from that snapshot and rereads the old name first,
 * since the image may change while the dialog is open. ApplyRename has no Port, so its refusals
 * travel as text in the outcome and FinishRename logs them; preparation reports its own refusals
 * at once.
 */
#include "commands/RenameCommand.h"

#include <algorithm>

#include "commands/ImageProblems.h"
#include "commands/ModifyTexts.h"
#include "core/Toc.h"
#include "core/TocEdit.h"

namespace vesper::commands {

namespace {

constexpr const char* kCannotRenameThis = "错误: 你不能重命名这个!";

// The name and its terminating zero must lie inside the image, so that writing a name of at
// most the same length never reaches past the old name's zero byte.
bool NameEndsInsideImage(GCISO& iso, std::int64_t position, std::size_t length) {
  char terminator = 1;
  return iso.ReadAt(position + static_cast<std::int64_t>(length), &terminator, 1) == 1 && terminator == 0;
}

// The name bytes and their zero, read again right before the write, are still those the
// command started from (another program may have renamed or moved the entry meanwhile).
bool NameStillThere(GCISO& iso, const RenameRequest& request) {
  // One byte more than the name: for a 5-byte name all 6 bytes must match, so a longer name that
  // merely starts the same is caught, and so is a short read.
  std::string now(request.oldBytes.size() + 1, '\1');
  return iso.ReadAt(request.namePosition, now.data(), now.size()) == now.size() &&
         now == request.oldBytes + std::string(1, '\0');
}

}  // namespace

std::optional<std::string> NameBytesFor(const RenameRequest& request, std::string_view typed) {
  // Compared as decoded text before any encoding, so stored bytes that would not survive decoding
  // and encoding again are kept as they are.
  if (typed == DecodeDiscText(request.oldBytes, request.codePage)) return request.oldBytes;
  auto bytes = EncodeDiscText(typed, request.codePage);
  if (!bytes || bytes->find('\0') != std::string::npos || bytes->size() > request.MaxBytes()) return std::nullopt;
  return bytes;
}

std::optional<std::string> NameRefusal(const RenameRequest& request, std::string_view bytes, std::string_view typed) {
  const std::string quoted = "错误: 新名称 \"" + std::string(typed) + "\" 不能用: ";
  // The view is given its length of 2 because a plain literal would end at the zero and leave that
  // byte unchecked.
  if (bytes.empty() || bytes == "." || bytes == ".." || bytes.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return quoted + "名称不能是空的, \".\" 或 \"..\", 也不能有 \"/\".";
  }
  for (const std::string& sibling : request.siblingNames) {
    if (SameNameIgnoringCase(sibling, bytes)) {
      return quoted + "同一目录里已经有 \"" + DecodeDiscText(sibling, request.codePage) + "\" (不分大小写).";
    }
  }
  return std::nullopt;
}

bool WriteEntryName(ImageWriter& writer, std::int32_t namePosition, std::string_view bytes) {
  std::string withZero(bytes);
  withZero.push_back('\0');
  // The name and its zero go out in one write. Putting "xy" over "abcdef" writes 3 bytes and
  // leaves "def" behind the new zero, where a reader of the name no longer gets to it.
  const bool written = writer.WriteAt(namePosition, withZero);
  // Flush stands first so that it runs even after a failed write; both must succeed.
  return writer.Flush() && written;
}

RenameOutcome ApplyRename(GCISO& iso, const RenameRequest& request, std::string_view typed) {
  RenameOutcome outcome;
  // Cleared before any check, so that a refusal below reaches FinishRename as an error and is not
  // dropped as a cancel.
  outcome.cancelled = false;
  outcome.entryName = std::string(typed);
  const auto bytes = NameBytesFor(request, typed);
  if (!bytes) {
    outcome.error =
        "错误: 新名称 \"" + std::string(typed) + "\" 不能用, 最多 " + std::to_string(request.MaxBytes()) + " bytes.";
    return outcome;
  }
  if (auto refusal = NameRefusal(request, *bytes, typed)) {
    outcome.error = std::move(*refusal);
    return outcome;
  }
  if (!NameStillThere(iso, request)) {
    outcome.error = "错误: \"" + request.entryName + "\" 的名称在改名前被另一个程序改变了, 没有写入.";
    return outcome;
  }
  if (!request.writer) {
    outcome.error = texts::kWriteFailed;
    return outcome;
  }
  outcome.written = WriteEntryName(*request.writer, request.namePosition, *bytes);
  if (!outcome.written) outcome.error = texts::WriteFailed(request.writer->LastError());
  return outcome;
}

std::optional<RenameRequest> PrepareRename(Port& port, Session& session, const std::optional<SelectedNode>& node) {
  if (!session.IsoOpen) return std::nullopt;
  if (!node) {
    port.Refuse(texts::kNothingSelected);
    return std::nullopt;
  }
  // Tested before WritableLayout, so the root is refused without examining the image. The overload
  // repeats the test because Rename calls it directly.
  if (node->caption == kRootCaption || node->absoluteIndex == 0) {
    port.Refuse(kCannotRenameThis);
    return std::nullopt;
  }
  const auto layout = WritableLayout(port, *session.Iso);
  if (!layout) return std::nullopt;
  return PrepareRename(port, session, *layout, *node);
}

std::optional<RenameRequest> PrepareRename(Port& port, Session& session, const TrustedLayout& layout,
                                           const SelectedNode& node) {
  if (node.caption == kRootCaption || node.absoluteIndex == 0) {
    port.Refuse(kCannotRenameThis);
    return std::nullopt;
  }
  // IsoOpen is not tested here: a caller that brings its own layout must have the image open.
  GCISO& iso = *session.Iso;
  const Toc& toc = layout.toc();
  RenameRequest request;
  request.index = node.absoluteIndex;
  if (request.index >= toc.Count()) {
    port.Refuse(texts::kDamagedTable);
    return std::nullopt;
  }
  request.entryName = node.caption;
  request.oldBytes = toc.Name(request.index);
  request.codePage = iso.GetCodePage();
  const std::size_t parent = toc.ParentOf(request.index);
  // Steps over the contents of subfolders, as only direct children can clash. With parent 0 and a
  // folder at 1 ending at 4, it visits 1 and then 4. The max keeps the loop moving forward if a
  // folder's end is not past its own index.
  for (std::size_t i = parent + 1; i < toc.EndOf(parent); i = toc.Entry(i).IsFolder() ? std::max(i + 1, toc.EndOf(i)) : i + 1) {
    // The entry itself is left out, so a change of case alone, "a.txt" to "A.txt", does not clash
    // with its old name.
    if (i != request.index) request.siblingNames.push_back(toc.Name(i));
  }
  const std::int64_t position = toc.StringTableOffset() + toc.Entry(request.index).nameOffset;
  // The range test must come before the cast below, which would otherwise cut a large position
  // down to a wrong one.
  if (position > INT32_MAX || !NameEndsInsideImage(iso, position, request.oldBytes.size())) {
    port.Refuse(texts::TargetOutsideImage(node.caption));
    return std::nullopt;
  }
  request.namePosition = static_cast<std::int32_t>(position);
  request.writer = std::make_shared<ImageWriter>(layout.Writer());
  return request;
}

std::optional<std::string> FinishRename(Port& port, const RenameOutcome& outcome) {
  if (outcome.cancelled) return std::nullopt;
  // Must precede the test of written, which is false here too and would turn closing the frame
  // into a write failure.
  if (outcome.leftByFrame) {
    port.Log(texts::kDone);
    return outcome.entryName;
  }
  if (!outcome.error.empty() || !outcome.written) {
    // An outcome that is neither written nor explained still gets an error line, the general one.
    port.Refuse(outcome.error.empty() ? std::string(texts::kWriteFailed) : outcome.error);
    return std::nullopt;
  }
  port.Log(texts::kDone);
  return outcome.entryName;
}

std::optional<std::string> Rename1Click(Port& port, Session& session, const std::optional<SelectedNode>& node,
                                        const RenameDialog& dialog) {
  const auto request = PrepareRename(port, session, node);
  if (!request) return std::nullopt;
  return FinishRename(port, dialog(*session.Iso, *request));
}

std::optional<std::string> Rename(Port& port, Session& session, const TrustedLayout& layout, const SelectedNode& node,
                                  const RenameDialog& dialog) {
  const auto request = PrepareRename(port, session, layout, node);
  if (!request) return std::nullopt;
  return FinishRename(port, dialog(*session.Iso, *request));
}

}  // namespace vesper::commands
