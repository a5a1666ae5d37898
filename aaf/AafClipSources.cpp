#include "aaf/AafClipSources.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "aaf/sdk/AafDict.h"
#include "core/FileUtil.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "ledger/PrintIdentity.h"
#include "platform/FileCopy.h"

namespace {

namespace fs = std::filesystem;

// Master mobs followed before a chain is taken to lead nowhere.
constexpr int kMobHopLimit = 8;
// Where media are looked for by name, after the AAF's own folder.
constexpr std::array<const char*, 3> kMediaSubfolders = {"Audio Files", "AAF Media", "Media"};
constexpr std::array<const char*, 4> kIndexedExtensions = {".wav", ".aif", ".aiff", ".bwf"};
// Entries this many folders below the AAF's are the deepest indexed.
constexpr int kIndexDepth = 4;
// Entries of any kind the index walk visits before it stops.
constexpr size_t kIndexEntryLimit = 200'000;
constexpr size_t kEssenceChunkBytes = 1u << 20;
constexpr int64_t kMaxEssenceBytes = int64_t{1} << 40;
constexpr size_t kMobIdStemChars = 16;
constexpr size_t kRiffCheckBytes = 12;
constexpr size_t kPcmHeaderBytes = 44;
// "RIFF", size, "WAVE", then at least a "data" chunk header.
constexpr size_t kMinSummaryBytes = 20;
constexpr uint32_t kMaxChannels = 65535;
constexpr uint32_t kDefaultChannels = 2;
constexpr uint32_t kDefaultBits = 24;
constexpr uint32_t kDefaultRate = 48000;

void Note(AafImportContext& context, std::string text) { context.session->notes.push_back(std::move(text)); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The 32 bytes of a mob ID as 64 lower-case hexadecimal digits.
std::string MobIdText(const AafMobId& id) {
    std::string text;
    text.reserve(id.bytes.size() * 2);
    char pair[3];
    for (uint8_t b : id.bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

std::string MediaNameKey(std::string_view path) { return ToLowerCopy(FileNameFromPath(path)); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The AAF's folder resolved, once per read: every clip's media is checked against it.
const std::string* CanonicalAafFolder(AafImportContext& context) {
    if (!context.canonicalFolderTried) {
        context.canonicalFolderTried = true;
        std::error_code ec;
        const fs::path base = fs::weakly_canonical(fs::u8path(context.aafFolder), ec);
        context.canonicalFolderKnown = !ec;
        if (!ec) context.canonicalAafFolder = PathToUtf8(base);
    }
    return context.canonicalFolderKnown ? &context.canonicalAafFolder : nullptr;
}

// The path with links and ".." resolved, as weakly_canonical gives it; empty
// when that fails. A last component that is no link, "." or ".." adds
// nothing to resolve, so its folder is resolved once for all its files.
std::string ResolvedPath(AafImportContext& context, const std::string& path) {
    const fs::path given = fs::u8path(path);
    const fs::path name = given.filename();
    std::error_code ec;
    if (name.empty() || name == "." || name == ".." || !given.has_parent_path() ||
        fs::is_symlink(fs::symlink_status(given, ec)) || ec) {
        const fs::path resolved = fs::weakly_canonical(given, ec);
        return ec ? std::string() : PathToUtf8(resolved);
    }
    const auto [folder, added] = context.canonicalFolders.try_emplace(PathToUtf8(given.parent_path()));
    if (added) {
        const fs::path resolved = fs::weakly_canonical(given.parent_path(), ec);
        if (!ec) folder->second = PathToUtf8(resolved);
    }
    if (folder->second.empty()) return {};
    return PathToUtf8(fs::u8path(folder->second) / name);
}

// A path taken from the returned file is opened only inside the AAF's own
// folder tree, ".." resolved and links followed: a locator must not pin an
// arbitrary readable file into the project.
bool LiesInsideAafFolder(AafImportContext& context, const std::string& path) {
    const std::string resolved = ResolvedPath(context, path);
    if (resolved.empty()) return false;
    const std::string* base = CanonicalAafFolder(context);
    return base != nullptr && IsPathInside(resolved, *base);
}

// An existing entry that is not a folder, inside the AAF's folder tree.
bool IsMediaFile(AafImportContext& context, const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(fs::u8path(path), ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) return false;
    return LiesInsideAafFolder(context, path);
}

bool HasIndexedExtension(const fs::path& path) {
    const std::string extension = ToLowerCopy(PathToUtf8(path.extension()));
    return std::any_of(kIndexedExtensions.begin(), kIndexedExtensions.end(),
                       [&](const char* e) { return extension == e; });
}

// Folders are walked in name order, so that of two files with one name the
// same one is indexed every time; links to folders are not followed.
void IndexFolder(AafImportContext& context, const fs::path& folder, int depth, size_t& visited) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (visited + entries.size() >= kIndexEntryLimit) break;
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        if (++visited > kIndexEntryLimit) return;
        std::error_code typeError;
        const fs::file_status own = entry.symlink_status(typeError);
        if (fs::is_directory(own)) {
            // Entries deeper than the index depth are never looked at.
            if (depth < kIndexDepth) IndexFolder(context, entry.path(), depth + 1, visited);
            continue;
        }
        if (!entry.is_regular_file(typeError) || !HasIndexedExtension(entry.path())) continue;
        const std::string path = PathToUtf8(entry.path());
        // A link leading outside would otherwise hide a real file of its name.
        if (!LiesInsideAafFolder(context, path)) continue;
        context.mediaNameIndex.emplace(MediaNameKey(path), path);
    }
}

void BuildMediaNameIndex(AafImportContext& context) {
    context.indexBuilt = true;
    if (context.aafFolder.empty()) return;
    size_t visited = 0;
    IndexFolder(context, fs::u8path(context.aafFolder), 0, visited);
}

// The media a file name gives beside the AAF: in its folder, its media
// subfolders, then anywhere the index reaches.
std::string FindMediaByName(AafImportContext& context, const std::string& name) {
    if (name.empty() || context.aafFolder.empty()) return {};
    std::vector<std::string> tries = {context.aafFolder + "/" + name};
    for (const char* sub : kMediaSubfolders) tries.push_back(context.aafFolder + "/" + sub + "/" + name);
    for (const std::string& path : tries)
        if (IsMediaFile(context, path)) return path;
    if (!context.indexBuilt) BuildMediaNameIndex(context);
    const auto found = context.mediaNameIndex.find(ToLowerCopy(name));
    if (found != context.mediaNameIndex.end() && IsMediaFile(context, found->second)) return found->second;
    return {};
}

// "C:/..." or "/c:/..." (a drive from a file URL): a Windows path that means
// nothing here, so only its file name is looked for.
bool IsDriveLetterPath(std::string_view path) {
    if (!path.empty() && IsSeparator(path[0])) path.remove_prefix(1);
    return path.size() >= 2 && IsLowerAscii(ToLowerAscii(path[0])) && path[1] == ':' &&
           (path.size() == 2 || IsSeparator(path[2]));
}

// An absolute locator names the media where the AAF was written, which may
// be far from where the AAF lies now. It is followed anywhere, but only to a
// regular file that is audio by its own name and by the name of what a link
// leads to, so a locator cannot pin some other readable file into the project.
bool IsAudioFileAnywhere(const std::string& path) {
    std::error_code ec;
    const fs::path given = fs::u8path(path);
    if (!fs::is_regular_file(given, ec) || !HasIndexedExtension(given)) return false;
    const fs::path resolved = fs::canonical(given, ec);
    return !ec && HasIndexedExtension(resolved);
}

std::string FindMediaForLocator(AafImportContext& context, const std::string& locator) {
    const std::string local = LocatorToPath(locator);
    if (IsNetworkLocator(locator, local)) {
        if (!context.networkNoteGiven) {
            context.networkNoteGiven = true;
            Note(context,
                 "media locators point at a network location - not followed; media looked for beside the AAF only");
        }
    } else if (!local.empty() && !IsDriveLetterPath(local) && (IsAbsolutePath(local) || !context.aafFolder.empty())) {
        const std::string direct = JoinPath(context.aafFolder, local);
        if (IsMediaFile(context, direct)) return direct;
        if (IsAbsolutePath(local) && IsAudioFileAnywhere(local)) return local;
    }
    return FindMediaByName(context, FileNameFromPath(local.empty() ? locator : local));
}

// The locator paths of a descriptor, in order.
std::vector<std::string> LocatorPaths(IAAFEssenceDescriptor* descriptor) {
    std::vector<std::string> paths;
    uint32_t count = 0;
    AafRef<IEnumAAFLocators> locators;
    if (descriptor->CountLocators(&count) < 0 || count == 0 || descriptor->GetLocators(locators.Out()) < 0 ||
        !locators)
        return paths;
    for (;;) {
        AafRef<IAAFLocator> locator;
        if (locators->NextOne(locator.Out()) < 0 || !locator) break;
        uint32_t bytes = 0;
        std::u16string buffer;
        if (locator->GetPathBufLen(&bytes) >= 0 && bytes > 0) {
            buffer.assign(bytes / 2 + 1, u'\0');
            if (locator->GetPath(buffer.data(), static_cast<uint32_t>(buffer.size() * sizeof(char16_t))) < 0)
                buffer.clear();
            buffer.resize(std::min(buffer.find(u'\0'), buffer.size()));
        }
        paths.push_back(WideToUtf8(buffer));
    }
    return paths;
}

// ---- embedded essence ------------------------------------------------------

bool IsRiffWave(const uint8_t* bytes, size_t size) {
    return size >= kRiffCheckBytes && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

// "FORM", size, then "AIFF" or "AIFC".
bool IsAiff(const uint8_t* bytes, size_t size) {
    return size >= kRiffCheckBytes && std::memcmp(bytes, "FORM", 4) == 0 &&
           (std::memcmp(bytes + 8, "AIFF", 4) == 0 || std::memcmp(bytes + 8, "AIFC", 4) == 0);
}

void PutBe32(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void PutLe32(uint8_t* at, uint64_t value) { PutLE(at, value, 4); }

// The header written before raw essence, and where its two sizes sit (the
// size field holds header bytes + essence - riffBase); empty when the essence
// goes out as it is.
struct EssenceWrapping {
    std::vector<uint8_t> header;
    size_t riffSizeAt = 4;
    size_t dataSizeAt = 0;
    bool aiff = false;  // big-endian sizes; the sound chunk's also counts its 8-byte offset fields
};

// The 44-byte header from the sound descriptor's format; false when that
// format cannot describe PCM (no rate, too many channels, odd sample sizes).
bool PcmHeader(IAAFEssenceDescriptor* descriptor, EssenceWrapping* out) {
    uint32_t channels = kDefaultChannels, bits = kDefaultBits;
    int64_t rate = kDefaultRate;
    if (AafRef<IAAFSoundDescriptor> sound = AafAs<IAAFSoundDescriptor>(descriptor, IID_IAAFSoundDescriptor)) {
        uint32_t value = 0;
        if (sound->GetChannelCount(&value) >= 0) channels = value;
        if (sound->GetQuantizationBits(&value) >= 0) bits = value;
        AafRational sampling;
        if (sound->GetAudioSamplingRate(&sampling) >= 0 && sampling.denominator != 0)
            rate = sampling.denominator > 0 && sampling.numerator > 0
                       ? int64_t{sampling.numerator} / int64_t{sampling.denominator}
                       : 0;
    }
    const bool bitsOk = bits == 8 || bits == 16 || bits == 24 || bits == 32;
    const uint64_t blockAlign = uint64_t{channels} * (bits / 8);
    if (channels < 1 || channels > kMaxChannels || !bitsOk || rate < 1 || blockAlign > 0xFFFF ||
        uint64_t(rate) * blockAlign > UINT32_MAX)
        return false;
    EssenceWrapping& w = *out;
    w = EssenceWrapping{};
    w.header.assign(kPcmHeaderBytes, 0);
    uint8_t* h = w.header.data();
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    PutLE(h + 20, 1, 2);
    PutLE(h + 22, channels, 2);
    PutLe32(h + 24, uint64_t(rate));
    PutLe32(h + 28, uint64_t(rate) * blockAlign);
    PutLE(h + 32, blockAlign, 2);
    PutLE(h + 34, bits, 2);
    std::memcpy(h + 36, "data", 4);
    w.dataSizeAt = 40;
    return true;
}

// The descriptor's WAVE summary as the header, when it is a RIFF WAVE one
// ending in the header of its "data" chunk, so the essence can follow it.
bool SummaryHeader(IAAFEssenceDescriptor* descriptor, EssenceWrapping* w) {
    AafRef<IAAFWAVEDescriptor> wave = AafAs<IAAFWAVEDescriptor>(descriptor, IID_IAAFWAVEDescriptor);
    uint32_t size = 0;
    if (!wave || wave->GetSummaryBufferSize(&size) < 0 || size < kMinSummaryBytes) return false;
    std::vector<uint8_t> summary(size);
    if (wave->GetSummary(size, summary.data()) < 0 || !IsRiffWave(summary.data(), size) ||
        std::memcmp(summary.data() + size - 8, "data", 4) != 0)
        return false;
    w->header = std::move(summary);
    w->riffSizeAt = 4;
    w->dataSizeAt = size - 4;
    return true;
}

// The descriptor's AIFF summary (the file's FORM header and COMM chunk) as
// the header, with a sound chunk's header after it, so the samples of raw
// AIFF essence can follow.
bool AiffSummaryHeader(IAAFEssenceDescriptor* descriptor, EssenceWrapping* w) {
    AafRef<IAAFAIFCDescriptor> aifc = AafAs<IAAFAIFCDescriptor>(descriptor, IID_IAAFAIFCDescriptor);
    uint32_t size = 0;
    if (!aifc || aifc->GetSummaryBufferSize(&size) < 0 || size < kMinSummaryBytes) return false;
    std::vector<uint8_t> summary(size);
    if (aifc->GetSummary(size, summary.data()) < 0 || !IsAiff(summary.data(), size)) return false;
    if (summary.size() % 2 != 0) summary.push_back(0);  // chunks start at even offsets
    const size_t sound = summary.size();
    static constexpr char kSoundChunk[16] = {'S', 'S', 'N', 'D'};  // size, then offset and block size 0
    summary.insert(summary.end(), kSoundChunk, kSoundChunk + sizeof kSoundChunk);
    *w = EssenceWrapping{};
    w->header = std::move(summary);
    w->dataSizeAt = sound + 4;
    w->aiff = true;
    return true;
}

// Both sizes of a header for essence bytes after it; false when one of them
// would not fit its 32 bits.
bool SetWrappedSizes(EssenceWrapping& w, uint64_t essence) {
    const uint64_t riff = w.header.size() + essence - 8;
    const uint64_t data = w.aiff ? essence + 8 : essence;
    if (riff > UINT32_MAX || data > UINT32_MAX) return false;
    auto put = w.aiff ? PutBe32 : PutLe32;
    put(w.header.data() + w.riffSizeAt, riff);
    put(w.header.data() + w.dataSizeAt, data);
    return true;
}

// The name for the essence of a source mob in the media folder, of the
// extension (".wav", ".aif"); later tries (n > 0) number it.
std::string EssenceFileName(const std::string& mediaFolder, const std::string& base, const char* extension, int n) {
    if (n == 0) return mediaFolder + "/" + base + (fs::u8path(base).extension() == extension ? "" : extension);
    return mediaFolder + "/" + base + "_" + std::to_string(n) + extension;
}

std::string PartialFileName(const std::string& path) { return path + ".partial"; }

// Streams the essence into a file made for it, with its header when it is
// wrapped; "" (nothing left behind) when something failed. The bytes go to
// "<name>.partial" first, so a copy cut short never carries the final name,
// and that name is taken only when nothing else holds it.
std::string CopyEssence(IAAFEssenceData* data, const std::string& mediaFolder, const std::string& base,
                        const char* extension, std::vector<uint8_t>& chunk, uint32_t firstBytes, uint64_t size,
                        EssenceWrapping* wrapping) {
    Platform::FileHandle file;
    int n = 0;
    std::string partial;
    for (;; ++n) {
        const std::string path = EssenceFileName(mediaFolder, base, extension, n);
        partial = PartialFileName(path);
        if (SomethingExistsAt(path) || SomethingExistsAt(partial)) continue;
        // A name taken meanwhile, or whose state could not be read, is never written over.
        if (!Platform::CreateNewFile(partial.c_str(), &file, nullptr)) return {};
        break;
    }
    bool ok = !wrapping || Platform::WriteAllToFile(file, wrapping->header.data(), wrapping->header.size());
    uint64_t copied = 0;
    uint32_t got = firstBytes;
    while (ok && got > 0 && copied < size) {
        got = static_cast<uint32_t>(std::min<uint64_t>(got, size - copied));
        ok = Platform::WriteAllToFile(file, chunk.data(), got);
        copied += got;
        if (ok && copied < size && data->Read(static_cast<uint32_t>(chunk.size()), chunk.data(), &got) < 0) ok = false;
    }
    // A stream that ends early or fails is no file of the sizes its header gives.
    ok = ok && copied == size;
    ok = file.Close() && ok;
    for (; ok; ++n) {
        const std::string path = EssenceFileName(mediaFolder, base, extension, n);
        if (Platform::RenameNoReplace(partial.c_str(), path.c_str(), nullptr)) return path;
        // Another file took the name meanwhile: the next one is tried.
        ok = SomethingExistsAt(path);
    }
    Platform::RemoveNonFolder(partial.c_str());
    return {};
}

std::string WriteOutEmbeddedEssence(AafImportContext& context, IAAFMob* mob, IAAFEssenceDescriptor* descriptor,
                                    const std::string& sourceName) {
    AafMobId id;
    if (mob->GetMobID(&id) < 0) return {};
    AafRef<IAAFEssenceData> data;
    if (context.header->LookupEssenceData(id, data.Out()) < 0 || !data) {
        Note(context, "no essence data for embedded mob " + Quoted(sourceName));
        return {};
    }
    int64_t size = 0;
    const std::string invalidSize = "embedded essence stream for " + Quoted(sourceName) + " has an invalid size - skipped";
    if (data->GetSize(&size) < 0 || size < 1 || size > kMaxEssenceBytes) {
        Note(context, invalidSize);
        return {};
    }
    // One chunk in memory at a time, whatever the essence's size.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(size, kEssenceChunkBytes)));
    uint32_t got = 0;
    if (data->SetPosition(0) < 0 || data->Read(static_cast<uint32_t>(chunk.size()), chunk.data(), &got) < 0) got = 0;
    if (got == 0) {
        Note(context, "embedded essence for " + Quoted(sourceName) + " read empty");
        return {};
    }
    // The first 12 bytes decide: a RIFF WAVE or an AIFF goes out as it is,
    // anything else is wrapped in the summary's header or one made from the
    // descriptor.
    EssenceWrapping wrapping;
    const bool aiff = IsAiff(chunk.data(), got);
    const bool riff = aiff || IsRiffWave(chunk.data(), got);
    const bool summary = !riff && (SummaryHeader(descriptor, &wrapping) || AiffSummaryHeader(descriptor, &wrapping));
    if (!riff && !summary && !PcmHeader(descriptor, &wrapping)) {
        Note(context, "embedded essence stream for " + Quoted(sourceName) + " has an invalid sound format - skipped");
        return {};
    }
    if (!riff && !SetWrappedSizes(wrapping, static_cast<uint64_t>(size))) {
        Note(context, invalidSize);
        return {};
    }
    std::error_code ec;
    fs::create_directories(fs::u8path(context.mediaFolder), ec);
    std::string base = SanitizeLibraryFileName(sourceName);
    if (base.empty()) base = MobIdText(id).substr(0, kMobIdStemChars);
    const char* extension = aiff || wrapping.aiff ? ".aif" : ".wav";
    const std::string path = CopyEssence(data.Get(), context.mediaFolder, base, extension, chunk, got,
                                         static_cast<uint64_t>(size), riff ? nullptr : &wrapping);
    if (path.empty()) {
        Note(context, "could not write embedded essence for " + Quoted(sourceName));
        return {};
    }
    if (!riff && !summary)
        Note(context, "embedded " + Quoted(sourceName) + ": no RIFF summary - wrapped raw PCM from the sound descriptor");
    return path;
}

// The media of a source mob: a file its locators lead to, else its embedded
// essence written out.
std::string FindSourceMedia(AafImportContext& context, IAAFMob* mob, IAAFSourceMob* source,
                            const std::string& sourceName, bool& embedded) {
    AafRef<IAAFEssenceDescriptor> descriptor;
    if (source->GetEssenceDescriptor(descriptor.Out()) < 0 || !descriptor) return {};
    const std::vector<std::string> locators = LocatorPaths(descriptor.Get());
    for (const std::string& locator : locators) {
        std::string found = FindMediaForLocator(context, locator);
        if (!found.empty()) return found;
    }
    if (!locators.empty())
        Note(context, "external media for " + Quoted(sourceName) + " not found near its locator path or the AAF");
    std::string written = WriteOutEmbeddedEssence(context, mob, descriptor.Get(), sourceName);
    embedded = !written.empty();
    return written;
}

} // namespace

bool IsNetworkLocator(std::string_view locator, std::string_view localPath) {
    const std::string lower = ToLowerCopy(locator);
    const std::string_view scheme = "file://";
    if (lower.compare(0, scheme.size(), scheme) == 0) {
        const size_t end = lower.find('/', scheme.size());
        const std::string host = lower.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
        const bool drive = host.size() >= 2 && IsLowerAscii(host[0]) && (host.substr(1) == ":" || host.substr(1) == "%3a");
        return !(host.empty() || host == "localhost" || drive);
    }
    if (lower.size() > 2 && lower.find("://") != std::string::npos) return true;
    return localPath.size() >= 2 && IsSeparator(localPath[0]) && IsSeparator(localPath[1]);
}

bool ResolveClipSource(AafImportContext& context, IAAFSourceClip* clip, std::string& mediaPath, bool& embedded,
                       int64_t& sourceOffset, std::string& sourceName, std::string& clipName) {
    mediaPath.clear();
    embedded = false;
    sourceOffset = 0;
    sourceName.clear();
    clipName.clear();
    if (clip == nullptr) return false;
    AafRef<IAAFSourceClip> held;  // the clips found along the chain
    IAAFSourceClip* current = clip;
    int64_t within = 0;  // how far into the current clip the chain's position lies
    for (int hops = 0;;) {
        aafSourceRef_t reference;
        if (current->GetSourceReference(&reference) < 0) reference = aafSourceRef_t{};
        // The position in the referenced mob; at a source mob, the offset into its media.
        sourceOffset = AddSaturating(reference.startTime, within);
        AafRef<IAAFMob> mob;
        if (current->ResolveRef(mob.Out()) < 0 || !mob) {
            Note(context, "a clip references a mob outside this file - essence unresolved");
            return false;
        }
        held.Reset();
        const std::string name = AafObjectName(mob.Get());
        if (AafRef<IAAFSourceMob> source = AafAs<IAAFSourceMob>(mob.Get(), IID_IAAFSourceMob)) {
            AafMobId id;
            if (mob->GetMobID(&id) < 0) id = AafMobId{};
            const std::string key = MobIdText(id);
            sourceName = name;
            const auto cached = context.mediaPathByMob.find(key);
            if (cached != context.mediaPathByMob.end()) {
                mediaPath = cached->second;
                sourceName = context.sourceNameByMob[key];
                if (clipName.empty()) {
                    const auto named = context.clipNameByMob.find(key);
                    if (named != context.clipNameByMob.end()) clipName = named->second;
                }
                return !mediaPath.empty();
            }
            mediaPath = FindSourceMedia(context, mob.Get(), source.Get(), sourceName, embedded);
            context.mediaPathByMob[key] = mediaPath;
            context.sourceNameByMob[key] = sourceName;
            if (!clipName.empty()) context.clipNameByMob[key] = clipName;
            return !mediaPath.empty();
        }
        // A later mob's name replaces the clip's only when it carries a print reference.
        if (!name.empty() && (clipName.empty() || !FindPrintRef(name).empty())) clipName = name;
        AafRef<IAAFMobSlot> slot;
        if (mob->LookupSlot(reference.sourceSlotID, slot.Out()) < 0 || !slot) {
            Note(context, "mob chain broke at a missing slot");
            return false;
        }
        AafRef<IAAFSegment> segment;
        if (slot->GetSegment(segment.Out()) < 0) segment.Reset();
        // A subclip or a master mob may hold several clips, each under its
        // effects: the one playing at the position is followed. Past them
        // all, the first clip is, at the position as it stands.
        AafRef<IAAFSourceClip> next(segment ? FindSourceClipAt(segment.Get(), sourceOffset, &within, 0) : nullptr);
        if (!next) {
            next = AafRef<IAAFSourceClip>(segment ? FindSourceClip(segment.Get(), 0) : nullptr);
            within = sourceOffset;
        }
        if (!next) {
            Note(context, "mob chain ended without a source clip");
            return false;
        }
        if (++hops >= kMobHopLimit) {
            Note(context, "mob chain deeper than 8 hops - gave up");
            return false;
        }
        held = std::move(next);
        current = held.Get();
    }
}
