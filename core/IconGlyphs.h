#pragma once
// Icon glyphs of the interface's icon font that several places name: the
// panels draw them, and the activity notes of lower layers carry them as the
// labels of their actions.

inline constexpr const char* kGlyphLock = "\xEF\x80\xA3";          // U+F023
inline constexpr const char* kGlyphUnlocked = "\xEF\x82\x9C";      // U+F09C
inline constexpr const char* kGlyphFilm = "\xEF\x80\x88";          // U+F008, a scene
inline constexpr const char* kGlyphCross = "\xEF\x80\x8D";         // U+F00D, close or remove
inline constexpr const char* kGlyphMenu = "\xEF\x85\x82";          // U+F142, a vertical ellipsis
inline constexpr const char* kGlyphChevronLeft = "\xEF\x81\x93";   // U+F053, previous
inline constexpr const char* kGlyphChevronRight = "\xEF\x81\x94";  // U+F054, next
inline constexpr const char* kGlyphHero = "\xEF\x98\xA1";          // U+F621
inline constexpr const char* kGlyphRebuild = "\xEF\x80\xA1";       // U+F021, rebuild an event
inline constexpr const char* kGlyphTrace = "\xEF\x85\x80";         // U+F140
inline constexpr const char* kGlyphSpeaker = "\xEF\x80\xA8";       // U+F028, sound heard
inline constexpr const char* kGlyphSpeakerMuted = "\xEF\x9A\xA9";  // U+F6A9, sound muted
inline constexpr const char* kGlyphPower = "\xEF\x80\x91";         // U+F011, on or bypassed
inline constexpr const char* kGlyphScaleTune = "\xEF\x80\x81";     // U+F001, a note: tune to scale
inline constexpr const char* kGlyphMore = "\xEF\x85\x81";          // U+F141, a horizontal ellipsis: more
inline constexpr const char* kGlyphCaretDown = "\xEF\x83\x97";     // U+F0D7, open or a drop-down
inline constexpr const char* kGlyphCaretRight = "\xEF\x83\x9A";    // U+F0DA, closed
