"""The PNG level of thumbnails, apart so that parsing the command line needs
no decoder."""

# zlib's level for PNG thumbnails. Level 6 (Pillow's, and save_png's default)
# spends most of a small thumbnail's time searching for matches; level 4
# takes 40% of that time, and its files are within 1.5% of Pillow's level-6
# files in size (bench/bench_batch.py; docs/performance.md, "Batches of thumbnails").
# --compress-level 6 gives the level-6 files.
THUMBNAIL_PNG_LEVEL = 4
