/*
 * Encodes a list of levels against its own peak and turns it back into floats. Assign finds the
 * peak first, because the step, the codes and the exactly kept top all derive from it and are only
 * valid together. Resizing therefore decodes and encodes again instead of cutting the codes.
 */
#include "engine/OverviewLevels.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
constexpr int kCodeBits = 16;
constexpr uint32_t kLargestCode = (1u << kCodeBits) - 1;

bool Counts(float level) { return std::isfinite(level) && level > 0.0f; }
}  // namespace

void OverviewLevels::Assign(const float* levels, size_t count) {
    float top = 0.0f;
    for (size_t i = 0; i < count; ++i)
        if (Counts(levels[i])) top = std::max(top, levels[i]);
    // top = m * 2^exponent with m in [0.5, 1): the codes count steps of 2^exponent / 2^16.
    int exponent = 0;
    std::frexp(top, &exponent);
    // A top of 0.75 has exponent 0, so shift is 16 and its code 49152; a top of 1.0 has exponent
    // 1, shift 15 and code 32768.
    const int shift = kCodeBits - exponent;
    const double toCode = std::ldexp(1.0, shift);  // a power of two: scaling by it is exact
    const auto code = [&](float level) {
        if (!Counts(level)) return uint16_t{0};
        // The cap matters for a top just below a power of two, where rounding would reach 65536,
        // which 16 bits cannot hold.
        return static_cast<uint16_t>(std::min<double>(kLargestCode, std::floor(double(level) * toCode + 0.5)));
    };
    codes_.resize(count);
    for (size_t i = 0; i < count; ++i) codes_[i] = code(levels[i]);
    step_ = static_cast<float>(std::ldexp(1.0, -shift));
    top_ = top;
    topCode_ = code(top);
}

void OverviewLevels::AssignSilence(size_t count) {
    codes_.assign(count, 0);
    step_ = 0.0f;
    top_ = 0.0f;
    topCode_ = 0;
}

void OverviewLevels::Resize(size_t count) {
    if (count == codes_.size()) return;
    std::vector<float> levels = Floats();
    levels.resize(count, 0.0f);
    Assign(levels);
}

void OverviewLevels::DecodeInto(std::vector<float>& out) const {
    out.resize(codes_.size());
    for (size_t i = 0; i < codes_.size(); ++i) out[i] = (*this)[i];
}

std::vector<float> OverviewLevels::Floats() const {
    std::vector<float> out;
    DecodeInto(out);
    return out;
}

void OverviewLevels::swap(OverviewLevels& other) noexcept {
    codes_.swap(other.codes_);
    std::swap(step_, other.step_);
    std::swap(top_, other.top_);
    std::swap(topCode_, other.topCode_);
}

bool OverviewLevels::operator==(const OverviewLevels& other) const {
    return codes_ == other.codes_ && step_ == other.step_ && top_ == other.top_;
}
