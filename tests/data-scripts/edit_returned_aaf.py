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
    slip:NAME:SECONDS      the clip plays SECONDS further into its file at
                           the same place and for the same length
    gain:NAME:DB           every clip of a run holding NAME gets a clip gain
                           of DB more (a gain effect around it)
    level:NAME:DB          every clip of a run holding NAME gets a level of
                           DB as Media Composer writes one: the editor's
                           own clip-ratio parameter, varying over a single
                           control point
    curve:NAME             every clip of a run holding NAME gets a level
                           automation that dips to half in its middle
    fadein:NAME:SECONDS    the run's fade-in lasts SECONDS (0: none), laid
                           out as editors do: a transition after a filler
    fadeout:NAME:SECONDS   the same for the run's fade-out
    movepiece:NAME:N:SECONDS
                           the Nth clip (from 1) of the run holding NAME
                           moves by SECONDS on its own; no transition may
                           touch it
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
import aaf2.rational

# The definitions a gain effect and a fade need, as the AAF baseline names them.
GAIN_OPERATION = "9d2ea894-0968-11d3-8a38-0050040ef7d2"
DISSOLVE_OPERATION = "0c3bea41-fc05-11d2-8a29-0050040ef7d2"
AMPLITUDE = "e4962321-2267-11d3-8a4c-0050040ef7d2"
LINEAR = "5b6c85a4-0ede-11d3-80a9-006008143e6f"
# Media Composer's own level parameter: readers know it by its name.
CLIP_RATIO = "a1b2c3d4-0001-4000-8000-00aa00bb00cc"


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
        self.wraps = []  # applied to each clip of the run as it is laid out again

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
            if not isinstance(component, aaf2.components.Transition):
                for wrap in run.wraps:
                    component = wrap(component)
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


def definition(f, kind, auid, make):
    """The file's definition of that id, registered first when it has none."""
    for d in f.dictionary[kind].values():
        if str(d.auid) == auid:
            return d
    d = make()
    f.dictionary.register_def(d)
    return d


def operation(f, auid, name, inputs):
    def make():
        op = f.create.OperationDef(auid, name, "")
        op.media_kind = "sound"
        op["NumberInputs"].value = inputs
        return op
    return definition(f, "OperationDefinitions", auid, make)


def amplitude(f):
    return definition(f, "ParameterDefinitions", AMPLITUDE,
                      lambda: f.create.ParameterDef(AMPLITUDE, "Amplitude", "", "Rational"))


def linear(f):
    return definition(f, "InterpolationDefinitions", LINEAR,
                      lambda: f.create.InterpolationDef(LINEAR, "Linear", ""))


def ratio(value):
    return aaf2.rational.AAFRational(int(round(value * 1000000)), 1000000)


# pyaaf2's factory remembers the class it was asked for until it is called: every
# definition an object needs is looked up before the object is made.


def wrap_in_gain(f, component, parameter):
    gain = operation(f, GAIN_OPERATION, "Mono Audio Gain", 1)
    group = f.create.OperationGroup(gain, component.length, media_kind="sound")
    group.segments.append(component)
    group.parameters.append(parameter)
    return group


def with_gain(f, component, db):
    parameter = amplitude(f)
    constant = f.create.ConstantValue(parameter, ratio(10.0 ** (db / 20.0)))
    return wrap_in_gain(f, component, constant)


def with_level(f, component, db):
    parameter = definition(f, "ParameterDefinitions", CLIP_RATIO,
                           lambda: f.create.ParameterDef(CLIP_RATIO, "AvidControlClipRatio", "", "Rational"))
    interpolation = linear(f)
    level = f.create.VaryingValue(parameter, interpolation)
    level.add_keyframe(aaf2.rational.AAFRational(0, 1), ratio(10.0 ** (db / 20.0)))
    return wrap_in_gain(f, component, level)


def with_curve(f, component):
    parameter, interpolation = amplitude(f), linear(f)
    curve = f.create.VaryingValue(parameter, interpolation)
    for halves, value in ((0, 1.0), (1, 0.5), (2, 1.0)):
        curve.add_keyframe(aaf2.rational.AAFRational(halves, 2), ratio(value))
    return wrap_in_gain(f, component, curve)


