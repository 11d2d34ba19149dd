"""Square matrices over GF(2): a matrix of size n is a list of n row ints, bit j of
row i being element (i, j); a vector is an int, bit i being element i."""


def parity(x):
    return bin(x).count("1") & 1


def apply(matrix, vector):
    out = 0
    for i, row in enumerate(matrix):
        if parity(row & vector):
            out |= 1 << i
    return out


def inverse(matrix):
    """The inverse, or None when the matrix is singular."""
    n = len(matrix)
    rows = [(matrix[i], 1 << i) for i in range(n)]
    for col in range(n):
        pivot = next((i for i in range(col, n) if rows[i][0] >> col & 1), None)
        if pivot is None:
            return None
        rows[col], rows[pivot] = rows[pivot], rows[col]
        for i in range(n):
            if i != col and rows[i][0] >> col & 1:
                rows[i] = (rows[i][0] ^ rows[col][0], rows[i][1] ^ rows[col][1])
    return [r[1] for r in rows]


def random_invertible(n, rng):
    """A random invertible matrix and its inverse."""
    while True:
        m = [rng.getrandbits(n) for _ in range(n)]
        inv = inverse(m)
        if inv is not None and m != [1 << i for i in range(n)]:
            return m, inv


def columns(matrix):
    n = len(matrix)
    return [sum(((matrix[i] >> j) & 1) << i for i in range(n)) for j in range(n)]
