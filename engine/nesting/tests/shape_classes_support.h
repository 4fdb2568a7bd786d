// Seeded garment-like outlines for the classification tests: a rounded box with gentle waves and
// an armhole-like bay, its points optionally jittered along the radius, graded in sizes, turned
// and flipped; and a builder holding samples of such outlines.
#ifndef QRV_SHAPE_CLASSES_SUPPORT_H
#define QRV_SHAPE_CLASSES_SUPPORT_H

#include <math.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "polygon.h"
#include "shape_classes.h"

namespace shape_classes_support
{

struct PieceParams {
    int n = 0;
    double rx = 0, ry = 0, wave[3] = {}, phase[3] = {}, bay_at = 0, bay_depth = 0, bay_width = 0;
};

inline PieceParams random_piece(std::mt19937 &rng, int min_points, int max_points)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    PieceParams p;
    p.n = std::uniform_int_distribution<int>(min_points, max_points)(rng);
    p.rx = 40000 + 40000 * unit(rng);
    p.ry = p.rx * (0.55 + 0.45 * unit(rng));
    for (int k = 0; k < 3; k++) {
        p.wave[k] = 0.05 * unit(rng);
        p.phase[k] = 6.3 * unit(rng);
    }
    p.bay_at = 6.3 * unit(rng);
    p.bay_depth = 0.1 + 0.15 * unit(rng);
    p.bay_width = 0.25 + 0.2 * unit(rng);
    return p;
}

// The piece scaled by sx, sy; every radius times 1 + jitter x noise[i] (noise in [-1, 1], one per
// point, or none).
inline std::vector<point_t> piece_outline(const PieceParams &p, double sx = 1.0, double sy = 1.0,
                                          double jitter = 0.0,
                                          const std::vector<double> *noise = nullptr)
{
    std::vector<point_t> out;
    for (int i = 0; i < p.n; i++) {
        const double a = -2 * M_PI * i / p.n;
        const double c = fabs(cos(a)), s = fabs(sin(a));
        double r = 1.0 / pow(c * c * c * c + s * s * s * s, 0.25);
        for (int k = 0; k < 3; k++)
            r *= 1.0 + p.wave[k] * sin((k + 2) * a + p.phase[k]);
        const double d = remainder(a - p.bay_at, 2 * M_PI) / p.bay_width;
        r *= 1.0 - p.bay_depth * exp(-d * d);
        if (noise != nullptr)
            r *= 1.0 + jitter * (*noise)[(size_t)i];
        out.push_back({(int32_t)lround(p.rx * sx * r * cos(a)), (int32_t)lround(p.ry * sy * r * sin(a))});
    }
    return out;
}

inline std::vector<double> random_noise(std::mt19937 &rng, int n)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> noise;
    for (int i = 0; i < n; i++)
        noise.push_back(unit(rng));
    return noise;
}

// Turned by tenths of a degree about the origin after flips, rounded, in the outline's turning
// sense.
inline std::vector<point_t> turned(const std::vector<point_t> &points, int32_t angle, int flip_a,
                                   int flip_b)
{
    std::vector<point_t> out;
    const double r = angle / 10.0 * M_PI / 180.0;
    for (const point_t &p : points) {
        const double x = p.x * (flip_a ? -1.0 : 1.0), y = p.y * (flip_b ? -1.0 : 1.0);
        out.push_back(
            {(int32_t)lround(x * cos(r) - y * sin(r)), (int32_t)lround(x * sin(r) + y * cos(r))});
    }
    if (flip_a != flip_b)
        std::reverse(out.begin(), out.end());
    return out;
}

struct Outline {
    std::vector<point_t> points;
    polygon_t polygon = {};
    shape_metrics_t metrics = {};
};

// A builder over outlines it keeps.
struct Samples {
    std::vector<std::unique_ptr<Outline>> outlines;
    class_builder_t *builder = class_builder_create(nullptr);
    Samples() = default;
    Samples(const Samples &) = delete;
    Samples &operator=(const Samples &) = delete;
    ~Samples()
    {
        class_builder_free(builder);
    }
    // Appends a sample of these points; its measure grows with its area, as the variants' do.
    void add(std::vector<point_t> points)
    {
        outlines.push_back(std::make_unique<Outline>());
        Outline &o = *outlines.back();
        o.points = std::move(points);
        o.polygon.points = o.points.data();
        o.polygon.count = o.polygon.capacity = (int32_t)o.points.size();
        polygon_update_box(&o.polygon);
        polygon_measure(&o.metrics, &o.polygon);
        const double measure = std::min(1.0, (double)o.metrics.area / 2.5e10);
        class_builder_add_sample(builder, nullptr, &o.polygon, &o.metrics, measure);
    }
    const class_sample_t &operator[](int32_t i) const
    {
        return builder->samples[i];
    }
};

// A job-like set of outlines: pieces in graded size runs, near copies of a piece whose jitter
// lies around the bounds of the similarity test, and turned or flipped copies.
inline void garment_set(std::mt19937 &rng, Samples &s, int pieces, int min_points, int max_points)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int p = 0; p < pieces; p++) {
        const PieceParams base = random_piece(rng, min_points, max_points);
        const std::vector<double> noise = random_noise(rng, base.n);
        switch (rng() % 4) {
        case 0: { // a size run: wider by 3.5 % and longer by 2 % a size
            const int sizes = 2 + (int)(rng() % 5);
            for (int k = 0; k < sizes; k++)
                s.add(piece_outline(base, 1.0 + 0.035 * k, 1.0 + 0.02 * k));
            break;
        }
        case 1: // near copies, some within the bounds and some just past them
            s.add(piece_outline(base));
            for (int k = 0; k < 2; k++)
                s.add(piece_outline(base, 1.0, 1.0, 0.005 + 0.06 * unit(rng), &noise));
            break;
        case 2: { // a turned or flipped copy
            s.add(piece_outline(base));
            const int32_t angle = 450 * (int32_t)(rng() % 8);
            s.add(turned(piece_outline(base, 1.1, 1.1), angle, (int)(rng() % 2), (int)(rng() % 2)));
            break;
        }
        default:
            s.add(piece_outline(base));
        }
    }
}

} // namespace shape_classes_support

#endif
