/*
 * Runs the picture output on another display. StartPictureOutput makes the window, waits for its
 * thread to be ready, then starts the clock thread and the decoder; StopPictureOutput ends the
 * clock, the decoder and the window thread before it destroys the window they use. The decoder
 * thread watches mediaTime and moving, decides whether to read on, seek or rest, and hands frames
 * to a FrameCopier, whose own thread uploads them into the slots. The slots change hands by their
 * state under queueMutex, while statusMutex guards the published status and the counters are
 * atomics.
 */
#include "video/PictureOutput.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "core/Hash.h"
#include "project/Prefs.h"

namespace {

constexpr auto kReadyWait = std::chrono::milliseconds(3000);
constexpr auto kQuitWait = std::chrono::milliseconds(5000);
constexpr size_t kFriendlyNameBytes = 48;  // terminating NUL included
constexpr size_t kErrorBytes = 160;

// Decoding ahead of the picture.
constexpr double kFfmpegSeekReachFrames = 2.5;
constexpr double kDraftLead = 0.15;   // seconds
constexpr double kNativeLead = 0.3;   // seconds
constexpr double kNearWindow = 0.12;  // seconds ahead a paused picture keeps ready
constexpr double kTimeSlack = 1e-4;
constexpr double kSameFrame = 1e-6;
constexpr double kSeekRetarget = 2.0;  // seconds past a seek's target before seeking again
constexpr double kMinSeekGap = 0.05;   // seconds between seeks while one is in progress
constexpr double kBackfillSpan = 0.4;  // seconds filled in before a frame stepped back to
constexpr double kPausedKeepDraft = 0.5;
constexpr double kPausedKeepNative = 1.5;
constexpr double kPausedKeepAhead = 0.5;

// FNV-1a over the UTF-16 units of key, each unit XOR-ed in whole, so an id
// does not depend on how the name is encoded.
uint64_t DisplayIdForKey(const std::string& key) {
    uint64_t h = kFnv1aOffsetBasis;
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    const size_t n = key.size();
    for (size_t i = 0; i < n;) {
        uint32_t cp = p[i];
        size_t len = 1;
        // Decodes one UTF-8 sequence by its lead byte. The length tests keep the reads inside the
        // key, and a byte that starts no complete sequence is hashed as it is.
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
            // Characters beyond 16 bits are hashed as their two surrogates: 1F600 becomes 0xF600
            // after the subtraction, then D83D and DE00.
            cp -= 0x10000;
            h = (h ^ (0xD800 + (cp >> 10))) * kFnv1aPrime;
            h = (h ^ (0xDC00 + (cp & 0x3FF))) * kFnv1aPrime;
        } else {
            h = (h ^ cp) * kFnv1aPrime;
        }
    }
    return h;
}

// A thread that has returned stays joinable until it is joined, so the flags are needed to tell a
// working window from a failed one.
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

PictureFrameHooks& GetPictureFrameHooks() {
    static PictureFrameHooks hooks;
    return hooks;
}

PictureOutputWindowHooks& GetPictureOutputWindowHooks() {
    static PictureOutputWindowHooks hooks;
    return hooks;
}

std::function<std::vector<SystemDisplay>()>& PictureDisplaySource() {
    static std::function<std::vector<SystemDisplay>()> source;
    return source;
}

// Looks at the list kept in output.displays under its mutex and does not ask the system again, so
// the answer is as recent as that list.
bool HasSecondaryDisplay() {
    if (GetPreferences().pictureEngineDisabled) return false;
    PictureOutput& output = GetPictureOutput();
    std::lock_guard<std::mutex> lock(output.displaysMutex);
    return std::any_of(output.displays.begin(), output.displays.end(),
                       [](const PictureDisplay& d) { return !d.primary; });
}

// Fills at most limit records and returns how many; without a display source it returns 0 and
// leaves the records alone. The id comes from the display's key, not from its position in the
// list, so it holds when the order changes.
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
        // A name that would not fit in 47 bytes is replaced by the display number instead of being
        // cut, which could split a character.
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

