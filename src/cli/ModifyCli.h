#pragma once
// vesper-cli subcommands that change the image in place: replace, replace-dol,
// replace-apploader, rename, wipe. Each opens the image for update, runs the same command as
// the window, and returns the exit code (1 on any refusal or failure).

#include <string>

namespace vesper::cli {

// What to answer when replace asks whether the entry's length is to become the new size.
enum class LengthChoice { Ask, Update, Keep };

// With relocate, a host file larger than the disc file moves into free space (with grow, to
// the end of the image when no gap holds it).
int RunReplace(const std::string& image, const std::string& discPath, const std::string& hostFile, LengthChoice length,
               bool relocate = false, bool grow = false);
// Adds a host file or folder tree into the disc folder discFolder.
int RunAdd(const std::string& image, const std::string& discFolder, const std::string& hostPath, bool grow);
// Deletes a file or folder; without yes, asks on a terminal and refuses otherwise (and the
// banner is deleted only with yes). With grow, the new table may go past the image's end.
int RunDelete(const std::string& image, const std::string& discPath, bool yes, bool grow = false);
int RunReplaceDol(const std::string& image, const std::string& hostFile);
int RunReplaceApploader(const std::string& image, const std::string& hostFile);
int RunRename(const std::string& image, const std::string& discPath, const std::string& newName);
// Without yes, asks on a terminal and refuses otherwise.
int RunWipe(const std::string& image, bool yes);

}  // namespace vesper::cli
