// Start-up with the installed preference hooks: the bus template store and
// the older delivery templates are read, moved over once, and the default
// template shapes a new project.
#include "app/PrefsHooks.h"
#include "app/ProjectCommands.h"
#include "ui/AppState.h"
#include "delivery/BusTemplates.h"
#include "engine/AudioMixerState.h"
#include "library/LibraryCollection.h"
#include "project/Prefs.h"
#include "project/UserFolders.h"
#include "tests/project/UserFolderEnv.h"
#include "ui/UIState.h"
#include "tests/common/TestProject.h"

#include <gtest/gtest.h>

namespace {

// Preferences, hooks, templates and the test project are reached through global accessors, so the
// fixture clears them both before and after a test; otherwise one test's templates would show up
// in the next.
class BusTemplateStartupTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        Set("APPDATA", root_);
        Forget();
        // The hooks go in after Forget(), because Forget() replaces them with an empty PrefsHooks.
        // APPDATA is redirected earlier still, so the preference path is resolved with the test's
        // root in place.
        InstallPrefsHooks(TestProject(), &libraries_);
    }
    void TearDown() override {
        Forget();
        UserFolderEnv::TearDown();
    }
    static void Forget() {
        GetPrefsHooks() = PrefsHooks{};
        GetPreferences() = Preferences{};
        PendingLibraryFolders().clear();
        GetBusTemplates().clear();
        CurrentBusTemplateName().clear();
        DefaultBusTemplateName().clear();
        // -1 differs from the 1 expected after a load, so a version left over from earlier cannot
        // pass for a freshly stored one.
        BusTemplatesVersion() = -1;
        TestProject().model.trackLayout = TrackLayout();
        // Marked last, after the layout above was replaced, so a later ProjectModified() check
        // starts from a saved project.
        MarkTestProjectSaved();
    }
    // Keeps the path up to and including its last '/', then appends the name. Without a slash,
    // rfind gives npos, npos + 1 wraps to 0, and the bare name is returned.
    static std::string Beside(const char* name) {
        const std::string prefs = PrefsFilePath();
        return prefs.substr(0, prefs.rfind('/') + 1) + name;
    }
    static std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const BusTemplate& t : GetBusTemplates()) names.push_back(t.name);
        return names;
    }
    LibraryCollection libraries_;
};

TEST_F(BusTemplateStartupTest, StartUpMovesOldTemplatesOnceAndNewProjectsTakeTheDefault) {
    WriteFile(PrefsFilePath(), "theme=0\n");
    WriteFile(Beside(kBusTemplatesFileName),
              R"({"defaultLayout": "Stage", "templates": [{"name": "Stage", "busCount": 2,
                  "buses": [{"name": "Dialog", "targetLUFS": -27, "slots": [{"n": 2, "fmt": 0}]}, {"name": "Music"}]}]})");
    WriteFile(Beside(kOlderDeliveryTemplatesFileName),
              R"({"templates": [{"name": "Film", "sections": [{"name": "A", "n": 4, "fmt": 0}]}]})");
    testing::internal::CaptureStdout();
    LoadPrefs();
    const std::string log = testing::internal::GetCapturedStdout();
    // One older template was moved, hence the singular "template" in the expected line.
    EXPECT_NE(log.find("[Layout] migrated 1 delivery template into bus layouts"), std::string::npos) << log;
    // The moved template is appended behind the stored one, and Names() keeps the store's order.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Stage", "Film"}));
    EXPECT_EQ(BusTemplatesVersion(), 1);
    const std::string stored = ReadFile(Beside(kBusTemplatesFileName));
    EXPECT_NE(stored.find("\"qx_bus_templates_version\": 1"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"Film\""), std::string::npos) << stored;

    // The next start finds the store's version and leaves the older file alone.
    WriteFile(Beside(kOlderDeliveryTemplatesFileName),
              R"({"templates": [{"name": "Later", "sections": [{"name": "B", "n": 1}]}]})");
    // Just the list is emptied, so "Film" can come back from nowhere but the store file that the
    // first load rewrote.
    GetBusTemplates().clear();
    LoadPrefs();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Stage", "Film"}));
    EXPECT_EQ(DefaultBusTemplateName(), "Stage");

    ResetTrackLayout(TestProject());
    const TrackLayout& layout = TestProject().model.trackLayout;
    EXPECT_EQ(layout.busCount, 2);
    EXPECT_STREQ(layout.groups[0].name, "Dialog");
    EXPECT_FLOAT_EQ(layout.groups[0].targetLUFS, -27.0f);
    // One slot entry whose n is 2: the count and the entry's value are separate numbers.
    EXPECT_EQ(layout.groups[0].slotCount, 1);
    EXPECT_EQ(layout.groups[0].slots[0].n, 2);
    EXPECT_STREQ(layout.groups[1].name, "Music");
    EXPECT_EQ(CurrentBusTemplateName(), "Stage");
    // Applying the default to a new project does not count as an edit.
    EXPECT_FALSE(ProjectModified());
}

}  // namespace
