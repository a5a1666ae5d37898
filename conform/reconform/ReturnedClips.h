#pragma once
// What a clip of a returned session is: the print it came from (by its
// file's manifest or recipe tag, or by the print ledger), and what its name
// and its track's name say.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "conform/reconform/AudioComparison.h"
#include "conform/reconform/ReconformPlan.h"
#include "ledger/PrintFinder.h"

// The prints one plan build has identified: clips of one print and one kind
// of link share one provenance, so a return of many clips of a large print
// holds and copies its events once.
struct ReturnedClipCache {
    PrintSearchCache prints;
    std::map<std::pair<const PrintManifest*, bool>, std::shared_ptr<const ClipProvenance>> ofPrint;  // by linkedByName
    // The plan's audio and the files whose audio it compares with their
    // delivery's: such a file of an AAF delivery is read whole in the one
    // open that reads its tags.
    Reconform::AudioComparisonCache* audio = nullptr;
    std::set<std::string> comparedFiles;
};

// The provenance of a returned clip's audio; looks at the file and asks the
// ledger, so callers ask once per (media path, clip name).
ClipProvenance IdentifyReturnedClip(const std::string& mediaPath, const std::string& clipName);
// The same, the ledger's prints read once through cache and shared.
std::shared_ptr<const ClipProvenance> IdentifyReturnedClip(const std::string& mediaPath, const std::string& clipName,
                                                           ReturnedClipCache& cache);
// Fills provenance (kind 0) from a print the ledger found.
void ProvenanceFromPrint(ClipProvenance& provenance, const PrintManifest& print);

// Fade and edit pieces that the receiving host made: "Sample accurate edit…",
// "Fade", "Fade 2".
bool IsHostPieceName(const std::string& name);
// "Reverb", "Reverb.L" or "Reverb.R", with or without ".wav".
bool IsReverbStemName(const std::string& name);
// The name that tracks of one bus share: "Dialog 2.wav" and "Dialog-1" give
// "Dialog"; a name of digits only stays.
std::string NormaliseTrackName(const std::string& name);
