// A waveform overview's columns held as 16-bit codes: a session keeps two
// overviews for each of its layers, and codes take half the memory of floats.
// A code counts steps of a power of two above the largest column, split in
// 65536, so every level lies within one part in 65536 of that largest (a
// lane would have to be tens of thousands of pixels tall to show it); the
// largest itself is kept exactly, so a peak taken from an overview is the
// one its floats had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class OverviewLevels {
public:
    OverviewLevels() = default;
    explicit OverviewLevels(size_t count) : codes_(count, 0) {}

    size_t size() const { return codes_.size(); }
    bool empty() const { return codes_.empty(); }
    // Column i's level; the columns coded as the largest read as it exactly.
    float operator[](size_t i) const {
        const uint16_t code = codes_[i];
        return code == topCode_ ? top_ : static_cast<float>(code) * step_;
    }
    // The largest level.
    float Top() const { return top_; }

    // Takes count levels; levels below 0 and non-finite ones count as 0. The
    // codes are rewritten in place when the count stays.
    void Assign(const float* levels, size_t count);
    void Assign(const std::vector<float>& levels) { Assign(levels.data(), levels.size()); }
    // count columns of silence.
    void AssignSilence(size_t count);
    // count columns: the first ones kept, silence after them.
    void Resize(size_t count);
    // The levels as floats, into out (resized to the count).
    void DecodeInto(std::vector<float>& out) const;
    std::vector<float> Floats() const;
    void swap(OverviewLevels& other) noexcept;

    bool operator==(const OverviewLevels& other) const;
    bool operator!=(const OverviewLevels& other) const { return !(*this == other); }

private:
    std::vector<uint16_t> codes_;
    float step_ = 0.0f;     // the level of code 1
    float top_ = 0.0f;      // the largest level, as given
    uint16_t topCode_ = 0;  // its code
};
