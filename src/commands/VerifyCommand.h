#pragma once
// Checking the open image against the preservation databases: its size, CRC32, MD5 and SHA-1
// in one read, and the game of a chosen DAT file whose rom entry they match.

#include <optional>

#include "commands/Port.h"
#include "commands/Session.h"
#include "hash/Dat.h"
#include "hash/Digests.h"

namespace vesper::commands {

// "选择 DAT 文件...": asks for the DAT file that later checks match against; it is read (and
// a broken one refused with its line) right away. Kept in the session until another is chosen.
// True when a DAT file was chosen and read.
bool SelectDATFile1Click(Port& port, Session& session);

// The session's DAT file, read anew (the file may have changed since it was chosen); nullopt
// after the refusal with its line when it cannot be read.
std::optional<hash::Dat> ReadSessionDat(Port& port, const Session& session);

struct VerifyResult {
  std::optional<hash::Digests> digests;  // set when the whole image was read
  hash::DatVerdict verdict;              // against the session's DAT file, when there is one
};

// "校验 ISO...": reads the open image once for its four values (progress in bytes; stops when
// the Port asks), logs them, then the DAT file's verdict.
VerifyResult VerifyISO1Click(Port& port, Session& session);

}  // namespace vesper::commands