// Takes statusMutex, which is not recursive, so no caller may hold it. A nonzero code is added in
// hexadecimal, 11 as (0x0000000b), and a line over the buffer is cut short.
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
    // A window thread that failed by itself leaves status.active set, so the published value also
    // asks whether the thread is still working.
    status.active = status.active && IsPictureOutputRunning();
    status.presented = output.presented.load();
    status.missed = output.missed.load();
    status.seeks = output.seeks.load();
    status.decoded = output.decoded.load();
    status.uploaded = output.uploaded.load();
    status.longestUploadMs = output.longestUploadMs.load();
    status.longestQueueWaitMs = output.longestQueueWaitMs.load();
}

// Returns true only with the window, clock and, when a video is set, decoder started. A failure
// after the window is made goes through StopPictureOutput, which undoes whatever part had been
// started.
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
    // Asking again for the display in use changes nothing while its position and size are the
    // same. A different refresh rate alone does not restart the output.
    const PictureDisplay& cur = output.currentDisplay;
    if (WindowThreadRunning(output) && cur.id == display->id && cur.left == display->left &&
        cur.top == display->top && cur.width == display->width && cur.height == display->height)
        return true;
    // All threads must be joined before new ones are assigned below, as assigning to a joinable
    // std::thread ends the program. It also means nothing is still adding to the counters when
    // they are cleared.
    StopPictureOutput();

    const PictureDisplay chosen = *display;
    output.monitorLeft = chosen.left;
    output.monitorTop = chosen.top;
    output.monitorRight = chosen.left + chosen.width;
    output.monitorBottom = chosen.top + chosen.height;
    output.refreshRate = chosen.refreshRate;
    ClearCounters(output);
    // These are set before the window thread exists, because it may report at once. windowQuit in
    // particular is still true after an earlier stop.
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
        // The condition is tested under the lock before sleeping, so a report made before this
        // point is not lost. Running out of time leaves ready false and is handled as a failure
        // below.
        output.windowWake.wait_for(lock, kReadyWait, [&] { return output.ready.load() || output.failed.load(); });
    }
    if (!output.ready.load() || output.failed.load()) {
        StopPictureOutput();
        return false;
    }
    output.clockStop.store(false);
    try {
        output.clockThread = std::thread(PictureOutputClockThread);
    } catch (const std::system_error& e) {
        SetPictureOutputError("could not start the output thread", e.code().value());
        StopPictureOutput();
        return false;
    }
    // Does nothing when no video has been set yet; SetPictureOutputVideo starts the decoder later
    // in that case. It needs ready to be true, so it cannot move above the wait.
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

