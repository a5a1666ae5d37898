#pragma once
// Previewing the selected find hit, a stand-in until the material panel's
// find list lands: it notes the call and previews nothing.

// With the material panel focused and a find hit selected, previews the hit
// and returns true.
bool TryPreviewFindHit();
