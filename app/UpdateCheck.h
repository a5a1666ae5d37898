#pragma once
// The update check: a background download of the release manifest, its
// strict reading, and the hand-over of a newer release into the preferences.
// Nothing downloaded is ever run or opened; "Download" opens the configured
// downloads page.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/UpdateHandOver.h"
#include "platform/Http.h"

inline constexpr const char* kUpdatePlatformKey = "linux";
inline constexpr int kSupportedManifestSchema = 1;
inline constexpr const char* kUpdateCheckThreadName = "update check";

// "https://<server>/releases/changelog.json".
std::string ReleaseManifestUrl(const std::string& server);

// Reads a downloaded manifest. False: nothing is to be published (malformed or
// unsupported manifest, no releases). True: result is the release newer than
// the running version, or empty when there is none. Skips are logged.
bool ReadReleaseManifest(std::string_view body, std::optional<UpdateInfo>* result);

// Starts one check on its own thread unless one runs or no HTTP hook is set.
void StartUpdateCheck();
// True from StartUpdateCheck until the download has returned.
bool UpdateCheckRunning();
// The check itself (the thread's body): downloads url through get and, when
// the answer is readable, publishes what the manifest says and stamps the
// check time. A failure is logged with its reason and left unstamped.
void UpdateCheck(const std::function<HttpResult(const std::string&)>& get, const std::string& url);
// True when the last check that ended got no readable answer.
bool LastUpdateCheckFailed();
// Why it failed, in plain words ("no network: could not resolve the update
// server"); empty after a good check.
std::string LastUpdateCheckFailure();
namespace detail {
void ForgetUpdateCheckFailureForTests();
}  // namespace detail

// Every frame: the time of the last check and a published result move into
// the preferences, which are saved when a result came.
void ApplyUpdateCheckResult();

// The stored newer version unless the user dismissed it; empty otherwise.
std::string ShownUpdateVersion();
// Hides the stored version until a newer one is found.
void DismissShownUpdate();
// Opens the configured downloads page through the open-link hook.
void OpenDownloadsPage();
