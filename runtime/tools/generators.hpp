/*
 * Declares the generators behind redar-embed, which return C++ source as a string and leave
 * writing it to the caller, and the hash helper.
 */
#pragma once

#include <string>
#include <string_view>

namespace redar::tools {

std::string sha256HashSource(std::string_view bytes);
std::string generateAssetTable(const std::string& directory, const std::string& nameSpace, const std::string& function);
std::string generateRgbaImage(const std::string& pngPath, const std::string& nameSpace, const std::string& function,
                              unsigned expectedWidth, unsigned expectedHeight);

}  // namespace redar::tools
