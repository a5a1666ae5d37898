#pragma once
// Small sound files made by the tests: WAVs through libsndfile, and RIFF/RF64
// files assembled byte by byte where libsndfile cannot write what is needed.
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/library/TempDir.h"

namespace wavfixture {

using libtest::TempDir;

// A sound file opened for reading, closed on scope exit; handle is null on failure.
struct OpenSoundFile {
    SNDFILE* handle = nullptr;
    SF_INFO info{};
    explicit OpenSoundFile(const std::string& path) { handle = sf_open(path.c_str(), SFM_READ, &info); }
    ~OpenSoundFile() {
        if (handle) sf_close(handle);
    }
    OpenSoundFile(const OpenSoundFile&) = delete;
    OpenSoundFile& operator=(const OpenSoundFile&) = delete;
};

// An iXML text with a track list of the given <TRACK> bodies.
inline std::string IxmlTrackList(const std::vector<std::string>& tracks) {
    std::string xml = "<BWFXML><TRACK_LIST><TRACK_COUNT>" + std::to_string(tracks.size()) + "</TRACK_COUNT>";
    for (const std::string& t : tracks) xml += "<TRACK>" + t + "</TRACK>";
    return xml + "</TRACK_LIST></BWFXML>";
}

struct WavSpec {
    int channels = 1;
    int frames = 64;
    int sampleRate = 48000;
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::vector<int> channelMap;            // SF_CHANNEL_MAP_* per channel; empty = none
    const char* bextDescription = nullptr;  // nullptr = no bext chunk (unless bextUmid is set)
    std::map<int, std::string> strings;     // SF_STR_* -> text
    std::string ixml;                       // empty = no iXML chunk (libsndfile pads it to 4 bytes)
    std::vector<uint8_t> bextUmid;          // up to 64 bytes of the bext's UMID field
};

inline bool WriteWav(const std::string& path, const WavSpec& spec) {
    SF_INFO info{};
    info.samplerate = spec.sampleRate;
    info.channels = spec.channels;
    info.format = spec.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    bool ok = true;
    if (!spec.channelMap.empty())
        ok &= sf_command(f, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(spec.channelMap.data()),
                         int(spec.channelMap.size() * sizeof(int))) == SF_TRUE;
    if (spec.bextDescription || !spec.bextUmid.empty()) {
        SF_BROADCAST_INFO bext{};
        if (spec.bextDescription)
            std::memcpy(bext.description, spec.bextDescription,
                        std::min(std::strlen(spec.bextDescription), sizeof(bext.description)));
        if (!spec.bextUmid.empty())
            std::memcpy(bext.umid, spec.bextUmid.data(), std::min(spec.bextUmid.size(), sizeof(bext.umid)));
        ok &= sf_command(f, SFC_SET_BROADCAST_INFO, &bext, sizeof(bext)) == SF_TRUE;
    }
    for (const auto& [type, text] : spec.strings) ok &= sf_set_string(f, type, text.c_str()) == 0;
    std::string ixml = spec.ixml;
    if (!ixml.empty()) {
        SF_CHUNK_INFO chunk{};
        std::memcpy(chunk.id, "iXML", 4);
        chunk.id_size = 4;
        chunk.datalen = unsigned(ixml.size());
        chunk.data = ixml.data();
        ok &= sf_set_chunk(f, &chunk) == SF_ERR_NO_ERROR;
    }
    std::vector<short> silence(size_t(spec.frames) * size_t(spec.channels), 0);
    ok &= sf_writef_short(f, silence.data(), spec.frames) == spec.frames;
    sf_close(f);
    return ok;
}

// Writes frames of channels produced by sample(frame, channel).
inline bool WriteSignal(const std::string& path, int channels, int rate, int64_t frames,
                        const std::function<float(int64_t, int)>& sample, const std::vector<int>& channelMap = {},
                        int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::string ixml = {}) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    bool ok = true;
    if (!channelMap.empty())
        ok &= sf_command(f, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(channelMap.data()),
                         int(channelMap.size() * sizeof(int))) == SF_TRUE;
    if (!ixml.empty()) {
        SF_CHUNK_INFO chunk{};
        std::memcpy(chunk.id, "iXML", 4);
        chunk.id_size = 4;
        chunk.datalen = unsigned(ixml.size());
        chunk.data = ixml.data();
        ok &= sf_set_chunk(f, &chunk) == SF_ERR_NO_ERROR;
    }
    std::vector<float> buf;
    const int64_t block = 65536;
    for (int64_t start = 0; start < frames; start += block) {
        const int64_t n = std::min(block, frames - start);
        buf.resize(size_t(n * channels));
        for (int64_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) buf[size_t(i * channels + c)] = sample(start + i, c);
        ok &= sf_writef_float(f, buf.data(), n) == n;
    }
    sf_close(f);
    return ok;
}

struct RawChunk {
    std::string id;
    std::string data;
    uint32_t sizeField = 0;  // 0 = the data's length
};

inline void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}
inline void PutU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// "fmt " data of 16-bit PCM.
inline std::string PcmFormat(int channels, uint32_t rate) {
    std::string fmt;
    fmt += char(1), fmt += char(0);  // PCM
    fmt += char(channels), fmt += char(0);
    PutU32(fmt, rate);
    PutU32(fmt, rate * uint32_t(channels) * 2);
    fmt += char(channels * 2), fmt += char(0);
    fmt += char(16), fmt += char(0);
    return fmt;
}

// A RIFF (or RF64, riff size 0xFFFFFFFF) WAVE file of the given chunks, each
// padded to an even length.
inline void WriteRiff(const std::string& path, const char* form, const std::vector<RawChunk>& chunks) {
    std::string body = "WAVE";
    for (const RawChunk& c : chunks) {
        body += c.id;
        PutU32(body, c.sizeField ? c.sizeField : uint32_t(c.data.size()));
        body += c.data;
        if (c.data.size() & 1) body += '\0';
    }
    std::string file = form;
    PutU32(file, std::strcmp(form, "RF64") == 0 ? 0xFFFFFFFFu : uint32_t(body.size()));
    file += body;
    libtest::WriteFile(path, file);
}

}  // namespace wavfixture
