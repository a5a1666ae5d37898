/*
 * Checks that equaliser edits reach the listed events, keep the bands in order and cost one undo
 * step. SetEqBand changes one band of a leading event, sorts its two bells by frequency and
 * carries the band, and the swap if there was one, to the other listed events. PasteEq and
 * SetEqBypass work on a list alone. The edits also raise the mixer's change count and may switch
 * on the equaliser for the export, unless the user has already decided that.
 */
#include "edits/EqEdits.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "core/EventSettings.h"
#include "tests/edits/EditFixture.h"

namespace {
class EqEdits : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        AddEvents({1.0f, 2.0f, 3.0f});
    }
    SyncEvent& E(int i) { return model().events[static_cast<size_t>(i)]; }
};

// A setting carries a cut and a bell, and `band` tells which of the two counts; the bell stays at
// its default here.
EqBandSetting Cut(int band, float hz) {
    EqBandSetting s;
    s.band = band;
    s.cut = hz;
    return s;
}

EqBandSetting Bell(int band, float freq, float gain, float q) {
    EqBandSetting s;
    s.band = band;
    s.bell = EqBell{freq, gain, q};
    return s;
}

TEST_F(EqEdits, ABandIsSetOnTheEventCopiedToTheListedOnesAndUndoneInOneStep) {
    struct Case {
        const char* what;
        EqBandSetting setting;
        float lowCut, highCut, bell1Freq, bell2Freq;
    } cases[] = {
        {"low cut", Cut(kEqHandleLowCut, 120.0f), 120.0f, 0.0f, 250.0f, 3000.0f},
        {"high cut", Cut(kEqHandleHighCut, 9000.0f), 0.0f, 9000.0f, 250.0f, 3000.0f},
        {"bell 1 below bell 2", Bell(kEqHandleBell1, 400.0f, 3.0f, 2.0f), 0.0f, 0.0f, 400.0f, 3000.0f},
        {"bell 2 above bell 1", Bell(kEqHandleBell2, 5000.0f, -3.0f, 0.5f), 0.0f, 0.0f, 250.0f, 5000.0f},
    };
    for (const Case& c : cases) {
        Fresh();
        AddEvents({1.0f, 2.0f, 3.0f});
        // Read after Fresh(), because the count lives in the mixer that Fresh() replaces. The edit
        // must raise it by one, not by one for each event it reaches.
        const int32_t changes = mixer().eqChangeCount.load();
        // Event 0 leads and is also in the list, 1 is a plain copy target, and 9 does not exist
        // and must be skipped without failing the edit.
        const EqBandEdit edit = SetEqBand(ctx(), 0, c.setting, {0, 1, 9});
        EXPECT_TRUE(edit.result.changed) << c.what;
        EXPECT_FALSE(edit.bellsSwapped) << c.what;
        for (int i : {0, 1}) {
            EXPECT_EQ(E(i).eqLowCut, c.lowCut) << c.what << " event " << i;
            EXPECT_EQ(E(i).eqHighCut, c.highCut) << c.what << " event " << i;
            EXPECT_EQ(E(i).eqBell1.freq, c.bell1Freq) << c.what << " event " << i;
            EXPECT_EQ(E(i).eqBell2.freq, c.bell2Freq) << c.what << " event " << i;
        }
        EXPECT_EQ(E(2).eqLowCut, 0.0f) << c.what << ": an unlisted event is left alone";
        EXPECT_EQ(E(2).eqBell1.freq, kDefaultEqBell1.freq) << c.what;
        EXPECT_EQ(mixer().eqChangeCount.load(), changes + 1) << c.what;
        EXPECT_TRUE(model().exportEQ && model().exportEQDecided) << c.what;
        EXPECT_EQ(UndoDepth(), 1u) << c.what;
        UndoLastStep(ctx());
        for (int i : {0, 1}) {
            EXPECT_EQ(E(i).eqLowCut, 0.0f) << c.what;
            EXPECT_EQ(E(i).eqHighCut, 0.0f) << c.what;
            EXPECT_EQ(E(i).eqBell1.freq, kDefaultEqBell1.freq) << c.what;
            EXPECT_EQ(E(i).eqBell2.freq, kDefaultEqBell2.freq) << c.what;
        }
    }
}

