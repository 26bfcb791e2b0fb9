// vesper-cli hash, ls --hash and diff, run as a program, checked against the system's own
// md5sum, sha1sum and gzip.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "RunCli.h"
#include "ShellOutput.h"
#include "TempDir.h"
#include "builder/ImageBuilder.h"

using namespace vesper;
namespace vt = vesper::testing;
using builder::Node;
using nlohmann::json;

namespace {

using vt::ShellOutput;

// What the system's tools say of a file: md5sum, sha1sum, and the CRC32 of gzip's trailer.
struct Reference {
  std::string md5, sha1, crc32;
};
Reference ReferenceOf(const std::string& file) {
  const std::string q = vt::ShellQuote(file);
  // Reading from standard input keeps the file's name out of the output, and cut drops the dash
  // after the digest. A gzip stream ends in eight bytes, the CRC32 of the uncompressed data and
  // its length, both little-endian: tail and head keep the first four, and od prints them as one
  // word in host byte order, so 78 56 34 12 becomes 12345678 on a little-endian machine.
  return {ShellOutput("md5sum < " + q + " | cut -c1-32"), ShellOutput("sha1sum < " + q + " | cut -c1-40"),
          ShellOutput("gzip -c < " + q + " | tail -c8 | head -c4 | od -An -tx4 | tr -d ' '")};
}

builder::ImageSpec SmallDesc() {
  // c.bin has to stay the last node: the ls test takes the last item of the listing to be this
  // file. That test also counts the four files named here.
  builder::ImageSpec desc;
  desc.root = {Node::Folder("sub", {Node::File("b.txt", "bee"), Node::Sized("big.bin", 3 << 20, 7)}),
               Node::File("a.bin", "aa"), Node::File("c.bin", "cccc")};
  // Filled gaps give the wipe in the diff test something to overwrite.
  desc.fillGaps = true;
  return desc;
}

// The temporary stream closes at the end of the statement, so the content is in the file before a
// later RunCli reads it.
void WriteFile(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// Puts game into the XML as it stands, so the caller has to escape it. h needs a numeric size and
// a crc32 text, as the JSON of the hash command has them; md5 and sha1 come separately so that one
// of them can be made wrong alone.
std::string RomLine(const std::string& game, const json& h, const std::string& md5, const std::string& sha1) {
  return "  <game name=\"" + game + "\">\n    <rom name=\"" + game + ".iso\" size=\"" + std::to_string(h["size"].get<std::uint64_t>()) +
         "\" crc=\"" + h["crc32"].get<std::string>() + "\" md5=\"" + md5 + "\" sha1=\"" + sha1 + "\"/>\n  </game>\n";
}

}  // namespace

TEST(HashCli, AgreesWithTheSystemsToolsOnTheEmptyFileAndAnImage) {
  vt::TempDir dir;
  WriteFile(dir / "empty.gcm", "");
  const auto image = builder::BuildImage(SmallDesc(), dir / "small.gcm");
  for (const std::string& file : {(dir / "empty.gcm").string(), image.path.string()}) {
    const auto r = vt::RunCli({"hash", file, "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = json::parse(r.out);
    const Reference ref = ReferenceOf(file);
    EXPECT_EQ(j["size"], std::filesystem::file_size(file));
    EXPECT_EQ(j["md5"], ref.md5);
    EXPECT_EQ(j["sha1"], ref.sha1);
    EXPECT_EQ(j["crc32"], ref.crc32);
    // Without --dat the key match is present and null, while partial is absent. j is const, and a
    // const json may only be indexed with a key that exists.
    EXPECT_TRUE(j["match"].is_null());
    EXPECT_FALSE(j.contains("partial"));
  }
  EXPECT_EQ(json::parse(vt::RunCli({"hash", (dir / "empty.gcm").string(), "--json"}).out)["md5"],
            "d41d8cd98f00b204e9800998ecf8427e");
  const auto text = vt::RunCli({"hash", image.path.string()});
  EXPECT_NE(text.out.find("sha1:  " + ReferenceOf(image.path.string()).sha1), std::string::npos) << text.out;
  EXPECT_EQ(vt::RunCli({"hash", (dir / "none.gcm").string()}).exitCode, 1);
}

TEST(HashCli, ComputesOnlyTheDigestsAskedFor) {
  vt::TempDir dir;
  const auto image = builder::BuildImage(SmallDesc(), dir / "small.gcm");
  const Reference ref = ReferenceOf(image.path.string());
  struct Case {
    const char* list;
    bool crc32, md5, sha1;
  };
  for (const Case& c : {Case{"crc32,sha1", true, false, true}, Case{"MD5", false, true, false},
                        Case{"sha1,crc32,md5", true, true, true}, Case{"crc32", true, false, false}}) {
    SCOPED_TRACE(c.list);
    const auto r = vt::RunCli({"hash", image.path.string(), "--json", "--digests", c.list});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = json::parse(r.out);
    EXPECT_EQ(j["size"], std::filesystem::file_size(image.path));
    // A digest left out stays in the JSON as null; the text output below drops its line instead.
    EXPECT_EQ(j["crc32"], c.crc32 ? json(ref.crc32) : json(nullptr));
    EXPECT_EQ(j["md5"], c.md5 ? json(ref.md5) : json(nullptr));
    EXPECT_EQ(j["sha1"], c.sha1 ? json(ref.sha1) : json(nullptr));
    const std::string text = vt::RunCli({"hash", image.path.string(), "--digests", c.list}).out;
    EXPECT_EQ(text.find("md5:") != std::string::npos, c.md5) << text;
    EXPECT_EQ(text.find("crc32:") != std::string::npos, c.crc32) << text;
  }
  // A name that is no digest, an empty list, and DAT matching with a digest left out are refused.
  WriteFile(dir / "a.dat", "<?xml version=\"1.0\"?>\n<datafile>\n</datafile>\n");
  // A trailing comma leaves an empty last name, which is refused too. The last row names a
  // well-formed DAT, so the file itself is no reason for the refusal.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--digests", "sha256"}, {"--digests", ""}, {"--digests", "crc32,"},
        {"--digests", "sha1", "--dat", (dir / "a.dat").string()}}) {
    std::vector<std::string> all{"hash", image.path.string()};
    all.insert(all.end(), args.begin(), args.end());
    const auto r = vt::RunCli(all);
    EXPECT_NE(r.exitCode, 0) << args[1];
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

TEST(HashCli, MatchesAgainstDatFiles) {
  vt::TempDir dir;
  const auto image = builder::BuildImage(SmallDesc(), dir / "small.gcm");
  const auto h = json::parse(vt::RunCli({"hash", image.path.string(), "--json"}).out);
  const std::string md5 = h["md5"], sha1 = h["sha1"];
  const std::string zeroMd5(32, '0'), zeroSha1(40, '0');
  const std::string head = "<?xml version=\"1.0\"?>\n<datafile>\n  <header><name>Test</name></header>\n";
  // Other roms first, so the right one has to be looked for.
  WriteFile(dir / "match.dat", head + RomLine("Other", {{"size", 5}, {"crc32", "00000000"}}, zeroMd5, zeroSha1) +
                                   RomLine("Vesper &amp; Co (USA)", h, md5, sha1) + "</datafile>\n");
  // Size, crc and md5 fit but sha1 does not, which counts as a partial match and still exits with
  // 1.
  WriteFile(dir / "partial.dat", head + RomLine("Near (USA)", h, md5, zeroSha1) + "</datafile>\n");
  WriteFile(dir / "none.dat", head + RomLine("Other", {{"size", 5}, {"crc32", "00000000"}}, zeroMd5, zeroSha1) +
                                  "</datafile>\n");
  struct Case {
    std::vector<std::string> dats;
    int exitCode;
    std::string line;
    json match, partial;
  };
  const json hit = {{"dat", (dir / "match.dat").string()}, {"game", "Vesper & Co (USA)"}, {"rom", "Vesper & Co (USA).iso"}};
  const json near = {{"dat", (dir / "partial.dat").string()}, {"game", "Near (USA)"}, {"rom", "Near (USA).iso"}};
  // Only a full match exits with 0. In the last row the partial match comes first and must not end
  // the search: match.dat, the third file, still wins, and partial is then null.
  const std::vector<Case> cases = {
      {{"match.dat"}, 0, "match: Vesper & Co (USA)", hit, nullptr},
      {{"partial.dat"}, 1, "partial match: Near (USA)", nullptr, near},
      {{"none.dat"}, 1, "no match", nullptr, nullptr},
      {{"partial.dat", "none.dat", "match.dat"}, 0, "match: Vesper & Co (USA)", hit, nullptr},  // a match outranks
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"hash", image.path.string()};
    for (const auto& d : c.dats) args.insert(args.end(), {"--dat", (dir / d).string()});
    const auto text = vt::RunCli(args);
    EXPECT_EQ(text.exitCode, c.exitCode) << c.line << text.err;
    // The newline in front is needed: "match: X" is also the tail of "partial match: X", so a
    // search without it would accept the wrong line.
    EXPECT_NE(text.out.find("\n" + c.line + "\n"), std::string::npos) << text.out;
    args.push_back("--json");
    const auto j = json::parse(vt::RunCli(args).out);
    EXPECT_EQ(j["match"], c.match) << c.line;
    EXPECT_EQ(j["partial"], c.partial) << c.line;
  }
}

TEST(HashCli, BrokenDatFilesAreNamedWithTheirLine) {
  vt::TempDir dir;
  const auto image = builder::BuildImage(SmallDesc(), dir / "small.gcm");
  const std::string good = "size=\"4\" crc=\"01234567\"";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ":1: not well-formed XML"},
      {"name,size,crc\nsmall.gcm,4,01234567\n", ":1: not well-formed XML"},
      {"<datafile>\n<game name=\"G\">\n<rom name=\"r\" " + good + "/>\n</game>\n", ":5: not well-formed XML"},  // cut short
      {"<datafile>\n<game name=\"G\">\n<rom name=\"r\" crc=\"01234567\"/>\n</game>\n</datafile>", ":3: a rom of \"G\" lacks the attribute size"},
      {"<datafile>\n<game name=\"G\">\n\n<rom " + good + "/>\n</game>\n</datafile>", ":4: a rom of \"G\" lacks the attribute name"},
      {"<datafile>\n<game>\n</game>\n</datafile>", ":2: <game> without a name attribute"},
      {"<datafile>\n<game name=\"G\">\n<rom name=\"r\" size=\"-4\" crc=\"01234567\"/>\n</game></datafile>", ":3: rom \"r\": size is not a number"},
      {"<datafile>\n<game name=\"G\">\n<rom name=\"r\" size=\"4\" crc=\"xyz\"/>\n</game></datafile>", ":3: rom \"r\": crc is not 8 hex digits"},
      {"<datafile>\n<game name=\"G\">\n<rom name=\"r\" " + good + " sha1=\"abc\"/>\n</game></datafile>", ":3: rom \"r\": sha1 is not 40 hex digits"},
      {"<softwarelist/>", ":1: not a clrmamepro DAT"},
  };
  for (const auto& [text, message] : cases) {
    WriteFile(dir / "bad.dat", text);
    const auto r = vt::RunCli({"hash", image.path.string(), "--dat", (dir / "bad.dat").string()});
    EXPECT_EQ(r.exitCode, 1) << text;
    EXPECT_NE(r.err.find("vesper-cli: " + (dir / "bad.dat").string() + message), std::string::npos) << text << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;  // refused before the image is read
  }
  const auto missing = vt::RunCli({"hash", image.path.string(), "--dat", (dir / "none.dat").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("none.dat: cannot read the file"), std::string::npos) << missing.err;
}

TEST(HashCli, LsWithHashesGivesEachFilesChecksums) {
  vt::TempDir dir;
  const auto image = builder::BuildImage(SmallDesc(), dir / "small.gcm");
  const auto r = vt::RunCli({"ls", image.path.string(), "--json", "--hash"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  int files = 0;
  for (const auto& item : json::parse(r.out)) {
    if (item["type"] == "dir") {
      EXPECT_FALSE(item.contains("sha1"));
      continue;
    }
    ++files;
    // The index in the JSON counts folders as well, like the builder's entries. It gives the
    // offset and length for reading the file straight from the image, without the program under
    // test.
    const auto& e = image.entries[item["index"].get<std::size_t>()];
    const auto data = builder::ReadBytes(image.path, e.offset, e.length);
    WriteFile(dir / "one.bin", data);
    const Reference ref = ReferenceOf((dir / "one.bin").string());
    EXPECT_EQ(item["sha1"], ref.sha1) << e.path;
    EXPECT_EQ(item["crc32"], ref.crc32) << e.path;
  }
  // Without this count an empty listing would pass the loop.
  EXPECT_EQ(files, 4);
  const auto text = vt::RunCli({"ls", image.path.string(), "--hash"});
  // one.bin still holds the bytes of the loop's last file, which is c.bin.
  EXPECT_NE(text.out.find(ReferenceOf((dir / "one.bin").string()).sha1 + "  c.bin"), std::string::npos) << text.out;

  // A length that runs 2 GiB past the end: no checksum rather than one of made-up zeros.
  builder::PatchBe32(image.path, image.tocOffset + 12 * image.IndexOf("c.bin") + 8, 0x7FFFFFF0);
  // The patch hits the third big-endian word of a 12-byte entry, at offset 8, which is the length.
  // 0x7FFFFFF0 is 2147483632, 16 bytes short of 2 GiB. c.bin is the last entry, so back() returns
  // it.
  const auto damaged = json::parse(vt::RunCli({"ls", image.path.string(), "--json", "--hash"}).out);
  EXPECT_TRUE(damaged.back()["sha1"].is_null()) << damaged.back();
  EXPECT_TRUE(damaged.back()["crc32"].is_null());
  EXPECT_NE(vt::RunCli({"ls", image.path.string(), "--hash"}).out.find(std::string(40, '-') + "  c.bin"), std::string::npos);
}

TEST(HashCli, DiffTellsContentChangesFromMovesAndIgnoresWipedGarbage) {
  vt::TempDir dir;
  const auto a = builder::BuildImage(SmallDesc(), dir / "a.gcm");
  const std::string b = (dir / "b.gcm").string();
  std::filesystem::copy_file(a.path, b);

  const auto same = vt::RunCli({"diff", a.path.string(), b, "--json"});
  EXPECT_EQ(same.exitCode, 0) << same.err;
  // json::array() is written out because empty braces would make a null, which does not equal an
  // empty list.
  EXPECT_EQ(json::parse(same.out),
            json({{"added", json::array()}, {"removed", json::array()}, {"changed", json::array()},
                  {"moved", json::array()}, {"header", json::array()}}));
  EXPECT_EQ(vt::RunCli({"diff", a.path.string(), b}).out, "no differences\n");

  // BEE has as many bytes as bee, so replace runs without --update-length and the entry differs in
  // content alone.
  WriteFile(dir / "new.txt", "BEE");
  ASSERT_EQ(vt::RunCli({"replace", b, "sub/b.txt", (dir / "new.txt").string()}).exitCode, 0);
  // A rename is expected in the result as a.bin removed and z.bin added, although the data is the
  // same.
  ASSERT_EQ(vt::RunCli({"rename", b, "a.bin", "z.bin"}).exitCode, 0);
  ASSERT_EQ(vt::RunCli({"wipe", b, "--yes"}).exitCode, 0);
  ASSERT_NE(builder::ReadWholeFile(a.path), builder::ReadWholeFile(b));  // the wipe changed bytes
  const auto changed = vt::RunCli({"diff", a.path.string(), b, "--json"});
  EXPECT_EQ(changed.exitCode, 1) << changed.err;
  // The bytes overwritten in the gaps belong to no file, so they show up in none of the lists.
  EXPECT_EQ(json::parse(changed.out),
            json({{"added", {"z.bin"}}, {"removed", {"a.bin"}}, {"changed", {"sub/b.txt"}}, {"moved", json::array()},
                  {"header", json::array()}}));
  const auto text = vt::RunCli({"diff", a.path.string(), b});
  EXPECT_NE(text.out.find("changed  sub/b.txt\n"), std::string::npos) << text.out;

  // The same files laid out elsewhere, under another name of the game.
  builder::ImageSpec spread = SmallDesc();
  spread.gapBetweenFiles = 4096;
  spread.gameName = "Another Name";
  const auto c = builder::BuildImage(spread, dir / "c.gcm");
  const auto moved = json::parse(vt::RunCli({"diff", a.path.string(), c.path.string(), "--json"}).out);
  EXPECT_EQ(moved["moved"], json({"sub/big.bin", "a.bin", "c.bin"}));  // b.txt is the first file: it stays
  EXPECT_TRUE(moved["changed"].empty());
  EXPECT_EQ(moved["header"], json({"game_name", "image_size"}));  // the spread image is longer
}

// Paths are matched folder by folder: twin folders count as one (the first of a path), and a
// path deep down is told whole.
TEST(HashCli, DiffMatchesPathsThroughTheirFolders) {
  vt::TempDir dir;
  // Wraps the file from the inside out: after 100 rounds f lies below 100 nested folders d. The
  // loop that builds deepPath has to use the same count.
  const auto deep = [](const std::string& content) {
    Node node = Node::File("f", content);
    for (int i = 0; i < 100; ++i) node = Node::Folder("d", {node});
    return node;
  };
  builder::ImageSpec descA;
  // The two folders t share one path. t/y sits in the second of them here and in the only t of
  // descB, so it counts as the same file, whereas g, t/x and k exist on one side alone.
  descA.root = {deep("1"), Node::File("g", "2"), Node::Folder("t", {Node::File("x", "3")}),
                Node::Folder("t", {Node::File("y", "4")})};
  builder::ImageSpec descB;
  descB.root = {deep("changed"), Node::Folder("t", {Node::File("y", "4")}), Node::File("k", "6")};
  const auto a = builder::BuildImage(descA, dir / "a.gcm");
  const auto b = builder::BuildImage(descB, dir / "b.gcm");
  std::string deepPath;
  for (int i = 0; i < 100; ++i) deepPath += "d/";
  deepPath += "f";
  // Where t/y lies depends on how the builder lays out each tree, so the expectation comes from
  // the real offsets: listed as moved if they differ, an empty list if not.
  const auto moved = a.entries[a.IndexOf("t/y")].offset != b.entries[b.IndexOf("t/y")].offset ? json({"t/y"}) : json::array();
  const auto result = vt::RunCli({"diff", a.path.string(), b.path.string(), "--json"});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  // toc_size differs because a holds g, a second t and x where b holds only k, which makes two
  // entries more.
  EXPECT_EQ(json::parse(result.out), json({{"added", {"k"}},
                                           {"removed", {"g", "t/x"}},
                                           {"changed", {deepPath}},
                                           {"moved", moved},
                                           {"header", {"toc_size", "image_size"}}}));
}

TEST(HashCli, AgreesWithDolphinTool) {
  // command -v prints nothing for a program it cannot find; the fixed path helps where PATH leaves
  // out /usr/games.
  std::string tool = ShellOutput("command -v dolphin-tool");
  if (tool.empty() && std::filesystem::exists("/usr/games/dolphin-tool")) tool = "/usr/games/dolphin-tool";
  if (tool.empty()) GTEST_SKIP() << "dolphin-tool is not installed";
  vt::TempDir dir;
  const std::string image = (dir / "sample.gcm").string();
  ASSERT_EQ(vt::RunCli({"make-sample", image}).exitCode, 0);
  const auto ours = json::parse(vt::RunCli({"hash", image, "--json"}).out);
  // -u gives the tool a user folder inside the temporary directory, so it does not touch the real
  // one. Both output streams are joined, and the digests are searched for in either.
  const std::string theirs = ShellOutput(vt::ShellQuote(tool) + " verify -u " + vt::ShellQuote((dir / "user").string()) +
                                   " -i " + vt::ShellQuote(image) + " 2>&1");
  EXPECT_NE(theirs.find("CRC32: " + ours["crc32"].get<std::string>()), std::string::npos) << theirs;
  EXPECT_NE(theirs.find("SHA1: " + ours["sha1"].get<std::string>()), std::string::npos) << theirs;
}
