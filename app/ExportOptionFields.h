#pragma once
// The export options a project file carries and the preferences hold, listed
// once: saving copies them from the preferences, opening back into them.

// Calls copy(preferencesField, optionsField) for each option.
template <typename Prefs, typename Options, typename Copy>
void ForEachExportOption(Prefs& p, Options& o, Copy copy) {
    copy(p.handleDuration, o.handleDuration);
    copy(p.handleFullSource, o.handleFullSource);
    copy(p.fadeInDuration, o.fadeInDuration);
    copy(p.fadeOutDuration, o.fadeOutDuration);
    copy(p.exportAAFMarkers, o.exportAAFMarkers);
    copy(p.exportAAFVolAuto, o.exportAAFVolAuto);
    copy(p.exportFormatAAF, o.exportFormatAAF);
    copy(p.exportFormatWAV, o.exportFormatWAV);
    copy(p.exportWavMixdown, o.exportWavMixdown);
    copy(p.exportWavStems, o.exportWavStems);
    copy(p.exportWavTracks, o.exportWavTracks);
    copy(p.exportWavClips, o.exportWavClips);
    copy(p.exportReverbStem, o.exportReverbStem);
    copy(p.exportAAFSourceChannels, o.exportAAFSourceChannels);
}
