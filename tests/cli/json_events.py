"""Reads the program's standard output in JSON mode and runs a test's checks
over its events.

Usage: json_events.py OUTPUT native|windows CHECKS_FILE [STDERR_FILE [CUT_ALLOWED]]

Every line must end in LF alone (on Windows too: the kind changes nothing
here), hold at most 4,096 bytes with it, be valid UTF-8, parse as one JSON
object with a string "event" and an RFC 3339 UTC "time" with milliseconds,
and carry no "truncated" member unless CUT_ALLOWED is 1.
CHECKS_FILE holds Python run with `events` (the list of objects), `names`
(their "event" members), `sizes` (each line's length in bytes, its LF
included) and `stderr` (STDERR_FILE's text, or "") in scope;
a failed assert fails the test. Prints the reason and exits 1 on the first
failure.
"""

import json
import re
import sys

LINE_BOUND = 4096
TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\Z")


def fail(reason):
    print(reason)
    sys.exit(1)


def read_events(path, cut_allowed):
    with open(path, "rb") as output:
        data = output.read()
    if not data.endswith(b"\n"):
        fail("the output does not end with a whole line: %r" % data[-80:])
    events = []
    sizes = []
    for raw in data[:-1].split(b"\n"):
        if raw.endswith(b"\r"):
            fail("a line ends in CR LF: %r" % raw[:200])
        if len(raw) + 1 > LINE_BOUND:
            fail("a line of %d bytes with its LF, more than %d: %r" % (len(raw) + 1, LINE_BOUND, raw[:200]))
        try:
            text = raw.decode("utf-8", errors="strict")
            event = json.loads(text)
        except ValueError as error:
            fail("not a line of JSON in UTF-8 (%s): %r" % (error, raw[:200]))
        if not isinstance(event, dict):
            fail("not an object: %r" % text)
        if not isinstance(event.get("event"), str) or not TIME.match(str(event.get("time"))):
            fail("no event name or time: %r" % text)
        if "truncated" in event and not (cut_allowed and event["truncated"] is True):
            fail("a line was cut: %r" % text)
        events.append(event)
        sizes.append(len(raw) + 1)
    return events, sizes


def main():
    output, _kind, checks_file = sys.argv[1:4]
    stderr = ""
    if len(sys.argv) > 4:
        with open(sys.argv[4], "rb") as errors:
            stderr = errors.read().decode("utf-8", errors="replace")
    events, sizes = read_events(output, len(sys.argv) > 5 and sys.argv[5] == "1")
    with open(checks_file, encoding="utf-8") as checks:
        code = checks.read()
    scope = {"events": events, "names": [event["event"] for event in events], "sizes": sizes, "stderr": stderr}
    try:
        exec(code, scope)
    except AssertionError as error:
        fail("a check failed: %s\nevents: %s" % (error, json.dumps(events, ensure_ascii=False)[:3000]))


main()
