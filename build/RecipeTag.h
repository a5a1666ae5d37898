#pragma once
// The recipe of delivered files: the design of their events as JSON, base64
// encoded in an element of their iXML chunk, so a returned file can give its
// events back without the print ledger.
#include <string>
#include <vector>

#include "core/SyncEvent.h"

// Longest base64 payload a tag carries.
constexpr size_t kMaxRecipeTagBase64 = 900000;
inline constexpr const char* kRecipeTagOpen = "<TESSALOOM_RECIPE>";
inline constexpr const char* kRecipeTagClose = "</TESSALOOM_RECIPE>";

// Whether delivered files carry the tag; on unless the deliveries are
// confidential.
void SetRecipeEmbedEnabled(bool enabled);
bool RecipeEmbedEnabled();

// The events (file names only) and the file references they need, after a
// line feed.
std::string RecipeBlobJson(const std::vector<SyncEvent>& events);

// The tag, or empty: no events, embedding off, or a payload over the limit.
std::string EmbedRecipeTag(const std::vector<SyncEvent>& events);
