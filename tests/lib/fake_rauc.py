#!/usr/bin/python3
"""A stand-in for rauc in a staged root (ROOT/usr/bin/rauc): answers "status --detailed
--output-format=json" from ROOT/rauc-status.json, "info --output-format=json BUNDLE" and
"install BUNDLE" from the bundle's own head, and records every call (its arguments, its
environment, the SHA-256 of the bundle it was given) as one JSON line in ROOT/rauc-calls.log.

A test bundle is "FAKE-RAUC-BUNDLE", "signer=NAME" and the manifest's JSON, one line each, then
any bytes: RAUC's check of the signature passes for the signer "maker" only. An installation
fails with the text of ROOT/rauc-install-refuses when that file exists."""

import hashlib
import json
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def record(args, bundle=None):
    entry = {"argv": args, "env": dict(os.environ)}
    if bundle is not None and bundle.is_file():
        entry["sha256"] = hashlib.sha256(bundle.read_bytes()).hexdigest()
    with open(ROOT / "rauc-calls.log", "a") as log:
        log.write(json.dumps(entry) + "\n")


def manifest(bundle):
    """The bundle's manifest when its signature is the maker's; else says why and exits 1."""
    try:
        head = bundle.read_bytes()[:4096].split(b"\n")
    except OSError as error:
        sys.exit(f"Failed to open bundle: {error}")
    if len(head) < 3 or head[0] != b"FAKE-RAUC-BUNDLE":
        sys.exit("Failed to verify bundle: invalid squashfs magic")
    if head[1] != b"signer=maker":
        sys.exit("signature verification failed: Verify error:unable to get local issuer "
                 "certificate")
    return json.loads(head[2])


def main(args):
    if args[:1] == ["status"]:
        record(args)
        status = ROOT / "rauc-status.json"
        if not status.exists():
            sys.exit("rauc status: error retrieving slot status via D-Bus: no service")
        print(status.read_text().strip())
    elif args[:2] == ["info", "--output-format=json"] and len(args) == 3:
        bundle = Path(args[2])
        record(args, bundle)
        print(json.dumps(manifest(bundle)))
    elif args[:1] == ["install"] and len(args) == 2:
        bundle = Path(args[1])
        record(args, bundle)
        content = manifest(bundle)
        refusal = ROOT / "rauc-install-refuses"
        if refusal.exists():
            sys.exit(refusal.read_text().strip())
        (ROOT / "installed").write_text(content["version"] + "\n")
        print(f"installing\n100% Installing done.\nInstalling `{bundle}` succeeded")
    else:
        record(args)
        sys.exit("fake rauc: unknown call %r" % args)


if __name__ == "__main__":
    main(sys.argv[1:])
