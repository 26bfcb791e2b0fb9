#pragma once
// What is wrong with an open image: the header's offsets, the table of contents, the names as
// host file names, the file extents and the banner. One item per problem, each saying where.
// Nothing is changed; the stream's position is restored.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesper {

class GCISO;

enum class ProblemKind {
  ImageSize,      // the image is shorter than the header fields or system areas it needs
  Layout,         // DOL offset, TOC offset or TOC end outside the image or out of order
  EntryCount,     // the root's count does not fit the TOC
  Root,           // the root entry is not a folder
  FolderRange,    // next indexes that do not grow or do not nest
  NameOffset,     // a name offset outside the string table
  NameEnd,        // a name without its NUL inside the string table
  HostName,       // a name that cannot be a host file name
  FileExtent,     // a file's data reaches past the image end, or its numbers are negative
  Overlap,        // files overlapping each other or the system areas
  Banner,         // opening.bnr shorter than its version's layout
  Table,          // any other damage the table reader found
};

std::string_view KindName(ProblemKind kind);

struct ImageProblem {
  ProblemKind kind;
  std::string where;    // "header 0x424", "entry 12 at 0x1A2B0", "image"
  std::string message;  // English, one line
};

// A kind reported more often than this is cut to this many items and one that counts the rest.
inline constexpr std::size_t kMaxProblemsPerKind = 1000;

std::vector<ImageProblem> CheckImage(GCISO& iso);

}  // namespace vesper
