#include "cli/CheckCli.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/ImageAccess.h"
#include "core/ImageCheck.h"

namespace vesper::cli {

int RunCheck(const std::string& image, bool json) {
  CliPort port;
  auto iso = OpenImage(image, OpenMode::ReadOnly, port);
  if (!iso) return 1;
  const std::vector<ImageProblem> problems = CheckImage(*iso);
  if (json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ImageProblem& p : problems) {
      list.push_back({{"kind", KindName(p.kind)}, {"where", p.where}, {"message", p.message}});
    }
    const nlohmann::ordered_json out = {{"problems", std::move(list)}};
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  } else if (problems.empty()) {
    std::cout << "No problems found.\n";
  } else {
    for (const ImageProblem& p : problems) std::cout << p.where << ": " << p.message << " [" << KindName(p.kind) << "]\n";
    std::cout << problems.size() << (problems.size() == 1 ? " problem.\n" : " problems.\n");
  }
  return problems.empty() ? 0 : 1;
}

}  // namespace vesper::cli