// Works from any partly started state, since each step first checks that its thread or window
// exists. The decoder must end before the window goes, as its copier uploads through that window's
// context.
void StopPictureOutput() {
    PictureOutput& output = GetPictureOutput();
    if (output.clockThread.joinable()) {
        output.clockStop.store(true);
        output.clockThread.join();
    }
    output.clockStop.store(false);
    StopPictureDecoder();
    if (output.windowThread.joinable()) {
        {
            std::unique_lock<std::mutex> lock(output.windowMutex);
            output.windowQuit.store(true);
            output.windowWake.notify_all();
            // The time limit only decides when the message appears; the join after it waits as
            // long as the thread takes.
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


// A second call while the decoder thread is joinable does nothing, so callers need not check. The
// quality is read once here and stays fixed for the life of the thread; a change takes effect only
// through a stop and a new start.
void StartPictureDecoder() {
    PictureOutput& output = GetPictureOutput();
    if (output.decoderThread.joinable() || output.videoPath.empty() || !output.ready.load()) return;
    // Cleared before the thread starts, or it could see an old stop request and leave at once.
    output.decoderStop.store(false);
    output.decoderEnded.store(false);
    int quality = 0;
    {
        std::lock_guard<std::mutex> lock(output.clockMutex);
        if (output.clockPresent) quality = output.clock.quality;
    }
    output.decoderThread = std::thread(PictureOutputDecoderThread, output.videoPath, quality);
}

namespace {

void ReleaseSlotTextures(std::vector<PictureFrameSlot>& slots) {
    const auto& hooks = GetPictureFrameHooks();
    for (PictureFrameSlot& slot : slots)
        if (hooks.release) hooks.release(slot);
    slots.clear();
}

// Gives every frame slot back and empties the queue; under the queue mutex.
void ReleaseFrameSlots(PictureOutput& output) {
    ReleaseSlotTextures(output.slots);
    output.framesReady = false;
    output.lastShown = -1.0;
}

}  // namespace

void StopPictureDecoder() {
    PictureOutput& output = GetPictureOutput();
    // The join comes before the queue mutex is taken, because the decoder and its copier need that
    // mutex to finish. By then the copier has given back its slots with its own context current,
    // so the release below finds the queue empty.
    if (output.decoderThread.joinable()) {
        output.decoderStop.store(true);
        output.decoderThread.join();
    }
    output.decoderStop.store(false);
    std::lock_guard<std::mutex> lock(output.queueMutex);
    ReleaseFrameSlots(output);
}

void SetPictureOutputVideo(const std::string& path) {
    PictureOutput& output = GetPictureOutput();
    // The exchange comes first so that a restart request is used up even when no decoder is
    // running. Without a request, setting the same path again leaves a running decoder alone.
    const bool restart = output.decoderRestart.exchange(false) && output.decoderThread.joinable();
    if (path != output.videoPath || restart) {
        StopPictureDecoder();
        output.videoPath = path;
    }
    StartPictureDecoder();
}

// Statistics maxima are raised from several threads.
void RaiseMax(std::atomic<double>& value, double candidate) {
    // A failed exchange reloads seen, so the loop ends as soon as this thread's value is stored or
    // another thread has stored one at least as large.
    double seen = value.load();
    while (candidate > seen && !value.compare_exchange_weak(seen, candidate)) {
    }
}

namespace {

double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }


// The decoder thread's view of where the video is and where it has been.
struct DecodeSchedule {
    // Time of the last frame read; negative when there is none, which makes the loop seek before
    // it reads.
    double lastDecoded = -1.0;
    // Zero or more while the decoder is still reading its way from where a seek landed to the
    // wanted frame.
    double seekTarget = -1.0;
    // Where the seek landed, which may be before its target. Going back past this point cannot be
    // served by reading on.
    double firstAfterSeek = -1.0;
    // Far enough in the past that the first seek passes the minimum gap.
    double lastSeekAt = -1e9;
    bool justSought = false;
    bool atEnd = false;
    bool backfill = false;
    // The span being filled now, against the planned span below, which waits until the picture
    // itself is ready.
    double backfillStart = -1.0, backfillEnd = -1.0;
    double plannedStart = -1.0, plannedEnd = -1.0;
};

// Frame planes ready for the queue: halved into buffers in draft when the
// decoder cannot decode at half size.
struct FramePlanes {
    // These point either into the decoded frame or into halved, so both must outlive the upload.
    const uint8_t* data[3] = {};
    int pitch[3] = {};
    std::vector<uint8_t> halved[3];
};

// Whether the queue's slots serve format: same layout, size and depth, and
// count of them; under the queue mutex.
bool SlotsServeFormat(const PictureOutput& output, const PictureFormat& format, int count) {
    // Matrix and range are left out on purpose: they do not affect the textures, and the caller
    // takes them over without new slots.
    const PictureFormat& had = output.format;
    return output.framesReady && had.layout == format.layout && had.lumaWidth == format.lumaWidth &&
           had.lumaHeight == format.lumaHeight && had.bitDepth == format.bitDepth &&
           output.slots.size() == static_cast<size_t>(count);
}

// count free slots of format, made off the queue mutex: a 2160p queue is
// hundreds of megabytes, and neither the window nor the decoder's look at
// the queue should wait for it. Nothing is kept when one cannot be made.
bool AllocateOutputFrames(std::vector<PictureFrameSlot>& slots, const PictureFormat& format, int count) {
    const auto& hooks = GetPictureFrameHooks();
    slots.assign(static_cast<size_t>(count), PictureFrameSlot{});
    for (PictureFrameSlot& slot : slots) {
        if (hooks.allocate && !hooks.allocate(slot, format)) {
            ReleaseSlotTextures(slots);
            return false;
        }
    }
    return true;
}

int MatrixOfFrame(int colorspace, int previous, int height) {
    return colorspace == AVCOL_SPC_UNSPECIFIED ? previous : ColourMatrixForColorspace(colorspace, height);
}

// Describes the decoder's frame in format; false with error when the output
// cannot show its pixel format.
bool DescribeDecodedFrame(const AVFrame* frame, bool halve, PictureFormat& format, std::string& error) {
    // Odd sizes round up, so 1921 pixels become 961 and the last column is kept.
    format.lumaWidth = format.pictureWidth = halve ? (frame->width + 1) / 2 : frame->width;
    format.lumaHeight = format.pictureHeight = halve ? (frame->height + 1) / 2 : frame->height;
    if (!CheckOutputPixelFormat(frame->format, format, error)) return false;
    format.cropX = format.cropY = 0;
    // A frame that leaves its matrix or range unspecified keeps the value already in format, from
    // the opening or an earlier frame.
    format.matrix = MatrixOfFrame(frame->colorspace, format.matrix, format.pictureHeight);
    if (frame->color_range != AVCOL_RANGE_UNSPECIFIED) format.fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    return true;
}

// Halves a described frame when asked and copies it into a free slot; false
// with error when it cannot.
bool CopyFrameToSlot(PictureOutput& output, const AVFrame* frame, bool halve, const PictureFormat& format,
                     double time, std::string& error) {
    FramePlanes planes;
    const int bytes = format.bitDepth > 8 ? 2 : 1;
    for (int p = 0; p < 3; ++p) {
        planes.data[p] = frame->data[p];
        planes.pitch[p] = frame->linesize[p];
    }
    if (halve) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        for (int p = 0; p < 3; ++p) {
            // Shifting the negated width rounds the chroma size up: 1921 with a shift of 1 gives
            // 961, where a plain shift would give 960 and lose the last column.
            const int w = p == 0 ? frame->width : -((-frame->width) >> desc->log2_chroma_w);
            const int hgt = p == 0 ? frame->height : -((-frame->height) >> desc->log2_chroma_h);
            const int dw = p == 0 ? format.lumaWidth : format.chromaWidth;
            const int dh = p == 0 ? format.lumaHeight : format.chromaHeight;
            HalvePlane(frame->data[p], frame->linesize[p], w, hgt, bytes, dw, dh, planes.halved[p]);
            planes.data[p] = planes.halved[p].data();
            planes.pitch[p] = dw * bytes;
        }
    }

    // Under the queue mutex: the slot this frame goes into, marked as being
    // filled, or -1 when every slot is in use.
    const auto claimSlot = [&] {
        const int chosen = ChooseFillSlot(output.slots, output.lastShown, output.mediaTime.load());
        if (chosen >= 0) {
            output.slots[chosen].state = kSlotFilling;
            output.slots[chosen].time = -1.0;
        }
        return chosen;
    };
    const int count = OutputFrameSlotCount(format);
    std::vector<PictureFrameSlot> stale, made;
    int index = -1;
    {
        std::lock_guard<std::mutex> lock(output.queueMutex);
        if (SlotsServeFormat(output, format, count)) {
            output.format = format;  // matrix and range may change within a stream
            index = claimSlot();
            // Every slot is on screen or being filled. The frame is dropped and that counts as
            // success, so no error is shown.
            if (index < 0) return true;
        } else {
            // Slots of another format leave the queue before any of the new
            // ones are made, so the two never take memory at once.
            stale.swap(output.slots);
            output.framesReady = false;
            output.lastShown = -1.0;
        }
    }
    // Reached with no index only when the old slots were just taken out, as a full queue has
    // already returned. Releasing and allocating run without the mutex; framesReady is false
    // meanwhile, so the window side picks nothing.
    if (index < 0) {
        ReleaseSlotTextures(stale);
        if (!AllocateOutputFrames(made, format, count)) {
            error = "could not allocate output frames";
            return false;
        }
        std::lock_guard<std::mutex> lock(output.queueMutex);
        output.slots.swap(made);
        output.format = format;
        output.framesReady = true;
        output.lastShown = -1.0;
        index = claimSlot();
        if (index < 0) return true;
    }
    const auto& hooks = GetPictureFrameHooks();
    const double started = NowSeconds();
    // The slot is marked as being filled: neither the window nor a reallocation touches it.
    const bool copied = !hooks.upload || hooks.upload(output.slots[index], format, planes.data, planes.pitch);
    RaiseMax(output.longestUploadMs, (NowSeconds() - started) * 1000.0);
    // State and time change together under the mutex, so no reader meets a ready slot without its
    // time. A failed upload frees the slot again.
    std::lock_guard<std::mutex> lock(output.queueMutex);
    PictureFrameSlot& slot = output.slots[index];
    slot.state = copied ? kSlotReady : kSlotFree;
    slot.time = copied ? time : -1.0;
    if (copied) output.uploaded.fetch_add(1);
    return true;
}

// The decoder's frames and its upload context go together: the slots are
// released while the context that filled them is still current.
struct UploadContext {
    PictureOutput& output;
    bool current = false;
    explicit UploadContext(PictureOutput& o) : output(o) {}
    // Runs on the thread that will do the uploads, since a graphics context is current for one
    // thread. Without a hook it counts as begun.
    bool Begin(std::string& error) {
        const auto& hooks = GetPictureOutputWindowHooks();
        current = !hooks.beginUploads || hooks.beginUploads(output.window, error);
        return current;
    }
    ~UploadContext() {
        {
            std::lock_guard<std::mutex> lock(output.queueMutex);
            ReleaseFrameSlots(output);
        }
        const auto& hooks = GetPictureOutputWindowHooks();
        if (current && hooks.endUploads) hooks.endUploads(output.window);
    }
};

// Copies decoded frames into the queue on a thread of its own, which owns
// the upload context, so the next frame decodes while this one is copied.
// The decoder counts a handed frame as queued from the hand-over on: its
// choices stay those of a copy that took no time.
class FrameCopier {
public:
    explicit FrameCopier(PictureOutput& output) : output_(output), waiting_(av_frame_alloc()) {}
    ~FrameCopier() {
        Stop();
        av_frame_free(&waiting_);
    }
    // Starts the thread and waits for its upload context.
    bool Start(std::string& error) {
        if (!waiting_) {
            error = "could not allocate output frames";
            return false;
        }
        // The thread makes the context current itself, so its result has to come back through
        // begun_ and beginError_; the wait has no time limit and relies on Run reporting either
        // way.
        thread_ = std::thread([this] { Run(); });
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return begun_ != 0; });
        error = beginError_;
        return begun_ > 0;
    }
    // May be called twice, by the decoder's end and by the destructor. A frame still waiting is
    // not copied; the destructor frees it.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // Takes the frame's picture (the frame is left empty) once the previous
    // one was taken up; false when stopping.
    bool HandOver(AVFrame* frame, bool halve, const PictureFormat& format, double time) {
        std::unique_lock<std::mutex> lock(mutex_);
        // There is room for one waiting frame. With one being copied and another waiting, the
        // decoder blocks here, which keeps it from running far ahead of the uploads.
        wake_.wait(lock, [this] { return stop_ || !hasWaiting_; });
        if (stop_) return false;
        av_frame_move_ref(waiting_, frame);
        hasWaiting_ = true;
        halve_ = halve;
        format_ = format;
        time_ = time;
        // Listed under the same lock that hands the frame over, so the decoder's next look at the
        // queue already counts it and does not ask for it again.
        inFlight_.push_back(time);
        lock.unlock();
        wake_.notify_all();
        return true;
    }
    // The times of frames handed over and not yet in the queue.
    std::vector<double> InFlight() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::vector<double>(inFlight_.begin(), inFlight_.end());
    }

