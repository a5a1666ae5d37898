#pragma once
// The inspector's short labels: the equaliser's band names, the Scatter
// voices, the attack kinds and the attack button's tooltips.
inline constexpr const char* kInspectorLabels[12] = {
    "Low cut", "Bell 1", "Bell 2", "High cut", "Fall", "Swarm",
    "Auto", "Sharp", "Soft", "Attack: Auto", "Attack: Sharp", "Attack: Soft"};
inline constexpr int kInspectorLabelBands = 0;    // 0..3 by band
inline constexpr int kInspectorLabelVoices = 4;   // Fall, Swarm
inline constexpr int kInspectorLabelAttacks = 6;  // Auto, Sharp, Soft
inline constexpr int kInspectorLabelAttackTips = 9;
