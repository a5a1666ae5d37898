#pragma once
// The AAF file of a session export: a master mob and a file source mob per
// essence file, the composition with its tracks, fades and gains, and the
// marker slot, built through the AAF object layer and saved as one file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "aaf/sdk/AafSdk.h"
#include "interchange/EssenceTable.h"
#include "ledger/DeliveredLayout.h"

// The open file of one write: opened first, released last (data definition,
// dictionary, header, file), without Save or Close unless the writer got there.
struct AAFWriteContext {
    IAAFFile* file = nullptr;
    IAAFHeader* header = nullptr;
    IAAFDictionary* dictionary = nullptr;
    IAAFDataDef* sound = nullptr;  // every component's data definition but the timecode's

    AAFWriteContext() = default;
    ~AAFWriteContext() { Release(); }
    AAFWriteContext(const AAFWriteContext&) = delete;
    AAFWriteContext& operator=(const AAFWriteContext&) = delete;

    // Loads the run time when this process has not, creates the file (with
    // the file mode flags given) and fills the context; false (logged) when a
    // step fails.
    bool Open(const std::string& aafPath, uint32_t modeFlags = 0);
    void Release();
};

// The UTF-16 form of the names, URLs and comments handed to the object layer:
// each UTF-8 sequence gives its character (a surrogate pair beyond the Basic
// Multilingual Plane), a malformed one a single "?".
std::u16string Utf8ToUtf16(std::string_view text);

// Every clip gets its own master mob and plays its file from the first sample,
// without fades. True when the file was saved and closed. endSamples: the
// picture's end from the session start, where the composition stops (0: at
// the last clip's end).
bool WriteAAFComposition(const std::string& aafPath, const EssenceTable& table, const EssenceGroups& groups,
                         const std::vector<std::string>& trackNames, const std::vector<SessionMarker>& markers,
                         int32_t sampleRate, float frameRate, float startSeconds, bool dropFrame,
                         int64_t endSamples = 0, DeliveredLayout* layout = nullptr);
// Clips naming one essence file share its mobs and play it from their source
// offsets, with their fades. Either way, with a layout, it gets the clips as
// a reader of the file will find them.
bool WriteAAFCompositionShared(const std::string& aafPath, const EssenceTable& table, const EssenceGroups& groups,
                               const std::vector<std::string>& trackNames, const std::vector<SessionMarker>& markers,
                               int32_t sampleRate, float frameRate, float startSeconds, bool dropFrame,
                               int64_t endSamples = 0, DeliveredLayout* layout = nullptr);
