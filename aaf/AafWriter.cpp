#include "aaf/AafWriter.h"

#include <cstdio>
#include <map>
#include <utility>

#include "aaf/AafAttributes.h"
#include "aaf/AafCalls.h"
#include "aaf/AafComposition.h"
#include "aaf/AafEssenceMobs.h"
#include "aaf/AafRunTime.h"
#include "core/TextUtil.h"

namespace {

constexpr const char16_t* kProductName = u"Tessaloom";
constexpr char16_t kUnmappable = u'?';
constexpr uint32_t kLastCodePoint = 0x10FFFF;

// Saves and closes the file; the context is released by its owner. Save puts
// the whole file in place, replacing an earlier one, so a Close that fails
// afterwards leaves a complete file: it stays, for the export to remove or
// keep as it does with every failed write, since deleting it here would also
// lose the file it replaced.
bool SaveAndClose(AAFWriteContext& context, const std::string& aafPath) {
    if (!AafOk(context.file->Save(), "Save")) return false;
    if (AafOk(context.file->Close(), "Close")) return true;
    std::printf("[AAF] '%s' was saved complete but not closed - the write counts as failed\n", aafPath.c_str());
    return false;
}

bool WriteComposition(const std::string& aafPath, const EssenceTable& table, const EssenceGroups& groups,
                      const std::vector<std::string>& trackNames, const std::vector<SessionMarker>& markers,
                      int32_t sampleRate, float frameRate, float startSeconds, bool dropFrame, int64_t endSamples,
                      bool shared, DeliveredLayout* layout) {
    AAFWriteContext context;
    // Saved once, then closed: the objects go as they are stored, so the
    // session is never held twice in memory.
    if (!context.Open(aafPath, kAafFileModeSaveOnce)) return false;
    const size_t n = table.size();
    std::vector<AafMobId> mobIds(n);
    std::vector<AafRef<IAAFMob>> masters;
    std::map<std::string, size_t> firstClipOfPath;  // shared: path -> its clip in masters' order
    std::vector<size_t> masterOf(n);                // the row whose mobs each clip plays
    for (size_t i = 0; i < n; ++i) {
        masterOf[i] = i;
        if (shared) {
            const auto found = firstClipOfPath.find(table[i].path);
            if (found != firstClipOfPath.end()) {
                mobIds[i] = mobIds[found->second];
                masterOf[i] = found->second;
                continue;
            }
            firstClipOfPath.emplace(table[i].path, i);
        }
        masters.emplace_back();
        if (!CreateAAFEssenceMobs(context.header, context.dictionary, context.sound, aafPath, table[i].path,
                                  table[i].name, table[i].fileLength, sampleRate, &mobIds[i],
                                  masters.back().Out())) {
            return false;
        }
    }

    const EssenceTable* played = &table;
    EssenceTable fromFirstSample;
    if (!shared) {
        fromFirstSample = table;
        for (EssenceRow& row : fromFirstSample) {
            row.offset = 0;
            row.fadeIn = 0;
            row.fadeOut = 0;
        }
        played = &fromFirstSample;
    }
    AafCompositionPlan plan;
    AafRef<IAAFMob> composition(BuildAAFComposition(context, mobIds, *played, groups, trackNames, sampleRate,
                                                    frameRate, startSeconds, dropFrame, endSamples, &plan));
    if (!composition) return false;
    if (layout != nullptr)
        *layout = DeliveredLayoutOf(plan, *played, masterOf, aafPath, sampleRate, frameRate, startSeconds, dropFrame);
    if (!markers.empty()) {
        // A marker of the session speaks of every track.
        std::vector<uint32_t> trackSlots;
        for (size_t t = 0; t < plan.tracks.size(); ++t) trackSlots.push_back(AafTrackSlotId(t));
        if (!AppendAAFMarkerSlot(context.dictionary, context.sound, composition.Get(),
                                 MarkersFromOrigin(markers, plan.origin), sampleRate,
                                 AafMarkerSlotId(plan.tracks.size()), trackSlots)) {
            return false;
        }
    }
    composition.Reset();
    masters.clear();
    return SaveAndClose(context, aafPath);
}

}  // namespace

