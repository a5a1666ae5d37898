#pragma once
// The one way sound files are opened for reading. Only regular files are
// taken, without blocking; WAVE (RIFF, RF64, RIFX), IFF (AIFF, AIFC, 8SVX),
// Wave64 and CAF files have their chunk headers walked first and are refused
// when a chunk runs past the end, AU and PAF headers must fit the file, FLAC
// metadata blocks are walked, Ogg and MPEG streams go as they are, and any
// other content is refused before the decoder guesses at it; libsndfile then
// reads through a budget of reads and seeks in proportion to the file's size,
// so a file that would keep the decoder busy forever ends as unreadable.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>

#include "platform/FileCopy.h"

// The reason given for a file no decoder here reads.
inline constexpr const char* kUnsupportedFormatText = "unsupported format";

// Highest sample rate and channel count taken from any header; beyond them a
// header is damaged, not a recording.
constexpr int kMaxSoundRate = 768000;
constexpr int kMaxSoundChannels = 1024;
constexpr int kMaxFlacChannels = 8;
// Reads and seeks granted per open: a base for the header plus one per this
// many bytes of the file.
constexpr int64_t kSoundIoBaseCalls = 65536;
constexpr int64_t kSoundIoBytesPerCall = 16;

namespace detail {
struct SoundIo;
}

// An open sound file; closes itself.
struct SoundReader {
    SNDFILE* handle = nullptr;
    SF_INFO info{};
    SoundReader();
    ~SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;
    void Close();
    explicit operator bool() const { return handle != nullptr; }
    // True once the read budget ran out: what was read since may be short.
    bool Exhausted() const;

    std::unique_ptr<detail::SoundIo> io;
};

// How the file will be read: Sequential, one pass from the start, keeps a
// buffer of kSoundReadAhead bytes read ahead, so a scan makes one system call
// where libsndfile alone makes thirty; Random reads just what is asked, and
// holds no buffer while the reader waits to be used again.
enum class SoundReadOrder { Random, Sequential };
constexpr int64_t kSoundReadAhead = 262144;
// Bytes read at a time while a file is opened, whatever the order.
constexpr int64_t kSoundHeaderReadAhead = 16384;

// Opens path for reading. False (with error set when given) for anything that
// is not a regular file, a damaged chunk walk, a file libsndfile refuses or
// that uses up its budget while opening, and a rate or channel count beyond
// what the format allows.
bool OpenSoundReader(const std::string& path, SoundReader& reader, std::string* error = nullptr,
                     SoundReadOrder order = SoundReadOrder::Random);
// The same on a file the caller holds open; the handle must outlive the reader.
bool OpenSoundReader(const Platform::FileHandle& file, SoundReader& reader, std::string* error = nullptr);

// The integer PCM encodings, 8 to 32 bits: their samples are whole numbers,
// exact through libsndfile's integer path and always finite as floats.
bool IsIntegerPcm(int format);

// A sound file opened and its first bytes read (the whole of one up to
// kSoundReadAhead bytes), before the decoder sees it: a scan works out the
// identities of several files from these bytes, then decodes each, so each
// file is opened and read once.
struct SoundFileStart {
    Platform::FileHandle file;
    Platform::OpenedFileFacts facts;
    std::vector<char> head;
};
// False (with error set when given) for anything that is not a regular file,
// or whose first bytes do not read.
bool OpenSoundFileStart(const std::string& path, SoundFileStart& start, std::string* error = nullptr);
// OpenSoundReader, read in order, over an opened start: the reader takes its
// file and head, and start is left closed.
bool OpenSoundReader(SoundFileStart& start, SoundReader& reader, std::string* error = nullptr);
