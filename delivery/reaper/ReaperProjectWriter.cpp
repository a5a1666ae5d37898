/*
 * Builds a whole REAPER project as text in memory, then swaps it in for the target file. Rows of
 * the essence table become items, their fades are settled and the items sorted, and then head,
 * regions, picture and tracks are appended in that order to one write context. The track writer
 * walks the items with a single cursor, so it depends on that sort. Joined files are flushed
 * before the project is saved, and the channel files they replace are unlinked last, so an early
 * failure here does not cost the sources.
 */
#include "delivery/reaper/ReaperProjectWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>

#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportJournalFile.h"
#include "delivery/ExportRunReport.h"
#include "delivery/reaper/JoinedEssence.h"
#include "engine/VoiceFades.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"

namespace {

// A size estimate for one up-front reservation, not a limit: 100 items reserve 74,096 bytes, and
// the string still grows if the text turns out longer.
constexpr size_t kTextBytesPerItem = 700;
constexpr size_t kTextBytesBase = 4096;
// Filters rounding noise in positions held as seconds. One sample at 48 kHz is about 0.0000208 s,
// so a real overlap of a single sample still counts.
constexpr double kMinOverlapSeconds = 0.000001;
constexpr int kCrossfadeShape = 5;
constexpr double kCrossfadeOutCurve = 0.5;
constexpr int kMinMasterChannels = 2;
constexpr int kDefaultFrameRate = 24;
// Loose enough that 23.98 matches 23.976, tight enough that 29.97 and 30, which lie 0.03 apart,
// never match the same input.
constexpr float kFrameRateTolerance = 0.01f;
constexpr const char* kPictureTrackName = "Picture";

// A plain < on not-a-number breaks the strict ordering std::stable_sort requires. The test of a
// has to come first: with both values not-a-number it answers false, so the two count as equal.
bool NumberLess(double a, double b) {
    // Not-a-number sorts last.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

// Sorts the table into single files and channel groups, and builds their items.
bool BuildItems(const RppEssenceView& view, const std::string& audioFolder, ExportJournal& journal,
                RppJoinState& joins, std::vector<RppItem>& items) {
    // The outer loop runs upwards, so each member list is in ascending essence order, as
    // JoinChannelGroup expects. The ordered map makes the groups come out by key, the same on each
    // run.
    std::map<int64_t, std::vector<size_t>> groups;
    for (size_t e = 0; e < view.table.size(); ++e) {
        // A clip without a key is a file of its own, never part of a group.
        const EssenceRow& row = view.table[e];
        // A key alone is not enough: a row whose track has no entry in trackChannels becomes a
        // single item too.
        if (row.groupKey >= 0 && view.groups.trackChannels.count(row.track) != 0) {
            groups[row.groupKey].push_back(e);
        } else {
            items.push_back(
                MakeRppItem(view, e, std::string(kRppAudioFolderPrefix) + row.name, RppItemName(row.name)));
        }
    }
    for (const auto& [key, members] : groups) {
        RppItem item;
        // One failed group ends the build. The reason has been noted by then, so callers just pass
        // the false on.
        if (!JoinChannelGroup(view, members, audioFolder, journal, joins, item)) return false;
        items.push_back(std::move(item));
    }
    return true;
}

struct RppRegion {
    double start = 0.0;
    double end = 0.0;
    std::string name;
};

// A region covers both the event's own extent and the items placed for it. An event at 10 s with
// sync offset 0.5 and duration 2 spans 9.5 to 11.5; if its items reach from 9.8 to 12, the region
// is 9.5 to 12. Events without an item or without a name get none.
std::vector<RppRegion> BuildRegions(const std::vector<RppItem>& items, const std::vector<ResultBlock>& blocks,
                                    const std::vector<SyncEvent>& events, const std::vector<std::string>& names) {
    std::vector<std::pair<double, double>> spans(events.size());
    // A separate flag is needed because a span of 0 to 0 is also a possible real value.
    std::vector<char> hasSpan(events.size(), 0);
    for (const RppItem& item : items) {
        if (item.block < 0) continue;
        // Only the lower bound is tested here; the index relies on RppItemBlock, which gives -1
        // for a block outside the list.
        const int32_t ev = blocks[size_t(item.block)].eventIdx;
        if (ev < 0 || size_t(ev) >= events.size()) continue;
        const double a = item.position;
        const double b = item.position + item.length;
        auto& span = spans[size_t(ev)];
        if (!hasSpan[size_t(ev)]) {
            span = {a, b};
            hasSpan[size_t(ev)] = 1;
        } else {
            span.first = std::min(span.first, a);
            span.second = std::max(span.second, b);
        }
    }
    std::vector<RppRegion> regions;
    for (size_t ev = 0; ev < events.size(); ++ev) {
        // The name list may be shorter than the event list; events past its end count as unnamed.
        if (!hasSpan[ev] || ev >= names.size() || names[ev].empty()) continue;
        const SyncEvent& event = events[ev];
        const double syncStart = double(event.time) - double(event.syncOffset);
        regions.push_back({std::min(syncStart, spans[ev].first),
                           std::max(syncStart + double(event.duration), spans[ev].second), names[ev]});
    }
    std::stable_sort(regions.begin(), regions.end(),
                     [](const RppRegion& a, const RppRegion& b) { return NumberLess(a.start, b.start); });
    // Counting all names before numbering lets the first of a repeated name get a number as well:
    // two regions "Door" become "Door 01" and "Door 02", while a name used once stays as it is.
    // The sort above has to run first for the numbers to follow start time.
    std::map<std::string, int> total;
    for (const RppRegion& r : regions) ++total[r.name];
    std::map<std::string, int> seen;
    for (RppRegion& r : regions) {
        if (total[r.name] < 2) continue;
        // Room for a space, the ten digits of the largest int and the terminator.
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, " %02d", ++seen[r.name]);
        r.name += suffix;
    }
    return regions;
}

// Lets the lists that run parallel to tracks, buses or blocks be short or empty: an index outside
// the list, negative ones included, yields the fallback.
template <typename T>
T ListValue(const std::vector<T>& list, int index, T fallback) {
    return index >= 0 && size_t(index) < list.size() ? list[size_t(index)] : fallback;
}

// Apart from the count it holds references, so the lists must outlive it. It is built for the one
// call of WriteSessionTracks.
struct ProjectLayout {
    const std::vector<std::string>& trackNames;
    const std::vector<int32_t>& trackBus;
    const std::vector<std::string>& busNames;
    const EssenceGroups& groups;
    const RPPSessionExtras& extras;
    int trackCount = 0;
};

// The session tracks in runs: a track without a bus alone, consecutive
// tracks of one bus under that bus's folder track.
void WriteSessionTracks(RppWriteContext& context, const ProjectLayout& layout, const std::vector<RppItem>& items) {
    size_t next = 0;  // items are ordered by track, then position
    // Header, items and the closing ">" must stay together, since the header leaves its block
    // open. The cursor never moves back, so tracks have to be written in ascending order or their
    // items are passed over.
    auto writeTrack = [&](int t, int busFlag, int busDepth) {
        const std::string given = ListValue(layout.trackNames, t, std::string());
        // Unnamed tracks count from one: index 0 becomes "Track 1".
        const std::string name = given.empty() ? "Track " + std::to_string(t + 1) : given;
        WriteRppTrackHeader(context, 1, name, 1.0f, false, 0, busFlag, busDepth, TrackChannelCount(layout.groups, t));
        while (next < items.size() && items[next].track < t) ++next;
        for (; next < items.size() && items[next].track == t; ++next) WriteRppItem(context, 2, items[next]);
        AppendRppLine(context, 1, ">");
    };
    int t = 0;
    while (t < layout.trackCount) {
        const int bus = ListValue(layout.trackBus, t, -1);
        if (bus < 0) {
            writeTrack(t, 0, 0);
            ++t;
            continue;
        }
        // The run is measured before anything is written because the folder's header needs the
        // widest channel count among its tracks: tracks of 2 and 6 channels give a folder of 6.
        // Only neighbours are gathered, so buses 0, 0, 1, 0 produce three folders, two of them for
        // bus 0.
        int end = t;
        int channels = kMinMasterChannels;
        while (end < layout.trackCount && ListValue(layout.trackBus, end, -1) == bus) {
            channels = std::max(channels, TrackChannelCount(layout.groups, end));
            ++end;
        }
        const std::string busName = size_t(bus) < layout.busNames.size() ? layout.busNames[size_t(bus)]
                                                                         : "Bus " + std::to_string(bus + 1);
        const RPPSessionExtras& x = layout.extras;
        WriteRppTrackHeader(context, 1, busName, ListValue(x.busGains, bus, 1.0f),
                            ListValue<uint8_t>(x.busMuted, bus, 0) != 0, ListValue(x.busColors, bus, 0), 1, 1,
                            channels);
        // The folder's block closes before its tracks begin. They follow as blocks of the same
        // level, and the ISBUS values alone do the grouping.
        AppendRppLine(context, 1, ">");
        for (; t < end; ++t) {
            // The depths must add up to zero or later tracks would fall into this folder. With
            // three tracks the ISBUS values run 1 1 for the folder, then 0 0, 0 0 and 2 -1; a lone
            // track gets 2 -1 at once.
            const bool last = t == end - 1;
            writeTrack(t, last ? 2 : 0, last ? -1 : 0);
        }
    }
}

// Opens the outermost block and leaves it open; WriteReaperProject adds the closing ">" after the
// last track.
void WriteProjectHead(RppWriteContext& context, int64_t originSamples, int32_t sampleRate, float frameRate,
                      bool dropFrame, int masterChannels, float masterGain) {
    AppendRppLine(context, 0,
                  "<REAPER_PROJECT 0.1 \"7.0/Tessaloom\" " + std::to_string(int64_t(std::time(nullptr))) + " 0");
    AppendRppLine(context, 1, "RIPPLE 0 0");
    AppendRppLine(context, 1, "PANLAW 1");
    // Item positions have the origin subtracted, so the project offset carries it instead:
    // 172,800,000 samples at 48 kHz is 3600 s.
    const double origin = sampleRate > 0 ? double(originSamples) / double(sampleRate) : 0.0;
    AppendRppLine(context, 1, "PROJOFFS " + FormatRppTime(origin, context.sampleRate) + " 0 0");
    // This field takes a whole number, so 23.976 becomes 24 and 29.97 becomes 30; the frame code
    // beside it tells them apart. A rate of zero or less falls back to 24.
    const long rate = frameRate > 0.0f ? std::lround(frameRate) : kDefaultFrameRate;
    AppendRppLine(context, 1,
                  "TIMEMODE 1 " + std::to_string(RppFrameCode(frameRate, dropFrame)) + " -1 " + std::to_string(rate) +
                      " 0 0 -1 0");
    AppendRppLine(context, 1, "SAMPLERATE " + std::to_string(sampleRate) + " 1 0");
    AppendRppLine(context, 1, "TEMPO 120 4 4 0");
    AppendRppLine(context, 1, "MASTER_NCH " + std::to_string(masterChannels) + " 2");
    AppendRppLine(context, 1, "MASTER_VOLUME " + FormatRppNumber(masterGain) + " 0 -1 -1 1");
}

// Writes the text beside the target and moves it over; false with the reason noted.
bool SaveProjectText(const std::string& projectPath, const std::string& text, ExportJournal& journal) {
    // On record before its temporary exists.
    if (!NoteJournalWrite(projectPath, std::string())) return false;
    std::string temp;
    if (!WriteCommittedTemp(projectPath, text, &temp)) {
        // The temp file is gone either way; a folder that takes no new file means it never began.
        const size_t slash = projectPath.find_last_of('/');
        // A target directly under the root has its slash at 0, and the minimum of one character
        // keeps the folder "/" instead of an empty string.
        const std::string folder = slash == std::string::npos ? "." : projectPath.substr(0, std::max<size_t>(slash, 1));
        const bool began = FolderTakesNewFiles(folder);
        NoteExportFailure(CheckFileFreeSpace(projectPath, began ? "the REAPER project was cut short mid-write"
                                                                : "the REAPER project could not be created"));
        return false;
    }
    // The earlier project is set aside only after the new text is complete in its temporary, so a
    // failed write above leaves it where it was.
    SetAsidePrevious(journal, projectPath, SetAsideWay::kKeepNameUntilReplaced);
    if (!ReplaceFileFromTemp(temp, projectPath)) {
        ::unlink(temp.c_str());
        NoteExportFailure(CheckFileFreeSpace(projectPath, "the REAPER project could not be saved"));
        return false;
    }
    return true;
}

} // namespace

