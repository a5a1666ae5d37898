/*
 * Compares the layer's source and delivered slot formats; a negative source format counts as none,
 * and formats that differ but have equal channel counts get no suffix.
 */
#include "ledger/ChannelConversion.h"

#include "core/TrackLayout.h"

std::string DescribeChannelConversion(const ResultBlock& layer) {
    if (layer.srcFmt < 0 || layer.srcFmt == layer.fmt) return {};
    std::string text = std::string(SlotFormatName(layer.srcFmt)) + " \xE2\x86\x92 " + SlotFormatName(layer.fmt);
    const int from = ChannelsForFormat(layer.srcFmt);
    const int to = ChannelsForFormat(layer.fmt);
    if (from < to)
        text += " (upmixed by the spatialiser)";
    else if (from > to)
        text += " (folded)";
    return text;
}
