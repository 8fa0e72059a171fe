"""Opening, querying and dropping documents many times must not leak memory
or file descriptors."""

import gc
import os
from pathlib import Path

import pytest

import psdwriter as w

ROUNDS = 100_000


def _rss_kib() -> int:
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[1])
    return pages * os.sysconf("SC_PAGE_SIZE") // 1024


def _fds() -> int:
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.skipif(not Path("/proc/self/statm").exists(), reason="needs /proc")
def test_open_query_rounds_keep_rss_and_fds_steady(sf, make):
    datasets = [(2, num, name.encode() * 3) for num, name in w.IPTC_NAMES.items()]
    path = str(make(w.psd(columns=4, rows=4, resources=[w.iptc_block(datasets)],
                          image=w.raw_image([[bytes(4)] * 4] * 3))))
    missing = path + ".missing"
    expected = {name: name.encode() * 3 for name in w.IPTC_NAMES.values()}

    def rounds(n):
        for _ in range(n):
            d = sf.open(path)
            info = d.get_exif_data()
            status = d.stat()
            del d
        assert info == expected and status == (0, "No error")
        assert sf.open(missing) is None

    rounds(2_000)  # warm up allocator pools
    gc.collect()
    fds, rss = _fds(), _rss_kib()
    for _ in range(ROUNDS // 10_000):
        rounds(10_000)
        assert _fds() == fds
    gc.collect()
    grown = _rss_kib() - rss
    # a leak of some tens of bytes per round would pass two megabytes here
    assert grown < 2048, f"RSS grew by {grown} KiB over {ROUNDS} rounds"
    assert _fds() == fds
