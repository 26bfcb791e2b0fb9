#pragma once
// "校验目录..." in the window: the folder and the DAT file it scans with, the table's and the
// summary's words, and "导出 CSV..." of the table.

#include <optional>
#include <string>
#include <vector>

#include "commands/LibraryScan.h"
#include "commands/Port.h"
#include "commands/Session.h"

namespace vesper::commands {

// The window's words.
// "匹配", "部分匹配", "没有匹配", "未校验", "不能读取".
std::string VerdictInWords(ScanVerdict verdict);
// The DAT column: "匹配: GAME", "部分匹配: GAME (md5 sha1 不同)", "部分匹配: NKit 映像, 原始转储是
// GAME", "没有匹配", "不能读取" (the check column says why), ...
std::string VerdictLineInWords(const ScanRow& row);
// The check column: "完好", "2 个注意: ...", "损坏: TOC 偏移 0xFFFFFFFF 超出文件", "不能读取: ...".
std::string CheckInWords(const ScanRow& row);
// The lines below the table: counts, duplicates, the DAT's games no image matched.
std::vector<std::string> SummaryInWords(const ScanSummary& summary, bool withDat);

// "校验目录...": asks for the folder (where the last scan looked first) and reads the session's
// DAT file when one was chosen (a broken one is refused with its line). The request scans the
// folder and its subfolders; nullopt when cancelled or refused.
std::optional<ScanRequest> ChooseScanFolder(Port& port, Session& session);

// "导出 CSV...": the rows as vesper-cli scan --csv prints them, into a new file chosen through
// the session's CSV dialog (asking before it replaces one), written whole or not at all. True
// when written.
bool ExportScanCsv(Port& port, Session& session, const std::vector<const ScanRow*>& rows);

}  // namespace vesper::commands