TEST_F(EqEdits, ABellDraggedPastTheOtherSwapsThemEverywhereAndSaysSo) {
    E(1).eqBell1 = EqBell{100.0f, 1.0f, 1.0f};
    E(1).eqBell2 = EqBell{200.0f, 2.0f, 1.0f};
    // Event 0 has its default bells at 250 and 3000, so bell 1 at 4000 passes bell 2 and they
    // become 3000 and 4000. Event 1 follows the leading event's swap: 100 and 200 turn into 200
    // and 100, then the dragged bell replaces the 100 in second place.
    const EqBandEdit edit = SetEqBand(ctx(), 0, Bell(kEqHandleBell1, 4000.0f, 6.0f, 2.0f), {0, 1});
    EXPECT_TRUE(edit.bellsSwapped);
    EXPECT_EQ(E(0).eqBell1.freq, kDefaultEqBell2.freq);
    EXPECT_EQ(E(0).eqBell2.freq, 4000.0f);
    EXPECT_EQ(E(0).eqBell2.q, 2.0f);
    EXPECT_EQ(E(1).eqBell1.freq, 200.0f) << "the listed event's bells swapped too";
    EXPECT_EQ(E(1).eqBell2.freq, 4000.0f) << "and it took the dragged bell in its new place";
    EXPECT_EQ(E(1).eqBell2.gain, 6.0f);
    // Bell 2 dragged below bell 1: the listed event takes it in bell 1's place.
    EXPECT_TRUE(SetEqBand(ctx(), 0, Bell(kEqHandleBell2, 150.0f, -4.0f, 3.0f), {0, 1}).bellsSwapped);
    // Event 0 went from 3000 and 4000 to 3000 and 150, which sorts to 150 and 3000. Event 1
    // swapped 200 and 4000, and the dragged bell then replaced the 4000 in first place, which
    // leaves 150 and 200.
    EXPECT_EQ(E(0).eqBell1.freq, 150.0f);
    EXPECT_EQ(E(1).eqBell1.freq, 150.0f);
    EXPECT_EQ(E(1).eqBell1.gain, -4.0f);
    EXPECT_EQ(E(1).eqBell2.freq, 200.0f) << "the listed event's bells swapped with it";
    // A cut edited while the bells are out of order: they are put in order, the cut stays a cut.
    std::swap(E(0).eqBell1, E(0).eqBell2);
    EXPECT_TRUE(SetEqBand(ctx(), 0, Cut(kEqHandleLowCut, 60.0f), {0, 1}).bellsSwapped);
    EXPECT_EQ(E(1).eqLowCut, 60.0f);
    EXPECT_EQ(E(1).eqHighCut, 0.0f);
    // Bells at one frequency keep their places.
    EXPECT_FALSE(SetEqBand(ctx(), 0, Bell(kEqHandleBell2, 150.0f, 2.0f, 1.0f), {0}).bellsSwapped);
    EXPECT_EQ(E(0).eqBell2.gain, 2.0f);
    const size_t depth = UndoDepth();
    // A drag's later frames continue its step.
    EXPECT_FALSE(SetEqBand(ctx(), 0, Bell(kEqHandleBell2, 4500.0f, 6.0f, 2.0f), {0}, UndoStep::Continue)
                     .bellsSwapped);
    EXPECT_EQ(UndoDepth(), depth);
    // The leading event decides: 7 is invalid, so the edit stops although the list names a valid
    // event.
    EXPECT_FALSE(SetEqBand(ctx(), 7, Cut(kEqHandleLowCut, 50.0f), {0}).result.changed);
    EXPECT_EQ(UndoDepth(), depth) << "an invalid event takes no step";
}

TEST_F(EqEdits, TheUsersExportChoiceStaysAndAPasteDecidesItOnlyWhenItDoesSomething) {
    model().exportEQDecided = true;
    SetEqBand(ctx(), 0, Cut(kEqHandleLowCut, 80.0f), {0});
    EXPECT_FALSE(model().exportEQ) << "decided by the user";

    model().exportEQDecided = false;
    // The paste itself counts as a change, yet flat settings leave the export choice open for a
    // later edit that can be heard.
    EXPECT_TRUE(PasteEq(ctx(), EqSettings{}, {1}).changed);
    EXPECT_FALSE(model().exportEQDecided) << "a flat equaliser decides nothing";

    EqSettings eq;
    eq.lowCut = 500.0f;
    eq.highCut = 200.0f;  // below the low cut
    eq.bell1 = EqBell{6000.0f, 3.0f, 1.0f};
    eq.bell2 = EqBell{std::numeric_limits<float>::quiet_NaN(), 2.0f, 1.0f};
    eq.bypass = true;
    const size_t depth = UndoDepth();
    EXPECT_TRUE(PasteEq(ctx(), eq, {1, 2, -1}).changed);
    EXPECT_EQ(UndoDepth(), depth + 1);
    for (int i : {1, 2}) {
        EXPECT_EQ(E(i).eqLowCut, 500.0f) << i;
        EXPECT_EQ(E(i).eqHighCut, 500.0f) << i << ": never below the low cut";
        // Bell 2 was pasted with NaN as its frequency. A comparison with NaN is false, so this
        // line also fails if the NaN reaches an event.
        EXPECT_LE(E(i).eqBell1.freq, E(i).eqBell2.freq) << i << ": bells in rising frequency";
        EXPECT_TRUE(E(i).eqBypass) << i;
    }
    EXPECT_TRUE(model().exportEQ && model().exportEQDecided);
    UndoLastStep(ctx());
    EXPECT_EQ(E(1).eqLowCut, 0.0f);
    EXPECT_FALSE(E(2).eqBypass);
}

TEST_F(EqEdits, TheBypassIsSetOnTheValidListedEventsInOneStep) {
    const int32_t changes = mixer().eqChangeCount.load();
    EXPECT_TRUE(SetEqBypass(ctx(), {0, 2, 5}, true).changed);
    EXPECT_TRUE(E(0).eqBypass);
    EXPECT_FALSE(E(1).eqBypass);
    EXPECT_TRUE(E(2).eqBypass);
    EXPECT_EQ(mixer().eqChangeCount.load(), changes + 1);
    // With no valid index there is no change and no undo step, so the depth of 1 below belongs to
    // the first call.
    EXPECT_FALSE(SetEqBypass(ctx(), {5, -1}, true).changed);
    EXPECT_EQ(UndoDepth(), 1u);
    UndoLastStep(ctx());
    EXPECT_FALSE(E(0).eqBypass);
    EXPECT_FALSE(E(2).eqBypass);
}
}  // namespace
