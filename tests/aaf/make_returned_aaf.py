#!/usr/bin/env python3
"""Writes returned AAFs in shapes other programs give them, through pyaaf2, an
AAF library that shares no code with Tessaloom.  Run with PYTHONPATH naming
pyaaf2's folder:

    make_returned_aaf.py reels OUT.aaf MEDIA.wav
        two top-level compositions, "Reel 1" from 01:00:00:00 with two clips
        and "Reel 2" from 02:00:00:00 with three, at 25 fps, every clip
        playing MEDIA.wav from frame 5 on
    make_returned_aaf.py aiff OUT.aaf MEDIA.aif
        one composition at 25 fps: a clip of MEDIA.aif linked by its file
        URL at frame 0, then one of the same file kept inside the AAF at
        frame 50, both described as AIFF and playing from frame 5 on
    make_returned_aaf.py mcfades OUT.aaf MEDIA.wav
        one composition at 30000/1001 laid out as Media Composer lays out
        fades and levels: on track "A1" a clip at 0 (30 frames) with a fade
        in and a fade out of 5 (transitions beside fillers) and a level of
        +8.0 dB, then at 50 a clip of 20, a crossfade of 5 into a clip of 25,
        another crossfade of 5 into a clip of 15, those two at -22.5 dB. Each
        level is the editor's own clip-ratio parameter, varying over one
        control point
"""
import pathlib
import sys

import aaf2
import aaf2.rational

RATE = 25


def aifc_summary(data):
    """The file's FORM header and COMM chunk, as an AIFF descriptor keeps them."""
    at = 12
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "big")
        if chunk == b"COMM":
            return data[:12] + data[at:at + 8 + size]
        at += 8 + size + (size & 1)
    raise SystemExit("no COMM chunk")


def source_mob(f, name, descriptor, locator):
    source = f.create.SourceMob(name)
    source.descriptor = descriptor
    if locator:
        url = f.create.NetworkLocator()
        url["URLString"].value = pathlib.Path(locator).resolve().as_uri()
        descriptor["Locator"].append(url)
    slot = source.create_empty_slot(edit_rate=RATE, media_kind="sound", slot_id=1)
    slot.segment.length = 1000
    f.content.mobs.append(source)
    return source


def master_over(f, name, source):
    master = f.create.MasterMob(name)
    f.content.mobs.append(master)
    slot = master.create_timeline_slot(RATE, slot_id=1)
    slot.segment = source.create_source_clip(1, start=0, length=1000, media_kind="sound")
    return master


def composition(f, name, start_frame):
    comp = f.create.CompositionMob(name)
    comp.usage = "Usage_TopLevel"
    f.content.mobs.append(comp)
    tc = f.create.Timecode(RATE, False)
    tc.start = start_frame
    tc.length = 100000
    comp.create_timeline_slot(RATE, slot_id=1).segment = tc
    sequence = f.create.Sequence(media_kind="sound")
    slot = comp.create_timeline_slot(RATE, slot_id=2)
    slot.name = name + " A1"
    slot.segment = sequence
    return sequence


def clip_at(f, sequence, master, at, length):
    used = sum(c.length for c in sequence.components)
    if at > used:
        sequence.components.append(f.create.Filler("sound", at - used))
    sequence.components.append(master.create_source_clip(1, start=5, length=length, media_kind="sound"))
    sequence.length = sum(c.length for c in sequence.components)


def wave_descriptor(f, media):
    descriptor = f.create.WAVEDescriptor()
    data = pathlib.Path(media).read_bytes()
    descriptor["Summary"].value = data[:data.index(b"data") + 8]
    descriptor["SampleRate"].value = RATE
    descriptor["Length"].value = 1000
    return descriptor


def aifc_descriptor(f, data):
    descriptor = f.create.AIFCDescriptor()
    descriptor["Summary"].value = aifc_summary(data)
    descriptor["SampleRate"].value = RATE
    descriptor["Length"].value = 1000
    return descriptor


def reels(out, media):
    with aaf2.open(out, "w") as f:
        master = master_over(f, "Rain", source_mob(f, "Rain.wav", wave_descriptor(f, media), media))
        first = composition(f, "Reel 1", 90000)
        clip_at(f, first, master, 0, 10)
        clip_at(f, first, master, 20, 10)
        second = composition(f, "Reel 2", 180000)
        for at in (0, 30, 60):
            clip_at(f, second, master, at, 10)


