/*
 * Cuts the window's height into title bar, video area, transport bar, a fixed gap and the
 * timeline, which gets what the others leave. The panel likewise gets the width the video area
 * leaves, so the video width must be final before the panel is measured.
 */
#include "ui/UILayout.h"

#include <algorithm>

namespace {

constexpr float kTitleFontShare = 1.8f;
constexpr float kTitleMinHeight = 32.0f;
constexpr float kCaptionButtonsExtra = 8.0f;
constexpr float kVideoHeightShare = 0.38f;
constexpr float kVideoAspectWidth = 2.4f;
constexpr float kVideoWidthPad = 16.0f;
constexpr float kVideoMaxWidthShare = 0.6f;
constexpr float kWidescreenAspect = 16.0f / 9.0f;
constexpr float kTransportFontShare = 2.3f;
constexpr float kTransportMinHeight = 40.0f;
constexpr float kTimelineGap = 8.0f;

}  // namespace

float TitleBarHeight(float fontSize, bool captionButtons) {
    return std::max(fontSize * kTitleFontShare, kTitleMinHeight) + (captionButtons ? kCaptionButtonsExtra : 0.0f);
}

UILayout ComputeUILayout(const UILayoutInputs& in) {
    UILayout l;
    l.displayWidth = in.displayWidth;
    l.displayHeight = in.displayHeight;
    l.fontSize = in.fontSize;
    l.titleHeight = TitleBarHeight(in.fontSize, in.captionButtons);
    l.videoHeight = in.displayHeight * kVideoHeightShare;
    l.transportHeight = std::max(in.fontSize * kTransportFontShare, kTransportMinHeight);
    l.gap = kTimelineGap;
    l.timelineHeight = in.displayHeight - l.titleHeight - l.videoHeight - l.transportHeight - kTimelineGap;
    l.videoWidth =
        std::min(l.videoHeight * kVideoAspectWidth + kVideoWidthPad, in.displayWidth * kVideoMaxWidthShare);
    l.videoReady = in.videoReady;
    if (in.videoReady && !in.pictureOut && in.frameWidth > 0 && in.frameHeight > 0 && l.videoHeight > 0.0f) {
        const float aspect = static_cast<float>(in.frameWidth) / static_cast<float>(in.frameHeight);
        // Both bounds matter: from 16:9 up to the area's own ratio, so this can shrink the width
        // but not grow it. In a 1920 by 1080 window the area is 1000.96 by 410.4, ratio 2.44; a
        // 16:9 picture cuts it to 729.6.
        if (aspect >= kWidescreenAspect && aspect <= l.videoWidth / l.videoHeight) l.videoWidth = aspect * l.videoHeight;
    }
    l.panelWidth = in.displayWidth - l.videoWidth;
    l.panelHalf = l.panelWidth * 0.5f;
    l.panelOtherHalf = l.panelWidth - l.panelHalf;
    return l;
}
