// A Pro Tools session-info text as the reconform reads it: the header, the
// track listing and its clip rows in any of the time formats.
#include <cmath>
#include <map>

#include "fuzz/FuzzHarness.h"
#include "protools/ProToolsSessionInfo.h"

// Parses the input as a session text and checks what the parser promises about the session it
// fills. Apart from the group size, these rules are required even when the parse reports failure.
TL_FUZZ_HARNESS(session_info_text) {
    const std::string path = WriteFuzzFile("fuzz.txt", data, size);
    AafImportSession session;
    const bool read = ParseProToolsSessionInfo(path, session);
    FuzzRequire(session.sourcePath == path, "the path is set whatever the text holds");
    FuzzRequire(read == !session.notes.empty(), "a read text ends with its notes");
    FuzzRequire(std::isfinite(session.startSeconds) && session.startSeconds >= 0.0, "the start is a time");
    std::map<int64_t, int> rowsOfGroup;
    for (const AafImportClip& clip : session.clips) {
        // The range check comes first because the next check uses the index to reach the track's
        // name.
        FuzzRequire(clip.trackIndex >= 0 && size_t(clip.trackIndex) < session.trackNames.size(),
                    "a clip is on a listed track");
        FuzzRequire(clip.trackName == session.trackNames[size_t(clip.trackIndex)], "a clip names its track");
        FuzzRequire(!clip.clipName.empty() && !IsFadeClipName(clip.clipName), "a clip is named and no fade");
        FuzzRequire(clip.timelineStart >= 0 && clip.length >= 0, "a clip starts and lasts");
        FuzzRequire(clip.editRate >= 1.0 && std::isfinite(clip.editRate), "a clip counts at the sample rate");
        // Counts rows per group for the check after the loop: group ids 3, 3 and -1 leave a count
        // of 2 for group 3, and the last clip must have channel -1.
        if (clip.groupId >= 0) ++rowsOfGroup[clip.groupId];
        else FuzzRequire(clip.channel == -1, "a clip alone has no channel");
    }
    if (read)
        for (const auto& [group, rows] : rowsOfGroup) FuzzRequire(rows > 1, "a group ties two rows or more");
    ClearFuzzScratchFolder();
    return 0;
}
