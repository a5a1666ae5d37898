#pragma once
// Where two EDLs sit on the two pictures: the record frame taken as frame 0
// of each, found where the EDLs' cuts fall on the match's, and for every new
// frame the old frame that shows the same source frame by the EDLs.
#include <cstdint>
#include <string>
#include <vector>

#include "conform/PictureMatch.h"
#include "conform/edl/EdlReader.h"

// EDL frame map entries below 0.
inline constexpr int32_t kEdlNewMaterial = -1;  // a usable new event whose source the old EDL lacks
inline constexpr int32_t kEdlNotCovered = -2;   // no usable new event covers the frame

enum MatchFrameKind : uint8_t {
    MatchFrameOther = 0,      // not matched, or matched by a region that does not own its old frames
    MatchFrameClean = 1,
    MatchFrameUncertain = 2,  // ambiguous or suspect
    MatchFrameReplaced = 3,   // replaced at the same timing
};

// Per new-picture frame: what the match says.
struct MatchFrameView {
    std::vector<int32_t> matchOldFrame;   // -1 for MatchFrameOther
    std::vector<uint8_t> matchFrameKind;
    std::vector<int32_t> matchRegionIndex;
};

struct EdlLineUp {
    int64_t oldStartFrame = 0;
    int64_t newStartFrame = 0;
    std::vector<int32_t> edlOldFrame;
};

MatchFrameView BuildMatchFrameView(const PictureConform::MatchResult& match);

// The frames of text at fps, or the EDL's first record frame when text is
// empty or does not read.
int64_t StartFrameFromTimecode(const std::string& text, const EdlList& edl, int32_t fps);

// alternate, when given, receives a second placement of a source the old
// EDL shows twice (-1 elsewhere).
std::vector<int32_t> BuildEdlFrameMap(const EdlList& oldEdl, const EdlList& newEdl, int64_t oldStartFrame,
                                      int64_t newStartFrame, int32_t oldLength, int32_t newLength,
                                      std::vector<int32_t>* alternate);

// Two minutes of frames at the match's rate, the rate held as the EDLs' is:
// how far the pictures' own start timecodes may be off.
int64_t EdlSearchWindow(const PictureConform::MatchResult& match);

// The shift k in [-window, window] that lays most EDL cuts (relative to
// start) within a frame of the match's cuts; ties to the smallest |k|, then -k.
int64_t FindEdlCutOffset(const std::vector<int64_t>& edlCuts, int64_t start, const std::vector<int32_t>& matchCuts,
                         int64_t window);

// Up to 8 shifts nearly as good as the best (90 % of its count), none within
// 2 frames of another.
std::vector<int64_t> CandidateEdlOffsets(const std::vector<int64_t>& edlCuts, int64_t start,
                                         const std::vector<int32_t>& matchCuts, int64_t window);

// Match cuts that an EDL cut, relative to start, hits exactly.
int32_t CountCoincidingCuts(const std::vector<int64_t>& edlCuts, int64_t start, const std::vector<int32_t>& matchCuts);

// Share of the clean matched frames the EDLs map somewhere that they map
// where the match does, for these two starts.
double ScoreEdlStarts(const PictureConform::MatchResult& match, const EdlList& oldEdl, const EdlList& newEdl,
                      int64_t oldStartFrame, int64_t newStartFrame);

EdlLineUp LineUpEdls(const PictureConform::MatchResult& match, const EdlList& oldEdl, const EdlList& newEdl,
                     const MatchFrameView& view);
