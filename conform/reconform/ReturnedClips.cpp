/*
 * Finds the print behind a returned clip and sorts clip and track names by their form.
 * Identification weighs the manifest or recipe in the file's iXML text against the print the
 * ledger finds for the file or clip name. The print of an AAF export outranks a manifest, while
 * another print serves only where no manifest with events is read. Provenance made from a print is
 * shared through the cache, so one object may stand behind many clips.
 */
#include "conform/reconform/ReturnedClips.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "build/RecipeTag.h"
#include "core/TextUtil.h"
#include "library/Metadata.h"
#include "ledger/PrintFinder.h"
#include "ledger/PrintIdentity.h"

namespace {

constexpr std::string_view kSampleAccurateEdit = "Sample accurate edit";
constexpr std::string_view kFadePiece = "Fade";
constexpr std::string_view kWavExtension = ".wav";
constexpr size_t kMaxTrackExtensionChars = 3;

// The ledger's print for the file or name, when it found one with events.
std::shared_ptr<const PrintManifest> LedgerPrint(const std::string& mediaPath, const std::string& clipName,
                                                 ReturnedClipCache& cache) {
    // A print without events counts as none, since there would be nothing to restore from it.
    std::shared_ptr<const PrintManifest> print = RecoverSharedPrintForFile(mediaPath, clipName, cache.prints);
    return print != nullptr && !print->events.empty() ? print : nullptr;
}

// The provenance the print gives, made once per print and kind of link.
std::shared_ptr<const ClipProvenance> OfPrint(ReturnedClipCache& cache, const PrintManifest& print, bool linkedByName) {
    // A reference into the cache, so the assignment below also stores the result. The flag is part
    // of the key because one print may be reached both by name and by file, and the two results
    // differ in linkedByName.
    std::shared_ptr<const ClipProvenance>& shared = cache.ofPrint[{&print, linkedByName}];
    if (shared == nullptr) {
        auto provenance = std::make_shared<ClipProvenance>();
        ProvenanceFromPrint(*provenance, print);
        provenance->linkedByName = linkedByName;
        shared = std::move(provenance);
    }
    return shared;
}

}  // namespace

// Copies, because the print stays shared with others. linkedByName and fromManifest are left for
// the caller to set.
void ProvenanceFromPrint(ClipProvenance& provenance, const PrintManifest& print) {
    provenance.kind = ProvenanceIdentified;
    provenance.events = print.events;
    provenance.layers = print.results;
    provenance.printId = print.printId;
    provenance.t0 = print.t0;
    provenance.outputPath = print.outputPath;
    provenance.deliveredClips = print.deliveredClips;
    provenance.deliveredLayout = print.deliveredLayout;
    provenance.busses = print.groups;
    provenance.shapeHome = print.shapeHome;
    provenance.fromAafExport = print.operation == kExportAafOperation;
}

// For a single clip: the cache lives only for this call, so the result is returned as a copy.
ClipProvenance IdentifyReturnedClip(const std::string& mediaPath, const std::string& clipName) {
    ReturnedClipCache cache;
    return *IdentifyReturnedClip(mediaPath, clipName, cache);
}

