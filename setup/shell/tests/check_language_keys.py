#!/usr/bin/env python3
"""Every label key that Setup's sources use exists in lang/Setup.EN.lng and in
lang/Setup.DE.lng, and the two files hold the same keys.

A key use is a string literal passed to Text, UiText or TextOrEnglish, or any
literal whose first dotted component is one of the files' top-level
components (tables of keys, keys passed on to a helper)."""
import pathlib
import re
import sys

LITERAL_CALL = re.compile(r'\b(?:Text|UiText|TextOrEnglish)\(\s*"([^"\\]+)"')
LITERAL = re.compile(r'"([A-Za-z][A-Za-z0-9]*(?:\.[A-Za-z0-9_]+)+)"')


def keys_of(path):
    """Keys of a language file: leading blanks dropped, comments and empty
    lines skipped, quoted values may continue over several lines."""
    keys, quote = set(), None
    for raw in path.read_text(encoding="utf-8").split("\n"):
        line = raw.rstrip("\r")
        if quote:
            if line.endswith(quote):
                quote = None
            continue
        line = line.lstrip(" \t")
        if not line or line[0] == "#" or line[0] == "\x1a":
            continue
        key, _, value = line.partition(" ")
        keys.add(key)
        value = value.lstrip(" ")
        if value[:1] in ("'", '"') and not (len(value) > 1 and value.endswith(value[0])):
            quote = value[0]
    return keys


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    en = keys_of(root / "lang" / "Setup.EN.lng")
    de = keys_of(root / "lang" / "Setup.DE.lng")
    tops = {key.split(".")[0] for key in en}
    used = {}
    for source in sorted((root / "setup").rglob("*.cpp")):
        if "tests" in source.parts:
            continue
        text = source.read_text(encoding="utf-8")
        for match in LITERAL_CALL.finditer(text):
            used.setdefault(match.group(1), source)
        for match in LITERAL.finditer(text):
            if match.group(1).split(".")[0] in tops:
                used.setdefault(match.group(1), source)
    failures = []
    for key, source in sorted(used.items()):
        for name, keys in (("EN", en), ("DE", de)):
            if key not in keys:
                failures.append(f"{source.relative_to(root)}: key {key} missing in Setup.{name}.lng")
    for key in sorted(en - de):
        failures.append(f"Setup.DE.lng lacks {key}")
    for key in sorted(de - en):
        failures.append(f"Setup.EN.lng lacks {key} (found in Setup.DE.lng)")
    for line in failures:
        print(line)
    print(f"{len(used)} keys used, {len(en)} in EN, {len(de)} in DE")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
