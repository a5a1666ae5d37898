#!/usr/bin/env python3
"""Edits a returned AAF in place through pyaaf2, an AAF library that shares no
code with Tessaloom, the way an editor's round trip does: every sound track's
sequence of the top-level composition is pushed later by a filler and the
composition is renamed.  Run with PYTHONPATH naming pyaaf2's folder:

    shift_returned_aaf.py FILE.aaf FRAMES NEW_NAME
"""
import sys

import aaf2


def top_composition(f):
    for mob in f.content.toplevel():
        return mob
    for mob in f.content.compositionmobs():
        return mob
    raise SystemExit("no composition in " + sys.argv[1])


def main():
    path, frames, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with aaf2.open(path, "rw") as f:
        composition = top_composition(f)
        composition.name = name
        for slot in composition.slots:
            sequence = slot.segment
            if sequence.media_kind != "Sound" or not isinstance(sequence, aaf2.components.Sequence):
                continue
            filler = f.create.Filler("Sound", frames)
            sequence.components.insert(0, filler)
            sequence.length = sequence.length + frames
            slot.segment = sequence
    return 0


if __name__ == "__main__":
    sys.exit(main())