bool AAFWriteContext::Open(const std::string& aafPath, uint32_t modeFlags) {
    if (!LoadAafRunTime()) return false;
    // The file's own path goes over losslessly: a "?" in it would name another file.
    const std::u16string path = Utf8ToWide(aafPath);
    const aafProductVersion_t version{1, 0, 0, 0, 0};
    aafProductIdentification_t identification;
    identification.companyName = kProductName;
    identification.productName = kProductName;
    identification.productVersion = &version;
    const AAFRESULT opened =
        AAFFileOpenNewModifyEx(path.c_str(), &kAAFFileKind_Aaf512Binary, modeFlags, &identification, &file);
    if (opened < 0) {
        std::printf("[AAF] OpenNewModifyEx FAILED hr=0x%08lX path='%s'\n",
                    static_cast<unsigned long>(static_cast<uint32_t>(opened)), aafPath.c_str());
        return false;
    }
    return AafOk(file->GetHeader(&header), "GetHeader") && AafOk(header->GetDictionary(&dictionary), "GetDictionary") &&
           AafOk(dictionary->LookupDataDef(kAAFDataDef_Sound, &sound), "LookupDataDef");
}

void AAFWriteContext::Release() {
    if (sound != nullptr) std::exchange(sound, nullptr)->Release();
    if (dictionary != nullptr) std::exchange(dictionary, nullptr)->Release();
    if (header != nullptr) std::exchange(header, nullptr)->Release();
    if (file != nullptr) std::exchange(file, nullptr)->Release();
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    auto byte = [&](size_t at) { return uint32_t(static_cast<unsigned char>(text[at])); };
    // A lead byte whose continuation bytes are missing stands alone, so the
    // character after it is kept.
    auto continued = [&](size_t count) {
        if (i + count > n) return false;
        for (size_t k = 1; k < count; ++k)
            if ((byte(i + k) & 0xC0) != 0x80) return false;
        return true;
    };
    while (i < n) {
        const uint32_t lead = byte(i);
        uint32_t code = 0;
        size_t count = 1;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0 && continued(2)) {
            code = ((lead & 0x1F) << 6) | (byte(i + 1) & 0x3F);
            count = 2;
        } else if ((lead & 0xF0) == 0xE0 && continued(3)) {
            code = ((lead & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
            count = 3;
        } else if ((lead & 0xF8) == 0xF0 && continued(4)) {
            code = ((lead & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
                   (byte(i + 3) & 0x3F);
            count = 4;
        } else {
            code = kUnmappable;
        }
        // Overlong forms, a zero (it would end the name), surrogates and
        // anything past the last code point are not characters of a name.
        static constexpr uint32_t kLeastOfLength[] = {0, 1, 0x80, 0x800, 0x10000};
        const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        if (code < kLeastOfLength[count] || surrogate || code > kLastCodePoint) code = kUnmappable;
        // AAF strings are UTF-16: a character beyond the Basic Multilingual
        // Plane takes a surrogate pair, which every reader decodes.
        if (code > 0xFFFF) {
            code -= 0x10000;
            out.push_back(char16_t(0xD800 + (code >> 10)));
            out.push_back(char16_t(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(char16_t(code));
        }
        i += count;
    }
    return out;
}

bool WriteAAFComposition(const std::string& aafPath, const EssenceTable& table, const EssenceGroups& groups,
                         const std::vector<std::string>& trackNames, const std::vector<SessionMarker>& markers,
                         int32_t sampleRate, float frameRate, float startSeconds, bool dropFrame,
                         int64_t endSamples, DeliveredLayout* layout) {
    return WriteComposition(aafPath, table, groups, trackNames, markers, sampleRate, frameRate, startSeconds, dropFrame,
                            endSamples, false, layout);
}

bool WriteAAFCompositionShared(const std::string& aafPath, const EssenceTable& table, const EssenceGroups& groups,
                               const std::vector<std::string>& trackNames, const std::vector<SessionMarker>& markers,
                               int32_t sampleRate, float frameRate, float startSeconds, bool dropFrame,
                               int64_t endSamples, DeliveredLayout* layout) {
    return WriteComposition(aafPath, table, groups, trackNames, markers, sampleRate, frameRate, startSeconds, dropFrame,
                            endSamples, true, layout);
}

