#!/usr/bin/env python3
"""Generates aaf/sdk/AafBaseline.generated.cpp and AafDefinitions.generated.h
from the AAF baseline tables.

Input: the folder of the published AAF identifiers (classes.tsv, properties.tsv,
types.tsv, definitions.tsv; tab-separated, one header line each), as the AAF
object model and the SMPTE metadata registers define them. Only the generated
sources are kept in the repo; the first line of each names the SHA-256 of each
input file, so a later run can show which data made it.

The header holds one constant per definition (data, operation, parameter,
interpolation, container, codec and the rest) and per usage code (the elements
of UsageType), named kAAF and the published name.

  gen_aaf_baseline.py FOLDER           write the table source from the folder
  gen_aaf_baseline.py --check FOLDER   fail when the table source is not what FOLDER gives

Rows keep the order of the files. A property whose local id is "dynamic" gets 0:
a file gives it one of its own. Type details become fields: integer size and
sign; the element type of enumerations, arrays, sets and strings (the renamed
type of a rename, the target class of a reference); a fixed array's count; and
members in order: enumeration names and values, extendible enumeration names
and ids, record member names and types, a weak reference's target path.
"""
import argparse
import hashlib
import os
import re
import sys

from generated_source import write_or_check

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT_PATH = os.path.join(ROOT, "aaf", "sdk", "AafBaseline.generated.cpp")
DEFINITIONS_PATH = os.path.join(ROOT, "aaf", "sdk", "AafDefinitions.generated.h")
FILES = ("classes.tsv", "properties.tsv", "types.tsv", "definitions.tsv")
HEADERS = {
    "classes.tsv": ["class", "auid", "parent_auid", "concrete"],
    "properties.tsv": ["class", "property", "auid", "local_id", "type_auid", "optional", "unique_identifier"],
    "types.tsv": ["type", "auid", "kind", "details"],
    "definitions.tsv": ["kind", "name", "auid", "description"],
}
KINDS = {
    "integer": "Integer", "enumeration": "Enumeration", "record": "Record", "fixed_array": "FixedArray",
    "variable_array": "VariableArray", "rename": "Rename", "string": "String", "stream": "Stream",
    "opaque": "Opaque", "extendible_enumeration": "ExtendibleEnumeration", "character": "Character",
    "generic_character": "GenericCharacter", "indirect": "Indirect", "set": "Set",
    "strong_reference": "StrongReference", "weak_reference": "WeakReference",
}
# Which detail keys each kind carries.
DETAIL_KEYS = {
    "integer": {"size", "signed"}, "enumeration": {"element_type", "elements"}, "record": {"members"},
    "fixed_array": {"element_type", "count"}, "variable_array": {"element_type"}, "rename": {"renamed_type"},
    "string": {"element_type"}, "extendible_enumeration": {"elements"}, "set": {"element_type"},
    "strong_reference": {"target_class"}, "weak_reference": {"target_class", "target_path"},
}
AUID_RE = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


def fail(message):
    sys.stderr.write("gen_aaf_baseline: " + message + "\n")
    sys.exit(1)


def read_tsv(folder, name):
    path = os.path.join(folder, name)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        fail("cannot read %s: %s" % (path, e))
    lines = data.decode("utf-8").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    rows = [line.split("\t") for line in lines]
    if not rows or rows[0] != HEADERS[name]:
        fail("%s: unexpected header" % name)
    for i, row in enumerate(rows[1:], 2):
        if len(row) != len(HEADERS[name]):
            fail("%s line %d: %d fields" % (name, i, len(row)))
    return rows[1:], hashlib.sha256(data).hexdigest()


def auid(text, where):
    if not AUID_RE.match(text):
        fail("%s: bad identification %r" % (where, text))
    h = text.replace("-", "")
    d4 = ", ".join("0x%s" % h[16 + 2 * i:18 + 2 * i] for i in range(8))
    return "{0x%s, 0x%s, 0x%s, {%s}}" % (h[0:8], h[8:12], h[12:16], d4)


def flag(text, where):
    if text not in ("0", "1"):
        fail("%s: bad flag %r" % (where, text))
    return "true" if text == "1" else "false"


def c_string(text):
    if any(ord(c) < 0x20 or ord(c) > 0x7E for c in text) or '"' in text or "\\" in text:
        fail("name %r is not plain ASCII" % text)
    return '"%s"' % text


def parse_details(kind, text, where):
    details = {}
    for part in text.split(" ") if text else []:
        key, sep, value = part.partition("=")
        if not sep or key in details:
            fail("%s: bad detail %r" % (where, part))
        details[key] = value
    if set(details) != DETAIL_KEYS.get(kind, set()):
        fail("%s: details %s do not fit kind %s" % (where, sorted(details), kind))
    return details


