#pragma once
// vesper-cli check: what is wrong with an image, one line per problem.

#include <string>

namespace vesper::cli {

// Opens the image read-only; 0 when it has no errors (notes alone are no damage), 1 when it has
// errors or cannot be opened.
int RunCheck(const std::string& image, bool json);

}  // namespace vesper::cli
