#include "conform/reconform/ReconformRun.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "aaf/AafSessionImport.h"
#include "aaf/sdk/AafCompound.h"
#include "conform/reconform/ReconformPlanBuild.h"
#include "core/BusyWork.h"
#include "core/TextUtil.h"
#include "platform/FileCopy.h"
#include "project/UserFolders.h"
#include "protools/ProToolsSessionInfo.h"

namespace {

inline constexpr const char* kReadingSessionInfoText = "Reading session info\xE2\x80\xA6";
inline constexpr const char* kReadingAafText = "Reading AAF\xE2\x80\xA6";
inline constexpr const char* kReconformMediaFolderName = "/Reconform Media/";
// The original delivery's embedded media stays apart from the returned session's.
inline constexpr const char* kOriginalMediaFolderName = "/Original";
constexpr float kProgressAfterReading = 0.6f;
// A session-info text is small and never holds a NUL byte; an AAF may be
// gigabytes, so the interface thread looks only at its start.
constexpr size_t kSniffBytes = size_t{64} << 10;
constexpr int64_t kLargestSessionInfoBytes = int64_t{64} << 20;
inline constexpr const char* kFallbackTempFolder = "/tmp";

// Raised however the job ends, so the applier reports once per run.
struct ReadyOnExit {
    ~ReadyOnExit() { GetReconformState().reconformReady.store(true, std::memory_order_release); }
};

// True when the file's start already shows a binary file (an AAF's compound
// signature, a NUL byte) or it is too large for a session-info text.
bool LooksBinary(const std::string& path) {
    Platform::FileHandle file;
    if (!Platform::OpenRegularFile(path.c_str(), &file, nullptr)) return false;
    if (Platform::OpenFileSize(file) > kLargestSessionInfoBytes) return true;
    std::string head(kSniffBytes, '\0');
    size_t got = 0;
    while (got < head.size()) {
        const int64_t n = Platform::ReadFileAt(file, head.data() + got, head.size() - got, int64_t(got));
        if (n <= 0) break;
        got += size_t(n);
    }
    head.resize(got);
    if (head.size() >= sizeof kCompoundSignature &&
        std::memcmp(head.data(), kCompoundSignature, sizeof kCompoundSignature) == 0)
        return true;
    return head.find('\0') != std::string::npos;
}

}  // namespace

ReconformState& GetReconformState() {
    static ReconformState state;
    return state;
}

std::string ReconformMediaFolder(const std::string& path) {
    std::string base = AppDataFolder();
    if (base.empty()) {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec).string();
        if (ec || base.empty()) base = kFallbackTempFolder;
    }
    return base + kReconformMediaFolderName + FileStemFromPath(path);
}

void RunAAFReconform(const std::string& path, const std::string& mediaFolder, bool isSessionInfo) {
    ReconformState& state = GetReconformState();
    BusyWorkState& bw = GetBusyWork();
    {
        const ReadyOnExit ready;
        state.session = AafImportSession{};
        state.plan = ReconformPlan{};
        const bool read = isSessionInfo ? ParseProToolsSessionInfo(path, state.session)
                                        : ImportAafSession(path, mediaFolder, state.session);
        bw.progress.store(kProgressAfterReading);
        if (read) {
            const std::string originalMedia = mediaFolder + kOriginalMediaFolderName;
            const ReconformDeliveryLoader loader = [originalMedia](const std::string& aafPath,
                                                                   AafImportSession& session) {
                return ImportAafSession(aafPath, originalMedia, session);
            };
            state.plan = BuildReconformPlan(state.session, loader);
        }
    }
    bw.done.store(true, std::memory_order_release);
}

void StartAAFReconform(const std::string& path) {
    if (path.empty() || GetBusyWork().busy.load()) return;
    const std::string mediaFolder = ReconformMediaFolder(path);
    GetReconformState().reconformReady.store(false, std::memory_order_release);
    // What the file holds decides, not its extension. A session-info text
    // without clips it can place is still a text: its run says why.
    AafImportSession scratch;
    const bool isSessionInfo = !LooksBinary(path) && ParseProToolsSessionInfo(path, scratch);
    StartBusyWork(isSessionInfo ? kReadingSessionInfoText : kReadingAafText,
                  [path, mediaFolder, isSessionInfo] { RunAAFReconform(path, mediaFolder, isSessionInfo); }, false,
                  -1.0f);
}