// The match is case-sensitive: "Door.WAV" keeps its ending. The size test comes first because the
// subtraction would wrap on names shorter than four characters.
std::string RppItemName(const std::string& fileName) {
    static constexpr std::string_view kWav = ".wav";
    if (fileName.size() >= kWav.size() && fileName.compare(fileName.size() - kWav.size(), kWav.size(), kWav) == 0)
        return fileName.substr(0, fileName.size() - kWav.size());
    return fileName;
}

// A group key holds its block in the quotient by the stride, so all keys within one stride lead to
// the same block. The bound is checked in 64 bits before the value is narrowed to int.
int RppItemBlock(const RppEssenceView& view, size_t e) {
    if (e >= view.table.size()) return -1;
    const int64_t key = view.table[e].groupKey;
    if (key < 0) return -1;
    const int64_t block = key / kEssenceGroupStride;
    return block < int64_t(view.blocks.size()) ? int(block) : -1;
}

// Turns sample counts into seconds. The origin comes off the start alone, since the rest are
// lengths or offsets into the file: start 96,000 with origin 48,000 at 48 kHz gives position 1.
// Needs e within the table and a sample rate above zero.
RppItem MakeRppItem(const RppEssenceView& view, size_t e, const std::string& file, const std::string& name) {
    const double rate = double(view.sampleRate);
    RppItem item;
    const EssenceRow& row = view.table[e];
    item.track = row.track;
    item.position = double(row.start - view.originSamples) / rate;
    item.length = double(row.length) / rate;
    item.sourceOffset = double(row.offset) / rate;
    item.file = file;
    item.name = name;
    item.fadeIn = double(row.fadeIn) / rate;
    item.fadeOut = double(row.fadeOut) / rate;
    item.gain = row.gain;
    item.envelope = row.curve.points;
    item.hasEnvelope = row.curve.applies;
    item.block = RppItemBlock(view, e);
    if (item.block >= 0) item.color = ListValue(view.blockColors, item.block, 0);
    return item;
}

