#include "project/ProjectSession.h"

#include <algorithm>
#include <cstdio>

#include "core/FileUtil.h"
#include "core/Hash.h"
#include "core/Json.h"
#include "core/Paths.h"
#include "platform/FileCopy.h"
#include "project/Prefs.h"

namespace {

constexpr const char* kDescriptionKey = "\"projectDescription\"";
constexpr size_t kMinDescriptionFileBytes = 20;

// The quoted value after the key, quotes included; empty when it does not
// close within the bytes read.
std::string QuotedDescription(const std::string& bytes) {
    size_t key = bytes.find(kDescriptionKey);
    if (key == std::string::npos) return {};
    size_t open = bytes.find('"', key + std::char_traits<char>::length(kDescriptionKey));
    if (open == std::string::npos) return {};
    for (size_t i = open + 1; i < bytes.size(); ++i) {
        if (bytes[i] == '\\') {
            ++i;
            continue;
        }
        if (bytes[i] == '"') return bytes.substr(open, i - open + 1);
    }
    return {};
}

}  // namespace

ProjectSession& GetProjectSession() {
    static ProjectSession session;
    return session;
}

void AddRecentProject(ProjectSession& session, const std::string& path) {
    if (!LooksLikePath(path)) return;
    std::vector<std::string>& list = session.recentProjects;
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
    if (list.size() > static_cast<size_t>(kMaxRecentProjects)) list.resize(kMaxRecentProjects);
    RequestSavePrefs();
}

const std::string& ReadProjectDescription(const std::string& path) {
    auto& cache = GetProjectSession().descriptionCache;
    auto found = cache.find(path);
    if (found != cache.end()) return found->second;
    std::string& entry = cache[path];

    // Only a regular file, opened without waiting: a recent entry that now
    // names a FIFO or device must not hold the launcher.
    Platform::FileHandle file;
    if (!Platform::OpenRegularFile(path.c_str(), &file, nullptr)) return entry;
    std::string bytes(kDescriptionScanBytes, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        int64_t n = Platform::ReadFileAt(file, bytes.data() + got, bytes.size() - got, static_cast<int64_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    if (bytes.size() < kMinDescriptionFileBytes) return entry;

    std::string quoted = QuotedDescription(bytes);
    if (quoted.empty()) return entry;
    JsonDocument doc = JsonParse("{\"d\":" + quoted + "}");
    if (doc.IsObject()) entry = doc.Get("d").Text();
    return entry;
}

void WithdrawRecoveryOffer() {
    RecoveryOffer& offer = GetProjectSession().recoveryOffer;
    offer.file.clear();
    offer.projectPath.clear();
    offer.ask = false;
}

ProjectFileStamp StampProjectFile(const std::string& path) {
    ProjectFileStamp stamp;
    std::string bytes;
    if (!GetFileSizeAndTime(path, &stamp.size, &stamp.time) || stamp.size < 0 || !ReadWholeFile(path, &bytes))
        return ProjectFileStamp{};
    // Size and time as they were before the read, the hash of what was read.
    stamp.hash = HashBytesFnv1a(kFnv1aOffsetBasis, bytes.data(), bytes.size());
    stamp.known = true;
    return stamp;
}

bool ProjectFileChangedSince(const std::string& path, const ProjectFileStamp& stamp) {
    if (!stamp.known || !SomethingExistsAt(path)) return false;
    // Read again every time: a coarse clock can give two writes one time. A
    // file only touched keeps its content and is no change.
    const ProjectFileStamp now = StampProjectFile(path);
    return !now.known || now.hash != stamp.hash || now.size != stamp.size;
}
