#!/usr/bin/env python3
"""Lists the clips of an AAF's top-level composition as an editor reads
them, through pyaaf2, a reader that shares nothing with ours: one line per
clip of a sound track, tab-separated:

    TRACK  START  LENGTH  FADE_IN  FADE_OUT  CROSSFADE_IN  CROSSFADE_OUT

START is the clip's place on its track, all in edit units (samples). A
transition between a filler (or the track's start) and a clip is that clip's
fade-in, one between a clip and a filler (or the track's end) its fade-out,
one between two clips a crossfade of both.

    aaf_clip_fades.py FILE.aaf
"""
import sys

import aaf2


def clip_of(component):
    """The component when it is a clip, or the clip an effect holds."""
    if isinstance(component, aaf2.components.SourceClip):
        return component
    if isinstance(component, aaf2.components.OperationGroup):
        for segment in component.segments:
            found = clip_of(segment)
            if found is not None:
                return found
    return None


def main(path):
    f = aaf2.open(path, "r")
    top = (list(f.content.toplevel()) or list(f.content.compositionmobs()))[0]
    for slot in top.slots:
        sequence = slot.segment
        if getattr(sequence, "media_kind", "") != "Sound" or not isinstance(sequence, aaf2.components.Sequence):
            continue
        parts = list(sequence.components)
        position = 0
        rows = []
        for i, part in enumerate(parts):
            if isinstance(part, aaf2.components.Transition):
                position -= part.length
                continue
            clip = clip_of(part)
            if clip is not None:
                row = {"start": position, "length": part.length, "in": 0, "out": 0, "xin": 0, "xout": 0}
                before = parts[i - 1] if i >= 1 else None
                if isinstance(before, aaf2.components.Transition):
                    earlier = parts[i - 2] if i >= 2 else None
                    key = "xin" if earlier is not None and clip_of(earlier) is not None else "in"
                    row[key] = before.length
                after = parts[i + 1] if i + 1 < len(parts) else None
                if isinstance(after, aaf2.components.Transition):
                    later = parts[i + 2] if i + 2 < len(parts) else None
                    key = "xout" if later is not None and clip_of(later) is not None else "out"
                    row[key] = after.length
                rows.append(row)
            position += part.length or 0
        for r in rows:
            print("\t".join(str(v) for v in (slot.name, r["start"], r["length"], r["in"], r["out"], r["xin"], r["xout"])))


if __name__ == "__main__":
    main(sys.argv[1])
