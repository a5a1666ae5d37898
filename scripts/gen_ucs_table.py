#!/usr/bin/env python3
"""Generates library/UcsTable.generated.cpp from the published UCS list.

Input: the Universal Category System list, version 8.2.1 in English, as published
by the UCS community resources in JSON (ucs-8.2.1-en.json: one object per
subcategory with Category, SubCategory, CatID, CatShort, Explanations, Synonyms).
Only the generated table is kept in the repo; its first line names the input
file and its SHA-256, so a later run can show which data made it.

  gen_ucs_table.py FILE           write the table source from the JSON file
  gen_ucs_table.py --check FILE   fail when the table source is not what FILE gives

The program's table adds one row the published list lacks (AIRBlow, first),
lower-cases category and subcategory, drops the explanations, and builds each
synonym list from the category words, the subcategory words and the UCS synonyms:
split at every byte that is not an ASCII letter or digit, words of two characters
or more, each once. The run fails unless the counts per category come out as
expected.
"""
import argparse
import hashlib
import json
import os
import re
import sys

from generated_source import write_or_check

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT_PATH = os.path.join(ROOT, "library", "UcsTable.generated.cpp")
UCS_VERSION = "8.2.1"

# Published list lacks this row; its synonyms are its own category and subcategory words.
EXTRA_FIRST_ROW = ("AIRBlow", "AIR", "AIR", "BLOW", [])

# Categories with their CatShorts and row counts, in table order. A category with
# several CatShorts has one row per CatShort, each CatID equal to its CatShort.
EXPECTED = [
    ("air", ["AIR"], 5), ("aircraft", ["AERO"], 10), ("alarms", ["ALRM"], 6),
    ("ambience", ["AMB"], 47), ("animals", ["ANML"], 15),
    ("archived", ["ADR", "ASSET", "BNCE", "IR", "LPGRP", "MIX", "PFX", "PROD", "RAW", "REF",
                  "SCNE", "TEST", "TMARK", "WIP", "WTF"], 15),
    ("beeps", ["BEEP"], 6), ("bells", ["BELL"], 6), ("birds", ["BIRD"], 8),
    ("boats", ["BOAT"], 18), ("bullets", ["BLLT"], 5), ("cartoon", ["TOON"], 22),
    ("ceramics", ["CERM"], 8), ("chains", ["CHAIN"], 5), ("chemicals", ["CHEM"], 3),
    ("clocks", ["CLOCK"], 4), ("cloth", ["CLOTH"], 6), ("communications", ["COM"], 13),
    ("computers", ["CMPT"], 3), ("creatures", ["CREA"], 15), ("crowds", ["CRWD"], 16),
    ("designed", ["DSGN"], 20), ("destruction", ["DESTR"], 3), ("dirt & sand", ["DIRT"], 7),
    ("doors", ["DOOR"], 22), ("drawers", ["DRWR"], 4), ("electricity", ["ELEC"], 6),
    ("equipment", ["EQUIP"], 6), ("explosions", ["EXPL"], 3), ("farts", ["FART"], 3),
    ("fight", ["FGHT"], 5), ("fire", ["FIRE"], 10), ("fireworks", ["FRWK"], 3),
    ("foley", ["FOLY"], 5), ("food & drink", ["FOOD"], 9), ("footsteps", ["FEET"], 5),
    ("games", ["GAME"], 5), ("geothermal", ["GEO"], 5), ("glass", ["GLAS"], 8),
    ("gore", ["GORE"], 10), ("guns", ["GUN"], 12), ("horns", ["HORN"], 4),
    ("human", ["HMN"], 14), ("ice", ["ICE"], 8), ("lasers", ["LASR"], 4),
    ("leather", ["LETHR"], 5), ("liquid & mud", ["LIQ"], 5), ("machines", ["MACH"], 17),
    ("magic", ["MAG"], 7), ("mechanical", ["MECH"], 12), ("metal", ["METL"], 8),
    ("motors", ["MOTR"], 6), ("movement", ["MOVE"], 8), ("musical", ["MUSC"], 21),
    ("natural disaster", ["NATD"], 7), ("objects", ["OBJ"], 21), ("paper", ["PAPR"], 7),
    ("plastic", ["PLAS"], 8), ("rain", ["RAIN"], 10), ("robots", ["ROBT"], 3),
    ("rocks", ["ROCK"], 8), ("rope", ["ROPE"], 5), ("rubber", ["RUBR"], 7),
    ("scifi", ["SCI"], 12), ("snow", ["SNOW"], 6), ("sports", ["SPRT"], 9),
    ("swooshes", ["SWSH", "WHSH"], 2), ("tools", ["TOOL"], 5), ("toys", ["TOY"], 3),
    ("trains", ["TRN"], 13), ("user interface", ["UI"], 7), ("vegetation", ["VEGE"], 4),
    ("vehicles", ["VEH"], 30), ("voices", ["VOX"], 16), ("water", ["WATR"], 20),
    ("weapons", ["WEAP"], 11), ("weather", ["HAIL", "WTHR", "STORM", "THUN"], 4),
    ("whistles", ["WHST"], 3), ("wind", ["WIND"], 7), ("windows", ["WNDW"], 7),
    ("wings", ["WING"], 4), ("wood", ["WOOD"], 8),
]
EXPECTED_ROWS = 753
EXPECTED_CATEGORIES = 82