private:
    void Run() {
        // Lives until Run returns, after the loop and the frame are done, so the slots are
        // released on this thread with the context still current.
        UploadContext uploads(output_);
        std::string error;
        const bool ok = uploads.Begin(error);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            begun_ = ok ? 1 : -1;
            beginError_ = error;
        }
        wake_.notify_all();
        AVFrame* frame = ok ? av_frame_alloc() : nullptr;
        while (frame) {
            bool halve = false;
            PictureFormat format;
            double time = 0.0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || hasWaiting_; });
                if (stop_) break;
                av_frame_move_ref(frame, waiting_);
                hasWaiting_ = false;
                halve = halve_;
                format = format_;
                time = time_;
            }
            // Lets HandOver put in the next frame before this one is copied, so decoding and
            // copying overlap.
            wake_.notify_all();
            std::string copyError;
            if (!CopyFrameToSlot(output_, frame, halve, format, time, copyError) && !copyError.empty())
                SetPictureOutputError(copyError, 0);
            av_frame_unref(frame);
            // Removed only after the copy has marked its slot ready. For a moment the frame counts
            // twice, which does no harm, whereas the other order would leave a gap in which it
            // seems missing. Frames are copied in order, so the front is the right one.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!inFlight_.empty()) inFlight_.pop_front();
        }
        av_frame_free(&frame);
    }

    PictureOutput& output_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    AVFrame* waiting_ = nullptr;
    bool hasWaiting_ = false;
    bool halve_ = false;
    PictureFormat format_;
    double time_ = 0.0;
    std::deque<double> inFlight_;
    bool stop_ = false;
    int begun_ = 0;  // 1 ready, -1 failed
    std::string beginError_;
};

