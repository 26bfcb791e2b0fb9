#pragma once
// A test's image and host files in one temporary folder, for the tests that run vesper-cli on
// an image made by the builder: each test's SetUp builds built_ in Dir().

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "builder/ImageBuilder.h"

namespace vesper::testing {

class CliImageTest : public ::testing::Test {
 protected:
  std::string Image() const { return built_.path.string(); }
  std::string Bytes() const { return builder::ReadWholeFile(built_.path); }
  // A host file of these bytes in the test's folder; its path.
  std::string Host(const std::string& name, const std::string& bytes) {
    const std::filesystem::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  const std::filesystem::path& Dir() const { return dir_.path(); }

  builder::BuiltImage built_;

 private:
  TempDir dir_;
};

}  // namespace vesper::testing
