/*
 * Writes the pair of mobs that stand for one audio file in an AAF, and converts between file paths
 * and the locator URLs kept there. CreateAAFEssenceMobs first adds a source mob that describes the
 * file by a WAVE summary and a locator, then a master mob whose slot refers to it by mob ID and
 * slot ID. The summary is computed from the length and sample rate, so the audio file itself is
 * not opened. Samples are taken as mono 24-bit PCM throughout.
 */
#include "aaf/AafEssenceMobs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "aaf/AafCalls.h"
#include "aaf/AafWriter.h"
#include "core/TextUtil.h"
#include "platform/Spawn.h"

namespace {

// Used for the slot of both mobs and for the master's reference to the source mob, so the three
// agree.
constexpr uint32_t kEssenceSlotId = 1;
constexpr const char16_t* kEssenceSlotName = u"Audio";
constexpr int32_t kEssenceBytesPerSample = 3;
constexpr uint32_t kFmtChunkBytes = 16;
// "WAVE" (4), the fmt chunk with its header (8 + 16) and the data chunk's header (8).
constexpr uint32_t kRiffHeaderRest = 36;  // header bytes after the RIFF size, before the samples

// Only the text is lowered, so the prefix has to be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ToLowerCopy(text.substr(0, prefix.size())) == prefix;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = ToLowerAscii(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One mob slot "Audio" whose segment is a source clip of the whole file.
bool AppendEssenceSlot(IAAFDictionary* dictionary, IAAFDataDef* sound, IAAFMob* mob, int64_t length,
                       int32_t sampleRate, const aafSourceRef_t& source) {
    AafRef<IAAFSourceClip> clip;
    AafRef<IAAFSegment> segment;
    // The edit rate is the sample rate over 1, so lengths and positions in the slot count samples.
    return AafCreate(dictionary, AUID_AAFSourceClip, IID_IAAFSourceClip, clip, "CreateInstance(SourceClip)") &&
           AafOk(clip->Initialize(sound, length, source), "SourceClip::Initialize") &&
           AafQuery(clip.Get(), IID_IAAFSegment, segment, "QueryInterface(IAAFSegment)") &&
           AafOk(mob->AppendNewTimelineSlot({sampleRate, 1}, segment.Get(), kEssenceSlotId, kEssenceSlotName, 0,
                                            nullptr),
                 "AppendNewTimelineSlot");
}

bool DescribeWaveFile(IAAFDictionary* dictionary, IAAFSourceMob* sourceMob, const std::string& aafPath,
                      const std::string& essencePath, int64_t length, int32_t sampleRate) {
    AafRef<IAAFWAVEDescriptor> wave;
    AafRef<IAAFFileDescriptor> fileDescriptor;
    if (!AafCreate(dictionary, AUID_AAFWAVEDescriptor, IID_IAAFWAVEDescriptor, wave, "CreateInstance(WAVEDescriptor)") ||
        !AafQuery(wave.Get(), IID_IAAFFileDescriptor, fileDescriptor, "QueryInterface(IAAFFileDescriptor)") ||
        !AafOk(fileDescriptor->SetSampleRate({sampleRate, 1}), "SetSampleRate") ||
        !AafOk(fileDescriptor->SetLength(length), "FileDescriptor::SetLength")) {
        return false;
    }
    // Drops this interface only; wave still holds the descriptor object.
    fileDescriptor.Reset();
    const std::array<uint8_t, kAafWaveSummaryBytes> summary = AafWaveSummary(length, sampleRate);
    if (!AafOk(wave->SetSummary(uint32_t(summary.size()), summary.data()), "SetSummary")) return false;

    AafRef<IAAFNetworkLocator> network;
    AafRef<IAAFLocator> locator;
    AafRef<IAAFEssenceDescriptor> descriptor;
    // Kept in a local because SetPath below gets a pointer into it.
    const std::u16string url = Utf8ToUtf16(EssenceLocatorUrl(essencePath, aafPath));
    // The locator gets its path before it joins the descriptor, and the finished descriptor goes
    // to the mob last.
    return AafCreate(dictionary, AUID_AAFNetworkLocator, IID_IAAFNetworkLocator, network,
                     "CreateInstance(NetworkLocator)") &&
           AafQuery(network.Get(), IID_IAAFLocator, locator, "QueryInterface(IAAFLocator)") &&
           AafOk(locator->SetPath(url.c_str()), "Locator::SetPath") &&
           AafQuery(wave.Get(), IID_IAAFEssenceDescriptor, descriptor, "QueryInterface(IAAFEssenceDescriptor)") &&
           AafOk(descriptor->AppendLocator(locator.Get()), "AppendLocator") &&
           AafOk(sourceMob->SetEssenceDescriptor(descriptor.Get()), "SetEssenceDescriptor");
}

}  // namespace