def type_row(row):
    name, ident, kind, text = row
    where = "types.tsv " + name
    if kind not in KINDS:
        fail("%s: unknown kind %r" % (where, kind))
    d = parse_details(kind, text, where)
    size, signed, count, element, members = 0, "false", 0, None, []
    if kind == "integer":
        size = int(d["size"])
        if size not in (1, 2, 4, 8):
            fail("%s: size %d" % (where, size))
        signed = flag(d["signed"], where)
    if kind == "fixed_array":
        count = int(d["count"])
    for key in ("element_type", "renamed_type", "target_class"):
        if key in d:
            element = auid(d[key], where)
    if kind == "enumeration":
        for item in d["elements"].split(";"):
            value, sep, label = item.partition("=")
            if not sep or not re.match(r"^-?[0-9]+$", value):
                fail("%s: bad element %r" % (where, item))
            members.append((label, int(value), None))
    elif kind == "extendible_enumeration":
        for item in d["elements"].split(";"):
            value, sep, label = item.partition("=")
            members.append((label, 0, auid(value, where)))
    elif kind == "record":
        for item in d["members"].split(";"):
            label, sep, value = item.partition(":")
            if not sep:
                fail("%s: bad member %r" % (where, item))
            members.append((label, 0, auid(value, where)))
    elif kind == "weak_reference":
        for value in d["target_path"].split("/"):
            members.append(("", 0, auid(value, where)))
    return name, auid(ident, where), KINDS[kind], size, signed, count, element, members


def first_line(digests):
    return ("// Generated by scripts/gen_aaf_baseline.py from the AAF baseline tables (sha256 %s). Do not edit."
            % ", ".join("%s %s" % (name, digests[name]) for name in FILES))


IDENTIFIER_RE = re.compile(r"^[A-Za-z][A-Za-z0-9_]*$")
# Extendible enumerations whose elements become constants. Not all: another
# one's element shares a name with a definition of another identifier.
ELEMENT_CONSTANTS = ("UsageType",)


def render_definitions(definitions, types, digests):
    """One constant per definition and per element of ELEMENT_CONSTANTS."""
    out = [first_line(digests), "#pragma once", '#include "aaf/sdk/AafModel.h"', ""]
    seen = set()

    def constant(name, ident, where, comment):
        if not IDENTIFIER_RE.match(name):
            fail("%s: name %r is not an identifier" % (where, name))
        if name in seen:
            fail("%s: %s given twice" % (where, name))
        seen.add(name)
        if comment:
            c_string(comment)
            out.append("// %s" % comment)
        out.append("inline constexpr AafAuid kAAF%s%s;" % (name, auid(ident, where)))

    for kind, name, ident, description in definitions:
        constant(name, ident, "definitions.tsv %s" % name, description)
    for name, _, kind, text in types:
        if name not in ELEMENT_CONSTANTS:
            continue
        where = "types.tsv " + name
        for item in parse_details(kind, text, where)["elements"].split(";"):
            value, _, label = item.partition("=")
            constant(label, value, where, None)
    out.append("")
    return "\n".join(out)


def render(classes, properties, types, digests):
    null = "{}"
    out = [
        first_line(digests),
        '#include "aaf/sdk/AafBaseline.h"',
        "",
        "namespace {",
        "constexpr AafBaselineClass kClasses[] = {",
    ]
    for name, ident, parent, concrete in classes:
        where = "classes.tsv " + name
        out.append("    {%s, %s, %s, %s}," % (c_string(name), auid(ident, where),
                                             auid(parent, where) if parent else null, flag(concrete, where)))
    out += ["};", "", "constexpr AafBaselineProperty kProperties[] = {"]
    class_ids = {name: ident for name, ident, _, _ in classes}
    for cls, name, ident, local, type_id, optional, unique in properties:
        where = "properties.tsv %s::%s" % (cls, name)
        if cls not in class_ids:
            fail("%s: unknown class" % where)
        if local == "dynamic":
            pid = "0"
        elif re.match(r"^0x[0-9A-Fa-f]{4}$", local) and int(local, 16) != 0:
            pid = "0x%04X" % int(local, 16)
        else:
            fail("%s: bad local id %r" % (where, local))
        out.append("    {%s, %s, %s, %s, %s, %s, %s, %s}," % (
            c_string(cls), auid(class_ids[cls], where), c_string(name), auid(ident, where), pid,
            auid(type_id, where), flag(optional, where), flag(unique, where)))
    out += ["};", ""]
    parsed = [type_row(row) for row in types]
    for i, t in enumerate(parsed):
        if not t[7]:
            continue
        out.append("constexpr AafBaselineMember kMembers%d[] = {" % i)
        for label, value, ident in t[7]:
            out.append("    {%s, %d, %s}," % (c_string(label), value, ident or null))
        out.append("};")
    out += ["", "constexpr AafBaselineType kTypes[] = {"]
    for i, (name, ident, kind, size, signed, count, element, members) in enumerate(parsed):
        span = "{kMembers%d}" % i if members else "{}"
        out.append("    {%s, %s, AafBaselineKind::%s, %d, %s, %d, %s, %s}," % (
            c_string(name), ident, kind, size, signed, count, element or null, span))
    out += [
        "};",
        "} // namespace",
        "",
        "std::span<const AafBaselineClass> AafBaselineClassTable() { return kClasses; }",
        "std::span<const AafBaselineProperty> AafBaselinePropertyTable() { return kProperties; }",
        "std::span<const AafBaselineType> AafBaselineTypeTable() { return kTypes; }",
        "",
    ]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("folder")
    args = parser.parse_args()
    tables, digests = {}, {}
    for name in FILES:
        tables[name], digests[name] = read_tsv(args.folder, name)
    text = render(tables["classes.tsv"], tables["properties.tsv"], tables["types.tsv"], digests)
    write_or_check(OUT_PATH, text, args.check, "gen_aaf_baseline", ROOT)
    text = render_definitions(tables["definitions.tsv"], tables["types.tsv"], digests)
    write_or_check(DEFINITIONS_PATH, text, args.check, "gen_aaf_baseline", ROOT)


if __name__ == "__main__":
    main()