// Maps 1 to 2, 5 to 6 and leaves 6 alone. A track without an entry counts as stereo.
int TrackChannelCount(const EssenceGroups& groups, int32_t track) {
    auto it = groups.trackChannels.find(track);
    if (it == groups.trackChannels.end()) return 2;
    return std::max(2, it->second + (it->second & 1));
}

// Works in two passes with the sort between them: the first settles each item by itself, the
// second compares neighbours in the list and so needs them in time order. An item without a valid
// layer loses its fades.
void SettleRppItemFades(std::vector<RppItem>& items, const std::vector<ResultBlock>& blocks) {
    for (RppItem& item : items) {
        if (item.block < 0 || size_t(item.block) >= blocks.size()) {
            item.fadeIn = item.fadeOut = 0.0;
            continue;
        }
        const ResultBlock& layer = blocks[size_t(item.block)];
        item.fadeOutShape = layer.xfadeOut ? kCrossfadeShape : kRppFadeOutShape;
        item.fadeOutCurve = layer.xfadeOut ? kCrossfadeOutCurve : kRppFadeOutCurve;
        // The layer's fades as the mix plays them; a fill chunk without a fade waits for its crossfade.
        const bool fill = layer.procMode == ProcFill;
        // Noted before the settling call, so that whatever length it returns for a missing fade is
        // dropped. The zero that remains tells the second pass it may fill in the overlap.
        const bool waitIn = fill && item.fadeIn <= 0.0;
        const bool waitOut = fill && item.fadeOut <= 0.0;
        const FadeLengths fades = SettleFadeLengths(layer.duration, layer.syncTransient, layer.audioSyncOffset,
                                                    float(item.fadeIn), float(item.fadeOut));
        item.fadeIn = waitIn ? 0.0 : double(fades.fadeIn);
        item.fadeOut = waitOut ? 0.0 : double(fades.fadeOut);
        FitClipFades(item.length, item.fadeIn, item.fadeOut);
    }
    std::stable_sort(items.begin(), items.end(), [](const RppItem& a, const RppItem& b) {
        if (a.track != b.track) return a.track < b.track;
        return NumberLess(a.position, b.position);
    });
    for (size_t i = 1; i < items.size(); ++i) {
        RppItem& p = items[i - 1];
        RppItem& c = items[i];
        // The blocks are equal by the time the last test runs, so checking one of them for -1
        // covers both.
        if (p.track != c.track || p.block != c.block || p.block < 0) continue;
        const double overlap = p.position + p.length - c.position;
        // Negated so that an overlap that is not a number is skipped as well. An item from 1 to 3
        // s followed by one at 2.5 s overlaps by 0.5.
        if (!(overlap > kMinOverlapSeconds)) continue;
        // A fade that already has a length is kept; the overlap fills in just the missing ones, on
        // either side independently.
        if (p.fadeOut <= 0.0) {
            p.fadeOut = overlap;
            p.fadeOutShape = kCrossfadeShape;
            p.fadeOutCurve = kCrossfadeOutCurve;
        }
        if (c.fadeIn <= 0.0) {
            c.fadeIn = overlap;
            c.fadeInShape = kCrossfadeShape;
            c.fadeInCurve = kRppFadeInCurve;
            // The fade-out begins where the crossfade ends, as the AAF and Pro Tools sessions have it.
            c.fadeOut = std::min(c.fadeOut, std::max(0.0, c.length - c.fadeIn));
        }
    }
}

