#pragma once
// The sample rate most engine tests render at, one definition for the files
// a unity batch compiles together.
inline constexpr int kRate = 48000;
