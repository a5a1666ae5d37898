#include "video/PictureOutput.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/Hash.h"
#include "project/Prefs.h"

namespace {

constexpr auto kReadyWait = std::chrono::milliseconds(3000);
constexpr auto kQuitWait = std::chrono::milliseconds(5000);
constexpr size_t kFriendlyNameBytes = 48;  // terminating NUL included
constexpr size_t kErrorBytes = 160;

// FNV-1a over the UTF-16 units of key, each unit XOR-ed in whole, so an id
// does not depend on how the name is encoded.
uint64_t DisplayIdForKey(const std::string& key) {
    uint64_t h = kFnv1aOffsetBasis;
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    const size_t n = key.size();
    for (size_t i = 0; i < n;) {
        uint32_t cp = p[i];
        size_t len = 1;
        if (cp >= 0xF0 && i + 3 < n) {
            cp = ((cp & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
            len = 4;
        } else if (cp >= 0xE0 && i + 2 < n) {
            cp = ((cp & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            len = 3;
        } else if (cp >= 0xC0 && i + 1 < n) {
            cp = ((cp & 0x1F) << 6) | (p[i + 1] & 0x3F);
            len = 2;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            h = (h ^ (0xD800 + (cp >> 10))) * kFnv1aPrime;
            h = (h ^ (0xDC00 + (cp & 0x3FF))) * kFnv1aPrime;
        } else {
            h = (h ^ cp) * kFnv1aPrime;
        }
    }
    return h;
}

bool WindowThreadRunning(const PictureOutput& output) {
    return output.windowThread.joinable() && output.ready.load() && !output.failed.load();
}

void ClearCounters(PictureOutput& output) {
    for (auto* c : {&output.presented, &output.missed, &output.seeks, &output.decoded, &output.uploaded}) c->store(0);
    output.longestUploadMs.store(0.0);
    output.longestQueueWaitMs.store(0.0);
}

void PictureOutputDecoderThread(std::string path, int quality);

}  // namespace

PictureOutput::PictureOutput() = default;

PictureOutput& GetPictureOutput() {
    static PictureOutput output;
    return output;
}

std::atomic<bool>& PictureOutputActive() {
    static std::atomic<bool> active{false};
    return active;
}

PictureOutputWindowHooks& GetPictureOutputWindowHooks() {
    static PictureOutputWindowHooks hooks;
    return hooks;
}

std::function<std::vector<SystemDisplay>()>& PictureDisplaySource() {
    static std::function<std::vector<SystemDisplay>()> source;
    return source;
}

bool HasSecondaryDisplay() {
    if (GetPreferences().pictureEngineDisabled) return false;
    PictureOutput& output = GetPictureOutput();
    std::lock_guard<std::mutex> lock(output.displaysMutex);
    return std::any_of(output.displays.begin(), output.displays.end(),
                       [](const PictureDisplay& d) { return !d.primary; });
}

int EnumeratePictureDisplays(PictureDisplay* records, int limit) {
    const auto& source = PictureDisplaySource();
    if (!source || limit <= 0) return 0;
    const std::vector<SystemDisplay> system = source();
    int count = 0;
    for (const SystemDisplay& d : system) {
        if (count >= limit) break;
        PictureDisplay& r = records[count++];
        r = PictureDisplay{};
        r.id = DisplayIdForKey(d.key);
        if (!d.friendlyName.empty() && d.friendlyName.size() < kFriendlyNameBytes)
            std::snprintf(r.name, sizeof r.name, "%s (display %d)", d.friendlyName.c_str(), d.number);
        else
            std::snprintf(r.name, sizeof r.name, "Display %d", d.number);
        r.left = d.left;
        r.top = d.top;
        r.width = d.width;
        r.height = d.height;
        r.refreshRate = d.refreshRate;
        r.hostsMainWindow = d.hostsMainWindow;
        r.primary = d.primary;
    }
    return count;
}

int ListPictureDisplays(PictureDisplay* records) { return EnumeratePictureDisplays(records, kMaxPictureDisplays); }

void SetPictureOutputError(const std::string& text, long code) {
    char line[kErrorBytes];
    if (code != 0)
        std::snprintf(line, sizeof line, "%s (0x%08lx)", text.c_str(), static_cast<unsigned long>(code));
    else
        std::snprintf(line, sizeof line, "%s", text.c_str());
    PictureOutput& output = GetPictureOutput();
    std::lock_guard<std::mutex> lock(output.statusMutex);
    output.status.error = line;
}

bool IsPictureOutputRunning() { return WindowThreadRunning(GetPictureOutput()); }

void ReadPictureOutputStatus(PictureOutputStatus& status) {
    PictureOutput& output = GetPictureOutput();
    {
        std::lock_guard<std::mutex> lock(output.statusMutex);
        status = output.status;
    }
    status.active = status.active && IsPictureOutputRunning();
    status.presented = output.presented.load();
    status.missed = output.missed.load();
    status.seeks = output.seeks.load();
    status.decoded = output.decoded.load();
    status.uploaded = output.uploaded.load();
    status.longestUploadMs = output.longestUploadMs.load();
    status.longestQueueWaitMs = output.longestQueueWaitMs.load();
}

void PictureOutputWindowThread() {
    PictureOutput& output = GetPictureOutput();
    std::string error;
    const auto& hooks = GetPictureOutputWindowHooks();
    const bool current = hooks.makeCurrent && hooks.makeCurrent(output.window, error);
    if (!current) SetPictureOutputError(error.empty() ? "could not set up the output window" : error, 0);
    {
        std::lock_guard<std::mutex> lock(output.windowMutex);
        output.failed.store(!current);
        output.ready.store(current);
    }
    output.windowWake.notify_all();
    if (current) {
        std::unique_lock<std::mutex> lock(output.windowMutex);
        output.windowWake.wait(lock, [&] { return output.windowQuit.load(); });
    }
    std::lock_guard<std::mutex> lock(output.windowMutex);
    output.windowEnded = true;
    output.windowWake.notify_all();
}

bool StartPictureOutput(uint64_t displayId) {
    PictureOutput& output = GetPictureOutput();
    PictureDisplay records[kMaxPictureDisplays];
    const int count = EnumeratePictureDisplays(records, kMaxPictureDisplays);
    const PictureDisplay* display = nullptr;
    for (int i = 0; i < count; ++i)
        if (records[i].id == displayId) display = &records[i];
    if (!display) {
        SetPictureOutputError("that display is no longer connected", 0);
        return false;
    }
    if (display->hostsMainWindow) {
        SetPictureOutputError("the main window is on that display", 0);
        return false;
    }
    const PictureDisplay& cur = output.currentDisplay;
    if (WindowThreadRunning(output) && cur.id == display->id && cur.left == display->left &&
        cur.top == display->top && cur.width == display->width && cur.height == display->height)
        return true;
    StopPictureOutput();

    const PictureDisplay chosen = *display;
    output.monitorLeft = chosen.left;
    output.monitorTop = chosen.top;
    output.monitorRight = chosen.left + chosen.width;
    output.monitorBottom = chosen.top + chosen.height;
    output.refreshRate = chosen.refreshRate;
    ClearCounters(output);
    output.failed.store(false);
    output.ready.store(false);
    output.windowQuit.store(false);
    output.windowEnded = false;

    // X11 wants windows made on the main thread; the window thread only draws.
    const auto& hooks = GetPictureOutputWindowHooks();
    std::string error;
    output.window = hooks.create ? hooks.create(chosen, error) : nullptr;
    if (!output.window) {
        SetPictureOutputError(error.empty() ? "could not create a graphics device for that display" : error, 0);
        return false;
    }
    try {
        output.windowThread = std::thread(PictureOutputWindowThread);
    } catch (const std::system_error& e) {
        SetPictureOutputError("could not start the output thread", e.code().value());
        StopPictureOutput();
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(output.windowMutex);
        output.windowWake.wait_for(lock, kReadyWait, [&] { return output.ready.load() || output.failed.load(); });
    }
    if (!output.ready.load() || output.failed.load()) {
        StopPictureOutput();
        return false;
    }
    StartPictureDecoder();
    output.currentDisplay = chosen;
    std::lock_guard<std::mutex> lock(output.statusMutex);
    output.status.active = true;
    output.status.displayId = chosen.id;
    output.status.displayName = chosen.name;
    output.status.width = chosen.width;
    output.status.height = chosen.height;
    output.status.refreshRate = chosen.refreshRate;
    output.status.error.clear();
    return true;
}

void StopPictureOutput() {
    PictureOutput& output = GetPictureOutput();
    StopPictureDecoder();
    if (output.windowThread.joinable()) {
        {
            std::unique_lock<std::mutex> lock(output.windowMutex);
            output.windowQuit.store(true);
            output.windowWake.notify_all();
            if (!output.windowWake.wait_for(lock, kQuitWait, [&] { return output.windowEnded; })) {
                lock.unlock();
                SetPictureOutputError("the output window did not close in time", 0);
            }
        }
        // Never free the window or its context under a live thread: wait on.
        output.windowThread.join();
    }
    if (output.window) {
        const auto& hooks = GetPictureOutputWindowHooks();
        if (hooks.destroy) hooks.destroy(output.window);
        output.window = nullptr;
    }
    output.ready.store(false);
    output.failed.store(false);
    output.currentDisplay = PictureDisplay{};
    std::lock_guard<std::mutex> lock(output.statusMutex);
    output.status.active = false;
    output.status.decoderOpen = false;
}

void StopPictureOutputAtExit() { StopPictureOutput(); }

void StartPictureDecoder() {
    PictureOutput& output = GetPictureOutput();
    if (output.decoderThread.joinable() || output.videoPath.empty() || !output.ready.load()) return;
    output.decoderStop.store(false);
    output.decoderEnded.store(false);
    output.decoderThread =
        std::thread(PictureOutputDecoderThread, output.videoPath, GetPreferences().pictureQuality);
}

void StopPictureDecoder() {
    PictureOutput& output = GetPictureOutput();
    if (output.decoderThread.joinable()) {
        output.decoderStop.store(true);
        output.decoderThread.join();
    }
    output.decoderStop.store(false);
    std::lock_guard<std::mutex> lock(output.queueMutex);
    // The textures belong to the window layer, which frees them with its context.
    output.slots.clear();
    output.framesReady = false;
    output.lastShown = -1.0;
}

void SetPictureOutputVideo(const std::string& path) {
    PictureOutput& output = GetPictureOutput();
    const bool restart = output.decoderRestart.exchange(false) && output.decoderThread.joinable();
    if (path != output.videoPath || restart) {
        StopPictureDecoder();
        output.videoPath = path;
    }
    StartPictureDecoder();
}

namespace {

void PictureOutputDecoderThread(std::string path, int quality) {
    PictureOutput& output = GetPictureOutput();
    const bool draft = quality == 1;
    FfmpegOutputDecoder decoder;
    PictureFormat format;
    std::string error;
    if (!OpenFfmpegOutputDecoder(decoder, path, format, error, draft)) {
        SetPictureOutputError("cannot decode this video for the output" + (error.empty() ? "" : " (" + error + ")"),
                              0);
        output.decoderEnded.store(true);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(output.statusMutex);
        PictureOutputStatus& s = output.status;
        s.decoderOpen = true;
        s.codec = decoder.codecName;
        s.decoderKind = decoder.lowResolution || decoder.halveInSoftware ? "FFmpeg, half res" : "FFmpeg";
        s.videoWidth = format.pictureWidth;
        s.videoHeight = format.pictureHeight;
        s.bitDepth = format.bitDepth;
        s.frameRate = format.rateDen > 0 ? static_cast<double>(format.rateNum) / format.rateDen : 0.0;
        s.hdr = decoder.hdr;
    }
    while (!output.decoderStop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(4));
    std::lock_guard<std::mutex> lock(output.statusMutex);
    output.status.decoderOpen = false;
}

}  // namespace
