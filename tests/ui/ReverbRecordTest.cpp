#include <gtest/gtest.h>

#include <string>

#include "core/ProjectModel.h"
#include "project/ProjectFile.h"
#include "tests/library/TempDir.h"
#include "ui/events/MixerReverb.h"

namespace {

std::string Label(const ReverbParams& r) {
    char label[64];
    FormatReverbSpaceLabel(r, label, sizeof label);
    return label;
}

// Each space, and a place between two, reopens under the label it was saved
// with and with the sound it had, so the next touch of the control starts there.
TEST(ReverbRecord, EverySpaceReopensAsItWasSaved) {
    for (const float macro : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.9f}) {
        ReverbParams saved;
        saved.macro = macro;
        ApplyReverbMacro(saved, macro);
        saved.groupSends[1] = 0.4f;

        libtest::TempDir dir;
        ProjectModel model;
        ProjectSaveInputs in;
        in.model = &model;
        in.reverb = &saved;
        const std::string path = dir.File("Reel.qxproj");
        ASSERT_TRUE(WriteProjectFile(path, in));

        ProjectModel read;
        const ProjectReadResult r = ReadProjectFile(path, read);
        ASSERT_TRUE(r.ok) << r.error;
        const ReverbParams& back = r.settings.reverb;
        EXPECT_EQ(back.macro, macro);
        EXPECT_EQ(Label(back), Label(saved)) << macro;
        EXPECT_EQ(back.size, saved.size);
        EXPECT_EQ(back.decay, saved.decay);
        EXPECT_EQ(back.preDelay, saved.preDelay);
        EXPECT_EQ(back.groupSends[1], 0.4f);
    }
}

}  // namespace
