#pragma once
// Moving presets, group presets and recipe previews of older installations
// from their folders under HOME into the Recipes and Chains folders.
#include <string>
#include <system_error>

// Moves the entries of from (one level) into to, created with its parents;
// an entry whose name is taken in to stays in from. from is removed when it
// ends up empty. error keeps the last failure (none: cleared); never throws.
void MoveFolderContents(std::error_code& error, const std::string& from, const std::string& to);

// The start-up step "migrate": nothing without HOME or a documents folder.
void PresetFolders();
