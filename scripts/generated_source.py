"""Writes a generated source file, or checks that the committed one is current."""
import os
import sys


def write_or_check(out_path, text, check, tool, root):
    """Writes text to out_path, or with check fails unless out_path holds text already."""
    relative = os.path.relpath(out_path, root)
    if check:
        try:
            with open(out_path, encoding="utf-8") as f:
                current = f.read()
        except OSError:
            current = None
        if current != text:
            sys.stderr.write("%s: %s is out of date; run scripts/%s.py\n" % (tool, relative, tool))
            sys.exit(1)
        print("%s: table and data agree" % tool)
        return
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    print("%s: wrote %s" % (tool, relative))
