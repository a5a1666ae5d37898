/*
 * Adds a Pro Tools track for each track that has a clip of positive length, grouped in one folder
 * per bus. AddPlannedTracks sets the order and makes the folders; AddPlannedTrack finds a donor
 * track by channel count, a free name and the bus's colour. The shared TrackPlanState remembers
 * used names, handled tracks and handled buses, so nothing is added twice. Bus colours become the
 * closest palette entry, measured in Lab space.
 */
#include "protools/PtxTrackPlan.h"

#include <cmath>

#include "core/TextUtil.h"
#include "protools/DeliveryTrackLookup.h"
#include "protools/PtxDonor.h"
#include "protools/PtxTrackAdd.h"

// Entries are 0xRRGGBB, so 0x2D32F2 has red 0x2D, green 0x32 and blue 0xF2. They are stored row by
// row; NearestProToolsColor derives the colour number from an entry's position, so the order
// matters.
const std::array<uint32_t, kPaletteRows * kPaletteColumns> ProToolsPalette{
    0x2D32F2, 0x5035F2, 0x7D3AF2, 0xB043F3, 0xAE3ABA, 0xAD3485, 0xAD2F54, 0xAC2D1E, 0xAD301E, 0xAF5825, 0xB58A32, 0xC0C442,
    0x96C23F, 0x75C33D, 0x62C23C, 0x5DC23C, 0x5DC361, 0x5DC08C, 0x5DBFBF, 0x5EBEF7, 0x4182F3, 0x2949F2, 0x1E31F2,
    0x1E1D9C, 0x331E9C, 0x4E229C, 0x6B279D, 0x722583, 0x702063, 0x6F1C45, 0x6F1A13, 0x6F1D13, 0x713518, 0x74531E, 0x87802B,
    0x6B7F28, 0x557E27, 0x457D26, 0x3C7D26, 0x3B7D3C, 0x3B7D54, 0x42897D, 0x448AA0, 0x33679F, 0x23459D, 0x17229C,
    0x130D5B, 0x1E0E5B, 0x2D105B, 0x3B135B, 0x441354, 0x410F3F, 0x400E30, 0x400B0E, 0x41110E, 0x411F10, 0x432D13, 0x554D1B,
    0x434918, 0x374918, 0x2C4917, 0x254A17, 0x224922, 0x22492F, 0x2A584C, 0x2B575D, 0x23455C, 0x1C335C, 0x15225B,
};

