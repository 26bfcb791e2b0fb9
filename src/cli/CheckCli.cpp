#include "cli/CheckCli.h"

#include <algorithm>
#include <span>
#include <vector>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/ImageAccess.h"
#include "commands/ImageProblems.h"

namespace vesper::cli {

namespace {

// A container's blocks are checked as well: every one is decoded once, and the first that does
// not decode is the fault (the rest of the disc reads as zeros for the table's checks).
std::string ContainerFault(GCISO& iso) {
  DiscReader& disc = *iso.Disc();
  if (iso.IsContainer()) {
    std::vector<unsigned char> buffer(std::size_t{4} << 20);
    for (std::uint64_t at = 0; at < disc.Size() && disc.Fault().empty(); at += buffer.size()) {
      disc.ReadAt(at, std::span(buffer).first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), disc.Size() - at))));
    }
  }
  return disc.Fault();
}

}  // namespace

int RunCheck(const std::string& image, bool json) {
  CliPort port;
  auto iso = OpenImage(image, OpenMode::ReadOnly, port);
  if (!iso) return 1;
  const std::string fault = ContainerFault(*iso);
  const std::vector<ImageProblem> problems = commands::ImageLayout::Read(*iso).problems;
  if (json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (!fault.empty()) list.push_back({{"kind", "container"}, {"severity", "error"}, {"where", "container"}, {"message", fault}});
    for (const ImageProblem& p : problems) {
      list.push_back({{"kind", KindName(p.kind)},
                      {"severity", p.IsError() ? "error" : "note"},
                      {"where", p.where},
                      {"message", p.message}});
    }
    const nlohmann::ordered_json out = {{"problems", std::move(list)}};
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  } else {
    if (!fault.empty()) {
      std::cout << "container: " << fault << " [container]\n";
      if (problems.empty()) std::cout << "1 problem (1 error, 0 notes).\n";
    }
    if (fault.empty() || !problems.empty()) {
      for (const std::string& line : commands::ProblemListLines(problems)) std::cout << line << '\n';
    }
  }
  return !fault.empty() || std::any_of(problems.begin(), problems.end(), [](const ImageProblem& p) { return p.IsError(); }) ? 1 : 0;
}

}  // namespace vesper::cli
