/*
 * Scores how well one library file suits an event, as a running sum of points later damped by
 * weight fit. Keywords come first and can reject the file with 0; weight and spectral tone follow,
 * then length, sound character, shape and distance from layers already chosen. Most terms are
 * clamped so that none can swamp the others. Nothing is stored between calls, but the character
 * part depends on the current library feature tables, so equal inputs can score differently once
 * those change.
 */
#include "build/FileMatchScore.h"

#include <algorithm>
#include <cmath>

#include "build/BuildMeasures.h"
#include "build/KeywordMatchTable.h"
#include "build/LibraryFeatureTables.h"
#include "core/ShapeType.h"

namespace {
constexpr size_t kMinWordBytes = 2;
constexpr float kWeightScaleWithWords = 30.0f;
constexpr float kWeightScaleAlone = 50.0f;
constexpr float kFloorWithWords = 0.1f;
constexpr float kFloorAlone = 0.01f;
constexpr float kMinKeywordPart = 0.01f;
constexpr float kMaxWeightGap = 0.4f;
constexpr float kToneProfileMinFit = 0.1f;
constexpr float kBandWeights[kTiltBands] = {1.4f, 0.8f, 0.6f, 1.0f, 1.4f};
constexpr float kOvershootCost[kTiltBands] = {1.5f, 0.8f, 0.6f, 1.2f, 1.5f};
constexpr float kLengthScore = 15.0f;
constexpr float kShortLengthScore = 7.5f;
constexpr float kShortSwellCut = 0.85f;
constexpr float kCharacterScore = 22.0f;
constexpr float kOtherShapeScore = 7.5f;
constexpr float kCharacterTargetScore = 12.0f;
constexpr float kCharacterNearGap = 0.15f;
constexpr float kCharacterNearCut = 0.7f;
}  // namespace

// A negative or NaN target fails the first test, so no file is wrong for it. The target is
// converted by WeightOfLevel before it is compared with a file's weight.
bool IsWrongWeight(float fileWeight, float weightTarget) {
    return weightTarget >= 0.0f && std::fabs(fileWeight - WeightOfLevel(weightTarget)) > kMaxWeightGap;
}

