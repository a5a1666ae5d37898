#!/usr/bin/env python3
# interop_compare_test.py INTEROP_FOLDER INTEROP_SESSIONS PRO_TOOLS_TEMPLATES COMPARE_SCRIPT
# The comparer of scripts/interop-check must tell a session that plays what the project holds from one that does
# not. Sessions are written through the export run (interop_sessions); the comparer reads each with both readers,
# once against the project's own tables (it must pass) and once against tables where every clip plays 480 samples
# further into its file, is half as long, or differs in one fade, gain or marker (each must fail, naming what
# differs). Exits 77 (skipped) when the readers are not there.
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
SHAPES = ("fades-crossfades-gains", "outside-the-bmp")


def rows(path):
    return [line.rstrip("\n").split("\t") for line in open(path, encoding="utf-8") if line.strip()]


def write(path, table):
    with open(path, "w", encoding="utf-8") as f:
        f.writelines("\t".join(r) + "\n" for r in table)


def every(column, change):
    def alter(clips, markers):
        for r in clips:
            r[column] = change(r[column])
        return clips, markers
    return alter


def first(column, change):
    def alter(clips, markers):
        clips[0][column] = change(clips[0][column])
        return clips, markers
    return alter


def first_marker(column, change):
    def alter(clips, markers):
        markers[0][column] = change(markers[0][column])
        return clips, markers
    return alter


# What the comparer must catch, and a word its report must carry.
BROKEN = [
    ("every clip 480 samples further into its file", every(3, lambda v: str(int(v) + 480)), "offset"),
    ("every clip half as long", every(4, lambda v: str(int(v) // 2)), "length"),
    ("one clip a sample later", first(2, lambda v: str(int(v) + 1)), "start"),
    ("one fade-in a sample longer", first(5, lambda v: str(int(v) + 1)), "fade-in"),
    ("one fade-out shorter", first(6, lambda v: str(int(v) // 2)), "fade-out"),
    ("one gain 1 dB up", first(7, lambda v: f"{float(v) + 1.0:.3f}"), "gain"),
    ("one clip the project does not hold", lambda c, m: (c[1:], m), "not in the project"),
    ("one marker's text", first_marker(2, lambda v: v + " x"), "missing descriptive marker"),
    ("one marker a comment", first_marker(1, lambda v: "comment"), "missing comment marker"),
]


def compare(script, interop, aaf, clips, markers):
    run = subprocess.run([sys.executable, script, interop, aaf, clips, markers], capture_output=True, timeout=300)
    return run.returncode, run.stdout.decode("utf-8", "replace") + run.stderr.decode("utf-8", "replace")


def main(argv):
    interop, sessions, templates, script = argv[1:5]
    if not os.access(os.path.join(interop, "bin", "aaftool"), os.X_OK) or not os.path.isdir(
            os.path.join(interop, "python", "aaf2")):
        print(f"skipped: no readers at {interop}")
        return SKIPPED
    work = tempfile.mkdtemp(prefix="interop-compare-test-")
    failures = []
    try:
        made = subprocess.run([sessions, work, templates, *SHAPES], capture_output=True, timeout=600)
        if made.returncode != 0:
            print(made.stdout.decode("utf-8", "replace")[-2000:])
            print("FAIL: the sessions could not be written")
            return 1
        for shape in SHAPES:
            folder = os.path.join(work, shape)
            aaf = os.path.join(folder, shape, shape + ".aaf")
            clips, markers = os.path.join(folder, "expected.tsv"), os.path.join(folder, "markers.tsv")
            code, out = compare(script, interop, aaf, clips, markers)
            if code != 0:
                failures.append(f"{shape}: the project's own tables fail:\n{out}")
            for what, alter, word in BROKEN:
                broken_clips, broken_markers = alter(rows(clips), rows(markers))
                bc, bm = os.path.join(folder, "broken-clips.tsv"), os.path.join(folder, "broken-markers.tsv")
                write(bc, broken_clips)
                write(bm, broken_markers)
                code, out = compare(script, interop, aaf, bc, bm)
                if code != 1 or word not in out:
                    failures.append(f"{shape}: {what}: exit {code}, no '{word}' in:\n{out}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(SHAPES) * (len(BROKEN) + 1) - len(failures)} of {len(SHAPES) * (len(BROKEN) + 1)} comparisons "
          "judged right")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
