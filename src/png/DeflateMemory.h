#pragma once
// Memory for zlib-ng's deflate streams. A stream takes one block of about
// 400 KiB; made and freed for every stream, its pages went back to the system
// between small files and came back as page faults (0.3 ms a file, more than
// filtering a 256-pixel thumbnail). Freed blocks are kept for the next
// streams, a few of them, on any thread.

namespace stratafile {

// zalloc and zfree for a zng_stream (opaque unused). Take gives nullptr when
// the size overflows or memory runs out, as zlib expects.
void* TakeDeflateBlock(void* opaque, unsigned items, unsigned size);
void GiveDeflateBlock(void* opaque, void* block);

}  // namespace stratafile