// Drop frame changes the code for 29.97 alone, from 4 to 3. A rate not in the table, such as 48,
// gets the code of 24.
int RppFrameCode(float frameRate, bool dropFrame) {
    struct RateCode {
        float rate;
        int code;
    };
    static constexpr RateCode kCodes[] = {{23.976f, 0}, {24.0f, 1}, {25.0f, 2}, {29.97f, 4}, {30.0f, 5},
                                          {50.0f, 8},   {60.0f, 9}};
    for (const RateCode& c : kCodes) {
        if (std::fabs(frameRate - c.rate) <= kFrameRateTolerance) return c.code == 4 && dropFrame ? 3 : c.code;
    }
    return 1;
}

bool WriteReaperProject(const std::string& projectPath, const std::string& audioFolder, const EssenceTable& table,
                        const std::vector<std::string>& trackNames, const std::vector<int32_t>& trackBus,
                        const std::vector<std::string>& busNames, int32_t sampleRate, const EssenceGroups& groups,
                        const std::vector<ResultBlock>& blocks, const std::vector<SyncEvent>* events,
                        bool writeRegions, int64_t originSamples, float frameRate, bool dropFrame,
                        const RPPSessionExtras& extras, ExportJournal& journal) {
    const RppEssenceView view{table, groups, blocks, extras.blockColors, sampleRate, originSamples};
    RppWriteContext context;
    // Must run before the first region, track or item draws its GUID.
    SeedRppGuidEngine(context);
    context.sampleRate = double(sampleRate);

    RppJoinState joins;
    std::vector<RppItem> items;
    if (!BuildItems(view, audioFolder, journal, joins, items)) return false;
    // A clip placed on no track has nowhere to go.
    items.erase(std::remove_if(items.begin(), items.end(), [](const RppItem& i) { return i.track < 0; }),
                items.end());
    SettleRppItemFades(items, blocks);

    std::vector<RppRegion> regions;
    if (writeRegions && events != nullptr) regions = BuildRegions(items, blocks, *events, extras.eventNames);

    int trackCount = int(trackNames.size());
    // Items may sit on tracks beyond the named ones: three names and an item on track index 4 give
    // five tracks.
    for (const RppItem& item : items) trackCount = std::max(trackCount, item.track + 1);
    int masterChannels = kMinMasterChannels;
    for (int t = 0; t < trackCount; ++t) masterChannels = std::max(masterChannels, TrackChannelCount(groups, t));

    context.text.reserve(kTextBytesPerItem * items.size() + kTextBytesBase);
    WriteProjectHead(context, originSamples, sampleRate, frameRate, dropFrame, masterChannels, extras.masterGain);
    // A region takes two MARKER lines that share one number: the first carries start, name and
    // GUID, the second the end with an empty name.
    for (size_t k = 0; k < regions.size(); ++k) {
        const std::string number = std::to_string(k + 1);
        AppendRppLine(context, 1,
                      "MARKER " + number + " " + FormatRppTime(regions[k].start, context.sampleRate) + " " +
                          QuoteRppString(regions[k].name) + " 1 0 1 B " + FormatGuid(context.guidEngine) + " 0");
        AppendRppLine(context, 1,
                      "MARKER " + number + " " + FormatRppTime(regions[k].end, context.sampleRate) + " \"\" 1");
    }
    if (!extras.videoFileName.empty()) {
        WriteRppTrackHeader(context, 1, kPictureTrackName, 1.0f, false, 0, 0, 0, kMinMasterChannels);
        WriteRppPictureItem(context, 2,
                            {extras.videoFileName, extras.videoStart, extras.videoDuration, extras.refGain,
                             extras.refMuted, extras.videoPath});
        AppendRppLine(context, 1, ">");
    }
    WriteSessionTracks(context, {trackNames, trackBus, busNames, groups, extras, trackCount}, items);
    AppendRppLine(context, 0, ">");

    // The channel files go only once the joined files that replace them are on disk.
    for (const auto& [key, name] : joins.joinedByKey) {
        if (!Platform::SyncFile((audioFolder + "/" + name).c_str())) {
            NoteExportFailure("a joined file could not be saved (" + name + ")");
            return false;
        }
    }
    // The trailing "/." makes the audio folder itself the parent that is flushed, so the new
    // files' directory entries reach the disk too.
    if (!joins.joinedByKey.empty()) Platform::SyncParentFolder((audioFolder + "/.").c_str());
    if (!SaveProjectText(projectPath, context.text, journal)) return false;
    journal.written.push_back(projectPath);
    // Reached only with the new project in place. The result is ignored: a channel file that
    // cannot be removed does not fail the export.
    for (const std::string& member : joins.membersToDelete) ::unlink(member.c_str());
    std::printf("[RPP] wrote '%s' (%d items, %d tracks, %d regions, %d joined files)\n", projectPath.c_str(),
                int(items.size()), trackCount, int(regions.size()), int(joins.joinedByKey.size()));
    return true;
}
