#include "app/PictureRateQuestion.h"

#include <cmath>

#include "conform/PictureFingerprint.h"
#include "conform/PictureMatch.h"
#include "core/CLocale.h"
#include "ui/UIState.h"
#include "ui/widgets/ChoiceQuestion.h"
#include "video/VideoDecode.h"

bool AskWhenPictureRateDiffers(UIState& ui, const std::string& path, double currentFps) {
    double newFps = 0.0;
    if (!(currentFps > 0.0) || !ReadPictureFrameRate(path.c_str(), &newFps)) return false;
    if (std::fabs(currentFps - newFps) / currentFps < PictureConform::Params{}.fpsTolerance) return false;
    ui.rateQuestionPicture = path;
    ui.rateQuestionNewFps = newFps;
    ui.rateQuestionCurrentFps = currentFps;
    return true;
}

std::string PictureRateQuestionText(const std::string& path, double newFps, double currentFps) {
    char rates[128];
    CLocale::Format(rates, sizeof rates, " runs at %.3f fps and the current picture at %.3f fps", newFps, currentFps);
    return "\u201C" + PictureConform::PictureFileName(path) + "\u201D" + rates +
           ", so the events can't be matched to it.\n\nReplace the picture? The events keep their times and the "
           "project takes the new rate. Or keep the current picture: nothing changes.";
}

void DrawPictureRateQuestion(UIState& ui) {
    if (ui.rateQuestionPicture.empty()) return;
    const int chosen = DrawChoiceQuestion(
        kPictureRateQuestionId,
        PictureRateQuestionText(ui.rateQuestionPicture, ui.rateQuestionNewFps, ui.rateQuestionCurrentFps),
        kReplacePictureLabel, kKeepCurrentPictureLabel);
    if (chosen < 0) return;
    if (chosen == 0) {
        ui.pendingUserVideo = ui.rateQuestionPicture;
        ui.replacingPicture = ui.rateQuestionPicture;
    }
    ui.rateQuestionPicture.clear();
}
