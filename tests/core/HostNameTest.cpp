// The rule for a disc name that becomes one host file or folder, and where a name breaks it.

#include <gtest/gtest.h>

#include <string>

#include "core/HostName.h"

using namespace vesper;

TEST(HostName, TheFirstSeparatorIsFoundWhereverItLies) {
  constexpr auto npos = std::string_view::npos;
  const struct {
    std::string name;
    std::size_t first;
  } cases[] = {
      {"", npos},
      {"opening.bnr", npos},
      {"a/b", 1},
      {"a\\b", 1},
      {"C:", 1},
      {"x:y/z\\w", 1},                            // the first of three kinds
      {"x\\y/z:w", 1},
      {std::string(40, 'n') + "/" + std::string(30, ':'), 40},  // far into a long name
      {std::string(40, 'n') + "\\", 40},
      {std::string(100, 'n'), npos},
  };
  for (const auto& c : cases) EXPECT_EQ(HostSeparatorIn(c.name), c.first) << c.name;
}

TEST(HostName, ComponentsThatAreNoHostName) {
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "c:"}) EXPECT_FALSE(IsHostComponent(name)) << name;
  for (const char* name : {"...", ".a", "a.", "opening.bnr", "\xE9t\xE9"}) EXPECT_TRUE(IsHostComponent(name)) << name;
}
