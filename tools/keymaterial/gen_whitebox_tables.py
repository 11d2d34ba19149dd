#!/usr/bin/python3
"""Generates the twelve white-box tables and the two masks for one AES-128 key.

The tables compute AES-128 encryption of one block when evaluated by the block
function of utils/wbc. Every byte passed between two tables carries a random
pair of nibble encodings; the rounds carry random 8 x 8 mixing bijections on
their inputs and random 32 x 32 mixing bijections on each MixColumns output;
the block is wrapped in a random 128 x 128 input and output mixing matrix.

Conventions shared with WhiteBoxBlock.cpp:
- state byte (r, c) is index 4r + c; the 16-byte value of a state is its bytes
  in that order; as a bit vector, element 8k + m is bit 7 - m of byte k;
- an XOR stage combines a = the contribution being added with b = the running
  value; its nibble tables are indexed (a nibble) * 16 + (b nibble).
"""

import argparse
import random
import struct
import sys

import aes128
import gf2

RNG = random.SystemRandom()


def nibble_bijection():
    while True:
        perm = list(range(16))
        RNG.shuffle(perm)
        if perm != list(range(16)):
            return perm


def invert_perm(perm):
    inv = [0] * len(perm)
    for i, v in enumerate(perm):
        inv[v] = i
    return inv


class ByteEncoding:
    """A pair of nibble bijections, high and low."""

    def __init__(self):
        self.hi = nibble_bijection()
        self.lo = nibble_bijection()
        self.hi_inv = invert_perm(self.hi)
        self.lo_inv = invert_perm(self.lo)

    def encode(self, x):
        return self.hi[x >> 4] << 4 | self.lo[x & 15]

    def decode(self, x):
        return self.hi_inv[x >> 4] << 4 | self.lo_inv[x & 15]


class ByteMixing:
    """A random invertible linear map on bytes (as bit vectors, bit i of the byte)."""

    def __init__(self):
        m, inv = gf2.random_invertible(8, RNG)
        self.forward = [gf2.apply(m, x) for x in range(256)]
        self.backward = [gf2.apply(inv, x) for x in range(256)]


class ColumnMixing:
    """A random invertible linear map on 4-byte columns; byte k is bits 8k..8k+7."""

    def __init__(self):
        m, inv = gf2.random_invertible(32, RNG)
        self.forward = self._byte_tables(m)
        self.backward = self._byte_tables(inv)

    @staticmethod
    def _byte_tables(m):
        cols = gf2.columns(m)
        tables = []
        for k in range(4):
            table = []
            for x in range(256):
                v = 0
                for bit in range(8):
                    if x >> bit & 1:
                        v ^= cols[8 * k + bit]
                table.append(v)
            tables.append(table)
        return tables


def state_bits(index, x):
    """The bit vector of a state whose only non-zero byte is `x` at `index`."""
    v = 0
    for m in range(8):
        if x >> (7 - m) & 1:
            v |= 1 << (8 * index + m)
    return v


def state_bytes(v):
    return [sum(((v >> (8 * k + m)) & 1) << (7 - m) for m in range(8)) for k in range(16)]


def placed_through(matrix_cols, index):
    """For each byte value x: matrix x (x at state byte `index`), as 16 bytes."""
    basis = [matrix_cols[8 * index + m] for m in range(8)]
    table = []
    for x in range(256):
        v = 0
        for m in range(8):
            if x >> (7 - m) & 1:
                v ^= basis[m]
        table.append(state_bytes(v))
    return table


def pack_nibble_table(entries):
    """256 four-bit entries: entry e in the low nibble of byte e (e < 128), else
    in the high nibble of byte e - 128."""
    return bytes(entries[e] | entries[e + 128] << 4 for e in range(128))


def xor_stage(enc_a, enc_b, enc_out):
    """The two nibble tables of one XOR stage, packed: high, then low."""
    hi = [enc_out.hi[enc_a.hi_inv[a] ^ enc_b.hi_inv[b]] for a in range(16) for b in range(16)]
    lo = [enc_out.lo[enc_a.lo_inv[a] ^ enc_b.lo_inv[b]] for a in range(16) for b in range(16)]
    return pack_nibble_table(hi) + pack_nibble_table(lo)


