#pragma once
// Small videos made with the ffmpeg tool the way cameras and editors write
// them (H.264 with PCM or AAC sound), once per process in a folder of its
// own, and a way to open one into a player as a load would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Spawn.h"
#include "tests/common/TestProcess.h"
#include "video/VideoDecode.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"

namespace testclips {

inline const std::string& Folder() {
    // Never destroyed: the exit handler below reads it after static destructors ran.
    // A killed process never runs the exit handler: the test main clears
    // such folders at the next start.
    static const std::string& folder = *new std::string([] {
        const std::string dir = (std::filesystem::temp_directory_path() /
                                 (testprocess::kVideoClipsPrefix + std::to_string(::getpid())))
                                    .string();
        std::filesystem::create_directories(dir);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Folder(), ec);
        });
        return dir;
    }());
    return folder;
}

// Runs ffmpeg once for name; the path, or empty when ffmpeg failed.
inline std::string Make(const std::string& name, const std::vector<std::string>& args) {
    const std::string path = Folder() + "/" + name;
    if (std::filesystem::exists(path)) return path;
    std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    command.insert(command.end(), args.begin(), args.end());
    const std::string temp = Folder() + "/part_" + name;
    command.push_back(temp);
    int status = -1;
    if (!RunProgram(command, nullptr, &status) || status != 0) return std::string();
    std::filesystem::rename(temp, path);
    return path;
}

inline std::vector<std::string> Picture(const std::string& size, int rate, double seconds) {
    return {"-f", "lavfi", "-i",
            "testsrc=size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds)};
}

inline std::vector<std::string> Sine(double seconds, int rate = 48000) {
    return {"-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds)};
}

inline std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// H.264 as cameras and editors write it; MPEG-4 part 2 where the installed
// ffmpeg has no H.264 encoder.
inline std::vector<std::string> PictureCodec() {
    std::string encoders;
    int status = -1;
    if (RunProgram({"ffmpeg", "-hide_banner", "-encoders"}, &encoders, &status) && status == 0 &&
        encoders.find(" libx264 ") != std::string::npos)
        return {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-threads", "2"};
    return {"-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p", "-threads", "2"};
}
inline const std::vector<std::string> kH264 = PictureCodec();

// 10 s of 1920 x 1080 at 25 fps with a 48 kHz stereo PCM track, as an
// editor's QuickTime export. The pattern is drawn small and scaled up, which
// makes the clip in half the time.
inline std::string HdWithPcm() {
    return Make("hd_pcm.mov", Join({Picture("320x180", 25, 10.0), Sine(10.0), {"-map", "0:v", "-map", "1:a"},
                                    {"-vf", "scale=1920:1080:flags=neighbor"}, kH264,
                                    {"-g", "25", "-c:a", "pcm_s16le", "-ac", "2"}}));
}
// 2 s portrait phone clip with AAC sound.
inline std::string Portrait() {
    return Make("portrait.mp4", Join({Picture("1080x1920", 30, 2.0), Sine(2.0, 44100), {"-map", "0:v", "-map", "1:a"},
                                      kH264, {"-c:a", "aac", "-ac", "2"}}));
}
// 10 s at 25 fps, small, with a 44.1 kHz AAC track: for the clock and the threads.
inline std::string Small() {
    return Make("small.mp4", Join({Picture("320x180", 25, 10.0), Sine(10.0, 44100), {"-map", "0:v", "-map", "1:a"},
                                   kH264, {"-g", "25", "-c:a", "aac", "-ac", "2"}}));
}
// 6 s at 25 fps with two B-frames between the reference frames and a key
// frame every 2 s, as an editor's long-GOP export.
inline std::string LongGop() {
    return Make("long_gop.mp4", Join({Picture("320x180", 25, 6.0), kH264, {"-g", "50", "-bf", "2"}}));
}
// No soundtrack at all.
inline std::string Silent() { return Make("silent.mp4", Join({Picture("320x180", 25, 2.0), kH264})); }
// Ten minutes of sound under a tiny 1 fps picture, so reading the sound takes a while.
inline std::string LongSound() {
    return Make("long_sound.mov", Join({Picture("64x36", 1, 600.0), Sine(600.0, 8000), {"-map", "0:v", "-map", "1:a"},
                                        kH264, {"-c:a", "pcm_s16le"}}));
}
// The head of a real clip followed by garbage: a broken download.
inline std::string Corrupt() {
    const std::string path = Folder() + "/corrupt.mp4";
    if (std::filesystem::exists(path)) return path;
    std::ofstream out(path, std::ios::binary);
    const char head[] = "\0\0\0\x20" "ftypisom\0\0\x02\0isomiso2avc1mp41";
    out.write(head, sizeof head - 1);
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) & 0xff));
    return path;
}

// Opens path into player as a load would; false when it does not open.
inline bool Open(VideoPlayer& player, const std::string& path) {
    player = VideoPlayer{};
    player.playback = std::make_unique<VideoPlayback>();
    player.playback->path = path;
    if (!OpenVideoFFmpeg(player, *player.playback, path.c_str())) {
        player = VideoPlayer{};
        return false;
    }
    player.exists = true;
    player.currentPath = path;
    return true;
}

// Seeks the player to timeline seconds t (start 0) and takes frames until
// the one at t is shown; false when it never comes.
inline bool ShowFrameAt(VideoPlayer& player, float t) {
    player.Seek(t);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        player.CurrentTime();
        if (std::fabs(player.position - t) < 0.02) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace testclips
