#!/usr/bin/env python3
# interop_compare.py INTEROP_FOLDER FILE.aaf EXPECTED.tsv MARKERS.tsv
# Compares what two independent readers (pyaaf2 from INTEROP_FOLDER/python and LibAAF's aaftool from
# INTEROP_FOLDER/bin) list in an AAF file with what the project holds, field by field:
#   EXPECTED.tsv  one line per channel file of a layer: track, file, start, offset, length, fade-in, fade-out
#                 (samples, the start from the session's start), gain (dB)
#   MARKERS.tsv   one line per marker: position (samples from the session's start), class, text
# Every expected clip must be listed exactly once on its track with the same start, length, source offset, fades
# and constant gain; where two clips of a track overlap, both readers show one crossfade of the overlap's length in
# place of the earlier clip's fade-out and the later clip's fade-in. No clip may be listed that is not expected, and
# every marker must be found at its place with its text (and, where the reader tells it, its class).
# Prints one line per reader and check, and each difference; exit 1 when any fails.
import math
import re
import subprocess
import sys

GAIN_TOLERANCE_DB = 0.05  # aaftool prints gains to a tenth of a dB
FIELDS = ("start", "offset", "length", "fade-in", "fade-out")


def read_expected(path):
    rows = []
    for line in open(path, encoding="utf-8"):
        if not line.strip():
            continue
        t, f, s, o, n, fi, fo, g = line.rstrip("\n").split("\t")[:8]
        rows.append({"track": t, "file": f, "start": int(s), "offset": int(o), "length": int(n),
                     "fade-in": int(fi), "fade-out": int(fo), "gain": float(g)})
    # A crossfade takes the place of the fades where two clips of a track overlap.
    for r in rows:
        for q in rows:
            if q is r or q["track"] != r["track"]:
                continue
            if q["start"] < r["start"] < q["start"] + q["length"]:
                r["fade-in"] = min(q["start"] + q["length"], r["start"] + r["length"]) - r["start"]
            if r["start"] < q["start"] < r["start"] + r["length"]:
                r["fade-out"] = r["start"] + r["length"] - q["start"]
    return rows


def read_markers(path):
    markers = []
    for line in open(path, encoding="utf-8"):
        if line.strip():
            pos, kind, text = line.rstrip("\n").split("\t", 2)
            markers.append((int(pos), kind, text))
    return markers


def db(linear):
    return 20.0 * math.log10(linear) if linear > 0 else float("-inf")


def read_pyaaf2(interop, aaf_path):
    """Clips as dicts (track, file, start, offset, length, fades, gain) and markers as (position, class, text)."""
    sys.path.insert(0, interop + "/python")
    import aaf2

    def constant_gain(op):
        gain = 1.0
        for p in op.parameters:
            if isinstance(p, aaf2.misc.ConstantValue):
                gain *= float(p.value)
        return gain

    def clips_of(seg, gain, out):
        """The source clips under one component, with the constant gain of the groups above them."""
        if isinstance(seg, aaf2.components.OperationGroup):
            gain *= constant_gain(seg)
            for s in seg.segments:
                clips_of(s, gain, out)
        elif isinstance(seg, aaf2.components.Selector):
            clips_of(seg["Selected"].value, gain, out)
        elif isinstance(seg, aaf2.components.SourceClip):
            out.append((seg.mob.name if seg.mob is not None else "?", seg.start, gain))

    f = aaf2.open(aaf_path, "r")
    tops = list(f.content.toplevel())
    if not tops:
        raise RuntimeError("no top-level composition")
    clips, markers = [], []
    for slot in tops[0].slots:
        seg = slot.segment
        if isinstance(seg, aaf2.components.Sequence) and any(
                isinstance(c, aaf2.components.CommentMarker) for c in seg.components):
            for c in seg.components:
                kind = "descriptive" if isinstance(c, aaf2.components.DescriptiveMarker) else "comment"
                markers.append((c["Position"].value, kind, c["Comment"].value if "Comment" in c.keys() else ""))
            continue
        if getattr(seg, "media_kind", None) != "Sound":
            continue
        parts = list(seg.components) if isinstance(seg, aaf2.components.Sequence) else [seg]
        pos = 0
        for k, c in enumerate(parts):
            if isinstance(c, aaf2.components.Transition):
                pos -= c.length
                continue
            if not isinstance(c, aaf2.components.Filler):
                before = parts[k - 1] if k > 0 else None
                after = parts[k + 1] if k + 1 < len(parts) else None
                fade_in = before.length if isinstance(before, aaf2.components.Transition) else 0
                fade_out = after.length if isinstance(after, aaf2.components.Transition) else 0
                found = []
                clips_of(c, 1.0, found)
                for name, start, gain in found:
                    clips.append({"track": slot.name, "file": name, "start": pos, "offset": start,
                                  "length": c.length, "fade-in": fade_in, "fade-out": fade_out, "gain": db(gain)})
            pos += c.length or 0
    return clips, markers


