/*
 * Edits the scene list and keeps the events that refer to it consistent. Events name their scene
 * by index in sceneLink, so SceneInsertIndex and EraseScene shift those links whenever scenes
 * move. Default names follow the position in the list: AddScene renumbers them after inserting,
 * while SplitScene and EraseScene do not. Background events carry the scene's name as their
 * folder, and renaming or renumbering a scene passes the new name on to them.
 */
#include "core/Scenes.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/EventCurves.h"
#include "core/EventOps.h"
#include "core/TextUtil.h"
#include "core/FixedText.h"

namespace {
constexpr std::string_view kDefaultScenePrefix = "Scene ";

// Only events that are both marked as scene fill and linked to this scene are touched; other
// linked events keep their folder.
void SetSceneBackgroundFolders(ProjectModel& model, int sceneIdx, std::string_view name) {
    for (SyncEvent& e : model.events)
        if (e.sceneFill && e.sceneLink == sceneIdx) SetFixedText(e.folder, name);
}

bool ValidScene(const ProjectModel& model, int sceneIdx) {
    return sceneIdx >= 0 && static_cast<size_t>(sceneIdx) < model.scenes.size();
}

// Shared by Bed and Fill. The event is created first and then overwritten with the scene's span,
// so the reference to it is taken only after the append.
int AddSceneBackground(ProjectModel& model, int sceneIdx, int32_t shape) {
    if (!ValidScene(model, sceneIdx)) return -1;
    const SceneMarker scene = model.scenes[sceneIdx];
    int idx = AddEventAt(model, scene.inTime, shape, 0.5f);
    SyncEvent& e = model.events[idx];
    e.sceneLink = sceneIdx;
    e.sceneFill = true;
    e.sceneCrossfade = 1;
    FitEventToScene(e, scene);
    FillIntensityCurve(e.intensity, 1.0f);
    CopyFixedText(e.folder, scene.name);
    if (shape == ShapeBed) {
        e.locked = true;
    } else {
        e.intensityMode = 1;
        // Without scene keywords the event keeps those it was created with.
        if (scene.keywords[0] != '\0') CopyFixedText(e.keywords, scene.keywords);
    }
    return idx;
}
}  // namespace

std::string DefaultSceneName(int position) {
    char name[kSceneNameSize];
    std::snprintf(name, sizeof name, "Scene %d", position);
    return name;
}

bool CanAddSceneAt(const ProjectModel& model, float t, float tol) {
    // The negated comparison also refuses NaN. In a 60 s project with tol 0.5, cuts after 59.5 are
    // refused.
    if (!(t >= 0.0f) || t > model.totalDuration - tol) return false;
    for (const SceneMarker& s : model.scenes)
        if (std::fabs(s.inTime - t) < tol || std::fabs(s.outTime - t) < tol) return false;
    return true;
}

int AddScene(ProjectModel& model, float t, float tol) {
    if (!CanAddSceneAt(model, t, tol)) return -1;
    int split = -1;
    // The strict comparisons leave a t on a boundary out of both neighbours. Scenes may have gaps
    // between them, in which case no scene is split.
    for (size_t i = 0; i < model.scenes.size(); ++i)
        if (model.scenes[i].inTime < t && t < model.scenes[i].outTime) split = static_cast<int>(i);

    SceneMarker scene;
    scene.inTime = t;
    if (split >= 0) {
        SceneMarker& s = model.scenes[split];
        // The old end must be read before the first half is shortened to t.
        scene.outTime = s.outTime;
        CopyFixedText(scene.keywords, s.keywords);
        s.outTime = t;
    } else {
        scene.outTime = model.totalDuration;
        for (const SceneMarker& s : model.scenes)
            if (s.inTime > t && s.inTime < model.totalDuration && s.inTime < scene.outTime)
                scene.outTime = s.inTime;
    }
    // The name is provisional, but it has to be a default one so that the renumbering below picks
    // it up. Cutting the first of three default-named scenes inserts "Scene 4" at index 1; it
    // becomes "Scene 2" and the later ones move up to 3 and 4.
    SetFixedText(scene.name, DefaultSceneName(static_cast<int>(model.scenes.size()) + 1));
    int idx = SceneInsertIndex(model, scene);
    RenumberDefaultScenes(model);
    return idx;
}

