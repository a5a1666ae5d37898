#!/usr/bin/env python3
"""Edits a copy of one of our AAF exports as a picture editor or a DAW would,
through pyaaf2, a writer that shares nothing with ours: the returned session
of a reconform test.

    edit_returned_aaf.py IN.aaf OUT.aaf EDIT...

Each EDIT names clips by a part of their name (the layer's name that our
export puts first):

    move:NAME:SECONDS      every clip run holding NAME moves by SECONDS
    trimhead:NAME:SECONDS  the clip plays SECONDS less at its head
    trimtail:NAME:SECONDS  the clip plays SECONDS less at its tail
    delete:NAME            every clip run holding NAME is taken out
    secondcomp             a copy of the edited composition is added as a
                           second top-level composition, as an editor that
                           exports a sequence with its duplicate does

A clip run is what lies between two fillers of a track: a clip with its
fades, or the pieces of a fill with the dissolves between them. pyaaf2 must
be importable (PYTHONPATH).
"""
import shutil
import sys

import aaf2
import aaf2.mobid


def clip_name(segment):
    """The name of the master mob the segment plays, through its effects."""
    while segment is not None:
        if isinstance(segment, aaf2.components.SourceClip):
            mob = segment.mob
            return mob.name if mob is not None and mob.name else ""
        if isinstance(segment, aaf2.components.OperationGroup):
            inputs = list(segment.segments)
            segment = inputs[0] if inputs else None
            continue
        return ""
    return ""


def set_length(segment, length):
    """Sets the length of a segment and of everything it wraps."""
    segment.length = length
    if isinstance(segment, aaf2.components.OperationGroup):
        for inner in segment.segments:
            set_length(inner, length)


def source_clip(segment):
    while isinstance(segment, aaf2.components.OperationGroup):
        inputs = list(segment.segments)
        segment = inputs[0] if inputs else None
    return segment if isinstance(segment, aaf2.components.SourceClip) else None


class Run:
    """Components between two fillers, and where the run starts."""

    def __init__(self, start):
        self.start = start
        self.components = []

    def extent(self):
        total = 0
        for c in self.components:
            total += -c.length if isinstance(c, aaf2.components.Transition) else c.length
        return total

    def trailing_overlap(self):
        last = self.components[-1] if self.components else None
        return last.length if isinstance(last, aaf2.components.Transition) else 0

    def leading_overlap(self):
        first = self.components[0] if self.components else None
        return first.length if isinstance(first, aaf2.components.Transition) else 0

    def names(self):
        return [clip_name(c) for c in self.components if not isinstance(c, aaf2.components.Transition)]

    def holds(self, name):
        return any(name in n for n in self.names())


def read_runs(sequence):
    runs = []
    position = 0
    current = None
    for component in list(sequence.components):
        if isinstance(component, aaf2.components.Filler):
            current = None
            position += component.length
            continue
        if current is None:
            current = Run(position)
            runs.append(current)
        current.components.append(component)
        position += -component.length if isinstance(component, aaf2.components.Transition) else component.length
    return runs, position


def write_runs(f, sequence, runs, length):
    """Lays the runs out again with fillers between them."""
    runs = sorted(runs, key=lambda r: r.start)
    while len(sequence.components):
        sequence.components.pop(0)
    cursor = 0
    kind = sequence.media_kind
    for run in runs:
        gap = run.start - cursor
        if gap < run.leading_overlap() or (cursor > 0 and gap < 0):
            raise SystemExit("edit leaves clips overlapping at %d" % run.start)
        if gap > 0:
            sequence.components.append(f.create.Filler(kind, gap))
        for component in run.components:
            sequence.components.append(component)
        cursor = run.start + run.extent()
    end = max(length, cursor)
    if end > cursor:
        sequence.components.append(f.create.Filler(kind, end - cursor))
    sequence.length = end


def sound_sequences(mob):
    for slot in mob.slots:
        segment = slot.segment
        if isinstance(segment, aaf2.components.Sequence) and (segment.media_kind or "").lower() == "sound":
            yield slot, segment


def edit(f, mob, op, name, seconds):
    done = 0
    for slot, sequence in sound_sequences(mob):
        rate = float(slot.edit_rate)
        samples = int(round(seconds * rate))
        runs, length = read_runs(sequence)
        kept = []
        changed = False
        for run in runs:
            if not run.holds(name):
                kept.append(run)
                continue
            changed = True
            done += 1
            if op == "delete":
                continue
            if op == "move":
                run.start += samples
            else:
                clips = [c for c in run.components if not isinstance(c, aaf2.components.Transition)]
                if len(clips) != 1:
                    raise SystemExit("%s: trims only a run of one clip" % name)
                clip = clips[0]
                set_length(clip, clip.length - samples)
                if op == "trimhead":
                    inner = source_clip(clip)
                    inner.start = inner.start + samples
                    run.start += samples
            kept.append(run)
        if changed:
            write_runs(f, sequence, kept, length)
    if done == 0:
        raise SystemExit("no clip holds %r" % name)


def add_second_composition(f, mob):
    """A duplicate of the edited composition, top-level too, as an editor that
    exports a sequence with its duplicate does: the same clips at the same
    places, without their fades (a clip that a dissolve overlaps is left out)."""
    copy = f.create.CompositionMob((mob.name or "Sequence") + " copy")
    copy.usage = "Usage_TopLevel"
    f.content.mobs.append(copy)
    for slot in mob.slots:
        timecode = slot.segment
        if isinstance(timecode, aaf2.components.Timecode):
            new_slot = copy.create_timeline_slot(slot.edit_rate)
            new_slot.segment = f.create.Timecode(fps=timecode.fps, drop=timecode.drop, length=timecode.length)
            new_slot.segment.start = timecode.start
    for slot, sequence in sound_sequences(mob):
        new_slot = copy.create_empty_sequence_slot(slot.edit_rate, media_kind="sound")
        placed = []
        position = 0
        for component in list(sequence.components):
            if isinstance(component, aaf2.components.Transition):
                position -= component.length
                continue
            clip = source_clip(component)
            if clip is not None:
                placed.append((position, clip, component.length))
            position += component.length
        cursor = 0
        for at, clip, length in placed:
            if at < cursor:
                continue
            if at > cursor:
                new_slot.segment.components.append(f.create.Filler("sound", at - cursor))
            new_slot.segment.components.append(
                f.create.SourceClip(start=clip.start, length=length, mob_id=clip.mob_id, slot_id=clip.slot_id,
                                    media_kind="sound"))
            cursor = at + length
        new_slot.segment.length = cursor


def main(argv):
    sys.stderr = sys.stdout  # a caller that reads only standard output sees why it failed
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    source, target, edits = argv[1], argv[2], argv[3:]
    shutil.copyfile(source, target)
    with aaf2.open(target, "rw") as f:
        mobs = list(f.content.toplevel()) or list(f.content.compositionmobs())
        if not mobs:
            raise SystemExit("no composition in " + source)
        mob = mobs[0]
        for text in edits:
            parts = text.split(":")
            if parts[0] == "secondcomp":
                add_second_composition(f, mob)
            elif parts[0] == "delete" and len(parts) == 2:
                edit(f, mob, "delete", parts[1], 0.0)
            elif parts[0] in ("move", "trimhead", "trimtail") and len(parts) == 3:
                edit(f, mob, parts[0], parts[1], float(parts[2]))
            else:
                raise SystemExit("unknown edit " + text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
