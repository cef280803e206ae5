#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset), makes seed corpora from the
# outside test vectors, and runs each crypto target, the JSON writer's and the
# module file reader's for SECONDS seconds and the hostile-module target for
# USBKEY_HOSTILE_FUZZ_SECONDS (default 180).
# Exits non-zero on any finding, a timeout or an out-of-memory included; the
# crashing input is left in build/fuzz/artifacts/.
#
#   scripts/run-fuzzers.sh SECONDS
#
# Needs clang, python3 and the openssl command (for the raw RSA step that
# turns the OAEP ciphertexts into blocks). The vectors are read from
# USBKEY_VECTORS_DIR, by default tests/vectors.
set -euo pipefail

if [[ $# -ne 1 || ! $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS" >&2
  exit 2
fi
seconds=$1
hostile_seconds=${USBKEY_HOSTILE_FUZZ_SECONDS:-180}
if [[ ! $hostile_seconds =~ ^[0-9]+$ ]]; then
  echo "USBKEY_HOSTILE_FUZZ_SECONDS must be a number of seconds" >&2
  exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
vectors=${USBKEY_VECTORS_DIR:-$root/tests/vectors}
build=$root/build/fuzz
targets=(oaep_decode_fuzzer digest_split_fuzzer)
json=json_line_fuzzer
hostile=hostile_module_fuzzer

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}" "$json" "$hostile"

# Seeds are made afresh each run; the working corpora under corpus/ keep
# what earlier runs found.
rm -rf "$build/seeds"
mkdir -p "$build/seeds" "$build/artifacts"
for target in "${targets[@]}" "$json" "$hostile"; do
  mkdir -p "$build/seeds/$target" "$build/corpus/$target"
done

# The hostile module's seeds are run headers that its decoder reads as good
# tokens and the usual refusals.
python3 "$root/fuzz/hostile_module_seeds.py" "$build/seeds/$hostile"

python3 - "$vectors" "$build/seeds" <<'PY'
import json, os, subprocess, sys, tempfile

vectors, seeds = sys.argv[1], sys.argv[2]

def write(target, name, data):
    with open(os.path.join(seeds, target, name), "wb") as f:
        f.write(data)

# Digests: split point (2 bytes) then the message; Len = 0 records still
# write "Msg = 00", so the length in bits decides.
for rsp in ("SHA1ShortMsg.rsp", "SHA256ShortMsg.rsp"):
    bits = 0
    for line in open(os.path.join(vectors, rsp)):
        key, _, value = line.strip().partition(" = ")
        if key == "Len":
            bits = int(value)
        elif key == "Msg":
            message = bytes.fromhex(value)[: bits // 8]
            split = len(message) // 2
            write("digest_split_fuzzer", f"{rsp}-{bits}", split.to_bytes(2, "big") + message)

# Decoder: selector, capacity (2 bytes), flags, then the block that the
# raw RSA step gives for each Wycheproof ciphertext of modulus length.
for selector, name in ((0, "rsa_oaep_2048_sha1_mgf1sha1_test.json"),
                       (1, "rsa_oaep_2048_sha256_mgf1sha256_test.json")):
    with open(os.path.join(vectors, name)) as f:
        document = json.load(f)
    for group in document["testGroups"]:
        with tempfile.NamedTemporaryFile("w", suffix=".pem") as key:
            key.write(group["privateKeyPem"])
            key.flush()
            for test in group["tests"]:
                ciphertext = bytes.fromhex(test["ct"])
                if len(ciphertext) != 256:
                    continue
                run = subprocess.run(
                    ["openssl", "pkeyutl", "-decrypt", "-inkey", key.name,
                     "-pkeyopt", "rsa_padding_mode:none"],
                    input=ciphertext, capture_output=True)
                if run.returncode != 0:
                    continue
                block = run.stdout.rjust(256, b"\0")
                for capacity, flags in ((256, 0), (128, 0), (256, 1)):
                    header = bytes([selector]) + capacity.to_bytes(2, "big") + bytes([flags])
                    write("oaep_decode_fuzzer", f"{name}-{test['tcId']}-{capacity}-{flags}", header + block)

# JSON writer: operations (op, two-byte length, bytes) for a token line with
# awkward fields, and one string long enough to be cut.
def op(code, data=b""):
    return bytes([code]) + len(data).to_bytes(2, "big") + data
write("json_line_fuzzer", "token",
      op(0, b"Fake Token") + op(0, b"\xc3\xa4\xff\x80\xed\xa0\x80\"\\\x00\x1f\x7f\xc2\x85") + op(6, b"\xff" * 8)
      + op(3) + op(7, b"\x01") + op(4) + op(3) + op(2, b"rv") + op(5) + op(5) + op(5))
write("json_line_fuzzer", "long", op(0, bytes(range(256)) * 20))
PY

status=0
# run TARGET SECONDS MAX_LEN
run() {
  local target=$1 time=$2 max_len=$3
  echo "== $target: $(ls "$build/seeds/$target" | wc -l) seeds, $time s"
  if ! "$build/$target" -max_total_time="$time" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$build/corpus/$target" "$build/seeds/$target"; then
    echo "== $target: FINDING (see $build/artifacts/)" >&2
    status=1
  fi
}
for target in "${targets[@]}"; do
  run "$target" "$seconds" 1100
done
# Long enough for a string to fill a line.
run "$json" "$seconds" 8192
run "$hostile" "$hostile_seconds" 4096

# The module file reader, from the smallest PE and ELF modules, whole and
# cut short; long enough for a section table of 96 headers.
module_file=module_file_fuzzer
cmake --build --preset fuzz --target "$module_file"
mkdir -p "$build/seeds/$module_file" "$build/corpus/$module_file"
python3 "$root/fuzz/module_file_seeds.py" "$build/seeds/$module_file"
run "$module_file" "$seconds" 8192
exit $status
