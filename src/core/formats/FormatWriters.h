#pragma once
// The writer of each format, each in its own file; MakeContainerWriter picks one.

#include <array>
#include <cstdint>
#include <memory>

#include "ContainerWriter.h"
#include "WiaLayout.h"

namespace vesper {

std::unique_ptr<ContainerWriter> MakeIsoWriter(int fd, std::uint64_t discSize);
std::unique_ptr<ContainerWriter> MakeCisoWriter(int fd, std::uint64_t discSize, std::uint32_t blockSize);
std::unique_ptr<ContainerWriter> MakeGczWriter(int fd, std::uint64_t discSize, std::uint32_t blockSize, int level);
std::unique_ptr<ContainerWriter> MakeWiaWriter(int fd, std::uint64_t discSize, const WriteSettings& settings,
                                               const std::array<unsigned char, 0x80>& head);
std::unique_ptr<ContainerWriter> MakeRvzWriter(int fd, std::uint64_t discSize, const WriteSettings& settings,
                                               const std::array<unsigned char, 0x80>& head);

// The method a compression's name stands for in WIA and RVZ.
WiaMethod MethodOf(std::string_view compression);

}  // namespace vesper