// Whether a ready frame shows v, and up to when ready frames cover the video
// from v; frames handed to the copier count as ready.
void QueueCover(PictureOutput& output, const std::vector<double>& inFlight, double v, double d, bool* exact,
                double* reach) {
    // A frame shows from its start for slightly more than its duration, so rounding leaves no hole
    // between neighbours. With 0.04 s frames the one at 1.00 shows until about 1.0407.
    const auto shows = [&](double time) { return time <= v + kTimeSlack && v + kTimeSlack < time + 1.02 * d; };
    *exact = false;
    *reach = -1.0;
    std::lock_guard<std::mutex> lock(output.queueMutex);
    if (!output.framesReady && inFlight.empty()) return;
    for (const PictureFrameSlot& slot : output.slots)
        if (slot.state == kSlotReady && shows(slot.time)) *exact = true;
    if (inFlight.empty()) {
        *reach = ContiguousReadyEnd(output.slots, v, d);
        return;
    }
    // A copy, so the frames in flight can be added as ready slots without touching the real queue;
    // their textures are never used.
    std::vector<PictureFrameSlot> view = output.slots;
    for (double time : inFlight) {
        if (shows(time)) *exact = true;
        view.push_back(PictureFrameSlot{kSlotReady, time, {0, 0, 0}});
    }
    *reach = ContiguousReadyEnd(view, v, d);
}

