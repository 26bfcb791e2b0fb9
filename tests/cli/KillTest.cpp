// Crash tests: each writing subcommand is stopped with SIGKILL just before one of its writes
// into the image (VESPER_KILL_AT_WRITE, read by the program's write seam): each of its first
// writes, then further apart until a run gets through, then its last writes. After every kill the image is judged by its bytes, compared
// here with the image before the run and after a complete run: it keeps its length, nothing
// outside the command's own stretches changed, each stretch holds old or new bytes (or the zeros
// a replacement clears with first), a small write that switches to new data (a length, a name,
// a banner record) is all old or all new and never lands before the data it points at, and
// `vesper-cli check` says of it what it said before. A command added later joins with a row.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "CliSandbox.h"
#include "RunCli.h"
#include "TempDir.h"
#include "builder/ImageBuilder.h"
#include "core/Banner.h"
#include "core/Layout.h"

namespace vesper::testing {
namespace {

namespace fs = std::filesystem;
using builder::BuiltImage;
using builder::Node;

struct Stretch {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  enum Kind {
    Data,    // each byte old, new or zero
    Switch,  // all old or all new; new only once every Data stretch is all new
    Atomic,  // all old or all new
  } kind = Data;
};

struct KillRow {
  std::string name;
  std::vector<std::string> args;  // "IMAGE" stands for the image, "DIR/" for the test's folder
  std::function<std::vector<Stretch>(const BuiltImage&)> mayChange;
  std::function<void(const fs::path& dir)> prepare = {};
};

// Entries: 0 root, 1 opening.bnr, 2 a.bin, 3 sub, 4 sub/b.txt, 5 sub/c.bin, 6 z.bin.
builder::ImageSpec KilledImageDesc() {
  builder::ImageSpec desc;
  desc.dol = std::string(5000, 'D');
  desc.dolRoom = 9000;
  desc.apploader = std::string(2000, 'A');
  desc.banner = builder::BannerSpec{};
  desc.banner->records.resize(6, {"Short", "Long name", "Maker", "Comment"});
  desc.root = {Node::Sized("a.bin", 5000, 1),
               Node::Folder("sub", {Node::File("b.txt", "bee"), Node::Sized("c.bin", 20000, 2)}),
               Node::Sized("z.bin", 3000, 3)};
  desc.gapBetweenFiles = 5000;
  desc.tailGap = 3000;
  desc.fillGaps = true;
  return desc;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::uint64_t EntryField(const BuiltImage& b, const std::string& path, int field) {
  return std::uint64_t{b.tocOffset} + 12 * b.IndexOf(path) + field;
}

std::uint64_t NamePosition(const BuiltImage& b, const std::string& path) {
  return std::uint64_t{b.tocOffset} + 12 * b.entries.size() + b.entries[b.IndexOf(path)].nameOffset;
}

Stretch FileData(const BuiltImage& b, const std::string& path) {
  const auto& e = b.entries[b.IndexOf(path)];
  return {e.offset, std::uint64_t{e.offset} + e.length, Stretch::Data};
}

// Everything the image uses; the wipe may zero only what lies outside all of it.
std::vector<Stretch> Unused(const BuiltImage& b) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> used{
      {0, std::uint64_t{layout::kApploaderOffset} + layout::kApploaderSize},
      {b.dolOffset, std::uint64_t{b.dolOffset} + b.dolRoom},
      {b.tocOffset, std::uint64_t{b.tocOffset} + b.tocSize}};
  for (const auto& e : b.entries) {
    if (!e.folder && e.length > 0) used.push_back({e.offset, std::uint64_t{e.offset} + e.length});
  }
  std::sort(used.begin(), used.end());
  std::vector<Stretch> free;
  std::uint64_t cursor = 0;
  for (const auto& [begin, end] : used) {
    if (begin > cursor) free.push_back({cursor, begin, Stretch::Data});
    cursor = std::max(cursor, end);
  }
  if (b.imageSize > cursor) free.push_back({cursor, b.imageSize, Stretch::Data});
  return free;
}

std::vector<KillRow> Rows() {
  return {
      {"replace",
       {"replace", "IMAGE", "sub/c.bin", "DIR/host.bin", "--update-length"},
       [](const BuiltImage& b) {
         return std::vector<Stretch>{FileData(b, "sub/c.bin"),
                                     {EntryField(b, "sub/c.bin", 8), EntryField(b, "sub/c.bin", 12), Stretch::Switch}};
       },
       [](const fs::path& dir) { WriteFile(dir / "host.bin", std::string(15000, 'h')); }},
      {"replace-dol",
       {"replace-dol", "IMAGE", "DIR/new.dol"},
       [](const BuiltImage& b) { return std::vector<Stretch>{{b.dolOffset, std::uint64_t{b.dolOffset} + b.dolRoom}}; },
       [](const fs::path& dir) { WriteFile(dir / "new.dol", std::string(7000, 'N')); }},
      {"replace-apploader",
       {"replace-apploader", "IMAGE", "DIR/new.ldr"},
       [](const BuiltImage&) {
         return std::vector<Stretch>{
             {layout::kApploaderOffset, std::uint64_t{layout::kApploaderOffset} + layout::kApploaderSize}};
       },
       [](const fs::path& dir) { WriteFile(dir / "new.ldr", std::string(layout::kApploaderSize, 'L')); }},
      {"rename",
       {"rename", "IMAGE", "sub/c.bin", "q.bin"},
       [](const BuiltImage& b) {
         const auto at = NamePosition(b, "sub/c.bin");
         return std::vector<Stretch>{{at, at + 6, Stretch::Atomic}};
       }},
      {"wipe", {"wipe", "IMAGE", "--yes"}, Unused},
      {"banner-set",
       {"banner-set", "IMAGE", "--lang", "2", "--short-name", "Killed?", "--comment", "Still whole", "--yes"},
       [](const BuiltImage& b) {
         const auto records = std::uint64_t{b.entries[1].offset} + banner::kRecordsOffset;
         return std::vector<Stretch>{{records, records + 6 * banner::kRecordSize, Stretch::Atomic}};
       }},
  };
}

constexpr int kEveryWrite = 8;  // the first writes, each of which is a kill point
constexpr int kLastWrites = 3;  // and the last ones

struct KilledRun {
  bool killed = false;
  int exitCode = -1;
  std::string err;
};

KilledRun RunKilledAt(const fs::path& dir, const std::vector<std::string>& args, int write) {
  std::string cmd = "VESPER_KILL_AT_WRITE=" + std::to_string(write) + " timeout -s KILL 20 " + ShellQuote(VESPER_CLI);
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  cmd += " </dev/null >/dev/null 2>" + ShellQuote((dir / "err").string());
  const int status = std::system(cmd.c_str());
  KilledRun r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.killed = r.exitCode == 128 + SIGKILL;
  r.err = builder::ReadWholeFile(dir / "err");
  return r;
}

std::string CheckReport(const fs::path& image) {
  const CliResult r = RunCli({"check", image.string()});
  return "exit " + std::to_string(r.exitCode) + "\n" + r.out;
}

// Why the image after a kill is not acceptable; empty when it is.
std::string Judge(const std::string& before, const std::string& after, const std::string& done,
                  const std::vector<Stretch>& stretches) {
  if (after.size() != before.size()) return "the image changed its length";
  std::vector<bool> mine(before.size(), false);
  bool dataAllNew = true;
  for (const Stretch& s : stretches) {
    for (auto i = s.begin; i < s.end; ++i) mine[i] = true;
    const auto len = s.end - s.begin;
    const std::string now = after.substr(s.begin, len);
    const std::string old = before.substr(s.begin, len), neu = done.substr(s.begin, len);
    const std::string where = " at " + std::to_string(s.begin);
    if (s.kind == Stretch::Data) {
      for (std::uint64_t i = 0; i < len; ++i) {
        if (now[i] != old[i] && now[i] != neu[i] && now[i] != 0) return "a byte neither old, new nor zero" + where;
      }
      dataAllNew = dataAllNew && now == neu;
    } else if (now != old && now != neu) {
      return "a switch or record half written" + where;
    }
  }
  for (const Stretch& s : stretches) {
    if (s.kind == Stretch::Switch && after.substr(s.begin, s.end - s.begin) != before.substr(s.begin, s.end - s.begin) &&
        !dataAllNew) {
      return "switched to new data that is not all there";
    }
  }
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!mine[i] && after[i] != before[i]) return "byte " + std::to_string(i) + " outside the command's stretches changed";
  }
  return "";
}

