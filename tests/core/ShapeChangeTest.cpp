/*
 * Tests how an event changes shape and what returns when it changes back. A change stores the
 * shape being left in the event's shapeMemory, and returning to that shape uses the entry up.
 * Curves and sync point can come back by themselves, but layers come back only while the duration
 * and the weight curve are as they were. The last two tests cover the intensity modes and the
 * curves taken from a trace, where time and syncOffset must move together to hold the event's
 * start, which is time minus syncOffset.
 */
#include "core/ShapeChange.h"

#include <gtest/gtest.h>

#include "core/EventCurves.h"
#include "core/EventOps.h"

namespace {
// Uids are listed in block order, so comparing two lists checks the order of the layers as well as
// their identity.
std::vector<int32_t> LayerUids(const ProjectModel& model, int idx) {
    std::vector<int32_t> uids;
    for (const ResultBlock& b : model.blocks)
        if (b.eventIdx == idx) uids.push_back(b.uid);
    return uids;
}

// Sets up a locked Bloom with its sync point at 10 s and its start at 8 s, plus two layers of its
// own starting at 8 s and 9 s. The model has no event 1; the third block is there to show that a
// change leaves the blocks of other indices alone.
void BuildBloom(ProjectModel& model) {
    AddEventAt(model, 10.0f, ShapeBloom, 0.5f);
    model.events[0].locked = true;
    for (int i = 0; i < 2; ++i) {
        ResultBlock b;
        b.eventIdx = 0;
        b.startTime = 8.0f + static_cast<float>(i);
        model.blocks.push_back(b);
    }
    ResultBlock other;  // another event's layer stays put
    other.eventIdx = 1;
    model.blocks.push_back(other);
}
}  // namespace

TEST(ShapeChange, OnlyInsideAFamily) {
    struct Case {
        int32_t from, to;
        bool allowed;
    };
    // Bloom and Contour change into each other, and so do Bed and Fill. A change to the shape the
    // event already has is refused too, and a refusal must leave no entry in shapeMemory.
    const Case cases[] = {{ShapeSpot, ShapeScatter, false}, {ShapeClip, ShapeSpot, false},
                          {ShapeScatter, ShapeBloom, false}, {ShapeFill, ShapeSpot, false},
                          {ShapeBloom, ShapeBloom, false},  {ShapeBloom, ShapeContour, true},
                          {ShapeBed, ShapeFill, true}};
    for (const Case& c : cases) {
        ProjectModel model;
        AddEventAt(model, 1.0f, c.from, 0.5f);
        SyncEvent before = model.events[0];
        ShapeChangeOutcome out = ChangeEventShapeInModel(model, 0, c.to, false, nullptr);
        EXPECT_EQ(out.changed, c.allowed) << c.from << "->" << c.to;
        if (!c.allowed) {
            EXPECT_EQ(model.events[0].shape, c.from);
            EXPECT_TRUE(model.events[0].shapeMemory.empty());
            EXPECT_EQ(model.events[0].intensity, before.intensity);
        }
    }
    // An index with no event behind it is refused in the same way.
    ProjectModel empty;
    EXPECT_FALSE(ChangeEventShapeInModel(empty, 0, ShapeBloom, false, nullptr).changed);
}

TEST(ShapeChange, BloomContourBloomBringsLayersBack) {
    ProjectModel model;
    BuildBloom(model);
    std::vector<int32_t> uids = LayerUids(model, 0);
    EventCurve bloomIntensity = model.events[0].intensity;

    ShapeChangeOutcome first = ChangeEventShapeInModel(model, 0, ShapeContour, false, nullptr);
    EXPECT_TRUE(first.changed);
    EXPECT_FALSE(first.layersBack);
    // This reference is read again after the change back, so it relies on a shape change not
    // adding or removing events.
    const SyncEvent& e = model.events[0];
    EXPECT_EQ(e.shape, ShapeContour);
    EXPECT_EQ(e.intensityMode, 2);
    // A Contour has its sync point at its start: 10 s minus the Bloom's offset of 2 s gives a time
    // of 8 s.
    EXPECT_FLOAT_EQ(e.syncOffset, 0.0f);
    EXPECT_FLOAT_EQ(e.time, 8.0f);  // the start stays
    EXPECT_FALSE(e.locked);
    EXPECT_TRUE(LayerUids(model, 0).empty());
    // Only the block of the other event is left, as the Bloom's layers went into its memory.
    EXPECT_EQ(model.blocks.size(), 1u);

    ShapeChangeOutcome back = ChangeEventShapeInModel(model, 0, ShapeBloom, false, nullptr);
    EXPECT_TRUE(back.layersBack);
    EXPECT_EQ(LayerUids(model, 0), uids);
    EXPECT_EQ(e.shape, ShapeBloom);
    EXPECT_FLOAT_EQ(e.syncOffset, 2.0f);
    EXPECT_FLOAT_EQ(e.time, 10.0f);
    EXPECT_EQ(e.intensity, bloomIntensity);
    EXPECT_TRUE(e.locked);
    // The Bloom memory is used up; the Contour one remains.
    ASSERT_EQ(e.shapeMemory.size(), 1u);
    EXPECT_EQ(e.shapeMemory[0]->shape, ShapeContour);
}

