// The engine tools' digest of a layout's rows: FNV-1a over every field of each placement, so
// equal layouts give equal digests in any tool and any process.
#ifndef QRV_TOOLS_ROW_DIGEST_H
#define QRV_TOOLS_ROW_DIGEST_H

#include <stddef.h>
#include <stdint.h>

namespace row_digest_fnv {

struct Digest {
    uint64_t h = 1469598103934665603ull;

    void add(const void *data, size_t n)
    {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n; i++) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }

    // A placement as the tools keep it (placed, fixed, x, y, flips, angles).
    template <class Placement> void add_placement(const Placement &p)
    {
        const int32_t words[] = {p.placed, p.fixed, p.x, p.y, p.flip_a, p.flip_b};
        add(words, sizeof(words));
        add(&p.angle, sizeof(p.angle));
        add(&p.extra_angle, sizeof(p.extra_angle));
    }
};

} // namespace row_digest_fnv

#endif