TEST(KillTest, EveryWritingCommandStoppedAtEachWriteLeavesASoundImage) {
  TempDir dir;
  const fs::path pristine = dir / "pristine.gcm", image = dir / "image.gcm";
  const BuiltImage built = builder::BuildImage(KilledImageDesc(), pristine);
  const std::string before = builder::ReadWholeFile(pristine);
  const std::string checkBefore = CheckReport(pristine);
  std::string report;
  for (const KillRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    if (row.prepare) row.prepare(dir.path());
    std::vector<std::string> args;
    for (const std::string& a : row.args) {
      args.push_back(a == "IMAGE" ? image.string() : a.rfind("DIR/", 0) == 0 ? (dir / a.substr(4)).string() : a);
    }
    const std::vector<Stretch> stretches = row.mayChange(built);

    // A complete run gives the new bytes.
    fs::copy_file(pristine, image, fs::copy_options::overwrite_existing);
    const KilledRun whole = RunKilledAt(dir.path(), args, 0);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const std::string done = builder::ReadWholeFile(image);
    ASSERT_NE(done, before) << "the command changed nothing";
    ASSERT_EQ(Judge(before, done, done, stretches), "");

    // Each kill point once: the first writes one by one, then further apart, and the last
    // writes (where a command switches to its new data) once the count is known.
    int kills = 0;
    std::set<int> tried;
    const auto killAt = [&](int write) {
      if (!tried.insert(write).second) return true;
      fs::copy_file(pristine, image, fs::copy_options::overwrite_existing);
      const KilledRun r = RunKilledAt(dir.path(), args, write);
      if (!r.killed) {
        EXPECT_EQ(r.exitCode, 0) << "write " << write << ": " << r.err;
        EXPECT_EQ(builder::ReadWholeFile(image), done) << "write " << write;
        return false;
      }
      ++kills;
      SCOPED_TRACE("killed before write " + std::to_string(write));
      EXPECT_EQ(Judge(before, builder::ReadWholeFile(image), done, stretches), "");
      EXPECT_EQ(CheckReport(image), checkBefore);
      return true;
    };
    int killed = 0, through = 1;  // the last write killed at; a first write that runs through
    for (int write = 1;; write = write < kEveryWrite ? write + 1 : write * 3 / 2) {
      ASSERT_LT(write, 100000) << "no run got through";
      if (!killAt(write)) {
        through = write;
        break;
      }
      killed = write;
    }
    while (through - killed > 1) {  // the number of writes lies in [killed, through)
      const int mid = (killed + through) / 2;
      (killAt(mid) ? killed : through) = mid;
    }
    for (int write = killed; write > killed - kLastWrites && write > 0; --write) killAt(write);
    EXPECT_GT(kills, 0);
    report += " " + row.name + " " + std::to_string(kills);
  }
  RecordProperty("kills", report);
  std::printf("kills survived:%s\n", report.c_str());
}

}  // namespace
}  // namespace vesper::testing
