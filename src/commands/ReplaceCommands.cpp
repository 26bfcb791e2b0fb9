#include "commands/ReplaceCommands.h"

#include <array>
#include <string>

#include "core/UsedSpace.h"
#include "commands/ImageProblems.h"
#include "commands/ImageWrite.h"
#include "commands/ModifyTexts.h"
#include "commands/ProgressReporter.h"
#include "core/BlockTransfer.h"
#include "core/ImageWriter.h"
#include "core/ByteOrder.h"
#include "core/DiscStructures.h"
#include "core/Layout.h"
#include "core/Toc.h"

namespace vesper::commands {

namespace {

constexpr const char* kNotAFile = "错误: 这不是一个文件!";
constexpr const char* kUpdateLengthQuestion = "你想将旧的 TOC 文件大小 \n替换成新的吗? (你是想这么做, 是码?)";

void RefuseLarger(Port& port, const std::string& path) {
  port.Refuse("错误: " + path + texts::kBiggerThanOriginal);
  port.Error(texts::kCannotReplaceSmaller);
}

// Runs the open dialog with the command's title and filter; the chosen path, or nullopt.
std::optional<std::string> ChooseHostFile(Port& port, Session& session, const char* title, int filterIndex) {
  FileDialog& dialog = session.OpenDialog1;
  dialog.title = title;
  dialog.filterIndex = filterIndex;
  if (!port.RunFileDialog(dialog)) return std::nullopt;
  return dialog.fileName;
}

// Opens the host file; reports and gives false when it cannot be used.
bool OpenHost(Port& port, GCISO& iso, const std::string& path, const std::string& openFailedLine, HostInput& host) {
  host = OpenHostInput(path, iso);
  switch (host.status) {
    case HostInput::Status::Opened:
      return true;
    case HostInput::Status::CannotOpen:
      port.Refuse(openFailedLine);
      return false;
    case HostInput::Status::IsTheImage:
      port.Refuse(texts::HostIsTheImage(path));
      return false;
  }
  return false;
}

// Clears the whole target area and copies the host file to its start. Reports a failure.
bool ClearAndCopy(Port& port, const TrustedLayout& layout, HostInput& host, const std::string& path, Extent area) {
  const auto offset = static_cast<std::int32_t>(area.begin);
  const auto copyLength = static_cast<std::int32_t>(host.size);
  ImageWriter writer = layout.Writer();
  ProgressReporter progress(port, area.Length() + copyLength, false);
  const TransferResult cleared =
      writer.ZeroFill(offset, static_cast<std::int32_t>(area.Length()), progress.ForTransfer(0));
  if (!cleared) {
    port.Refuse(texts::WriteFailed(cleared.error));
    return false;
  }
  const TransferResult copied =
      writer.CopyIn(host.file.get(), offset, copyLength, progress.ForTransfer(area.Length()));
  progress.Finish();
  if (copied.writeFailed || copied.refused) {
    port.Refuse(texts::WriteFailed(copied.error));
    return false;
  }
  if (copied.readShort) {
    port.Refuse(texts::HostReadFailed(path));
    return false;
  }
  // Durable before anything points at it (the length) and before success is reported.
  if (!writer.Flush()) {
    port.Refuse(texts::WriteFailed(writer.LastError()));
    return false;
  }
  return true;
}

// The first other file whose data shares bytes with extent.
std::optional<std::size_t> TwinOf(const TrustedLayout& layout, std::size_t index, Extent extent) {
  for (const UsedExtent& used : layout.space().Overlapping(extent)) {
    if (used.kind == AreaKind::File && used.entry != index) return used.entry;
  }
  return std::nullopt;
}

// One past the last byte of the host DOL by its own header (bytes it lacks read as zero).
std::int64_t HostDolEnd(HostInput& host) {
  std::array<unsigned char, sizeof(ondisc::DolHeader)> bytes{};
  if (fseeko(host.file.get(), 0, SEEK_SET) == 0) std::fread(bytes.data(), 1, bytes.size(), host.file.get());
  return ondisc::From<ondisc::DolHeader>(bytes.data()).End();
}

// Writes the entry's new length and makes it durable; false (the writer says why) when that failed.
bool WriteEntryLength(ImageWriter& writer, std::int64_t entryPosition, std::int64_t length) {
  unsigned char bytes[4];
  WriteBe32(bytes, static_cast<std::uint32_t>(length));
  const bool written = writer.WriteAt(entryPosition + 8, std::string_view(reinterpret_cast<const char*>(bytes), 4));
  return writer.Flush() && written;
}

}  // namespace

StructureResult ReplaceFile1Click(Port& port, Session& session, const std::optional<SelectedNode>& node,
                                  const StructureOptions& options) {
  if (!session.IsoOpen) return {};
  if (!node) return port.Refuse(texts::kNothingSelected), StructureResult{};
  if (node->caption == kRootCaption || node->absoluteIndex == 0) return port.Refuse(kNotAFile), StructureResult{};
  const auto layout = WritableLayout(port, *session.Iso);
  if (!layout) return {};
  return ReplaceFile(port, session, *layout, *node, options);
}

StructureResult ReplaceFile(Port& port, Session& session, const TrustedLayout& layout, const SelectedNode& node,
                            const StructureOptions& options) {
  if (node.caption == kRootCaption || node.absoluteIndex == 0) return port.Refuse(kNotAFile), StructureResult{};
  GCISO& iso = *session.Iso;
  const Toc& toc = layout.toc();
  const std::size_t index = node.absoluteIndex;
  if (index >= toc.Count()) return port.Refuse(texts::kDamagedTable), StructureResult{};
  if (toc.Entry(index).type != 0) return port.Refuse("错误: This is not a file!"), StructureResult{};

  const auto path = ChooseHostFile(port, session, "选择文件...", 2);
  if (!path) return {};
  const std::int64_t entryPosition = std::int64_t{toc.TocOffset()} + std::int64_t{layout::kTocEntrySize} * index;
  const TocEntry entry = toc.Entry(index);
  const Extent oldExtent{entry.Offset(), std::int64_t{entry.Offset()} + entry.Length()};

  HostInput host;
  if (!OpenHost(port, iso, *path, texts::CannotOpen(*path), host)) return {};
  if (host.size > entry.Length()) {
    // Asked for beforehand (vesper-cli's --relocate), the move is no refusal.
    if (options.relocate == true) return RelocateFile(port, layout, index, host.file.get(), host.size, *path, options);
    RefuseLarger(port, *path);
    const bool relocate = options.relocate ? *options.relocate
                                           : port.AskYesNo(kRelocateQuestion, QuestionKind::Information, DefaultAnswer::No);
    if (!relocate) return {};
    return RelocateFile(port, layout, index, host.file.get(), host.size, *path, options);
  }
  const SystemAreas& system = layout.space().System();
  if (!FreeSpace(system.All(), system.imageSize).IsFree(oldExtent)) {
    return port.Refuse(texts::TargetOutsideImage(DecodeDiscText(toc.Name(index), iso.GetCodePage()))), StructureResult{};
  }
  // Another entry on these bytes would change with them: the new data goes to free space.
  if (const auto twin = TwinOf(layout, index, oldExtent)) {
    const std::string line = DecodeDiscText(toc.Name(index), iso.GetCodePage()) + " 和 " +
                             DecodeDiscText(toc.PathOf(*twin), iso.GetCodePage()) + " 共用数据, 替换会改变两个文件.";
    if (options.relocate == true) {
      port.Log(line);
    } else {
      port.Refuse("错误: " + line);
      if (options.relocate || !port.AskYesNo(kRelocateQuestion, QuestionKind::Information, DefaultAnswer::No)) return {};
    }
    return RelocateFile(port, layout, index, host.file.get(), host.size, *path, options);
  }
  if (!ClearAndCopy(port, layout, host, *path, oldExtent)) return {};
  const std::int64_t newLength = host.size;
  host.file.reset();

  if (port.AskYesNo(kUpdateLengthQuestion, QuestionKind::Information)) {
    ImageWriter writer = layout.Writer();
    if (!WriteEntryLength(writer, entryPosition, newLength)) {
      return port.Refuse(texts::WriteFailed(writer.LastError())), StructureResult{};
    }
  }
  port.Log(texts::kDone);
  return {};  // the structure stays as it was
}

void ReplaceDOL1Click(Port& port, Session& session) {
  if (!session.IsoOpen) return port.Refuse(texts::kOpenAnImageFirst);
  GCISO& iso = *session.Iso;
  const auto layout = WritableLayout(port, iso);
  if (!layout) return;
  const auto path = ChooseHostFile(port, session, "选择一个新的 DOL 文件.", 3);
  if (!path) return;
  const std::int64_t roomOffset = iso.GetDolOffset();
  const std::int64_t roomSize = iso.GetDolSize();

  HostInput host;
  if (!OpenHost(port, iso, *path, "Error: Could not open file " + *path + ".", host)) return;
  if (host.size > roomSize) return RefuseLarger(port, *path);
  // With the TOC before the DOL the room is as long as the DOL's header says: the new DOL's
  // header must keep it inside the old one, or the DOL would reach over what follows.
  if (iso.GetTocOffset() < roomOffset && HostDolEnd(host) > roomSize) return RefuseLarger(port, *path);
  // The room must lie inside the image, after the disc header and clear of the TOC.
  const SystemAreas& system = layout->space().System();
  const Extent room{roomOffset, roomOffset + roomSize};
  if (!FreeSpace({system.header, system.toc}, system.imageSize).IsFree(room)) {
    return port.Refuse(texts::TargetOutsideImage("DOL"));
  }
  if (!ClearAndCopy(port, *layout, host, *path, room)) return;
  port.Log(texts::kDone);
}

void ReplaceApploader1Click(Port& port, Session& session) {
  if (!session.IsoOpen) return port.Refuse(texts::kOpenAnImageFirst);
  GCISO& iso = *session.Iso;
  const auto layout = WritableLayout(port, iso);
  if (!layout) return;
  const auto path = ChooseHostFile(port, session, "选择新的 Apploader 文件...", 4);
  if (!path) return;

  HostInput host;
  if (!OpenHost(port, iso, *path, "错误: 不能打开文件" + *path + ".", host)) return;
  if (host.size != layout::kApploaderSize) {
    port.Refuse("错误: " + *path + " 一个 Apploader 应该是 111844 bytes");
    port.Error("的大小. 至少这是任天堂说的.");
    return;
  }
  // The fixed area, whatever the old apploader's header said: a longer old apploader's tail
  // stays as it was.
  const SystemAreas& system = layout->space().System();
  const Extent area{layout::kApploaderOffset, std::int64_t{layout::kApploaderOffset} + layout::kApploaderSize};
  if (!FreeSpace({system.header, system.toc}, system.imageSize).IsFree(area)) {
    return port.Refuse(texts::TargetOutsideImage("Apploader"));
  }
  if (!ClearAndCopy(port, *layout, host, *path, area)) return;
  port.Log(texts::kDone);
}

}  // namespace vesper::commands