TEST(ShapeChange, DurationChangeBringsOnlyCurvesBack) {
    ProjectModel model;
    BuildBloom(model);
    ChangeEventShapeInModel(model, 0, ShapeContour, false, nullptr);
    // A hundredth of a second is enough for the remembered layers to count as out of date. The
    // lock goes with them, while the intensity mode and the 2 s offset still return.
    model.events[0].duration += 0.01f;
    ShapeChangeOutcome back = ChangeEventShapeInModel(model, 0, ShapeBloom, false, nullptr);
    EXPECT_FALSE(back.layersBack);
    EXPECT_FALSE(back.audioBack);
    EXPECT_FALSE(model.events[0].locked);
    EXPECT_TRUE(LayerUids(model, 0).empty());
    EXPECT_EQ(model.events[0].intensityMode, 0);
    EXPECT_FLOAT_EQ(model.events[0].syncOffset, 2.0f);
}

TEST(ShapeChange, RestoredLayersGetFreshUidsWhenTaken) {
    ProjectModel model;
    BuildBloom(model);
    std::vector<int32_t> uids = LayerUids(model, 0);
    ChangeEventShapeInModel(model, 0, ShapeContour, false, nullptr);
    ResultBlock squatter;  // a copy holding one of the remembered uids
    squatter.uid = uids[0];
    squatter.eventIdx = 1;
    model.blocks.push_back(squatter);
    ShapeChangeOutcome back = ChangeEventShapeInModel(model, 0, ShapeBloom, false, nullptr);
    EXPECT_TRUE(back.layersBack);
    std::vector<int32_t> now = LayerUids(model, 0);
    ASSERT_EQ(now.size(), 2u);
    // The copy holds only the first uid, yet both layers get new ones: a single clash renumbers
    // the whole set.
    EXPECT_NE(now[0], uids[0]);
    EXPECT_NE(now[1], uids[1]);
}

TEST(ShapeChange, ChangedWeightDropsRestoredLayers) {
    ProjectModel model;
    BuildBloom(model);
    ChangeEventShapeInModel(model, 0, ShapeContour, false, nullptr);
    model.events[0].weight.fill(0.9f);  // drawn on the Contour, carried back to the Bloom
    ShapeChangeOutcome back = ChangeEventShapeInModel(model, 0, ShapeBloom, false, nullptr);
    // The newly drawn weight wins over the remembered one, and layers made for the old weight are
    // not brought back with it.
    EXPECT_FALSE(back.layersBack);
    EXPECT_TRUE(LayerUids(model, 0).empty());
    EXPECT_FLOAT_EQ(model.events[0].weight[10], 0.9f);
}

TEST(ShapeChange, FillBedFillKeepsDrawnIntensity) {
    ProjectModel model;
    AddEventAt(model, 3.0f, ShapeFill, 0.5f);
    // A sawtooth from 0 to 6/7, so a reset to a flat or arched curve would show up in the
    // comparison.
    for (int i = 0; i < kCurvePoints; ++i) model.events[0].intensity[i] = static_cast<float>(i % 7) / 7.0f;
    EventCurve drawn = model.events[0].intensity;
    ChangeEventShapeInModel(model, 0, ShapeBed, false, nullptr);
    EXPECT_EQ(model.events[0].intensity, drawn);
    EXPECT_TRUE(model.events[0].locked);
    ChangeEventShapeInModel(model, 0, ShapeFill, false, nullptr);
    EXPECT_EQ(model.events[0].intensity, drawn);
    EXPECT_EQ(model.events[0].shape, ShapeFill);
}

