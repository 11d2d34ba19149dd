#!/usr/bin/python3
"""Test helper: makes RSA keys and signs compact JWS documents.

  jws_tool.py keys DIR            writes private.pem, public.pem (SubjectPublicKeyInfo),
                                  public-pkcs1.pem and other-private.pem into DIR
  jws_tool.py sign KEY ALG        signs stdin with KEY; ALG is an RSA algorithm, "none",
                                  or "HS256" (keyed with the bytes of KEY as a secret)
"""
import base64
import hashlib
import hmac
import json
import os
import sys

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def write_keys(directory):
    def private_pem(key):
        return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                 serialization.NoEncryption())

    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    other = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    public = key.public_key()
    files = {
        "private.pem": private_pem(key),
        "other-private.pem": private_pem(other),
        "public.pem": public.public_bytes(serialization.Encoding.PEM,
                                          serialization.PublicFormat.SubjectPublicKeyInfo),
        "public-pkcs1.pem": public.public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.PKCS1),
    }
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as out:
            out.write(data)


def sign(key_path, alg, payload):
    with open(key_path, "rb") as f:
        key_bytes = f.read()
    if alg in ("none", "HS256"):
        header = b64(json.dumps({"alg": alg}).encode())
        signing_input = header + "." + b64(payload)
        signature = b""
        if alg == "HS256":
            signature = hmac.new(key_bytes, signing_input.encode(), hashlib.sha256).digest()
        return signing_input + "." + b64(signature)
    key = serialization.load_pem_private_key(key_bytes, password=None)
    return jwt.api_jws.encode(payload, key, algorithm=alg)


def main():
    if sys.argv[1] == "keys":
        write_keys(sys.argv[2])
    else:
        sys.stdout.write(sign(sys.argv[2], sys.argv[3], sys.stdin.buffer.read()))


if __name__ == "__main__":
    main()
