/*
 * Plans which bytes to zero, then zeroes them in two phases: the gaps after the files, then the
 * gap after the TOC. For each file end PlanWipe looks up the next file start and keeps only those
 * parts of the gap that FreeSpace reports as free. The click handler takes both the plan's input
 * and the writer from the one layout that WritableLayout returned. One reporter and one running
 * byte count span both phases, and the flush follows the second.
 */
#include "commands/WipeCommand.h"

#include <algorithm>
#include <string>

#include "commands/ImageWrite.h"
#include "commands/ImageProblems.h"
#include "commands/ModifyTexts.h"
#include "commands/ProgressReporter.h"
#include "core/ImageWriter.h"
#include "core/Toc.h"

namespace vesper::commands {

namespace {

constexpr const char* kQuestion = "你想要清除 ISO 的垃圾信息吗?\n(按 是 既可立即启动清除!!)";
constexpr const char* kHyphens = "-------------------------------------------";

// Smallest file start at or after pos and below the image size; the image size when none.
class NextStartFinder {
 public:
  NextStartFinder(std::vector<std::int64_t> starts, std::int64_t imageSize)
      : starts_(std::move(starts)), imageSize_(imageSize) {
    // Starts at or beyond the image's end are dropped so that After never returns a position
    // outside the image. The sort is what lets After use a binary search.
    std::erase_if(starts_, [&](std::int64_t s) { return s >= imageSize_; });
    std::sort(starts_.begin(), starts_.end());
  }
  std::int64_t After(std::int64_t pos) const {
    // A start equal to pos counts, so files that touch give an empty gap. With starts 100 and 300,
    // After(150) and After(300) both give 300, and After(301) gives the image size.
    const auto it = std::lower_bound(starts_.begin(), starts_.end(), pos);
    return it == starts_.end() ? imageSize_ : *it;
  }

 private:
  std::vector<std::int64_t> starts_;
  std::int64_t imageSize_;
};

// Sorts stretches and joins those that overlap or touch.
std::vector<Extent> Merged(std::vector<Extent> parts) {
  std::sort(parts.begin(), parts.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  std::vector<Extent> out;
  for (const Extent& p : parts) {
    // The max matters when one stretch lies inside another: [0, 30) and [5, 10) must stay [0, 30),
    // not shrink to [0, 10).
    if (!out.empty() && p.begin <= out.back().end)
      out.back().end = std::max(out.back().end, p.end);
    else
      out.push_back(p);
  }
  return out;
}

// The free parts of the gap [from, to): their bytes, and the stretches appended to writes.
std::int64_t CollectGap(const FreeSpace& free, std::int64_t from, std::int64_t to, std::vector<Extent>& writes) {
  std::int64_t bytes = 0;
  free.ForEachFreePart({from, to}, [&](const Extent& part) {
    bytes += part.Length();
    writes.push_back(part);
  });
  return bytes;
}

std::int64_t TotalLength(const std::vector<Extent>& extents) {
  std::int64_t n = 0;
  for (const Extent& e : extents) n += e.Length();
  return n;
}

enum class WriteStatus { Done, Failed, Cancelled };

// Holes of a sparse image count as zeroed: they read as zeros already.
WriteStatus WriteZeros(ImageWriter& writer, const std::vector<Extent>& extents, ProgressReporter& progress,
                       std::int64_t& done) {
  // The callback's count starts anew with each call, so base lifts it to the total over both
  // phases.
  const std::int64_t base = done;
  const ZeroWriteResult r = writer.WriteZeros(extents, [&](std::int64_t zeroed) { return progress.Report(base + zeroed); });
  // Added before the status is judged, so a cancel message also counts what this phase zeroed
  // before it stopped.
  done += r.BytesZeroed();
  if (r.failed) return WriteStatus::Failed;
  return r.cancelled ? WriteStatus::Cancelled : WriteStatus::Done;
}

std::string Wiped(std::int64_t bytes) { return "完成, 清除" + std::to_string(bytes) + " bytes."; }

// True tells the caller to return at once, with completed still false; zeros already written stay
// in the image.
bool ReportStop(Port& port, const ImageWriter& writer, WriteStatus status, std::int64_t done) {
  if (status == WriteStatus::Done) return false;
  port.Refuse(status == WriteStatus::Failed ? texts::WriteFailed(writer.LastError())
                                             : "错误: 清除已取消, 已清除 " + std::to_string(done) + " bytes.");
  return true;
}

}  // namespace

WipePlan PlanWipe(GCISO& iso) {
  const Toc toc = Toc::Read(iso);
  return PlanWipe(toc, UsedSpace::Read(iso, toc));
}

WipePlan PlanWipe(const Toc& toc, const UsedSpace& space) {
  const std::vector<TocEntry>& entries = space.DeclaredEntries();
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> ends;  // of the file entries, in entry order
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const TocEntry& e = entries[i];
    // Folders, and entries that are neither file nor folder (their data is kept), open no gap.
    if (e.type != 0) continue;
    starts.push_back(e.Offset());
    // Widened before adding: 2,000,000,000 plus 200,000,000 does not fit a signed 32-bit value.
    ends.push_back(std::int64_t{e.Offset()} + e.Length());
  }
  const FreeSpace& free = space.Free();
  const NextStartFinder next(std::move(starts), space.ImageSize());