TEST(ShapeChange, InPlaceKeepsLayersAndCurves) {
    ProjectModel model;
    BuildBloom(model);
    std::vector<int32_t> uids = LayerUids(model, 0);
    EventCurve intensity = model.events[0].intensity;
    // The fourth argument asks for a change in place: layers and intensity stay, but the mode and
    // the sync point still become those of a Contour, and the old shape is still remembered.
    ShapeChangeOutcome out = ChangeEventShapeInModel(model, 0, ShapeContour, true, nullptr);
    EXPECT_TRUE(out.changed);
    EXPECT_EQ(LayerUids(model, 0), uids);
    EXPECT_EQ(model.events[0].intensity, intensity);
    EXPECT_EQ(model.events[0].intensityMode, 2);
    EXPECT_FLOAT_EQ(model.events[0].time, 8.0f);
    EXPECT_FLOAT_EQ(model.events[0].syncOffset, 0.0f);
    ASSERT_EQ(model.events[0].shapeMemory.size(), 1u);
}

TEST(ShapeChange, IntensityModes) {
    SyncEvent e;
    e.duration = 4.0f;
    e.time = 11.0f;
    e.syncOffset = 1.0f;
    // The event starts at 11 - 1 = 10 s. Flat puts the sync point on that start, so time becomes
    // 10 and the offset 0.
    ApplyIntensityMode(e, IntensityFlat);
    EXPECT_FLOAT_EQ(e.intensity[77], 0.5f);
    EXPECT_FLOAT_EQ(e.intensityScale, 1.0f);
    EXPECT_FLOAT_EQ(e.time, 10.0f);
    EXPECT_FLOAT_EQ(e.syncOffset, 0.0f);
    ApplyIntensityMode(e, IntensityArc);  // a sync point at the start moves to the middle
    EXPECT_FLOAT_EQ(e.syncOffset, 2.0f);
    // The arc peaks at 1, and the scale of 0.5 brings its middle to the same level as the flat
    // curve before it.
    EXPECT_FLOAT_EQ(e.intensityScale, 0.5f);
    EXPECT_NEAR(SampleCurve256(e.intensity, 0.5f), 1.0f, 1e-4f);
    // With the offset at 2 this fixes the start at 10 s, which the drawn mode then takes as its
    // time.
    e.time = 12.0f;
    ApplyIntensityMode(e, IntensityDrawn);
    EXPECT_FLOAT_EQ(e.time, 10.0f);
    EXPECT_EQ(e.intensityMode, IntensityDrawn);
}

TEST(ShapeChange, TraceCurvesByShape) {
    EventCurve w, in;
    // Each curve has one constant value, so a single sample tells whether it was copied.
    w.fill(0.2f);
    in.fill(0.7f);
    struct Case {
        int32_t shape;
        bool weight, intensity;
        float scale;
    };
    // The columns say which curves a shape takes from the trace and what its scale is afterwards.
    // A Bloom takes no intensity and so keeps its scale of 0.5.
    const Case cases[] = {{ShapeBloom, true, false, 0.5f}, {ShapeContour, true, true, 1.0f},
                          {ShapeFill, true, true, 1.0f},   {ShapeSpot, false, true, 1.0f},
                          {ShapeScatter, false, true, 0.65f}};
    for (const Case& c : cases) {
        SyncEvent e;
        e.shape = c.shape;
        e.intensityScale = 0.5f;
        e.weightOffset = 0.3f;
        e.locked = true;
        // The traced length of 0.01 s is raised to 0.05 s, and the offset of 9 s is then cut to
        // that length. With the start at 3 s the time becomes 3.05 s.
        ApplyTraceCurves(e, 0.01f, 9.0f, w, in, 3.0f);
        EXPECT_FLOAT_EQ(e.duration, 0.05f) << c.shape;
        EXPECT_FLOAT_EQ(e.syncOffset, 0.05f) << c.shape;
        EXPECT_FLOAT_EQ(e.time, 3.05f) << c.shape;
        EXPECT_EQ(e.weight[5] == 0.2f, c.weight) << c.shape;
        EXPECT_EQ(e.intensity[5] == 0.7f, c.intensity) << c.shape;
        // The offset is cleared only where a traced weight replaces the curve it applied to.
        EXPECT_FLOAT_EQ(e.weightOffset, c.weight ? 0.0f : 0.3f) << c.shape;
        EXPECT_FLOAT_EQ(e.intensityScale, c.scale) << c.shape;
        EXPECT_FALSE(e.locked);
    }
    SyncEvent scene;
    scene.sceneLink = 0;
    scene.duration = 9.0f;
    // An event linked to a scene keeps its own 9 s and does not take the traced length.
    ApplyTraceCurves(scene, 1.0f, 0.0f, w, in, 3.0f);
    EXPECT_FLOAT_EQ(scene.duration, 9.0f);
}