float ScoreFileForEvent(const LibraryFile& file, float weightTarget, float eventDuration, int32_t shape,
                        const std::vector<KeywordTerm>& terms, float intensity, const ToneProfile* toneProfile,
                        float characterTarget, int32_t layerCount, std::optional<float> keywordScore) {
    bool hasWords = false;
    for (const KeywordTerm& t : terms)
        if (t.mode != KeywordTerm::Excluded && t.word.size() >= kMinWordBytes) hasWords = true;
    // A target that is not a number cannot be compared with: no weight wanted.
    const bool noWeight = !(weightTarget >= 0.0f);
    const float weightScale = noWeight ? 0.0f : (hasWords ? kWeightScaleWithWords : kWeightScaleAlone);
    const float floor = hasWords ? kFloorWithWords : kFloorAlone;

    // Keyword part.
    float D = 0.0f;
    if (!terms.empty()) {
        // A score worked out earlier by the caller is used instead of matching again; in both
        // cases a negative value rejects the file.
        float value = keywordScore ? *keywordScore : ScoreKeywordFile(file, terms);
        if (value < 0.0f) return 0.0f;
        // Without counted words the keyword rule yields 0 itself.
        D = value;
    }
    if (hasWords && D < kMinKeywordPart) return 0.0f;

    // Tone fit against the spectral tilt the weight implies.
    float P[kTiltBands];
    SpectralTiltProfile(noWeight ? 0.5f : weightTarget, P);
    float s[kTiltBands];
    BandShares(file, s);
    float dist2 = 0.0f;
    for (int k = 0; k < kTiltBands; ++k) dist2 += kBandWeights[k] * (s[k] - P[k]) * (s[k] - P[k]);
    // Turns the weighted band distance into a fit of 1 for identical shares; a distance of 0.2
    // gives 0.61.
    const float L = std::exp(-2.5f * std::sqrt(dist2));

    // Weight fit.
    float Y, h, g, B, M;
    if (noWeight) {
        Y = D;
        h = 1.0f;
        g = 0.0f;
        B = 1.0f;
        M = 1.0f;
    } else {
        g = std::fabs(file.weight - WeightOfLevel(weightTarget));
        // Only without words does a wide gap reject outright. With words the file stays in and is
        // damped by the last steps.
        if (!hasWords && IsWrongWeight(file.weight, weightTarget)) return 0.0f;
        h = std::exp(-g * (hasWords ? 3.0f : 4.0f));
        B = L;
        // The factors add up to 1, so a perfect fit earns the whole scale, 30 with words or 50
        // without. With L and h both 0.5 it earns 0.375 of it.
        Y = D + weightScale * (0.5f * L * h + 0.3f * h + 0.2f * L);
        // Squaring h makes the tone and character-target points below fade quickly as the weight
        // gap grows.
        M = h * h;
    }

    // Closeness to the tone the layers so far leave room for.
    if (toneProfile && B > kToneProfileMinFit) {
        float S = 0.0f;
        for (float v : toneProfile->bands) S = std::max(S, v);
        // A nearly silent profile says nothing about the room left, and S divides below.
        if (S > 0.01f) {
            float Q = 0.0f;
            for (float v : P) Q = std::max(Q, v);
            float X = 0.0f, w = 0.0f;
            for (int k = 0; k < kTiltBands; ++k) {
                float ratio = (noWeight || Q < 0.0001f) ? 1.0f : P[k] / Q;
                float t = toneProfile->bands[k] / S;
                // Rewards energy in bands the layers have left empty, more so where the wanted
                // weight also asks for it.
                X += (1.0f - Clamp01(t)) * file.bands[k] * ratio;
                if (t > 0.5f) {
                    // The cost starts at half of the fullest band and grows with the square: t =
                    // 0.75 gives over = 0.5, a quarter of the full cost.
                    float over = 2.0f * (t - 0.5f);
                    w += file.bands[k] * over * over * kOvershootCost[k] * (noWeight ? 1.0f : 1.0f - 0.7f * ratio);
                }
            }
            Y = std::max(1.0f, Y + 15.0f * M * B * Clamp01(2.0f * X) - 10.0f * M * B * Clamp01(w));
        }
    }

    // Length fit.
    const float N = file.duration;
    const float T = eventDuration;
    if (N >= T) {
        // Full points up to twice the event's length, then falling: four times as long earns 7.5.
        // A file only just too short also gets about 7.5, half of what an exact fit earns.
        Y += kLengthScore * Clamp01(2.0f * T / N);
    } else {
        float q = N / T;
        Y += kShortLengthScore * q;
        // For these shapes the whole score so far is scaled, not just the length points: a file of
        // half the length keeps half.
        if ((shape == ShapeBloom || shape == ShapeContour) && q < kShortSwellCut) Y *= q;
    }

    // Character against intensity, relative to the libraries when their tables exist.
    const LibraryFeatureTables& tables = CurrentLibraryFeatureTables();
    const float i = Clamp01(intensity);
    float v, f, u;
    if (tables.ready) {
        v = LookupCurve129(tables.peakToRmsDb, file.peakToRmsDb);
        f = LookupCurve129(tables.spectralFlux, file.spectralFlux);
    } else {
        v = Clamp01(file.peakToRmsDb / 18.0f);
        f = Clamp01(2.5f * file.spectralFlux);
    }
    // A missing rise time, whether zero, negative or NaN, counts as the slowest.
    if (!(file.riseTime > 0.0f))
        u = 1.0f;
    else if (tables.ready && tables.riseTimeReady)
        u = LookupCurve129(tables.riseTime, file.riseTime);
    else
        u = Clamp01(5.0f * file.riseTime);
    const float e = std::fabs(file.temporalCentroid - 0.5f);
    const float soft = 0.4f * (1.0f - v) + 0.2f * u + 0.2f * (1.0f - f) + 0.2f * (1.0f - 2.0f * e);
    const float hard = 0.3f * (1.0f - u) + 0.4f * v + 0.3f * f;
    // Both mixes have factors adding up to 1, and intensity blends them. With soft 0.34, hard 0.77
    // and intensity 0.75 the blend is 0.66, worth 14.6 points.
    Y += kCharacterScore * (soft * (1.0f - i) + hard * i);

    // Shape terms on the raw measures.
    const float z = file.zeroCrossingRate, k = file.peakToRmsDb, x = file.spectralFlux, r = file.riseTime;
    switch (shape) {
        case ShapeSpot:
            if (N >= 0.8f * T) {
                // A zero-length event takes the limit: any file counts as long enough.
                float fit = T > 0.0f ? std::min(2.0f * T, N) / (2.0f * T) : 1.0f;
                // Peaks at 10 when the file is exactly as long as the event, gives 8 at 0.8 of it
                // and nothing from twice the length up.
                Y += 10.0f * (1.0f - 2.0f * std::fabs(fit - 0.5f));
            }
            Y += 5.0f * Clamp01(1.0f - 3.0f * r);
            break;
        case ShapeBloom:
        case ShapeContour:
            // The last term is not clamped: a centroid at either end makes e 0.5 and takes away
            // 2.5 points.
            Y += 5.0f * Clamp01(2.0f * z) + 5.0f * Clamp01(1.0f - k / 20.0f) + 5.0f * (1.0f - 3.0f * e);
            break;
        case ShapeFill:
            Y += 5.0f * Clamp01(N / std::max(1.0f, T)) + 3.0f * Clamp01(1.0f - k / 20.0f) +
                 3.0f * Clamp01(1.0f - 3.0f * x) + 2.0f * Clamp01(2.0f * z) + 2.0f * (1.0f - 3.0f * e);
            break;
        case ShapeScatter:
            Y += 10.0f * Clamp01(2.0f * x) + 5.0f * Clamp01(k / 15.0f);
            break;
        default:
            Y += kOtherShapeScore;
            break;
    }

    // Keep a new layer's character apart from the layers already chosen.
    if (characterTarget >= 0.0f && layerCount >= 1) {
        float d = std::fabs(FileCharacterScore(file) - characterTarget);
        Y += kCharacterTargetScore * M * Clamp01(2.0f * d);
        // From the third layer on, a near twin of the target character also loses 30 percent of
        // its score.
        if (layerCount >= 2 && d < kCharacterNearGap) Y *= kCharacterNearCut;
    }

    if (noWeight) return Y;
    // Geometric mean of weight and tone fit, lifted to start at the floor: h = 0.64 and L = 0.25
    // give 0.4, or 0.46 with words.
    float m = std::sqrt(std::max(h, 0.0f) * std::max(L, 0.0f)) * (1.0f - floor) + floor;
    // Applied after the floor and so able to go below it: a gap of 1 caps the factor at 0.08.
    if (!terms.empty()) m = std::min(m, std::exp(-2.5f * g));
    return Y * m;
}
