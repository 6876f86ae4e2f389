// Random numbers from the operating system's secure random source (getrandom).
#pragma once

#include <cstdint>
#include <string>

namespace redar::rt {

std::uint64_t secureRandom64();
std::string secureRandomHex(std::size_t bytes);

}  // namespace redar::rt
