#pragma once
// The session's creator record: the product, version and platform that wrote
// it. Only the three texts and the platform flag change; every other byte
// stays as the donor had it.
#include <string>

#include "protools/PtxFile.h"

namespace Ptx {

constexpr uint16_t kCreatorType = 0x0003;
constexpr size_t kMaxCreatorProductBytes = 64;
constexpr size_t kMaxCreatorVersionBytes = 32;
inline constexpr const char* kPlatformMac = "MacOS";
inline constexpr const char* kPlatformWindows = "Windows";

// The length-prefixed text at position inside block: the position after it,
// or 0 when its count is above 255 or it would pass the block's end.
uint32_t ReadCreatorText(const File& session, const Block& block, uint32_t position, std::string& text);

bool SetCreatorImpl(File& session, const std::string& product, const std::string& version,
                    const std::string& platform, std::string* report);
// All or nothing through Transact.
bool SetCreator(File& session, const std::string& product, const std::string& version, const std::string& platform,
                std::string* report);

}  // namespace Ptx
