#pragma once
// The two session-wide edits of the base session: its sample rate, with
// every record that counts samples at the old rate rescaled, and the frame
// and timecode rate at which its timeline starts.
#include <cstdint>
#include <string>
#include <vector>

#include "protools/PtxFile.h"
#include "protools/PtxSplice.h"

namespace Ptx {

constexpr uint16_t kRateRecordType = 0x1028;
constexpr uint16_t kViewRecordType = 0x2025;
constexpr uint16_t kViewRecordLateType = 0x206E;
constexpr uint16_t kRateDependentType = 0x2028;
constexpr uint16_t kSessionStartType = 0x204D;
constexpr uint16_t kTimecodeFormatType = 0x207B;
constexpr uint16_t kTimecodeTextType = 0x4530;
constexpr uint16_t kTimecodeDisplayType = 0x2066;
constexpr uint16_t kTimecodeCounterType = 0x2530;

// Timecode texts: HH:MM:SS:FF, and HH:MM:SS:FF.ss on the display.
constexpr uint32_t kTimecodeTextBytes = 11;
constexpr uint32_t kTimecodeDisplayBytes = 14;
constexpr uint32_t kFramesSeparatorAt = 8;

// 44100, 48000, 96000 and 192000 only.
bool IsPtxSampleRate(int rate);
// The session's rate record's rate; 0 when it has none.
uint32_t SessionSampleRate(const File& session);

bool SetSampleRateImpl(File& session, uint32_t newRate, std::string* report);
bool SetSampleRate(File& session, uint32_t newRate, std::string* report);

bool SetSessionStartImpl(File& session, int rateCode, bool dropFrame, int startFrame, std::string* report);
bool SetSessionStart(File& session, int rateCode, bool dropFrame, int startFrame, std::string* report);

// Adds the splices that turn the display's timecode texts to drop-frame
// form; false, with the reason in session.error, when they are not as expected.
bool DropFrameStrings(File& session, std::vector<Splice>& splices);
// Image positions of the timecode texts of that length (11 or 14) in the block.
std::vector<uint32_t> FindTimecodeTexts(const File& session, const Block& block, uint32_t length);

}  // namespace Ptx