int SceneInsertIndex(ProjectModel& model, const SceneMarker& scene) {
    size_t i = 0;
    if (std::isnan(scene.inTime)) {
        i = model.scenes.size();
    } else {
        // Stops at the first later or NaN start, which keeps NaN starts together at the end.
        while (i < model.scenes.size() && !std::isnan(model.scenes[i].inTime) &&
               !(model.scenes[i].inTime > scene.inTime))
            ++i;
    }
    model.scenes.insert(model.scenes.begin() + static_cast<std::ptrdiff_t>(i), scene);
    int idx = static_cast<int>(i);
    // Scenes from idx on have moved up by one. For idx 1, links 0, 1 and 2 become 0, 2 and 3; an
    // unlinked -1 stays as it is.
    for (SyncEvent& e : model.events)
        if (e.sceneLink >= idx) ++e.sceneLink;
    return idx;
}

// "Scene 12" passes, while "Scene 2 (B)" does not, so the second half of a split keeps its name
// when scenes are renumbered.
bool IsDefaultSceneName(const SceneMarker& scene) {
    std::string_view name = FixedTextView(scene.name);
    if (name.size() <= kDefaultScenePrefix.size() || name.substr(0, kDefaultScenePrefix.size()) != kDefaultScenePrefix)
        return false;
    for (char c : name.substr(kDefaultScenePrefix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

void RenumberDefaultScenes(ProjectModel& model) {
    for (size_t p = 0; p < model.scenes.size(); ++p) {
        SceneMarker& scene = model.scenes[p];
        if (!IsDefaultSceneName(scene)) continue;
        std::string wanted = DefaultSceneName(static_cast<int>(p) + 1);
        if (FixedTextView(scene.name) == wanted) continue;
        SetFixedText(scene.name, wanted);
        SetSceneBackgroundFolders(model, static_cast<int>(p), wanted);
    }
}

void RenameScene(ProjectModel& model, int sceneIdx, std::string_view name) {
    if (!ValidScene(model, sceneIdx) || name.empty()) return;
    // Cut to leave room for the terminator. The folders get the same cut text, so scene and folder
    // names agree.
    std::string cut = CutUtf8(std::string(name), kSceneNameSize - 1);
    SetFixedText(model.scenes[sceneIdx].name, cut);
    SetSceneBackgroundFolders(model, sceneIdx, cut);
}

int AddBedForScene(ProjectModel& model, int sceneIdx) { return AddSceneBackground(model, sceneIdx, ShapeBed); }
int AddFillForScene(ProjectModel& model, int sceneIdx) { return AddSceneBackground(model, sceneIdx, ShapeFill); }

void FitEventToScene(SyncEvent& event, const SceneMarker& scene) {
    event.time = scene.inTime;
    event.syncOffset = 0.0f;
    event.duration = scene.outTime - scene.inTime;
}

int SplitScene(ProjectModel& model, int sceneIdx, float t) {
    if (!ValidScene(model, sceneIdx)) return -1;
    if (!(model.scenes[sceneIdx].inTime < t && t < model.scenes[sceneIdx].outTime)) return -1;
    // A full copy, so keywords and the old end carry over: 10 to 20 split at 14 gives 10 to 14 and
    // 14 to 20. Linked events keep their own time and length.
    SceneMarker second = model.scenes[sceneIdx];
    const std::string name = std::string(FixedTextView(second.name)) + " (B)";
    SetFixedText(second.name, name);
    second.inTime = t;
    model.scenes[sceneIdx].outTime = t;
    SceneInsertIndex(model, second);  // after the first half, which starts earlier
    return sceneIdx;
}

void EraseScene(ProjectModel& model, int sceneIdx) {
    if (!ValidScene(model, sceneIdx)) return;
    // Links are mended before the scene goes. Erasing scene 1 turns links 0, 1 and 3 into 0, -1
    // and 2. Afterwards nothing ties a background to the erased scene, so a caller that wants to
    // delete the backgrounds must find them first.
    for (SyncEvent& e : model.events) {
        if (e.sceneLink == sceneIdx)
            e.sceneLink = -1;
        else if (e.sceneLink > sceneIdx)
            --e.sceneLink;
    }
    model.scenes.erase(model.scenes.begin() + sceneIdx);
}
