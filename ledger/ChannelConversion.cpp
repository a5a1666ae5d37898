#include "ledger/ChannelConversion.h"

namespace {

const char* FormatName(int32_t fmt) {
    switch (fmt) {
    case 0: return "mono";
    case 1: return "stereo";
    case 2: return "5.1";
    case 3: return "7.1";
    default: return "?";
    }
}

int FormatChannels(int32_t fmt) {
    switch (fmt) {
    case 0: return 1;
    case 2: return 6;
    case 3: return 8;
    default: return 2;
    }
}

}  // namespace

std::string DescribeChannelConversion(const ResultBlock& layer) {
    if (layer.srcFmt < 0 || layer.srcFmt == layer.fmt) return {};
    std::string text = std::string(FormatName(layer.srcFmt)) + " \xE2\x86\x92 " + FormatName(layer.fmt);
    const int from = FormatChannels(layer.srcFmt);
    const int to = FormatChannels(layer.fmt);
    if (from < to)
        text += " (upmixed by the spatialiser)";
    else if (from > to)
        text += " (folded)";
    return text;
}
