#pragma once
// vesper-cli subcommands that change the image in place: replace, replace-dol,
// replace-apploader, rename, wipe. Each opens the image for update, runs the same command as
// the window, and returns the exit code (1 on any refusal or failure).

#include <string>

namespace vesper::cli {

// What to answer when replace asks whether the entry's length is to become the new size.
enum class LengthChoice { Ask, Update, Keep };

int RunReplace(const std::string& image, const std::string& discPath, const std::string& hostFile, LengthChoice length);
int RunReplaceDol(const std::string& image, const std::string& hostFile);
int RunReplaceApploader(const std::string& image, const std::string& hostFile);
int RunRename(const std::string& image, const std::string& discPath, const std::string& newName);
// Without yes, asks on a terminal and refuses otherwise.
int RunWipe(const std::string& image, bool yes);

}  // namespace vesper::cli