std::shared_ptr<const ClipProvenance> IdentifyReturnedClip(const std::string& mediaPath, const std::string& clipName,
                                                           ReturnedClipCache& cache) {
    auto provenance = std::make_shared<ClipProvenance>();
    // With no file to read, only the clip's name can lead to a print, so such a link is always
    // marked as made by name.
    if (mediaPath.empty()) {
        provenance->kind = ProvenanceUnresolved;
        if (clipName.empty()) return provenance;
        const std::shared_ptr<const PrintManifest> print = LedgerPrint(std::string(), clipName, cache);
        return print != nullptr ? OfPrint(cache, *print, true) : provenance;
    }

    // A file that does not open reads as one without tags. Its manifest is
    // parsed only when the answer depends on it: a return of thousands of
    // clips of one session export mostly needs the ledger's print alone.
    SoundReader reader;
    const std::string ixml = OpenSoundReader(mediaPath, reader) ? ReadIxmlChunk(reader.handle) : std::string();
    PrintManifest manifest;
    int manifestRead = -1;  // -1: not parsed yet
    const auto hasManifest = [&] {
        // A manifest without events counts as no manifest, and the result is remembered, so the
        // parse happens at most once.
        if (manifestRead < 0)
            manifestRead = ixml.find(kManifestTagStart) != std::string::npos && ReadManifest(ixml, manifest) &&
                           !manifest.events.empty();
        return manifestRead == 1;
    };
    // A manifest outranks a recipe: the recipe is parsed only without one.
    std::vector<SyncEvent> recipe;
    // Returns before the ledger is asked, so a recipe without a manifest also goes ahead of a
    // ledger print.
    if (ixml.find(kRecipeTagOpen) != std::string::npos && !hasManifest() && ReadRecipeTag(ixml, recipe)) {
        provenance->kind = ProvenanceRecipeOnly;
        provenance->events = std::move(recipe);
        return provenance;
    }

    // An AAF export's print places its events on the project timeline, which
    // its files' manifests do not.
    const std::shared_ptr<const PrintManifest> print = LedgerPrint(mediaPath, clipName, cache);
    if (print != nullptr) {
        const bool named = !FindPrintRef(FileNameFromPath(mediaPath)).empty();
        if (print->operation == kExportAafOperation) {
            if (cache.audio != nullptr && cache.comparedFiles.count(mediaPath) != 0)
                Reconform::KeepComparisonAudio(*cache.audio, mediaPath, reader);
            // Counts as linked by name only when neither a print reference in the file name nor a
            // manifest backs it.
            return OfPrint(cache, *print, !named && !hasManifest());
        }
        // For other prints the manifest wins and is used below; the ledger's print only fills in
        // when there is none.
        if (!hasManifest()) return OfPrint(cache, *print, !named);
    }
    if (hasManifest()) {
        provenance->kind = ProvenanceIdentified;
        provenance->events = std::move(manifest.events);
        provenance->layers = std::move(manifest.results);
        provenance->t0 = manifest.t0;
        provenance->printId = std::move(manifest.printId);
        provenance->fromManifest = true;
    }
    return provenance;
}

// "Fade" and "Fade 12" are host pieces, "Fade Out" is not; the other prefix accepts whatever
// follows it.
bool IsHostPieceName(const std::string& name) {
    if (name.starts_with(kSampleAccurateEdit)) return true;
    if (!name.starts_with(kFadePiece)) return false;
    for (size_t i = kFadePiece.size(); i < name.size(); ++i)
        if (!IsSpaceAscii(name[i]) && !IsDigitAscii(name[i])) return false;
    return true;
}

bool IsReverbStemName(const std::string& name) {
    std::string_view stem = name;
    const size_t wav = stem.rfind(kWavExtension);
    // Drops the last ".wav" and everything after it, so "Reverb.L.wav-02" is also recognised.
    if (wav != std::string_view::npos) stem = stem.substr(0, wav);
    return stem == "Reverb" || stem == "Reverb.L" || stem == "Reverb.R";
}

// "Amb 01.L" loses its extension, then its number and blank, and becomes "Amb". "Door 2 - 01"
// becomes "Door 2", as digits are stripped only once, before the dashes.
std::string NormaliseTrackName(const std::string& name) {
    std::string_view key = name;
    const size_t dot = key.rfind('.');
    if (dot != std::string_view::npos) {
        // Characters, not bytes: ".été" is an extension as ".ete" is.
        const std::string_view extension = key.substr(dot + 1);
        const auto chars = std::count_if(extension.begin(), extension.end(),
                                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
        if (static_cast<size_t>(chars) <= kMaxTrackExtensionChars) key = key.substr(0, dot);
    }
    const size_t lastKept = key.find_last_not_of(" 0123456789");
    // A name of digits and blanks only keeps its digits, or tracks named "1" and "2" would have no
    // key left.
    if (lastKept != std::string_view::npos) key = key.substr(0, lastKept + 1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '-')) key.remove_suffix(1);
    // When nothing remains, as for ".L" or "-", the full name serves as the key.
    return key.empty() ? name : std::string(key);
}
