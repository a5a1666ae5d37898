/*
 * Puts table rows that share a file path or a group key into one group, has ApplyFileGains bring
 * each group's files to one gain, and divides the rows' clip gains by that gain. The whole table
 * is united before any file is touched, since a later row can still merge two groups. Clip gains
 * change last, so a failed file leaves them as they were.
 */
#include "aaf/NeverClipGains.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "aaf/AafEffects.h"
#include "aaf/SessionExport.h"
#include "delivery/ExportRunReport.h"

namespace {

constexpr size_t kTooLoudNoteBytes = 128;

void NoteClipsTooLoudForAaf(int32_t tooLoud) {
    const bool one = tooLoud == 1;
    char note[kTooLoudNoteBytes];
    std::snprintf(note, sizeof note,
                  "%d clip%s need%s more clip gain than an AAF carries (+28 dB), so %s quieter there", int(tooLoud),
                  one ? "" : "s", one ? "s" : "", one ? "it plays" : "they play");
    AppendExportNote(note);
}

}  // namespace

int64_t FindClipGroup(ClipGroups& groups, int64_t x) {
    std::vector<int64_t>& parent = groups.parent;
    // A root is its own parent, which ends the walk. Each step also points x at its grandparent,
    // so a chain 5, 3, 1 becomes 5, 1 and later lookups are shorter.
    while (parent[size_t(x)] != x) {
        parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
        x = parent[size_t(x)];
    }
    return x;
}

void UniteClipGroups(ClipGroups& groups, int64_t a, int64_t b) {
    const int64_t ra = FindClipGroup(groups, a);
    const int64_t rb = FindClipGroup(groups, b);
    // The lower root wins, which keeps each group's root its lowest clip: uniting roots 2 and 5
    // sets parent[5] to 2.
    if (ra != rb) groups.parent[size_t(std::max(ra, rb))] = std::min(ra, rb);
}

bool RaiseNeverClipGains(EssenceTable& table, const std::vector<PendingFileGain>& pending, bool reaperProject) {
    std::map<std::string, float> written;
    for (const PendingFileGain& file : pending) written[file.first] = file.second;
    // Also true for an empty list: with no file written below 1.0 there is nothing to make up for.
    if (std::none_of(written.begin(), written.end(), [](const auto& entry) { return entry.second < 1.0f; }))
        return true;

    const int64_t n = int64_t(table.size());
    ClipGroups clips;
    clips.parent.resize(size_t(n));
    for (int64_t i = 0; i < n; ++i) clips.parent[size_t(i)] = i;
    std::map<std::string, int64_t> firstOfPath;
    std::map<int64_t, int64_t> firstOfKey;
    for (int64_t l = 0; l < n; ++l) {
        const EssenceRow& row = table[size_t(l)];
        const auto path = firstOfPath.emplace(row.path, l);
        if (!path.second) UniteClipGroups(clips, path.first->second, l);
        // A negative key means no channel group; the row can still be joined through its path.
        if (row.groupKey < 0) continue;
        const auto key = firstOfKey.emplace(row.groupKey, l);
        if (!key.second) UniteClipGroups(clips, key.first->second, l);
    }
    std::map<int64_t, std::vector<PendingFileGain>> members;
    for (int64_t l = 0; l < n; ++l) {
        const std::string& path = table[size_t(l)].path;
        // A file with no pending gain counts as written at 1.0.
        const auto gain = written.find(path);
        members[FindClipGroup(clips, l)].emplace_back(path, gain != written.end() ? gain->second : 1.0f);
    }
    bool ok = true;
    std::map<int64_t, float> groupGain;
    for (const auto& [root, files] : members) groupGain[root] = ApplyFileGains(files, &ok);
    if (!ok) {
        NoteExportFailure(kClipNotBelowFullScale);
        return false;
    }

    int32_t raised = 0, tooLoud = 0;
    for (int64_t m = 0; m < n; ++m) {
        const float g = groupGain[FindClipGroup(clips, m)];
        // The negated tests also skip a NaN gain, and a zero never reaches the division below.
        if (!(g < 1.0f) || !(g > 0.0f)) continue;
        // A clip gain of 1.0 over files brought to 0.5 becomes 2.0.
        float& gain = table[size_t(m)].gain;
        // A file written near silence (a wild source peak) asks for a gain no
        // float holds; the clip keeps the largest one and counts as too loud.
        const double wanted = double(gain) / double(g);
        gain = std::isfinite(wanted) && wanted <= double(FLT_MAX) ? float(wanted) : FLT_MAX;
        ++raised;
        if (gain > kAafMaxClipGain) ++tooLoud;
    }
    std::printf("[Export] never clips: %d clip file(s) written lower, their clip gain raised to match\n", int(raised));
    if (tooLoud >= 1 && !reaperProject) NoteClipsTooLoudForAaf(tooLoud);
    return true;
}

bool RaiseNeverClipGains(SessionExportState& s) {
    // A set rppExtras is what marks the run as writing a REAPER project.
    return RaiseNeverClipGains(s.table, GetThreadExportState().pending, s.in.rppExtras != nullptr);
}
