"""Image data from numpy arrays, for documents too large to encode row by
row in Python: the same framing as image_data.py, with PackBits and the
prediction vectorised. Needs numpy, which the rest of the writer does not."""

from __future__ import annotations

import numpy as np

from .constants import RAW, RLE, ZIP, ZIP_PREDICTION
from .image_data import raw_data, rle_image_encoded, zip_data

DEPTHS = {np.dtype(np.uint8): 8, np.dtype(np.uint16): 16, np.dtype(np.float32): 32}


def packbits_rows(rows: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """PackBits-encode each row of a (n, w) uint8 array.

    Returns (byte count per row, concatenated encoded bytes). Runs of three or
    more equal bytes become repeat packets, everything else literal packets.
    """
    n, w = rows.shape
    x = np.ascontiguousarray(rows).reshape(-1)
    total = x.size
    starts = np.ones(total, dtype=bool)
    starts[1:] = x[1:] != x[:-1]
    starts[::w] = True
    run_start = np.flatnonzero(starts)
    run_len = np.diff(np.append(run_start, total))
    rep = run_len >= 3

    # Repeat runs longer than 128: split into k near-equal chunks (all >= 64).
    r_start, r_len = run_start[rep], run_len[rep]
    k = (r_len + 127) // 128
    owner = np.repeat(np.arange(r_len.size), k)
    j = np.arange(owner.size) - np.repeat(np.cumsum(k) - k, k)
    base, extra = r_len[owner] // k[owner], r_len[owner] % k[owner]
    rp_len = base + (j < extra)
    rp_start = r_start[owner] + j * base + np.minimum(j, extra)

    # Literal stretches: maximal runs of non-repeat bytes inside one row.
    lit = np.repeat(~rep, run_len)
    row_start = np.zeros(total, dtype=bool)
    row_start[::w] = True
    prev_lit = np.zeros(total, dtype=bool)
    prev_lit[1:] = lit[:-1]
    s_start = np.flatnonzero(lit & (row_start | ~prev_lit))
    next_open = np.zeros(total, dtype=bool)  # the next byte continues a stretch
    next_open[:-1] = lit[1:] & ~row_start[1:]
    s_end = np.flatnonzero(lit & ~next_open) + 1
    s_len = s_end - s_start
    k = (s_len + 127) // 128
    owner = np.repeat(np.arange(s_len.size), k)
    j = np.arange(owner.size) - np.repeat(np.cumsum(k) - k, k)
    lp_start = s_start[owner] + 128 * j
    lp_len = np.minimum(128, s_len[owner] - 128 * j)

    p_start = np.concatenate([rp_start, lp_start])
    p_len = np.concatenate([rp_len, lp_len])
    p_rep = np.concatenate([np.ones(rp_len.size, bool), np.zeros(lp_len.size, bool)])
    order = np.argsort(p_start, kind="stable")
    p_start, p_len, p_rep = p_start[order], p_len[order], p_rep[order]
    p_size = np.where(p_rep, 2, 1 + p_len)
    p_off = np.cumsum(p_size) - p_size

    out = np.empty(int(p_size.sum()), dtype=np.uint8)
    out[p_off] = np.where(p_rep, 257 - p_len, p_len - 1).astype(np.uint8)
    out[p_off[p_rep] + 1] = x[p_start[p_rep]]
    li = np.flatnonzero(~p_rep)
    ll = p_len[li]
    owner = np.repeat(li, ll)
    within = np.arange(owner.size) - np.repeat(np.cumsum(ll) - ll, ll)
    out[p_off[owner] + 1 + within] = x[p_start[owner] + within]

    counts = np.bincount(p_start // w, weights=p_size, minlength=n).astype(np.int64)
    return counts, out


def depth_of(planes: np.ndarray) -> int:
    """8, 16 or 32 bits, from a uint8, uint16 or float32 array."""
    return DEPTHS[planes.dtype]


def big_endian(planes: np.ndarray) -> np.ndarray:
    return planes.astype(planes.dtype.newbyteorder(">"), copy=False)


def image_data(planes: np.ndarray, compression: int = RAW, psb: bool = False) -> bytes:
    """Image data of (channels, rows, columns) samples: a composite, or one
    layer channel given as a (rows, columns) array. PackBits codes each row's
    big-endian bytes, at every depth; prediction takes differences of 8 and
    16-bit samples along the rows."""
    if planes.ndim == 2:
        planes = planes[None]
    channels, rows, columns = planes.shape
    depth = depth_of(planes)
    if compression == RAW:
        return raw_data(big_endian(planes).tobytes())
    if compression == RLE:
        flat = big_endian(planes).view(np.uint8).reshape(channels * rows, columns * (depth // 8))
        counts_all, chunks = [], []
        step = 1024  # rows per encoding batch keeps the index arrays small
        for i in range(0, flat.shape[0], step):
            counts, data = packbits_rows(flat[i : i + step])
            counts_all.append(counts)
            chunks.append(data)
        counts = np.concatenate(counts_all)
        if not psb and counts.max() > 0xFFFF:
            raise ValueError("row too long for a PSD byte-count table")
        return rle_image_encoded(chunks, psb=psb, counts=counts.tolist())
    if compression == ZIP_PREDICTION:
        if depth == 32:
            raise ValueError("prediction is written for 8 and 16-bit samples only")
        planes = np.diff(planes.astype(np.int32), axis=2, prepend=0).astype(planes.dtype)
    elif compression != ZIP:
        raise ValueError(f"no compression {compression}")
    return zip_data(big_endian(planes).tobytes(), compression)