def read_aaftool(interop, aaf_path):
    """The same lists from aaftool's clip listing, positions from the composition's start."""
    run = subprocess.run([interop + "/bin/aaftool", "--aaf-summary", "--aaf-clips", "--pos-format", "samples",
                          aaf_path], capture_output=True, timeout=60)
    text = re.sub(r"\x1b\[[0-9;]*m", "", run.stdout.decode("utf-8", "replace"))
    m = re.search(r"Composition Start \(samples\)\s*: (-?\d+)", text)
    if not m:
        raise RuntimeError("no composition start")
    origin = int(m.group(1))
    clips, markers, track, current, previous, crossfade = [], [], None, None, None, None
    for line in text.splitlines():
        m = re.search(r'AudioTrack\[\d+\] ::.*Name: "(.*)"', line)
        if m:
            track, current, previous, crossfade = m.group(1), None, None, None
            continue
        m = re.search(r"X-FADE: .*Length: (\d+)", line)
        if m:
            crossfade = int(m.group(1))
            for c in previous or []:
                c["fade-out"] = crossfade
            continue
        m = re.search(r"Clip \(\d+\):\s+Start: (-?\d+)\s+Len: (\d+).*SourceOffset: (-?\d+)", line)
        if m:
            gain = re.search(r"Gain: ([-+]?[\d.]+) dB", line)
            fade_in = re.search(r"FadeIn: \w+ \((\d+)\)", line)
            fade_out = re.search(r"FadeOut: \w+ \((\d+)\)", line)
            current = {"track": track, "start": int(m.group(1)) - origin, "length": int(m.group(2)),
                       "offset": int(m.group(3)), "gain": float(gain.group(1)) if gain else 0.0,
                       "fade-in": crossfade if crossfade is not None else int(fade_in.group(1)) if fade_in else 0,
                       "fade-out": int(fade_out.group(1)) if fade_out else 0}
            previous, crossfade = [], None
            continue
        m = re.search(r'SourceFile \[ch \w+\]: "(.*)"', line)
        if m and current is not None:
            clip = dict(current, file=m.group(1))
            clips.append(clip)
            previous.append(clip)
            continue
        m = re.search(r'Marker\[\d+\]:.*Start: (-?\d+).*Comment: "(.*)"', line)
        if m:
            markers.append((int(m.group(1)) - origin, None, m.group(2)))
    return clips, markers


def differences(e, c):
    out = [f"{k} {c[k]} (expected {e[k]})" for k in FIELDS if c[k] != e[k]]
    if abs(c["gain"] - e["gain"]) > GAIN_TOLERANCE_DB:
        out.append(f"gain {c['gain']:.2f} dB (expected {e['gain']:.2f} dB)")
    return out


def compare_clips(reader, expected, clips):
    unmatched = list(clips)
    good, faults = 0, []
    for e in expected:
        same = [c for c in unmatched if c["track"] == e["track"] and c["file"] == e["file"]]
        if not same:
            elsewhere = [(c["track"], c["start"]) for c in clips if c["file"] == e["file"]]
            faults.append(f"   missing: '{e['file']}' on '{e['track']}'" +
                          (f"; listed on {elsewhere[:3]}" if elsewhere else ""))
            continue
        best = min(same, key=lambda c: len(differences(e, c)))
        unmatched.remove(best)
        diff = differences(e, best)
        if diff:
            faults.append(f"   '{e['file']}' on '{e['track']}': " + ", ".join(diff))
        else:
            good += 1
    ok = good == len(expected) and not unmatched and bool(clips)
    print(f"{'OK' if ok else 'FAIL'}: {reader} lists {good} of {len(expected)} clips as the project plays them, "
          f"{len(unmatched)} more of {len(clips)} listed")
    for line in faults[:8]:
        print(line)
    for c in unmatched[:5]:
        print(f"   not in the project: '{c['file']}' on '{c['track']}' at {c['start']}")
    return ok


def compare_markers(reader, expected, found):
    left = list(found)
    missing = []
    for pos, kind, text in expected:
        hit = next((f for f in left if f[0] == pos and f[2] == text and f[1] in (None, kind)), None)
        if hit is None:
            missing.append((pos, kind, text))
        else:
            left.remove(hit)
    ok = not missing and not left
    print(f"{'OK' if ok else 'FAIL'}: {reader} finds {len(expected) - len(missing)} of {len(expected)} markers, "
          f"{len(left)} more")
    for pos, kind, text in missing[:5]:
        near = [f for f in found if f[0] == pos]
        print(f"   missing {kind} marker at {pos}: '{text}'" + (f"; at that place: {near[:2]}" if near else ""))
    for f in left[:5]:
        print(f"   not in the project: {f}")
    return ok


def main(argv):
    interop, aaf_path, expected_path, markers_path = argv[1:5]
    expected = read_expected(expected_path)
    markers = read_markers(markers_path)
    status = 0
    for reader, read in (("pyaaf2", read_pyaaf2), ("aaftool", read_aaftool)):
        try:
            clips, found = read(interop, aaf_path)
        except Exception as e:  # a reader that refuses the file fails the check
            print(f"FAIL: {reader} refused: {type(e).__name__}: {str(e)[:200]}")
            status = 1
            continue
        if not compare_clips(reader, expected, clips):
            status = 1
        if not compare_markers(reader, markers, found):
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
