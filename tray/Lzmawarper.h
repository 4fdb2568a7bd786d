// Unpacking of the update server's payloads: raw LZMA streams without a header, whose unpacked
// size comes from the server's lists rather than from the stream.
#ifndef TRAY_LZMAWARPER_H
#define TRAY_LZMAWARPER_H

#include <cstdint>
#include <memory>

// The largest unpacked size accepted: a list's size beyond it is refused before any memory is
// taken for it.
const int64_t LzmaMaxUnpackedSize = int64_t(1) << 30;

// Decodes dataSize bytes of data, a raw LZMA stream of the fixed properties (lc 3, lp 0, pb 2,
// 16 MiB dictionary), into a new buffer of size bytes. Decoding ends at the stream's end mark or
// when size bytes are produced (the rest of a longer stream is ignored). On success size is
// the number of bytes produced and the buffer belongs to the caller; a stream that runs out of
// data first, a corrupt stream or a size outside 0..LzmaMaxUnpackedSize gives null with size 0.
std::unique_ptr<unsigned char[]> LzmaUnpack(const unsigned char *data, int64_t dataSize,
                                            int64_t &size);

#endif