namespace {

double Linearise(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// The straight line replaces the cube root near zero, where that gets very steep; both give about
// 0.207 at the threshold.
double LabF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

struct DonorRowOfChannels {
    int channels;
    const char* track;
};
// Eight channels come from "Audio 12": the donor's name does not follow its width.
constexpr DonorRowOfChannels kDonorTracks[] = {{1, "Audio 1"}, {2, "Audio 2"}, {6, "Audio 6"}, {8, "Audio 12"}};

const std::array<LabColor, kPaletteRows * kPaletteColumns>& PaletteLab() {
    // Converted once, on the first call, and reused for each later colour search.
    static const auto lab = [] {
        std::array<LabColor, kPaletteRows * kPaletteColumns> out{};
        for (size_t i = 0; i < out.size(); ++i) out[i] = SrgbToLab(ProToolsPalette[i]);
        return out;
    }();
    return lab;
}

// Colour number of bus's colour, or none when the bus has no colour.
bool BusColour(const TrackPlanInputs& in, int32_t bus, int16_t& colour) {
    if (bus < 0 || !in.busColors || size_t(bus) >= in.busColors->size()) return false;
    const int32_t rgb = (*in.busColors)[(size_t)bus];
    // A stored colour of 0 means none, so a pure black bus gets no colour either.
    if (rgb == 0) return false;
    colour = int16_t(NearestProToolsColor(uint32_t(rgb)));
    return true;
}

int32_t BusOf(const TrackPlanInputs& in, int32_t t) { return in.trackBuses ? TrackIndexAt(*in.trackBuses, t) : -1; }

}  // namespace

LabColor SrgbToLab(uint32_t color) {
    const double r = Linearise(double((color >> 16) & 0xFF) / 255.0);
    const double g = Linearise(double((color >> 8) & 0xFF) / 255.0);
    const double b = Linearise(double(color & 0xFF) / 255.0);
    // Dividing by the white point scales white to about 1 on each axis, so 0xFFFFFF comes out near
    // l = 100 with a and b near 0.
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 1.0;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

uint16_t NearestProToolsColor(uint32_t color) {
    const LabColor c = SrgbToLab(color);
    const auto& palette = PaletteLab();
    size_t best = 0;
    double bestDistance = INFINITY;
    for (size_t i = 0; i < palette.size(); ++i) {
        const double dl = c.l - palette[i].l, da = c.a - palette[i].a, db = c.b - palette[i].b;
        // The squared distance is enough for comparing. On a tie the earlier entry stays, as the
        // test is strict.
        const double distance = dl * dl + da * da + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    // Colour numbers step by the stride from row to row, not by the column count. The entry in row
    // 1, column 2 becomes kFirstProToolsColor + kProToolsColorRowStride + 2.
    const int row = int(best) / kPaletteColumns, column = int(best) % kPaletteColumns;
    return uint16_t(kFirstProToolsColor + kProToolsColorRowStride * row + column);
}

// Tracks and folders draw on the same set of names. When "Vox" is taken the result is "Vox 2",
// then "Vox 3", and the chosen name is reserved at once.
std::string UniqueSessionName(std::set<std::string>& names, const std::string& wanted) {
    const std::string name = CutUtf8(wanted, kMaxSessionNameBytes);
    std::string candidate = name;
    for (int n = 2; names.count(candidate); ++n) candidate = name + " " + std::to_string(n);
    names.insert(candidate);
    return candidate;
}

const char* DonorTrackForChannels(int channels) {
    for (const DonorRowOfChannels& row : kDonorTracks)
        if (row.channels == channels) return row.track;
    return nullptr;
}

bool StepFailed(std::string* error, const Ptx::File& session, const std::string& step) {
    if (error) *error = step + ": " + session.error;
    return false;
}

bool AddPlannedTrack(TrackPlanState& state, const TrackPlanInputs& in, int32_t t, const std::string& folder) {
    int channels = 1;
    if (in.trackChannels) {
        const auto it = in.trackChannels->find(t);
        if (it != in.trackChannels->end()) channels = it->second;
    }
    // Only an exact channel count matches; 4 channels, for example, have no donor and end the plan
    // with an error.
    const char* donorTrack = DonorTrackForChannels(channels);
    if (!donorTrack) {
        if (state.error)
            *state.error = "a " + std::to_string(channels) + "-channel track has no Pro Tools template";
        return false;
    }
    std::string wanted;
    if (in.trackNames && t >= 0 && size_t(t) < in.trackNames->size()) wanted = (*in.trackNames)[(size_t)t];
    // Track 4 without a name becomes "Audio 5". The sum is done in 64 bits so that the largest
    // index does not overflow.
    if (wanted.empty()) wanted = "Audio " + std::to_string(int64_t(t) + 1);
    const std::string name = UniqueSessionName(state.names, wanted);
    state.trackNames[t] = name;
    int16_t colour = 0;
    const bool hasColour = BusColour(in, BusOf(in, t), colour);
    if (Ptx::ExportCancelled(state.cancelFlag, state.error)) return false;
    if (!Ptx::AddTrack(*state.session, *state.tracksDonor, donorTrack, name, folder, hasColour ? &colour : nullptr,
                       *state.rng, state.stamp, nullptr, false))
        return StepFailed(state.error, *state.session, "track " + name);
    return true;
}

bool AddPlannedTracks(TrackPlanState& state, const TrackPlanInputs& in) {
    // The set drops duplicates and sorts, so tracks are taken in ascending index order. A track
    // with only zero-length clips is left out.
    std::set<int32_t> planned;
    if (in.clipTracks && in.clipLengths)
        for (size_t c = 0; c < in.clipTracks->size() && c < in.clipLengths->size(); ++c)
            if ((*in.clipLengths)[c] > 0) planned.insert((*in.clipTracks)[c]);
    for (int32_t t : planned) {
        if (state.trackNames.count(t)) continue;
        const int32_t bus = BusOf(in, t);
        if (bus < 0) {
            if (!AddPlannedTrack(state, in, t, "")) return false;
            continue;
        }
        if (state.buses.count(bus)) continue;
        state.buses.insert(bus);
        std::string wanted;
        if (in.busNames && size_t(bus) < in.busNames->size()) wanted = (*in.busNames)[(size_t)bus];
        if (wanted.empty()) wanted = "Bus " + std::to_string(int64_t(bus) + 1);
        const std::string folder = UniqueSessionName(state.names, wanted);
        int16_t colour = 0;
        const bool hasColour = BusColour(in, bus, colour);
        if (!Ptx::AddTrack(*state.session, *state.tracksDonor, kFolderDonorTrack, folder, "",
                           hasColour ? &colour : nullptr, *state.rng, state.stamp, nullptr, false))
            return StepFailed(state.error, *state.session, "folder " + folder);
        // Members follow their folder directly, because ExtendFolderTable takes a new member only
        // while all tracks behind the folder belong to it. With tracks 0 and 2 on one bus and 1 on
        // none, the order is folder, 0, 2, 1; the outer loop then skips 2 as already named.
        for (int32_t member : planned) {
            if (state.trackNames.count(member) || BusOf(in, member) != bus) continue;
            if (!AddPlannedTrack(state, in, member, folder)) return false;
        }
    }
    return true;
}
