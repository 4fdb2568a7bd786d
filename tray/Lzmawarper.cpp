#include "Lzmawarper.h"

#include <lzma.h>

#include <new>

namespace
{

// The range coder starts with five bytes; a shorter stream cannot hold a single symbol.
const int64_t RangeCoderStart = 5;

} // namespace

std::unique_ptr<unsigned char[]> LzmaUnpack(const unsigned char *data, int64_t dataSize,
                                            int64_t &size)
{
    const int64_t wanted = size;
    size = 0;
    if (data == nullptr || dataSize < RangeCoderStart || wanted < 0 ||
        wanted > LzmaMaxUnpackedSize) {
        return nullptr;
    }
    std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[wanted > 0 ? wanted : 1]);
    if (!out) {
        return nullptr;
    }

    lzma_options_lzma options = {};
    options.dict_size = 1u << 24;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) {
        return nullptr;
    }
    stream.next_in = data;
    stream.avail_in = (size_t)dataSize;
    stream.next_out = out.get();
    stream.avail_out = (size_t)wanted;
    lzma_ret ret = LZMA_OK;
    // One call may stop short of either end when the output buffer is tiny; carry on while it
    // makes progress.
    while (ret == LZMA_OK && stream.avail_out > 0 && stream.avail_in > 0) {
        const size_t before = stream.avail_in + stream.avail_out;
        ret = lzma_code(&stream, LZMA_RUN);
        if (ret == LZMA_OK && stream.avail_in + stream.avail_out == before) {
            break;
        }
    }
    const uint64_t produced = stream.total_out;
    lzma_end(&stream);
    // At the end mark the stream is whole. Without it, only a full buffer counts: all input
    // taken with room left is a stream cut short, which liblzma would report only on a further
    // call.
    const bool whole = ret == LZMA_STREAM_END || (ret == LZMA_OK && produced == (uint64_t)wanted);
    if (!whole) {
        return nullptr;
    }
    size = (int64_t)produced;
    return out;
}
