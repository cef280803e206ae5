"""Reads what json_line_sample prints and checks each JSON line with Python's
own parser: the line is strict UTF-8, holds no raw control character (C0,
DEL or C1), parses as one JSON object, and its string decodes to the bytes it
was made from, each byte outside a valid UTF-8 sequence read as U+FFFD; a
string cut to fit is a prefix of that, in a line that was full.

    python3 json_line_check.py PROGRAM [ARGS...]

Every line ends in LF alone, on Windows too, and holds at most the
capacity's bytes with it."""
import json
import subprocess
import sys


def expected_text(data):
    """Decodes one character at a time with Python's strict decoder."""
    out = []
    index = 0
    while index < len(data):
        for size in (1, 2, 3, 4):
            try:
                character = data[index:index + size].decode("utf-8")
            except UnicodeDecodeError:
                continue
            out.append(character)
            index += size
            break
        else:
            out.append("\ufffd")
            index += 1
    return "".join(out)


def main():
    args = sys.argv[1:]
    ending = b"\n"
    output = subprocess.run(args, stdout=subprocess.PIPE, check=True).stdout
    if not output.endswith(ending):
        sys.exit("the output does not end with a line ending")
    lines = output[: -len(ending)].split(ending)
    failures = []

    # The capacity counts the LF; a CR before it is a raw control character.
    def check_line(raw, capacity):
        if len(raw) + 1 > capacity:
            failures.append(f"line of {len(raw)} bytes: {raw[:60]!r}")
        text = raw.decode("utf-8")  # strict
        for character in text:
            if ord(character) < 0x20 or 0x7F <= ord(character) <= 0x9F:
                failures.append(f"raw control character U+{ord(character):04X}: {raw[:60]!r}")
                break
        value = json.loads(text)
        if not isinstance(value, dict):
            failures.append(f"not an object: {raw[:60]!r}")
        return value

    capacity = check_line(lines[0], 1 << 20)["capacity"]
    pairs = lines[1:]
    if len(pairs) % 2 != 0:
        sys.exit("a hex line without its JSON line")
    cut = 0
    for hex_line, raw in zip(pairs[0::2], pairs[1::2]):
        try:
            value = check_line(raw, capacity)
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            failures.append(f"{error}: {raw[:60]!r}")
            continue
        want = expected_text(bytes.fromhex(hex_line.decode("ascii")))
        got = value.get("v")
        if value.get("truncated") is True:
            cut += 1
            # Cut only when the next character, escaped (6 bytes at most), no longer fit.
            if not (want.startswith(got) and len(got) < len(want) and len(raw) + 1 + 6 > capacity):
                failures.append(f"line {value.get('line')}: cut wrongly ({len(raw)} bytes)")
        elif got != want or len(value) != 2:
            failures.append(f"line {value.get('line')}: {got!r} instead of {want!r}")
    for failure in failures[:20]:
        print("FAIL:", failure)
    print(f"{len(pairs) // 2} lines read, {cut} cut to fit, {len(failures)} failures")
    if cut == 0:
        sys.exit("no line was long enough to be cut")
    sys.exit(1 if failures else 0)


main()