// Each pass looks at what the queue covers, then rests, seeks or reads one frame, and hands the
// frame on if it is still useful. Only this thread uses the decoder and the schedule; the copier
// stands between it and the slots. An early return also stops the copier, through its destructor.
void PictureOutputDecoderThread(std::string path, int quality) {
    PictureOutput& output = GetPictureOutput();
    const bool draft = quality == 1;
    FfmpegOutputDecoder decoder;
    PictureFormat format;
    std::string error;
    FrameCopier copier(output);
    if (!copier.Start(error)) {
        SetPictureOutputError(error.empty() ? "could not prepare the output's frame uploads" : error, 0);
        output.decoderEnded.store(true);
        return;
    }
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
    const double d = format.rateNum > 0 ? static_cast<double>(format.rateDen) / format.rateNum : 1.0 / 24.0;
    const double seekReach = kFfmpegSeekReachFrames * d;
    // Half a frame is the margin for deciding that the video has really gone back, so that
    // rounding in frame times causes no seek.
    const double h = d / 2;
    DecodeSchedule s;
    while (!output.decoderStop.load()) {
        const double v = output.mediaTime.load();
        const bool moving = output.moving.load();
        // Filling in earlier frames is worth it only while the picture rests near them; playing,
        // or moving away from the span, gives it up.
        if (s.backfill && (moving || v < s.backfillStart - d || v > s.backfillEnd + 1.0)) s.backfill = false;
        if (v < 0.0 || (format.duration > 0.0 && v >= format.duration)) {
            Sleep(4);
            continue;
        }
        // Playing keeps 0.3 s ready ahead, or 0.15 s in draft. A paused picture needs only its own
        // frame, apart from the near case below.
        const double lead = moving ? (draft ? kDraftLead : kNativeLead) : 0.0;
        bool exact = false;
        double reach = -1.0;
        QueueCover(output, copier.InFlight(), v, d, &exact, &reach);
        // Paused, with the decoder already standing around v: reading on a little costs no seek
        // and makes the next steps forward immediate.
        const bool near = !moving && s.lastDecoded >= v - d && s.lastDecoded < v + kNearWindow;
        const bool need = !exact || (moving && reach < v + lead) || (near && reach < v + kNearWindow);
        if (!((s.backfill && exact) || need)) {
            // The wanted frame is ready, so a fill planned by a step back may start, if v is still
            // around its span. It gets one try, and the plan is dropped either way.
            if (!moving && s.plannedStart >= 0.0) {
                if (v >= s.plannedStart && v <= s.plannedEnd + 2 * d &&
                    SeekFfmpegOutputDecoder(decoder, s.plannedStart)) {
                    s.backfill = true;
                    s.backfillStart = s.plannedStart;
                    s.backfillEnd = s.plannedEnd;
                    s.atEnd = false;
                    // The fill has no target to read through to; a target left here would make its
                    // frames count as ones on the way.
                    s.seekTarget = -1.0;
                    s.plannedStart = s.plannedEnd = -1.0;
                    continue;
                }
                s.plannedStart = s.plannedEnd = -1.0;
            }
            Sleep(2);
            continue;
        }
        // Reading on at the end yields nothing. Only a position before the last frame, with no
        // ready frame to show it, needs work again.
        if (s.atEnd && (exact || v >= s.lastDecoded)) {
            Sleep(4);
            continue;
        }
        if (!(s.backfill && exact)) {
            bool seek = false;
            if (s.lastDecoded < 0.0) {
                seek = true;
            } else if (s.seekTarget < 0.0) {
                // Slightly ahead is reached sooner by decoding on. At 25 frames a second the reach
                // is 0.1 s: from a last frame at 4.00, v at 4.08 is read up to and 4.12 is sought.
                seek = (!exact && v < s.lastDecoded - h) || v > s.lastDecoded + seekReach;
            } else {
                // While a seek is being read through, a new one is made only if v has left what
                // this one can reach: before its landing point, over two seconds past its target,
                // or behind the last frame with nothing to show.
                const bool away = (s.firstAfterSeek >= 0.0 && v < s.firstAfterSeek - h) ||
                                  v > s.seekTarget + kSeekRetarget || (!exact && v < s.lastDecoded - h);
                // The target follows v while it stays in reach, so dragging along the video does
                // not restart the decoder at each move.
                if (!away) s.seekTarget = v;
                seek = away && NowSeconds() - s.lastSeekAt >= kMinSeekGap;
            }
            if (seek) {
                // A step back while paused: the wanted frame comes first, and the 0.4 s before it
                // are noted for later, so further steps back find their frames ready. Stepping to
                // 10.0 plans from 9.6 to half a frame before 10.0.
                if (!moving && s.lastDecoded >= 0.0 && v < s.lastDecoded - h) {
                    s.plannedStart = std::max(v - kBackfillSpan, 0.0);
                    s.plannedEnd = v - h;
                } else {
                    s.plannedStart = s.plannedEnd = -1.0;
                }
                s.backfill = false;
                // After a failed seek the state is unchanged, so the next pass decides afresh with
                // the current position.
                if (!SeekFfmpegOutputDecoder(decoder, v)) {
                    Sleep(10);
                    continue;
                }
                output.seeks.fetch_add(1);
                s.firstAfterSeek = -1.0;
                s.lastSeekAt = NowSeconds();
                s.justSought = true;
                s.atEnd = false;
                s.seekTarget = v;
            }
        }
        double o = 0.0;
        const int got = ReadFfmpegOutputFrame(decoder, o);
        // The end is no error: the loop rests until v moves to where reading makes sense again.
        if (got == 0) {
            s.atEnd = true;
            s.seekTarget = -1.0;
            continue;
        }
        if (got < 0) {
            SetPictureOutputError("the video decoder stopped", 0);
            Sleep(50);
            // Forgetting the last frame forces a seek on the next pass, which is how the decoder
            // gets another chance after an error. The pause before it keeps a lasting error from
            // spinning the thread.
            s.lastDecoded = -1.0;
            s.seekTarget = -1.0;
            continue;
        }
        output.decoded.fetch_add(1);
        s.lastDecoded = o;
        if (s.backfill && o + d > s.backfillEnd) s.backfill = false;
        bool skipWindowTest = false;
        if (s.seekTarget >= 0.0) {
            const bool first = s.firstAfterSeek < 0.0;
            if (first) s.firstAfterSeek = o;
            // The frame covers the target once its end lies past it. With 0.04 s frames and target
            // 2.00, the one at 1.96 ends right there and still counts as before it; the small
            // margin absorbs rounding.
            if (o + d > s.seekTarget + kSameFrame) {
                s.justSought = false;
                s.seekTarget = -1.0;
            } else {
                // On the way to the target while playing, frames are dropped, except the first
                // when nothing ready shows v: an early picture beats none. Paused, the first is
                // kept outright and the others face the test below.
                if (moving && !(first && !exact)) continue;
                skipWindowTest = first;
                s.justSought = false;
            }
        }
        if (!skipWindowTest) {
            // v may have moved on during decoding. Playing keeps frames from one and a half before
            // v to three past the lead; paused keeps a wider span, mostly behind, for stepping
            // back. Others are dropped before any upload.
            const bool useful = moving ? (o >= v - 1.5 * d && o <= v + 3 * d + lead)
                                       : (o >= v - (draft ? kPausedKeepDraft : kPausedKeepNative) &&
                                          o <= v + kPausedKeepAhead);
            if (!useful) continue;
        }
        if (!DescribeDecodedFrame(decoder.frame, decoder.halveInSoftware, format, error)) {
            SetPictureOutputError(error, 0);
            Sleep(100);
            continue;
        }
        // The hand-over takes the picture out of decoder.frame, so the frame must not be read
        // after it. It returns false only when the copier is stopping.
        if (!copier.HandOver(decoder.frame, decoder.halveInSoftware, format, o)) break;
    }
    // Joins the copier, and so releases the slots, before the status says the decoder is closed.
    copier.Stop();
    std::lock_guard<std::mutex> lock(output.statusMutex);
    output.status.decoderOpen = false;
}

}  // namespace
