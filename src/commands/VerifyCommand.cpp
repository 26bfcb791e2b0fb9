/*
 * Chooses a DAT file and checks the open image against it. Choosing loads the file once as a trial
 * and stores only its path in the session. Each check loads it again before hashing starts, so a
 * DAT that no longer reads ends the check before the long pass over the image. The digests are
 * logged first and the verdict after them, and a check that stops early returns a result without
 * digests.
 */
#include "commands/VerifyCommand.h"

#include <cstdio>
#include <cstring>

#include "commands/DiscHash.h"
#include "commands/ModifyTexts.h"
#include "commands/ProgressReporter.h"
#include "hash/FileHasher.h"

namespace vesper::commands {

namespace {

std::string DatProblemInWords(const hash::DatError& error) {
  using hash::DatErrorKind;
  const std::string rom = "rom \"" + error.subject + "\" 的 ";
  switch (error.kind) {
    case DatErrorKind::Unreadable: return "不能读取文件";
    case DatErrorKind::TooLarge: return "文件太大, 不是 DAT 文件";
    case DatErrorKind::NotXml: return "不是正确的 XML (" + error.detail + ")";
    case DatErrorKind::NotDat: return "不是 clrmamepro DAT 文件: 根元素是 <" + error.detail + ">, 不是 <datafile>";
    case DatErrorKind::GameWithoutName: return "<" + error.detail + "> 没有 name 属性";
    case DatErrorKind::RomLacksAttribute: return "\"" + error.subject + "\" 的一个 rom 没有 " + error.detail + " 属性";
    case DatErrorKind::BadSize: return rom + "size 不是数字";
    case DatErrorKind::BadCrc: return rom + "crc 不是 8 位十六进制数";
    case DatErrorKind::BadMd5: return rom + "md5 不是 32 位十六进制数";
    case DatErrorKind::BadSha1: return rom + "sha1 不是 40 位十六进制数";
  }
  // Reached only for a kind without a case above; the error's own message then stands in.
  return error.message;
}

std::string DatErrorLine(const hash::DatError& error) {
  // The line number is named only when it is positive: 12 adds " 第 12 行" after the path, 0 adds
  // nothing.
  return "错误: DAT 文件 " + error.path + (error.line > 0 ? " 第 " + std::to_string(error.line) + " 行" : "") + ": " +
         DatProblemInWords(error);
}

void LogVerdict(Port& port, const hash::DatVerdict& verdict) {
  if (verdict.match) {
    port.Log("DAT 匹配: " + verdict.match->game);
  } else if (verdict.partial) {
    port.Log("DAT 部分匹配: " + verdict.partial->game + " (大小和 CRC32 相同, MD5/SHA-1 不同)");
  } else {
    port.Log("DAT 没有匹配.");
  }
}

}  // namespace

std::optional<hash::Dat> ReadSessionDat(Port& port, const Session& session) {
  hash::DatLoad load = hash::LoadDat(session.DatFileName);
  // A member of a local is not moved implicitly on return, so without std::move the parsed DAT
  // would be copied.
  if (load.dat) return std::move(load.dat);
  port.Refuse(DatErrorLine(load.error));
  return std::nullopt;
}

bool SelectDATFile1Click(Port& port, Session& session) {
  if (!port.RunFileDialog(session.DatDialog1)) return false;
  const std::string chosen = session.DatDialog1.fileName;
  const hash::DatLoad load = hash::LoadDat(chosen);
  if (!load.dat) {
    port.Beep();
    port.Error(DatErrorLine(load.error));
    return false;
  }
  // Set only after the load succeeded, so a broken choice leaves the earlier DAT file in force.
  session.DatFileName = chosen;
  port.Log("DAT 文件: " + chosen + " (" + std::to_string(load.dat->roms.size()) + " 个条目)");
  return true;
}

VerifyResult VerifyISO1Click(Port& port, Session& session) {
  VerifyResult result;
  if (!session.IsoOpen || !session.Iso) {
    port.Beep();
    port.Error(texts::kOpenAnImageFirst);
    return result;
  }
  std::optional<hash::Dat> dat;
  // With no DAT chosen the load is skipped and dat stays empty, which later means no verdict. When
  // the load fails, ReadSessionDat has already told the user.
  if (!session.DatFileName.empty() && !(dat = ReadSessionDat(port, session))) return result;

  GCISO& iso = *session.Iso;
  port.Log("正在校验 ISO...");
  // The total is known only once HashDisc calls back, so the first call builds the reporter. It
  // stays empty if no call comes, hence the test before Finish.
  std::optional<ProgressReporter> progress;
  const hash::HashOutcome outcome = HashDisc(iso, [&](std::uint64_t done, std::uint64_t total) {
    if (!progress) progress.emplace(port, static_cast<std::int64_t>(total), true);
    return progress->Report(static_cast<std::int64_t>(done));
  });
  if (outcome.status == hash::HashStatus::Cancelled) {
    port.Beep();
    port.Error("错误: 校验已取消.");
    return result;
  }
  if (outcome.status == hash::HashStatus::ReadFailed) {
    port.Beep();
    port.Error(texts::HostReadFailed(iso.FileName()));
    return result;
  }
  if (progress) progress->Finish();
  const hash::Digests& d = outcome.digests;
  port.Log("大小: " + std::to_string(d.size) + " bytes");
  port.Log("CRC32: " + hash::Crc32Hex(d.crc32));
  port.Log("MD5: " + hash::Hex(d.md5));
  port.Log("SHA-1: " + hash::Hex(d.sha1));
  if (iso.Disc()->Rebuilt()) port.Log(kRebuiltLine);
  // Cancelled and failed reads have returned by now, so digests being set means a complete pass.
  result.digests = d;
  if (dat) {
    result.verdict = hash::MatchDats({*dat}, d);
    LogVerdict(port, result.verdict);
  }
  return result;
}

}  // namespace vesper::commands
