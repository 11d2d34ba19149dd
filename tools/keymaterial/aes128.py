"""AES-128 primitives the table generator merges into the white-box tables."""


def _xtime(a):
    a <<= 1
    return (a ^ 0x11B) & 0xFF if a & 0x100 else a


def gf_mul(a, b):
    result = 0
    while b:
        if b & 1:
            result ^= a
        a = _xtime(a)
        b >>= 1
    return result


def _make_sbox():
    inverse = [0] * 256
    for a in range(1, 256):
        for b in range(1, 256):
            if gf_mul(a, b) == 1:
                inverse[a] = b
                break
    box = []
    for a in range(256):
        x = inverse[a]
        y = x
        for shift in range(1, 5):
            y ^= ((x << shift) | (x >> (8 - shift))) & 0xFF
        box.append(y ^ 0x63)
    return box


SBOX = _make_sbox()

# MixColumns: output row k of a column = XOR over r of MIX[k][r] * input row r.
MIX = [[2, 3, 1, 1], [1, 2, 3, 1], [1, 1, 2, 3], [3, 1, 1, 2]]


def expand_key(key):
    """Returns the 11 round keys, each as 16 bytes in AES byte order."""
    assert len(key) == 16
    words = [list(key[4 * i:4 * i + 4]) for i in range(4)]
    rcon = 1
    for i in range(4, 44):
        w = list(words[i - 1])
        if i % 4 == 0:
            w = w[1:] + w[:1]
            w = [SBOX[b] for b in w]
            w[0] ^= rcon
            rcon = _xtime(rcon)
        words.append([a ^ b for a, b in zip(words[i - 4], w)])
    return [bytes(sum(words[4 * r:4 * r + 4], [])) for r in range(11)]


def encrypt_block(key, block):
    """Reference AES-128 encryption, used to check the generated tables."""
    keys = expand_key(key)
    s = [b ^ k for b, k in zip(block, keys[0])]
    for rnd in range(1, 11):
        s = [SBOX[b] for b in s]
        # byte 4c + r is row r of column c
        s = [s[4 * ((c + r) % 4) + r] for c in range(4) for r in range(4)]
        if rnd < 10:
            mixed = []
            for c in range(4):
                col = s[4 * c:4 * c + 4]
                for k in range(4):
                    v = 0
                    for r in range(4):
                        v ^= gf_mul(MIX[k][r], col[r])
                    mixed.append(v)
            s = mixed
        s = [b ^ k for b, k in zip(s, keys[rnd])]
    return bytes(s)