def reduction(contribution_encodings, result_encoding):
    """XOR stages folding contributions 0..n-1: start from the last, then stage
    k (n-2 down to 0) adds contribution k. Returns the stages in order 0..n-2."""
    n = len(contribution_encodings)
    running = contribution_encodings[n - 1]
    stages = [None] * (n - 1)
    for k in range(n - 2, -1, -1):
        out = result_encoding if k == 0 else ByteEncoding()
        stages[k] = xor_stage(contribution_encodings[k], running, out)
        running = out
    return stages


def shift_source(r, c):
    """State index whose byte ShiftRows moves to (r, c)."""
    return 4 * r + (c + r) % 4


def aes_state(block16):
    """AES byte order (4c + r) to state order (4r + c)."""
    return [block16[4 * (i % 4) + i // 4] for i in range(16)]


def serialise_matrix(rows):
    n = 128
    header = struct.pack("<iiiiii", n, n, 2, 2, 0, 0)
    header += struct.pack("<HBB", 0, 0, 26)
    header += struct.pack("<QQ", 2 ** 64 - 1, 2 ** 64 - 1)
    body = bytearray()
    for row in rows:
        body += struct.pack("<QQ", row & (2 ** 64 - 1), row >> 64)
        body += bytes(8 * (n - 2))
    return header + bytes(body) + bytes(4)


def generate(key):
    round_keys = [aes_state(k) for k in aes128.expand_key(key)]
    tables = {}

    m_in, m_in_inv = gf2.random_invertible(128, RNG)
    m_out, m_out_inv = gf2.random_invertible(128, RNG)
    tables["_init_en"] = serialise_matrix(m_in)
    tables["_fina_de"] = serialise_matrix(m_out)
    m_in_inv_cols = gf2.columns(m_in_inv)
    m_out_inv_cols = gf2.columns(m_out_inv)

    input_enc = [ByteEncoding() for _ in range(16)]
    tables["__tIA_is"] = bytes(v for e in input_enc for v in e.hi + e.lo)

    # Per round 1..10: mixing and encoding of each state byte entering it.
    round_in_mix = {rnd: [ByteMixing() for _ in range(16)] for rnd in range(1, 11)}
    round_in_enc = {rnd: [ByteEncoding() for _ in range(16)] for rnd in range(1, 11)}

    # First round: undo input encodings and mixing, add round key 0.
    contrib_enc = [[ByteEncoding() for _ in range(16)] for _ in range(16)]  # [p][q]
    first = bytearray()
    for p in range(16):
        placed = placed_through(m_in_inv_cols, p)
        for x in range(256):
            t = placed[input_enc[p].decode(x)]
            for q in range(16):
                v = t[q] ^ (round_keys[0][q] if p == 15 else 0)
                first.append(contrib_enc[p][q].encode(round_in_mix[1][q].forward[v]))
    tables["____tIAs"] = bytes(first)
    tables["_tIV_IAs"] = b"".join(
        b"".join(reduction([contrib_enc[p][q] for p in range(16)], round_in_enc[1][q])) for q in range(16))

    type2, xor2, type3, xor3 = bytearray(), bytearray(), bytearray(), bytearray()
    for rnd in range(1, 10):
        col_mix = [ColumnMixing() for _ in range(4)]
        mixed_enc = [ByteEncoding() for _ in range(16)]  # [4k + c]
        enc2 = [[ByteEncoding() for _ in range(4)] for _ in range(16)]  # [4r + c][k]
        enc3 = [[ByteEncoding() for _ in range(4)] for _ in range(16)]
        for r in range(4):
            for c in range(4):
                src = shift_source(r, c)
                for x in range(256):
                    z = round_in_mix[rnd][src].backward[round_in_enc[rnd][src].decode(x)]
                    sub = aes128.SBOX[z]
                    column = 0
                    for k in range(4):
                        v = aes128.gf_mul(aes128.MIX[k][r], sub)
                        if r == 3:
                            v ^= round_keys[rnd][4 * k + c]
                        column |= v << (8 * k)
                    mixed = 0
                    for k in range(4):
                        mixed ^= col_mix[c].forward[k][column >> (8 * k) & 255]
                    for k in range(4):
                        type2.append(enc2[4 * r + c][k].encode(mixed >> (8 * k) & 255))
        for r in range(4):
            for c in range(4):
                for x in range(256):
                    column = col_mix[c].backward[r][mixed_enc[4 * r + c].decode(x)]
                    for k in range(4):
                        v = round_in_mix[rnd + 1][4 * k + c].forward[column >> (8 * k) & 255]
                        type3.append(enc3[4 * r + c][k].encode(v))
        for k in range(4):
            for c in range(4):
                xor2 += b"".join(reduction([enc2[4 * r + c][k] for r in range(4)], mixed_enc[4 * k + c]))
                xor3 += b"".join(reduction([enc3[4 * r + c][k] for r in range(4)], round_in_enc[rnd + 1][4 * k + c]))
    tables["____tIIs"] = bytes(type2)
    tables["_tIV_IIs"] = bytes(xor2)
    tables["___tIIIs"] = bytes(type3)
    tables["tIV_IIIs"] = bytes(xor3)

    # Last round: SubBytes, round key 10, then the inverse output mixing.
    output_enc = [ByteEncoding() for _ in range(16)]
    contrib_enc = [[ByteEncoding() for _ in range(16)] for _ in range(16)]
    last = bytearray()
    for p in range(16):
        src = shift_source(p // 4, p % 4)
        placed = placed_through(m_out_inv_cols, p)
        for x in range(256):
            z = round_in_mix[10][src].backward[round_in_enc[10][src].decode(x)]
            t = placed[aes128.SBOX[z] ^ round_keys[10][p]]
            for q in range(16):
                last.append(contrib_enc[p][q].encode(t[q]))
    tables["____tIBs"] = bytes(last)
    tables["_tIV_IBs"] = b"".join(
        b"".join(reduction([contrib_enc[p][q] for p in range(16)], output_enc[q])) for q in range(16))
    tables["_tIB_osi"] = bytes(v for e in output_enc for v in e.hi_inv + e.lo_inv)

    masks = {}
    for name in ("__tIA_is", "_tIB_osi"):
        mask = bytes(RNG.getrandbits(8) for _ in range(512))
        masks[name] = mask
        tables[name] = bytes(a ^ b for a, b in zip(tables[name], mask))
    return tables, masks


TABLE_ORDER = ["_init_en", "__tIA_is", "____tIAs", "_tIV_IAs", "____tIIs", "_tIV_IIs",
               "___tIIIs", "tIV_IIIs", "____tIBs", "_tIV_IBs", "_fina_de", "_tIB_osi"]


def c_array(name, data):
    lines = [f"alignas(16) const std::uint8_t {name}[{len(data)}] = {{"]
    for i in range(0, len(data), 32):
        lines.append(",".join(str(b) for b in data[i:i + 32]) + ",")
    lines.append("};")
    return "\n".join(lines)


def write_source(path, set_name, tables, masks, key=None):
    out = ["// Generated by tools/keymaterial/gen_whitebox_tables.py. Key material: do not commit.",
           '#include "utils/wbc/WhiteBoxTables.h"', "", f"namespace {set_name}_data {{"]
    for name in TABLE_ORDER:
        out.append(c_array(name, tables[name]))
    for name in ("__tIA_is", "_tIB_osi"):
        out.append(c_array(name + "_mask", masks[name]))
    out.append("}  // namespace", )
    out.append("")
    refs = ", ".join(f"{{{set_name}_data::{n}, sizeof {set_name}_data::{n}}}"
                     for n in TABLE_ORDER + ["__tIA_is_mask", "_tIB_osi_mask"])
    out.append(f"extern const WhiteBoxTableSet {set_name};")
    out.append(f"const WhiteBoxTableSet {set_name} = {{{refs}}};")
    if key is not None:
        out.append(f"extern const std::uint8_t {set_name}Key[16];")
        out.append(f"const std::uint8_t {set_name}Key[16] = {{{','.join(str(b) for b in key)}}};")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--key-file", help="file holding the key as 32 hex digits")
    source.add_argument("--key", help="the key as 32 hex digits")
    source.add_argument("--random-key", action="store_true", help="a fresh random key")
    parser.add_argument("--name", required=True, help="C++ name of the table set")
    parser.add_argument("--emit-key", action="store_true", help="also define <name>Key (tests only)")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    if args.key_file:
        with open(args.key_file) as f:
            key_hex = f.read().strip()
    elif args.key:
        key_hex = args.key
    else:
        key_hex = bytes(RNG.getrandbits(8) for _ in range(16)).hex()
    key = bytes.fromhex(key_hex)
    if len(key) != 16:
        sys.exit("the key must be 16 bytes")
    tables, masks = generate(key)
    write_source(args.out, args.name, tables, masks, key if args.emit_key else None)


if __name__ == "__main__":
    main()