def fail(message):
    sys.stderr.write("gen_ucs_table: " + message + "\n")
    sys.exit(1)


def ascii_lower(text):
    return text.encode("utf-8").lower().decode("utf-8")


def words_of(text):
    """Runs of ASCII letters and digits, lower-cased; shorter than two bytes dropped."""
    raw = text.encode("utf-8").lower()
    return [w.decode("ascii") for w in re.split(rb"[^a-z0-9]+", raw) if len(w) >= 2]


def synonym_list(category, subcategory, synonyms):
    seen = []
    for source in [category, subcategory] + list(synonyms):
        for word in words_of(source):
            if word not in seen:
                seen.append(word)
    return "|" + "|".join(seen) + "|"


def read_published(json_path):
    with open(json_path, "rb") as f:
        data = f.read()
    try:
        rows = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        fail("%s is not a JSON list: %s" % (json_path, e))
    published = []
    for r in rows:
        if r.get("version", UCS_VERSION) != UCS_VERSION:
            fail("row %s is version %s, not %s" % (r.get("CatID"), r.get("version"), UCS_VERSION))
        published.append((r["CatID"], r["CatShort"], r["Category"], r["SubCategory"], r["Synonyms"]))
    return published, hashlib.sha256(data).hexdigest()


def build_table(published):
    table = []
    for cat_id, cat_short, category, subcategory, synonyms in [EXTRA_FIRST_ROW] + published:
        category = ascii_lower(category)
        subcategory = ascii_lower(subcategory)
        table.append((cat_id, cat_short, category, subcategory,
                      synonym_list(category, subcategory, synonyms)))
    check_counts(table)
    return table


def check_counts(table):
    if len(table) != EXPECTED_ROWS:
        fail("%d rows, expected %d" % (len(table), EXPECTED_ROWS))
    order = []
    rows_of = {}
    for cat_id, cat_short, category, _, _ in table:
        if category not in rows_of:
            order.append(category)
            rows_of[category] = []
        elif order[-1] != category:
            fail("category %s is not contiguous" % category)
        rows_of[category].append((cat_id, cat_short))
    if len(order) != EXPECTED_CATEGORIES:
        fail("%d categories, expected %d" % (len(order), EXPECTED_CATEGORIES))
    if order != [c for c, _, _ in EXPECTED]:
        fail("category order differs from the expected list")
    for category, shorts, count in EXPECTED:
        rows = rows_of[category]
        if len(rows) != count:
            fail("%s has %d rows, expected %d" % (category, len(rows), count))
        if len(shorts) > 1:
            if sorted(s for _, s in rows) != sorted(shorts) or any(i != s for i, s in rows):
                fail("%s: expected one row per CatShort %s with CatID equal to CatShort" % (category, shorts))
        elif any(s != shorts[0] for _, s in rows):
            fail("%s: a row has a CatShort other than %s" % (category, shorts[0]))
    ids = [r[0].lower() for r in table]
    if len(set(ids)) != len(ids):
        fail("repeated CatID")


def c_string(text):
    if any(ord(c) < 32 or ord(c) > 126 for c in text):
        fail("non-printable text in the table: %r" % text)
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def render(table, source_name, digest):
    out = [
        "// Generated by scripts/gen_ucs_table.py from %s (UCS %s, sha256 %s). Do not edit."
        % (source_name, UCS_VERSION, digest),
        '#include "library/Ucs.h"',
        "",
        "namespace {",
        "constexpr UcsCategory kRows[] = {",
    ]
    for row in table:
        out.append("{" + ",".join(c_string(f) for f in row) + "},")
    out += [
        "};",
        "}  // namespace",
        "",
        "std::span<const UcsCategory> UcsTable() { return kRows; }",
        "",
    ]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("json_file")
    args = parser.parse_args()
    published, digest = read_published(args.json_file)
    text = render(build_table(published), os.path.basename(args.json_file), digest)
    write_or_check(OUT_PATH, text, args.check, "gen_ucs_table", ROOT)


if __name__ == "__main__":
    main()
