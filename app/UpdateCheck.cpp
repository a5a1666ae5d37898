/*
 * Asks the release server in the background for a newer version and carries the answer into the
 * preferences. StartUpdateCheck claims the running flag and starts a detached thread, where
 * UpdateCheck downloads the manifest, has it read and publishes the result. The outcome crosses
 * threads through atomics, a string under a mutex and the hand-over slot, and
 * ApplyUpdateCheckResult collects the time and the result from there. The last functions decide
 * which stored version is shown.
 */
#include "app/UpdateCheck.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

#include "core/StrictJson.h"
#include "core/ThreadGuards.h"
#include "platform/PlatformHooks.h"
#include "project/Prefs.h"
#include "project/Version.h"

namespace {

// One check at a time; dropped as soon as the download has returned.
std::atomic<uint8_t> gUpdateCheckRunning{0};
// The check thread's time of its last successful check, until the interface
// copies it into the preferences (0: nothing new).
std::atomic<int64_t> gLastUpdateCheck{0};
// The last check that ended got no readable answer, and why.
std::atomic<uint8_t> gLastUpdateCheckFailed{0};
// Guards gLastFailure, which the check thread writes while another thread may ask for it.
std::mutex gFailureMutex;
std::string gLastFailure;

void NoteFailure(const std::string& reason) {
    std::fprintf(stderr, "[Update] Couldn't check for updates: %s\n", reason.c_str());
    std::lock_guard<std::mutex> lock(gFailureMutex);
    gLastFailure = reason;
}

// Null both for a missing member and for one of another kind, so callers need a single test.
const JsonNode* MemberOfKind(const JsonNode& node, std::string_view key, int32_t kind) {
    const JsonNode* member = node.FindMember(key);
    return member && member->kind == kind ? member : nullptr;
}

std::string StringMember(const JsonNode& node, std::string_view key) {
    const JsonNode* member = MemberOfKind(node, key, kJsonString);
    return member ? member->text : std::string();
}

// Records how the check ended and then drops the running flag, also when the
// download threw. Only a check that got a readable answer is stamped, so a
// failed one is tried again at the next start.
struct CheckEnds {
    // Stays false on an early return or an exception; UpdateCheck sets it as its last step.
    bool succeeded = false;
    ~CheckEnds() {
        if (succeeded)
            gLastUpdateCheck.store(static_cast<int64_t>(std::time(nullptr)), std::memory_order_release);
        gLastUpdateCheckFailed.store(succeeded ? 0 : 1, std::memory_order_release);
        // Dropped last: whoever then sees no check running also sees the stamp and the failure
        // flag stored above.
        gUpdateCheckRunning.store(0, std::memory_order_release);
    }
};

// Picks the most telling reason: the transfer's own error first, then a status outside 200 to 299
// (404 gives "HTTP status 404"), and otherwise the body must have been empty.
std::string DownloadFailure(const HttpResult& response) {
    if (!response.error.empty()) {
        // The transfer speaks of "the server"; here it is the update server.
        std::string reason = response.error;
        // 10 is the length of "the server"; an error without these words is returned as it came.
        const size_t at = reason.find("the server");
        if (at != std::string::npos) reason.replace(at, 10, "the update server");
        return reason;
    }
    if (response.status < 200 || response.status > 299) return "HTTP status " + std::to_string(response.status);
    return "empty response";
}

}  // namespace

std::string ReleaseManifestUrl(const std::string& server) { return "https://" + server + "/releases/changelog.json"; }

bool ReadReleaseManifest(std::string_view body, std::optional<UpdateInfo>* result) {
    // Emptied first, so that no path leaves an older release in the caller's result.
    result->reset();
    JsonReader reader{body.data(), body.data() + body.size()};
    reader.SkipBlanks();
    JsonNode root;
    if (!reader.ParseValue(root) || root.kind != kJsonObject) return false;

    const JsonNode* schema = root.FindMember("schemaVersion");
    if (!schema || schema->kind != kJsonNumber) {
        std::fprintf(stderr, "[Update] manifest missing schemaVersion - skipping.\n");
        return false;
    }
    // The fraction is cut before the comparison: 1.5 counts as schema 1 and is read, 2.0 is
    // refused.
    const double schemaWhole = std::trunc(schema->number);
    if (schemaWhole > kSupportedManifestSchema) {
        std::fprintf(stderr, "[Update] manifest schemaVersion %.0f > supported %d - skipping.\n", schemaWhole,
                     kSupportedManifestSchema);
        return false;
    }
    const JsonNode* releases = MemberOfKind(root, "releases", kJsonArray);
    if (!releases || releases->items.empty()) return false;

    // These three move together and point into root, so they hold as long as root lives.
    const JsonNode* best = nullptr;
    const JsonNode* bestVersion = nullptr;
    const JsonNode* bestFile = nullptr;
    for (const JsonNode& release : releases->items) {
        if (release.kind != kJsonObject) continue;
        const JsonNode* version = MemberOfKind(release, "version", kJsonString);
        const JsonNode* files = MemberOfKind(release, "files", kJsonObject);
        const JsonNode* file = files ? MemberOfKind(*files, kUpdatePlatformKey, kJsonObject) : nullptr;
        // A release without a version text or without files for this platform is passed over; it
        // doesn't spoil the rest of the manifest.
        if (!version || !file) continue;
        // Of equal versions the earlier release stays.
        if (best && CompareVersionStrings(version->text.c_str(), bestVersion->text.c_str()) != 1) continue;
        best = &release;
        bestVersion = version;
        bestFile = file;
    }
    if (!best) {
        std::fprintf(stderr, "[Update] no release found for platform \"%s\".\n", kUpdatePlatformKey);
        // Still a readable answer: true with an empty result, which makes ApplyUpdateCheckResult
        // clear a stored update.
        return true;
    }
    UpdateInfo info;
    info.version = bestVersion->text;
    // CompareVersionStrings gives 1 when its first version is the newer one, so an equal or older
    // release leaves the result empty.
    if (CompareVersionStrings(info.version.c_str(), kRunningVersion) != 1) return true;
    info.downloadPage = StringMember(*bestFile, "url");
    // A platform entry without its own address falls back to the one given for the whole manifest.
    if (info.downloadPage.empty()) info.downloadPage = StringMember(root, "changelogUrl");
    info.date = StringMember(*best, "date");
    if (const JsonNode* notes = MemberOfKind(*best, "notes", kJsonArray))
        for (const JsonNode& note : notes->items)
            if (note.kind == kJsonString) info.notes.push_back(note.text);
    *result = std::move(info);
    return true;
}