// Lays out a canonical 44-byte header, so the array must hold at least that many bytes. One second
// at 48000 Hz gives a data size of 144000 and a RIFF size of 144036; a negative length counts as
// empty.
std::array<uint8_t, kAafWaveSummaryBytes> AafWaveSummary(int64_t length, int32_t sampleRate) {
    const uint64_t bytes = uint64_t(std::max<int64_t>(0, length)) * kEssenceBytesPerSample;
    // The field has 32 bits: 1431655765 samples fill it exactly at 4294967295 bytes, and longer
    // files keep that value.
    const uint32_t dataSize = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bytes);
    // Saturates with the data size rather than wrapping to a tiny RIFF size.
    const uint32_t riffSize = dataSize > 0xFFFFFFFFu - kRiffHeaderRest ? 0xFFFFFFFFu : dataSize + kRiffHeaderRest;
    std::array<uint8_t, kAafWaveSummaryBytes> h{};
    auto tag = [&](size_t at, const char* text) { std::copy(text, text + 4, h.begin() + at); };
    tag(0, "RIFF");
    PutLE(&h[4], riffSize, 4);
    tag(8, "WAVE");
    tag(12, "fmt ");
    PutLE(&h[16], kFmtChunkBytes, 4);
    PutLE(&h[20], 1, 2);  // PCM
    PutLE(&h[22], 1, 2);  // mono
    PutLE(&h[24], uint32_t(sampleRate), 4);
    // Bytes per second; with one channel the block size below is just one sample's 3 bytes, and
    // the depth is 24 bits.
    PutLE(&h[28], uint32_t(sampleRate) * kEssenceBytesPerSample, 4);
    PutLE(&h[32], kEssenceBytesPerSample, 2);
    PutLE(&h[34], 8 * kEssenceBytesPerSample, 2);
    tag(36, "data");
    PutLE(&h[40], dataSize, 4);
    return h;
}

std::string EssenceLocatorUrl(const std::string& essencePath, const std::string& aafPath) {
    namespace fs = std::filesystem;
    fs::path essence = fs::u8path(essencePath);
    // A relative path is taken from the AAF's folder, not the working directory: "audio/a.wav"
    // beside "/out/show.aaf" becomes "/out/audio/a.wav". If aafPath is relative too, fs::absolute
    // completes it from the working directory.
    if (essence.is_relative()) essence = fs::u8path(aafPath).parent_path() / essence;
    std::error_code ec;
    const fs::path absolute = fs::absolute(essence, ec);
    // If no absolute path can be made, the joined path is used. Normalizing is purely lexical, so
    // "." and ".." are folded without the file having to exist.
    return FileUri((ec ? essence : absolute).lexically_normal().string());
}

std::string LocatorToPath(std::string_view locator) {
    std::string_view rest = locator;
    bool stripped = false;
    for (std::string_view prefix : {"file:///", "file://localhost/", "file://"}) {
        if (StartsWithNoCase(rest, prefix)) {
            rest.remove_prefix(prefix.size());
            stripped = true;
        }
    }
    std::string path;
    if (stripped && (rest.empty() || rest[0] != '/') && rest.find(':') == std::string_view::npos) path = "/";
    for (size_t i = 0; i < rest.size(); ++i) {
        // Decodes only a % followed by two hex digits, so "%20" becomes 2 * 16 + 0 = 32, a space;
        // other % signs are copied unchanged. Working byte by byte puts multi-byte UTF-8
        // characters back together.
        if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
            path += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

// On success the caller owns the reference in masterMob and must release it. On false masterMob is
// null and masterMobId is not to be relied on.
bool CreateAAFEssenceMobs(IAAFHeader* header, IAAFDictionary* dictionary, IAAFDataDef* sound,
                          const std::string& aafPath, const std::string& essencePath, const std::string& essenceName,
                          int64_t essenceLength, int32_t sampleRate, AafMobId* masterMobId, IAAFMob** masterMob) {
    *masterMob = nullptr;
    essenceLength = std::max<int64_t>(0, essenceLength);
    const std::u16string name = Utf8ToUtf16(essenceName);

    AafRef<IAAFSourceMob> sourceMob;
    AafRef<IAAFMob> source;
    AafMobId sourceId;
    // The source mob's slot gets an empty reference because the chain of mobs ends at the file.
    // Its ID is read here for the master mob to point at.
    if (!AafCreate(dictionary, AUID_AAFSourceMob, IID_IAAFSourceMob, sourceMob, "CreateInstance(SourceMob)") ||
        !AafQuery(sourceMob.Get(), IID_IAAFMob, source, "QueryInterface(IAAFMob)") ||
        !AafOk(source->SetName(name.c_str()), "Mob::SetName") ||
        !DescribeWaveFile(dictionary, sourceMob.Get(), aafPath, essencePath, essenceLength, sampleRate) ||
        !AppendEssenceSlot(dictionary, sound, source.Get(), essenceLength, sampleRate, aafSourceRef_t{}) ||
        !AafOk(source->GetMobID(&sourceId), "GetMobID") || !AafOk(header->AddMob(source.Get()), "AddMob")) {
        return false;
    }

    AafRef<IAAFMasterMob> masterObject;
    AafRef<IAAFMob> master;
    aafSourceRef_t toFile;
    toFile.sourceID = sourceId;
    toFile.sourceSlotID = kEssenceSlotId;
    if (!AafCreate(dictionary, AUID_AAFMasterMob, IID_IAAFMasterMob, masterObject, "CreateInstance(MasterMob)") ||
        !AafQuery(masterObject.Get(), IID_IAAFMob, master, "QueryInterface(IAAFMob)") ||
        !AafOk(master->SetName(name.c_str()), "Mob::SetName") ||
        !AppendEssenceSlot(dictionary, sound, master.Get(), essenceLength, sampleRate, toFile) ||
        !AafOk(master->GetMobID(masterMobId), "GetMobID") || !AafOk(header->AddMob(master.Get()), "AddMob")) {
        return false;
    }
    *masterMob = master.Detach();
    return true;
}
