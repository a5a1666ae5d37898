/*
 * Asks what to do with a new picture and turns the answer into requests on the UI state.
 * AskAboutNewPicture stores the path, both rates and whether a match can be offered;
 * DrawPictureRateQuestion shows the matching question each frame until it is answered. A non-empty
 * rateQuestionPicture is what marks a question as waiting.
 */
#include "app/PictureRateQuestion.h"

#include <cmath>
#include <utility>

#include "conform/PictureFingerprint.h"
#include "conform/PictureMatch.h"
#include "core/CLocale.h"
#include "ui/UIState.h"
#include "ui/widgets/ChoiceQuestion.h"
#include "video/VideoDecode.h"

void AskAboutNewPicture(UIState& ui, const std::string& path, double currentFps, std::vector<std::string> edls) {
    double newFps = 0.0;
    // The current rate is tested first: at zero or below the file is not read, and the division
    // below is skipped as well.
    const bool known = currentFps > 0.0 && ReadPictureFrameRate(path.c_str(), &newFps);
    ui.rateQuestionPicture = path;
    ui.rateQuestionNewFps = newFps;
    ui.rateQuestionCurrentFps = currentFps;
    // The difference is relative to the current rate: 25 against 24 fps gives 1 / 25 = 0.04, and a
    // match is offered only if that is below the tolerance.
    ui.pictureQuestionOffersMatch =
        !known || std::fabs(currentFps - newFps) / currentFps < PictureConform::Params{}.fpsTolerance;
    ui.pictureQuestionEdls = ui.pictureQuestionOffersMatch ? std::move(edls) : std::vector<std::string>{};
}

std::string PictureRateQuestionText(const std::string& path, double newFps, double currentFps) {
    char rates[128];
    CLocale::Format(rates, sizeof rates, " runs at %.3f fps and the current picture at %.3f fps", newFps, currentFps);
    return "\u201C" + PictureConform::PictureFileName(path) + "\u201D" + rates +
           ", so the events can't be matched to it.\n\nReplace the picture? The events keep their times and the "
           "project takes the new rate. Or keep the current picture: nothing changes.";
}

std::string NewPictureQuestionText(const std::string& path) {
    return "\u201C" + PictureConform::PictureFileName(path) +
           "\u201D is a new picture for this project.\n\nMatch the events to it? They follow the new cut; the "
           "project is backed up first, and Undo puts everything back. Or replace the picture: the events keep "
           "their times. Or keep the current picture: nothing changes.";
}

void DrawPictureRateQuestion(UIState& ui) {
    if (ui.rateQuestionPicture.empty()) return;
    int chosen = -1;
    if (ui.pictureQuestionOffersMatch) {
        chosen = DrawChoiceQuestion(kNewPictureQuestionId, NewPictureQuestionText(ui.rateQuestionPicture),
                                    kMatchPictureLabel, kReplacePictureLabel, kKeepCurrentPictureLabel);
        // A negative answer means no button was pressed yet, so the question stays for the next
        // frame.
        if (chosen < 0) return;
        if (chosen == 0) {
            ui.pendingUserVideo = ui.rateQuestionPicture;
            ui.matchingPicture = ui.rateQuestionPicture;
            ui.droppedEdlFiles = std::move(ui.pictureQuestionEdls);
        }
        // Match, Replace and Keep arrive as 0, 1 and 2 and become -1, 0 and 1, so Match passes by
        // the Replace branch below.
        --chosen;  // Replace and Keep answer as in the other question
    } else {
        chosen = DrawChoiceQuestion(
            kPictureRateQuestionId,
            PictureRateQuestionText(ui.rateQuestionPicture, ui.rateQuestionNewFps, ui.rateQuestionCurrentFps),
            kReplacePictureLabel, kKeepCurrentPictureLabel);
        if (chosen < 0) return;
    }
    if (chosen == 0) {
        ui.pendingUserVideo = ui.rateQuestionPicture;
        ui.replacingPicture = ui.rateQuestionPicture;
    }
    ui.rateQuestionPicture.clear();
    ui.pictureQuestionEdls.clear();
}