  WipePlan plan;
  // Bytes are counted per file, before the merge. Two files that both end at 100 with the next
  // start at 150 count 50 bytes each, 100 in all, while the merged write is the single stretch
  // [100, 150).
  for (const std::int64_t end : ends) plan.fileGapBytes += CollectGap(free, end, next.After(end), plan.fileGapWrites);
  plan.fileGapWrites = Merged(std::move(plan.fileGapWrites));
  const std::int64_t tocEnd = std::int64_t{toc.TocOffset()} + toc.TocSize();
  plan.tocGapBytes = CollectGap(free, tocEnd, next.After(tocEnd), plan.tocGapWrites);
  return plan;
}

WipeResult WipegarbagebytesinISO1Click(Port& port, Session& session) {
  WipeResult result;
  if (!session.IsoOpen) {
    port.Refuse(texts::kOpenAnImageFirst);
    return result;
  }
  GCISO& iso = *session.Iso;
  const auto layout = WritableLayout(port, iso);
  if (!layout) return result;
  if (!port.AskYesNo(kQuestion, QuestionKind::Warning)) return result;
  result.confirmed = true;
  const WipePlan plan = PlanWipe(layout->toc(), layout->space());
  // The total comes from the merged writes, not from fileGapBytes, which may count a stretch twice
  // and would keep the progress from reaching its end.
  ProgressReporter progress(port, TotalLength(plan.fileGapWrites) + TotalLength(plan.tocGapWrites), true);
  std::int64_t done = 0;
  ImageWriter writer = layout->Writer();

  port.Log("正在清除文件垃圾信息...");
  if (ReportStop(port, writer, WriteZeros(writer, plan.fileGapWrites, progress, done), done)) return result;
  port.Log(Wiped(plan.fileGapBytes));

  port.Log("正在清除 TOC 末端 和 数据头的垃圾信息...");
  WriteStatus status = WriteZeros(writer, plan.tocGapWrites, progress, done);
  // A failed flush counts as a failed write, so completed is not set for zeros that may not have
  // reached the file.
  if (status == WriteStatus::Done && !writer.Flush()) status = WriteStatus::Failed;
  if (ReportStop(port, writer, status, done)) return result;
  progress.Finish();
  port.Log(plan.tocGapBytes > 0 ? Wiped(plan.tocGapBytes) : "没有发现垃圾信息 ;-)");
  port.Log(kHyphens);
  result.total = plan.fileGapBytes + plan.tocGapBytes;
  port.Log("合计: " + std::to_string(result.total) + " bytes 清除.");
  result.completed = true;
  return result;
}

}  // namespace vesper::commands
