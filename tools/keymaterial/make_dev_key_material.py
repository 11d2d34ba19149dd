#!/usr/bin/python3
"""Makes throwaway development key material in a folder of the build tree:
the configuration signing key pair (P-256), the field key and the white-box key."""

import os
import secrets
import subprocess
import sys


def write(path, text, mode=0o600):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w") as f:
        f.write(text)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_dev_key_material.py OUTDIR")
    out = sys.argv[1]
    os.makedirs(out, mode=0o700, exist_ok=True)
    key_pem = os.path.join(out, "config-signing-key.pem")
    private = subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout"],
                             check=True, capture_output=True).stdout
    write(key_pem, private.decode())
    spki = subprocess.run(["openssl", "ec", "-in", key_pem, "-pubout", "-outform", "DER"],
                          check=True, capture_output=True).stdout
    # The last 65 bytes of a P-256 SubjectPublicKeyInfo are the uncompressed point.
    point = spki[-65:]
    if point[0] != 4:
        sys.exit("unexpected public key form")
    write(os.path.join(out, "config-signing-point.hex"), point.hex() + "\n", 0o644)
    write(os.path.join(out, "field-key.hex"), secrets.token_bytes(16).hex() + "\n")
    write(os.path.join(out, "whitebox-key.hex"), secrets.token_bytes(16).hex() + "\n")


if __name__ == "__main__":
    main()