def fade(f, length):
    dissolve = operation(f, DISSOLVE_OPERATION, "Mono Audio Dissolve", 2)
    transition = f.create.Transition("sound", length)
    transition["CutPoint"].value = 0
    transition["OperationGroup"].value = f.create.OperationGroup(dissolve, length, media_kind="sound")
    return transition


def set_fade(f, run, at_head, samples):
    """Gives the run a fade of samples at one end, the clip staying in place."""
    index = 0 if at_head else -1
    had = run.components[index] if isinstance(run.components[index], aaf2.components.Transition) else None
    old = had.length if had is not None else 0
    if had is not None:
        run.components.pop(index)
    if samples > 0:
        run.components.insert(0 if at_head else len(run.components), fade(f, samples))
        if not at_head:
            run.components[-1]["CutPoint"].value = samples
    if at_head:
        run.start += samples - old


def split_out_piece(run, number, samples):
    """The runs that remain once the numberth clip of run moves on its own,
    with its own fades (a transition at the run's end); a crossfade with
    another clip may not touch it."""
    positions = []
    at = run.start
    for component in run.components:
        if isinstance(component, aaf2.components.Transition):
            at -= component.length
        positions.append(at)
        if not isinstance(component, aaf2.components.Transition):
            at += component.length
    clips = [i for i, c in enumerate(run.components) if not isinstance(c, aaf2.components.Transition)]
    if number < 1 or number > len(clips):
        raise SystemExit("the run has no clip %d" % number)
    i = clips[number - 1]
    first, last = i, i
    transition = lambda j: 0 <= j < len(run.components) and isinstance(run.components[j], aaf2.components.Transition)
    if transition(i - 1):
        if i - 1 != 0:
            raise SystemExit("a crossfade touches clip %d" % number)
        first = i - 1
    if transition(i + 1):
        if i + 1 != len(run.components) - 1:
            raise SystemExit("a crossfade touches clip %d" % number)
        last = i + 1
    lead = run.components[first].length if first < i else 0
    pieces = []
    for part, start in ((run.components[:first], run.start),
                        (run.components[first:last + 1], positions[i] + lead + samples),
                        (run.components[last + 1:], positions[last + 1] if last + 1 < len(positions) else 0)):
        if part:
            piece = Run(start)
            piece.components = list(part)
            pieces.append(piece)
    return pieces


def edit(f, mob, op, name, seconds, number=0):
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
            elif op == "movepiece":
                kept.extend(split_out_piece(run, number, samples))
                continue
            elif op in ("gain", "level", "curve"):
                # A component is wrapped once the sequence has let it go.
                wrap = {"gain": lambda c: with_gain(f, c, seconds), "level": lambda c: with_level(f, c, seconds),
                        "curve": lambda c: with_curve(f, c)}[op]
                run.wraps.append(wrap)
            elif op in ("fadein", "fadeout"):
                set_fade(f, run, op == "fadein", samples)
            else:
                clips = [c for c in run.components if not isinstance(c, aaf2.components.Transition)]
                if len(clips) != 1:
                    raise SystemExit("%s: trims and slips only a run of one clip" % name)
                clip = clips[0]
                inner = source_clip(clip)
                if op == "slip":
                    inner.start = inner.start + samples
                    kept.append(run)
                    continue
                set_length(clip, clip.length - samples)
                if op == "trimhead":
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
            elif parts[0] == "curve" and len(parts) == 2:
                edit(f, mob, "curve", parts[1], 0.0)
            elif parts[0] in ("move", "trimhead", "trimtail", "slip", "gain", "level", "fadein", "fadeout") and len(parts) == 3:
                edit(f, mob, parts[0], parts[1], float(parts[2]))
            elif parts[0] == "movepiece" and len(parts) == 4:
                edit(f, mob, "movepiece", parts[1], float(parts[3]), int(parts[2]))
            else:
                raise SystemExit("unknown edit " + text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
