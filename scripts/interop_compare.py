#!/usr/bin/env python3
# interop_compare.py INTEROP_FOLDER FILE.aaf EXPECTED.tsv MARKERS.tsv
# Compares what two independent readers (pyaaf2 from INTEROP_FOLDER/python and LibAAF's aaftool from
# INTEROP_FOLDER/bin) find in an AAF file with what the export wrote: every clip of EXPECTED.tsv (track, file,
# start, offset, length in samples from the session's start) listed on its own track at its place (a clip may end
# earlier, cut by the picture's end or a crossfade), no clip on a track that was not given it, and every marker of
# MARKERS.tsv (position, text) at its place. Prints one line per reader and check; exit 1 when any fails.
import re
import subprocess
import sys

interop, aaf_path, expected_path, markers_path = sys.argv[1:5]
sys.path.insert(0, interop + "/python")
import aaf2  # noqa: E402

expected = [l.rstrip("\n").split("\t") for l in open(expected_path, encoding="utf-8") if l.strip()]
expected = [(t, f, int(s), int(o), int(n)) for t, f, s, o, n in expected]
markers = []
for line in open(markers_path, encoding="utf-8"):
    if line.strip():
        pos, text = line.rstrip("\n").split("\t", 1)
        if int(pos) >= 0:
            markers.append((int(pos), text))


def walk(seg, pos, out):
    """SourceClips of a segment as (mob name, position, length)."""
    if isinstance(seg, aaf2.components.Sequence):
        p = pos
        for c in seg.components:
            if isinstance(c, aaf2.components.Transition):
                p -= c.length
                continue
            walk(c, p, out)
            p += c.length or 0
    elif isinstance(seg, aaf2.components.OperationGroup):
        for s in seg.segments:
            walk(s, pos, out)
    elif isinstance(seg, aaf2.components.SourceClip):
        out.append((seg.mob.name if seg.mob is not None else "?", pos, seg.length))


def read_pyaaf2():
    f = aaf2.open(aaf_path, "r")
    tops = list(f.content.toplevel())
    if not tops:
        raise RuntimeError("no top-level composition")
    clips, found_markers = [], []
    for slot in tops[0].slots:
        seg = slot.segment
        if isinstance(seg, aaf2.components.Sequence) and any(
                isinstance(c, aaf2.components.CommentMarker) for c in seg.components):
            for c in seg.components:
                kind = "descriptive" if isinstance(c, aaf2.components.DescriptiveMarker) else "comment"
                found_markers.append((c["Position"].value, c["Comment"].value if "Comment" in c.keys() else "", kind))
            continue
        if getattr(seg, "media_kind", None) != "Sound":
            continue
        out = []
        walk(seg, 0, out)
        clips += [(slot.name, name, p, n) for name, p, n in out]
    return clips, found_markers


def read_aaftool():
    """Clips as (track, file, position, length) and markers as (position, text), from the composition's start."""
    run = subprocess.run([interop + "/bin/aaftool", "--aaf-summary", "--aaf-clips", "--pos-format", "samples",
                          aaf_path], capture_output=True, timeout=60)
    text = re.sub(r"\x1b\[[0-9;]*m", "", run.stdout.decode("utf-8", "replace"))
    m = re.search(r"Composition Start \(samples\)\s*: (-?\d+)", text)
    if not m:
        raise RuntimeError("no composition start")
    origin = int(m.group(1))
    clips, found_markers, track, current = [], [], None, None
    for line in text.splitlines():
        m = re.search(r'AudioTrack\[\d+\] ::.*Name: "(.*)"', line)
        if m:
            track = m.group(1)
            continue
        m = re.search(r"Clip \(\d+\):\s+Start: (-?\d+)\s+Len: (\d+)", line)
        if m:
            current = (int(m.group(1)) - origin, int(m.group(2)))
            continue
        m = re.search(r'SourceFile \[ch \w+\]: "(.*)"', line)
        if m and current is not None:
            clips.append((track, m.group(1), current[0], current[1]))
            continue
        m = re.search(r'Marker\[\d+\]:.*Start: (-?\d+).*Comment: "(.*)"', line)
        if m:
            found_markers.append((int(m.group(1)) - origin, m.group(2)))
    return clips, found_markers


def placed(clips, track, name, s, n):
    return any(t == track and c == name and s - 2 <= p <= s + n and p + ln <= s + n + 2 for t, c, p, ln in clips)


def compare(reader, clips):
    ok = sum(1 for t, f, s, o, n in expected if placed(clips, t, f, s, n))
    meant = {(e[0], e[1]) for e in expected}
    foreign = [c for c in clips if (c[0], c[1]) not in meant]
    good = ok == len(expected) and not foreign and clips
    print(f"{'OK' if good else 'FAIL'}: {reader} places {ok} of {len(expected)} clips, "
          f"{len(foreign)} foreign of {len(clips)} listed")
    for t, f, s, o, n in expected:
        if not placed(clips, t, f, s, n):
            where = [(p, ln) for tt, c, p, ln in clips if c == f]
            print(f"   missing: '{f}' on '{t}' at {s} length {n}; listed at {where[:4]}")
    for c in foreign[:5]:
        print(f"   foreign: {c}")
    return good


status = 0
try:
    clips, found = read_pyaaf2()
    if not compare("pyaaf2", clips):
        status = 1
    missing = [m for m in markers if not any(p == m[0] and t == m[1] for p, t, k in found)]
    undescriptive = [f for f in found if f[2] != "descriptive"]
    good = not missing and not undescriptive
    print(f"{'OK' if good else 'FAIL'}: pyaaf2 finds {len(markers) - len(missing)} of {len(markers)} markers"
          f"{', all descriptive' if not undescriptive else f', {len(undescriptive)} not descriptive'}")
    for m in missing[:5]:
        print(f"   missing marker: {m}")
    if not good:
        status = 1
except Exception as e:  # a reader that refuses the file fails the check
    print(f"FAIL: pyaaf2 refused: {type(e).__name__}: {str(e)[:200]}")
    status = 1
try:
    clips, found = read_aaftool()
    if not compare("aaftool", clips):
        status = 1
    missing = [m for m in markers if (m[0], m[1]) not in found]
    print(f"{'OK' if not missing else 'FAIL'}: aaftool finds {len(markers) - len(missing)} of {len(markers)} markers")
    for m in missing[:5]:
        print(f"   missing marker: {m}")
    if missing:
        status = 1
except Exception as e:
    print(f"FAIL: aaftool refused: {type(e).__name__}: {str(e)[:200]}")
    status = 1
sys.exit(status)