def aiff(out, media):
    data = pathlib.Path(media).read_bytes()
    with aaf2.open(out, "w") as f:
        linked = master_over(f, "Door", source_mob(f, "Door.aif", aifc_descriptor(f, data), media))
        inside = source_mob(f, "Door inside", aifc_descriptor(f, data), None)
        essence = f.create.EssenceData()
        essence.mob_id = inside.mob_id
        f.content.essencedata.append(essence)
        stream = essence.open("w")
        stream.write(data)
        embedded = master_over(f, "Door", inside)
        sequence = composition(f, "AIFF", 90000)
        clip_at(f, sequence, linked, 0, 20)
        clip_at(f, sequence, embedded, 50, 20)


NTSC = aaf2.rational.AAFRational(30000, 1001)
DISSOLVE = "0c3bea41-fc05-11d2-8a29-0050040ef7d2"
GAIN = "9d2ea894-0968-11d3-8a38-0050040ef7d2"
LINEAR = "5b6c85a4-0ede-11d3-80a9-006008143e6f"
CLIP_RATIO = "a1b2c3d4-0001-4000-8000-00aa00bb00cc"  # the editor's own parameter: known by its name


def registered(f, kind, definition):
    f.dictionary.register_def(definition)
    return definition


def operation(f, auid, name, inputs):
    op = f.create.OperationDef(auid, name, "")
    op.media_kind = "sound"
    op["NumberInputs"].value = inputs
    return registered(f, "OperationDefinitions", op)


def mcfades(out, media):
    with aaf2.open(out, "w") as f:
        dissolve = operation(f, DISSOLVE, "Audio Dissolve", 2)
        gain = operation(f, GAIN, "Audio Gain", 1)
        ratio = registered(f, "ParameterDefinitions", f.create.ParameterDef(CLIP_RATIO, "AvidControlClipRatio", "",
                                                                            "Rational"))
        linear = registered(f, "InterpolationDefinitions", f.create.InterpolationDef(LINEAR, "Linear", ""))
        source = source_mob(f, "Tone.wav", wave_descriptor(f, media), media)
        source.slots[0].edit_rate = NTSC
        master = f.create.MasterMob("Tone")
        f.content.mobs.append(master)
        master.create_timeline_slot(NTSC, slot_id=1).segment = source.create_source_clip(
            1, start=0, length=1000, media_kind="sound")
        comp = f.create.CompositionMob("MC Fades")
        comp.usage = "Usage_TopLevel"
        f.content.mobs.append(comp)
        sequence = f.create.Sequence(media_kind="sound")
        slot = comp.create_timeline_slot(NTSC, slot_id=2)
        slot.name = "A1"
        slot.segment = sequence

        def clip(length, start, db=None):
            piece = master.create_source_clip(1, start=start, length=length, media_kind="sound")
            if db is None:
                return piece
            group = f.create.OperationGroup(gain, length, media_kind="sound")
            group.segments.append(piece)
            level = f.create.VaryingValue(ratio, linear)
            level.add_keyframe(aaf2.rational.AAFRational(0, 1),
                               aaf2.rational.AAFRational(int(round(10 ** (db / 20.0) * 1000000)), 1000000))
            group.parameters.append(level)
            return group

        def transition(length, cut):
            t = f.create.Transition("sound", length)
            t["CutPoint"].value = cut
            t["OperationGroup"].value = f.create.OperationGroup(dissolve, length, media_kind="sound")
            return t

        for component in (f.create.Filler("sound", 5), transition(5, 0), clip(30, 30, 8.0), transition(5, 5),
                          f.create.Filler("sound", 15), clip(20, 30), transition(5, 2), clip(25, 33, -22.5),
                          transition(5, 2), clip(15, 32, -22.5), f.create.Filler("sound", 30)):
            sequence.components.append(component)
        sequence.length = 120


def main():
    mode, out, media = sys.argv[1:4]
    {"reels": reels, "aiff": aiff, "mcfades": mcfades}[mode](out, media)
    return 0


if __name__ == "__main__":
    sys.exit(main())
