/*
 * Takes a dropped list, judges from its text whether it is a change list or an EDL, and keeps that
 * text once it has parsed and a picture is loaded. The parsed form serves only as a check and for
 * the count in the toast. An EDL goes into the project model behind an edit step, while a change
 * list goes to the pending text and opens no edit. The two Find functions probe for lists named
 * after the picture and change nothing.
 */
#include "conform/edl/KeptEdls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "conform/PictureConform.h"
#include "conform/edl/ChangeListReader.h"
#include "conform/edl/EdlReader.h"
#include "core/FileUtil.h"
#include "core/StatusToast.h"
#include "core/TextEncoding.h"
#include "core/TextUtil.h"
#include "edits/ProjectContext.h"
#include "video/VideoPlayer.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kUnknownRateEdlFps = 25;
constexpr int32_t kMaxEdlFps = 1000;
constexpr float kKeptEdlToastSeconds = 6.0f;
constexpr float kEdlNeedsPictureSeconds = 5.0f;
constexpr const char* kEdlExtensions[] = {".edl", ".EDL", ".Edl"};
constexpr const char* kChangeListExtensions[] = {".txt", ".TXT"};

// The project's rate as the whole rate lists are read at.
int32_t KeptEdlReadingRate(float projectFps) {
    // Written as a negated test so that a NaN rate also takes the fallback. 23.976 reads as 24,
    // and 0.4 rounds to 0 but is raised to 1, so the parsers never get a rate of zero.
    if (!(projectFps > 0.0f)) return kUnknownRateEdlFps;
    const double rounded = std::round(static_cast<double>(projectFps));
    return static_cast<int32_t>(std::clamp(rounded, 1.0, static_cast<double>(kMaxEdlFps)));
}

// Only the last extension is swapped: "Reel 3.v2.mov" becomes "Reel 3.v2.edl".
std::string PathWithExtension(const std::string& path, const char* extension) {
    return fs::path(path).replace_extension(extension).string();
}

void AttachChangeList(const std::string& name, const std::string& text, int32_t rate, bool pictureLoaded) {
    std::vector<ChangeRecord> changes;
    std::string error;
    // Parsing comes before the picture test, so a list that does not parse reports its own error
    // even with no picture loaded.
    if (!ParseChangeList(text, rate, true, changes, error)) {
        ShowNoteFor(name + ": " + error, kKeptEdlToastSeconds);
    } else if (!pictureLoaded) {
        ShowNoteFor("A change list belongs with a picture - load the picture first", kKeptEdlToastSeconds);
    } else {
        PendingChangeListText() = text;
        ShowToastFor("Change list kept (" + std::to_string(changes.size()) +
                         " changes) - drop the new picture to update to it",
                     kKeptEdlToastSeconds);
    }
}

void AttachEdl(ProjectContext& ctx, const std::string& name, const std::string& text, int32_t rate, bool pictureLoaded) {
    if (text.empty()) {
        ShowNoteFor(name + ": can't be read", kKeptEdlToastSeconds);
        return;
    }
    EdlList list;
    std::string error;
    if (!ParseEdl(text, rate, list, error)) {
        ShowNoteFor(name + ": not an EDL or a change list (" + error + ")", kKeptEdlToastSeconds);
        return;
    }
    if (!pictureLoaded) {
        ShowNoteFor("An EDL belongs with a picture - load the picture first", kEdlNeedsPictureSeconds);
        return;
    }
    // BeginEdit has to come before the model changes. The tests above run first, so a rejected
    // file opens no edit, and when BeginEdit refuses, the EDL kept so far stays.
    if (!BeginEdit(ctx, UndoStep::Take)) return;
    ctx.model.pictureEdl = text;
    const size_t n = list.events.size();
    char message[160];
    std::snprintf(message, sizeof message,
                  "EDL kept with the picture (%zu event%s) - the next picture update is checked against it", n,
                  n == 1 ? "" : "s");
    ShowToastFor(message, kKeptEdlToastSeconds);
}

} // namespace

void AttachEdlOrChangeList(ProjectContext& ctx, const std::string& path) {
    std::string text;
    ReadTextFile(path, &text);
    const int32_t rate = KeptEdlReadingRate(ctx.model.fps);
    const bool pictureLoaded = GetVideoPlayer().loaded;
    const std::string name = FileNameFromPath(path);
    if (LooksLikeChangeList(text))
        AttachChangeList(name, text, rate, pictureLoaded);
    else
        AttachEdl(ctx, name, text, rate, pictureLoaded);
}

std::string PathStemUtf8(const std::string& path) { return FileStemFromPath(path); }

std::string FindEdlBeside(const std::string& picturePath) {
    if (picturePath.empty()) return {};
    // The first spelling that exists wins; the file is not opened, so its content is still
    // unchecked.
    for (const char* extension : kEdlExtensions) {
        const std::string candidate = PathWithExtension(picturePath, extension);
        if (SomethingExistsAt(candidate)) return candidate;
    }
    return {};
}

std::string FindChangeListBeside(const std::string& picturePath) {
    if (picturePath.empty()) return {};
    for (const char* extension : kChangeListExtensions) {
        std::string text;
        // A text that reads but is no change list does not end the search; the next spelling is
        // still tried.
        if (ReadTextFile(PathWithExtension(picturePath, extension), &text) && LooksLikeChangeList(text)) return text;
    }
    return {};
}