void UpdateCheck(const std::function<HttpResult(const std::string&)>& get, const std::string& url) {
    // Declared before the download so that its destructor runs on each way out, an exception
    // included; without it the running flag would stay set and block later checks.
    CheckEnds ends;
    const HttpResult response = get(url);
    // A good status alone isn't enough: an error text or an empty body also counts as a failed
    // download.
    if (response.status < 200 || response.status > 299 || !response.error.empty() || response.body.empty()) {
        // The reason is stored before the destructor of ends raises the failure flag, so a reader
        // who sees the flag finds this text.
        NoteFailure(DownloadFailure(response));
        return;
    }
    std::optional<UpdateInfo> result;
    if (!ReadReleaseManifest(response.body, &result)) {
        NoteFailure("the release manifest was not readable");
        return;
    }
    SetUpdateCheckResult(std::move(result));
    ends.succeeded = true;
}

void StartUpdateCheck() {
    uint8_t idle = 0;
    // Test and claim in one step, so two callers can't both start a check. From here the flag must
    // be dropped on each path: by CheckEnds on the thread, or below when no thread starts.
    if (!gUpdateCheckRunning.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) return;
    const PlatformHooks& hooks = GetPlatformHooks();
    if (!hooks.httpGet) {
        gUpdateCheckRunning.store(0, std::memory_order_release);
        return;
    }
    // The hook and the address are copied here and moved into the thread, which is detached and
    // may outlive this call; the preferences are thus read on the caller's thread.
    std::function<HttpResult(const std::string&)> get = hooks.httpGet;
    std::string url = ReleaseManifestUrl(GetPreferences().releaseServer);
    try {
        std::thread([get = std::move(get), url = std::move(url)] {
            NameCurrentThread(kUpdateCheckThreadName);
            RunThreadGuarded(kUpdateCheckThreadName, [&] { UpdateCheck(get, url); });
        }).detach();
    } catch (const std::system_error&) {
        // The thread couldn't be created, so no CheckEnds will drop the flag.
        gUpdateCheckRunning.store(0, std::memory_order_release);
    }
}

bool UpdateCheckRunning() { return gUpdateCheckRunning.load(std::memory_order_acquire) != 0; }

bool LastUpdateCheckFailed() { return gLastUpdateCheckFailed.load(std::memory_order_acquire) != 0; }

std::string LastUpdateCheckFailure() {
    // After a good check the old text is still in gLastFailure; the flag is what hides it.
    if (!LastUpdateCheckFailed()) return {};
    std::lock_guard<std::mutex> lock(gFailureMutex);
    return gLastFailure;
}

namespace detail {
// Clears the flag alone, which is enough for LastUpdateCheckFailure to return an empty text.
void ForgetUpdateCheckFailureForTests() { gLastUpdateCheckFailed.store(0, std::memory_order_release); }
}  // namespace detail

void ApplyUpdateCheckResult() {
    Preferences& prefs = GetPreferences();
    // Exchanging with 0 takes each stamp once; in the other frames 0 comes back and the stored
    // time stays.
    const int64_t checked = gLastUpdateCheck.exchange(0, std::memory_order_acq_rel);
    if (checked != 0) prefs.lastUpdateCheck = checked;
    std::optional<UpdateInfo> result;
    // Two levels of nothing: false means no check has published since the last call, while true
    // with an empty result means that no newer release exists.
    if (!TakeUpdateCheckResult(&result)) return;
    if (result) {
        prefs.update = UpdateRecord{std::move(result->version), std::move(result->downloadPage),
                                    std::move(result->date), std::move(result->notes)};
        prefs.hasUpdate = true;
    } else if (prefs.hasUpdate) {
        // A stored update that the manifest no longer offers as newer is removed, for instance
        // after the user has installed it.
        prefs.update = UpdateRecord{};
        prefs.hasUpdate = false;
    }
    SavePrefs();
}

std::string ShownUpdateVersion() {
    const Preferences& prefs = GetPreferences();
    // Dismissal is tied to one version text: with 1.4 dismissed, a stored 1.5 is shown again.
    if (!prefs.hasUpdate || prefs.update.version == prefs.dismissedUpdateVersion) return std::string();
    return prefs.update.version;
}

void DismissShownUpdate() {
    Preferences& prefs = GetPreferences();
    if (!prefs.hasUpdate) return;
    // The record itself stays; only the dismissed version is noted, and ShownUpdateVersion
    // compares the two.
    prefs.dismissedUpdateVersion = prefs.update.version;
    SavePrefs();
}

void OpenDownloadsPage() {
    const PlatformHooks& hooks = GetPlatformHooks();
    if (hooks.openLink) hooks.openLink(GetPreferences().downloadsPage);
}
