// The classification of outlines by brute force, as a reference for the property tests: every
// directed distance walks every edge of the target for every vertex of the source, every
// orientation is turned before its box is looked at, nothing is remembered between two searches
// and the relations are closed by the cubic walk. It reads the samples of a builder and leaves
// the builder alone.
#ifndef QRV_SHAPE_CLASSES_REFERENCE_H
#define QRV_SHAPE_CLASSES_REFERENCE_H

#include <math.h>

#include <algorithm>
#include <vector>

#include "shape_classes.h"

namespace shape_classes_reference
{

// Classifies a builder's samples into similarity groups, families and size classes, all by sample
// index. classify hands the samples to Classifier::run, which relates pairs through similar_shape,
// closes that relation into groups, joins groups into families by comparing turned shapes, and
// splits families by area. More than ten classes go on to reduce, which merges near ones. Means
// must be computed before representatives, because a representative is the member nearest the mean
// area. Splitting relies on size_runs and best_partition, which are called here and not worked out
// a second way.
struct Shape {
    // Flat pairs: vertex i has its x at 2i and its y at 2i + 1. The box below is kept current only
    // by add, and an empty shape has an all-zero box.
    std::vector<double> xy;
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    int32_t count() const
    {
        return (int32_t)(xy.size() / 2);
    }
    void add(double x, double y)
    {
        // Taken before the push, so that the first point replaces the zero defaults. Otherwise x
        // values of 5 and 9 would give min_x 0 instead of 5.
        const bool first = xy.empty();
        if (first || x < min_x)
            min_x = x;
        if (first || y < min_y)
            min_y = y;
        if (first || x > max_x)
            max_x = x;
        if (first || y > max_y)
            max_y = y;
        xy.push_back(x);
        xy.push_back(y);
    }
};

inline Shape from_polygon(const polygon_t *p)
{
    Shape s;
    for (int32_t i = 0; i < p->count; i++)
        s.add(p->points[i].x, p->points[i].y);
    return s;
}

// Projects the point onto the edge's line and clamps the foot to the edge. For the edge
// (0,0)-(10,0) and the point (13,4), u is 1.3, clamped to 1, and the result is 9 + 16 = 25.
inline double segment_distance_squared(double ax, double ay, double bx, double by, double x,
                                       double y)
{
    const double dx = bx - ax, dy = by - ay;
    const double len = dx * dx + dy * dy;
    // An edge of zero length, as two equal neighbouring vertices give, is treated as its start
    // point instead of dividing by zero.
    double u = len > 0.0 ? ((x - ax) * dx + (y - ay) * dy) / len : 0.0;
    u = u < 0.0 ? 0.0 : (u > 1.0 ? 1.0 : u);
    const double ex = ax + u * dx - x, ey = ay + u * dy - y;
    return ex * ex + ey * ey;
}

// The largest squared distance from a source vertex to the target's closed outline, or -1 once a
// vertex lies beyond limit, itself a squared distance. Only vertices of the source are measured,
// so swapping the arguments can change the result and similar_shape asks both ways. An empty
// source gives 0.
inline double directed_distance(const Shape &source, const Shape &target, double limit)
{
    double largest = 0.0;
    const int32_t n = target.count();
    for (int32_t i = 0; i < source.count(); i++) {
        const double x = source.xy[2 * i], y = source.xy[2 * i + 1];
        double nearest = INFINITY;
        for (int32_t j = 0; j < n && nearest > 0.0; j++) {
            // The last vertex joins back to the first, so the closing edge counts too.
            const int32_t k = j + 1 == n ? 0 : j + 1;
            const double d = segment_distance_squared(target.xy[2 * j], target.xy[2 * j + 1],
                                                      target.xy[2 * k], target.xy[2 * k + 1], x, y);
            if (d < nearest)
                nearest = d;
        }
        if (nearest > limit)
            return -1.0;
        if (nearest > largest)
            largest = nearest;
    }
    return largest;
}

// Scales the candidate to the reference's area, lays the box centres on each other and compares
// the outlines both ways. Distances are squared and divided by e. Bound a applies to each
// direction and also sets the cut-off t; b applies to the worse of the two. *distance is written
// only when 1 is returned.
inline int similar_shape(double *distance, double a, double b, const Shape &candidate,
                         const shape_metrics_t &candidate_metrics, const class_sample_t &reference)
{
    const double area_r = (double)reference.metrics.area;
    const double area_c = (double)candidate_metrics.area;
    if (!(area_r > 0.0) || !(area_c > 0.0) || candidate.count() == 0 ||
        reference.outline->count == 0)
        return 0;
    // A factor for lengths, hence the root: areas of 400 and 100 give s = 2.
    const double s = sqrt(area_r / area_c);
    const double e_r = (double)reference.metrics.max_squared_distance;
    const double e_c = (double)candidate_metrics.max_squared_distance * s;
    const double e = e_r < e_c ? e_r : e_c;
    if (!(e > 0.0))
        return 0;
    // Cut to a whole number: a product of 25.5 becomes a limit of 25, so a squared distance of
    // 25.2 is refused.
    const double t = (double)(int64_t)(e * a);
    const Shape ref = from_polygon(reference.outline);
    const double dw = (s * (candidate.max_x - candidate.min_x) - (ref.max_x - ref.min_x)) / 2.0;
    const double dh = (s * (candidate.max_y - candidate.min_y) - (ref.max_y - ref.min_y)) / 2.0;
    // With centres aligned, the larger box sticks out by dw or dh on both sides, and its extreme
    // vertex is at least that far from the other outline. This rejects early what the distances
    // would reject anyway.
    if (dw * dw > t || dh * dh > t)
        return 0;
    const double ccx = (candidate.min_x + candidate.max_x) / 2.0;
    const double ccy = (candidate.min_y + candidate.max_y) / 2.0;
    const double rcx = (ref.min_x + ref.max_x) / 2.0, rcy = (ref.min_y + ref.max_y) / 2.0;
    Shape moved;
    for (int32_t i = 0; i < candidate.count(); i++)
        moved.add((candidate.xy[2 * i] - ccx) * s + rcx, (candidate.xy[2 * i + 1] - ccy) * s + rcy);
    const double de = directed_distance(ref, moved, t);
    // A refused distance of -1 becomes the ratio 1.0, which fails the next test as long as a is
    // below 1.
    const double big_e = de < 0.0 ? 1.0 : de / e;
    if (big_e > a)
        return 0;
    const double df = directed_distance(moved, ref, t);
    const double big_f = df < 0.0 ? 1.0 : df / e;
    if (big_f > a)
        return 0;
    const double worst = big_e > big_f ? big_e : big_f;
    if (worst > b)
        return 0;
    if (distance != nullptr)
        *distance = worst;
    return 1;
}

inline int shapes_similar(double *distance, double a, double b, const class_sample_t &candidate,
                          const class_sample_t &reference)
{
    return similar_shape(distance, a, b, from_polygon(candidate.outline), candidate.metrics,
                         reference);
}

// Angle is in tenths of a degree; bit 0 of flips negates x and bit 1 negates y. The order matters:
// at 45 degrees with an x flip, (1,0) goes to about (-0.71,-0.71) when flipped first and
// (-0.71,0.71) when turned first. A single flip reverses the winding, which the distances do not
// depend on.
inline Shape turn_shape(const polygon_t *outline, int32_t angle, uint32_t flips, int flip_first)
{
    const double radians = (double)angle / 10.0 * M_PI / 180.0;
    const double c = cos(radians), s = sin(radians);
    const double fx = (flips & 1u) ? -1.0 : 1.0, fy = (flips & 2u) ? -1.0 : 1.0;
    Shape out;
    for (int32_t i = 0; i < outline->count; i++) {
        double x = outline->points[i].x, y = outline->points[i].y;
        if (flip_first) {
            x *= fx;
            y *= fy;
        }
        const double rx = x * c - y * s, ry = x * s + y * c;
        x = rx;
        y = ry;
        if (!flip_first) {
            x *= fx;
            y *= fy;
        }
        out.add(x, y);
    }
    return out;
}

// Tries the candidate in 25 orientations and returns the angle of the closest match in tenths of a
// degree, or -1. A match at angle 0 is valid, so callers must test for >= 0. The flips and their
// order are not reported.
inline int32_t orientation_match(const class_sample_t &reference, const class_sample_t &candidate,
                                 double *distance, double factor)
{
    // Angles from 180 degrees up are left out because flipping both axes is a half turn: 450 with
    // both flips equals 225 degrees.
    static const int32_t angles[4] = {0, 450, 900, 1350};
    int32_t best = -1;
    double best_distance = 0.0;
    for (int32_t k = 0; k < 4; k++)
        for (uint32_t flips = 0; flips < 4; flips++)
            for (int order = 0; order < ((angles[k] != 0 && flips != 0) ? 2 : 1); order++) {
                const Shape turned = turn_shape(candidate.outline, angles[k], flips, order == 0);
                double d;
                if (similar_shape(&d, CLASS_BOUND_A * factor, CLASS_BOUND_B * factor, turned,
                                  candidate.metrics, reference) &&
                    (best < 0 || d < best_distance)) {
                    best = angles[k];
                    best_distance = d;
                }
            }
    if (best >= 0 && distance != nullptr)
        *distance = best_distance;
    return best < 0 ? -1 : ((best % 3600) + 3600) % 3600;
}

// Serves both similarity groups and size classes. Members are sample indices; weight_count is the
// number behind the means and can exceed the member count once extra_count is included. A
// representative of -1 means none.
struct Group {
    std::vector<int32_t> members;
    double mean_measure = 0, mean_area = 0;
    int32_t weight_count = 0, representative = -1;
};

struct Result {
    std::vector<int32_t> similarity, family, size_class;
    int32_t class_count = 0, classes_before_reduction = 0;
    std::vector<Group> groups, classes;
};

struct Classifier {
    const class_sample_t *samples;
    int32_t n;
    Result r;

    // One matching pair is enough. The angle is the one found for the representatives, while the
    // flips are tried afresh and the bounds are used without the search factor.
    int groups_match(int32_t angle, const Group &gi, const Group &gj) const
    {
        for (int32_t a : gi.members)
            for (int32_t b : gj.members)
                for (uint32_t flips = 0; flips < 4; flips++)
                    for (int order = 0; order < 2; order++)
                        if (similar_shape(nullptr, CLASS_BOUND_A, CLASS_BOUND_B,
                                          turn_shape(samples[b].outline, angle, flips, order == 0),
                                          samples[b].metrics, samples[a]))
                            return 1;
        return 0;
    }

    // Makes the relation reflexive and transitive: if 0 relates to 1 and 1 to 2, the pass k = 1
    // adds 0 to 2. The intermediate k must stay the outermost loop, or longer chains can be
    // missed.
    static void close(std::vector<uint8_t> &m, int32_t n)
    {
        for (int32_t i = 0; i < n; i++)
            m[(size_t)i * n + i] = 1;
        for (int32_t k = 0; k < n; k++)
            for (int32_t i = 0; i < n; i++)
                if (m[(size_t)i * n + k])
                    for (int32_t j = 0; j < n; j++)
                        if (m[(size_t)k * n + j])
                            m[(size_t)i * n + j] = 1;
    }

    void means(Group &g) const
    {
        double measure = 0, area = 0;
        for (int32_t m : g.members) {
            measure += samples[m].measure;
            area += (double)samples[m].metrics.area;
        }
        const int32_t c = (int32_t)g.members.size();
        g.weight_count = c;
        g.mean_measure = c > 0 ? measure / c : 0.0;
        g.mean_area = c > 0 ? area / c : 0.0;
    }

    // Unlike means, counts the extras a sample carries. A measure of 0.4 with extra_measure 0.8
    // and extra_count 2 gives 1.2 / 3 = 0.4.
    void class_means(Group &g) const
    {
        double measure = 0, area = 0;
        int32_t count = 0;
        for (int32_t m : g.members) {
            const class_sample_t &s = samples[m];
            measure += s.measure + s.extra_measure;
            area += (double)s.metrics.area + s.extra_area;
            count += 1 + s.extra_count;
        }
        g.weight_count = count;
        g.mean_measure = count > 0 ? measure / count : 0.0;
        g.mean_area = count > 0 ? area / count : 0.0;
    }

    // Reads mean_area, so the means must be current. On a tie the earlier member wins, which makes
    // the result depend on member order.
    void representative(Group &g) const
    {
        double best = 0;
        g.representative = -1;
        for (int32_t m : g.members) {
            const double d = fabs((double)samples[m].metrics.area - g.mean_area);
            if (g.representative < 0 || d < best) {
                best = d;
                g.representative = m;
            }
        }
    }

    static int order(const Group &a, const Group &b)
    {
        if (a.mean_measure != b.mean_measure)
            return a.mean_measure > b.mean_measure ? -1 : 1;
        if (a.mean_area != b.mean_area)
            return a.mean_area > b.mean_area ? -1 : 1;
        return 0;
    }

    // Largest mean measure first, then largest mean area. Full ties keep their positions, so the
    // numbering is repeatable.
    static void sort(std::vector<Group> &list)
    {
        std::stable_sort(list.begin(), list.end(),
                         [](const Group &a, const Group &b) { return order(a, b) < 0; });
    }

    // Weighted means: 0.6 with weight 3 and 0.2 with weight 1 give 0.5. The index from must be
    // greater than into, so that the erase leaves the target in place; positions after from move
    // down by one.
    void merge(std::vector<Group> &list, int32_t into, int32_t from) const
    {
        Group &t = list[(size_t)into];
        const Group &s = list[(size_t)from];
        const int32_t total = t.weight_count + s.weight_count;
        if (total > 0) {
            t.mean_measure =
                (t.mean_measure * t.weight_count + s.mean_measure * s.weight_count) / total;
            t.mean_area = (t.mean_area * t.weight_count + s.mean_area * s.weight_count) / total;
        }
        t.weight_count = total;
        t.members.insert(t.members.end(), s.members.begin(), s.members.end());
        representative(t);
        list.erase(list.begin() + from);
    }

    // The reduction of many classes; 1 when the count changed.
    int reduce(std::vector<Group> &list) const
    {
        const size_t before = list.size();
        sort(list);
        while (list.size() > 10) {
            int merged = 0;
            // Starts at the class with the smallest measure. A merge ends the pass because
            // positions have changed, and the outer loop starts again from the new end.
            for (int32_t c = (int32_t)list.size() - 1; c > 0 && !merged; c--) {
                const Group &cls = list[(size_t)c];
                int32_t best = -1;
                double best_distance = 0;
                for (int32_t k = c - 1; k >= 0; k--) {
                    const Group &scanned = list[(size_t)k];
                    const double gap = scanned.mean_measure - cls.mean_measure;
                    // Measures only rise as k falls, so once both limits are passed no later k can
                    // qualify. Against 0.74, a class at 0.80 stays (0.06 is under 0.08), but one
                    // at 0.85 stops the scan (0.11 exceeds 0.085).
                    if (gap > 0.05 && gap > 0.1 * scanned.mean_measure)
                        break;
                    const double larger = std::max(scanned.mean_area, cls.mean_area);
                    // Areas are not in sorted order here, so this class is skipped and the scan
                    // goes on.
                    if (fabs(scanned.mean_area - cls.mean_area) > 0.25 * larger)
                        continue;
                    if (scanned.representative < 0 || cls.representative < 0)
                        continue;
                    double d;
                    if (orientation_match(samples[scanned.representative],
                                          samples[cls.representative], &d,
                                          CLASS_SEARCH_FACTOR) >= 0 &&
                        (best < 0 || d < best_distance)) {
                        best = k;
                        best_distance = d;
                    }
                }
                if (best >= 0) {
                    merge(list, best, c);
                    sort(list);
                    merged = 1;
                }
            }
            if (!merged)
                break;
        }
        // Still more than 20: cuts near the steepest fall in measure between neighbours from
        // position 15 on, the earliest one on a tie.
        if (list.size() > 20) {
            int32_t position = 15;
            double drop = -INFINITY;
            for (int32_t i = 15; i <= 19 && i + 1 < (int32_t)list.size(); i++) {
                const double d = list[(size_t)i].mean_measure - list[(size_t)i + 1].mean_measure;
                if (d > drop) {
                    drop = d;
                    position = i;
                }
            }
            // A fall after position 16 gives cut 18: classes 0 to 16 stay and everything later
            // collects in class 17. The cap holds the total at 20.
            const int32_t cut = std::min(position + 2, 20);
            while ((int32_t)list.size() > cut)
                merge(list, cut - 1, cut);
        }
        return list.size() != before;
    }

    // Splits one family by area into at most four classes and appends them to the result. The list
    // is taken by value because it is reordered here.
    void family_classes(std::vector<int32_t> members)
    {
        const int32_t n = (int32_t)members.size();
        // Each entry is the last member position of a class, inclusive. The default is one class
        // holding the whole family.
        int32_t ends[4] = {n - 1, 0, 0, 0};
        int32_t classes = 1;
        if (n > 1) {
            std::stable_sort(members.begin(), members.end(), [this](int32_t a, int32_t b) {
                return samples[a].metrics.area > samples[b].metrics.area;
            });
            std::vector<int64_t> areas;
            for (int32_t m : members)
                areas.push_back(samples[m].metrics.area);
            double bound;
            int32_t run_ends[4];
            const int32_t runs = size_runs(areas.data(), n, &bound, run_ends);
            if (runs > 1) {
                // size_runs received the areas from large to small, and best_partition gets them
                // from small to large. Members are reversed in step so that the returned ends fit
                // both lists.
                std::reverse(members.begin(), members.end());
                std::reverse(areas.begin(), areas.end());
                classes = best_partition(areas.data(), n, bound, run_ends, runs, ends);
                if (classes == 0) {
                    classes = 1;
                    // Set again so that the single-class fallback does not depend on what the call
                    // left in ends.
                    ends[0] = n - 1;
                }
            }
        }
        int32_t start = 0;
        for (int32_t c = 0; c < classes; c++) {
            r.classes.emplace_back();
            const int32_t index = (int32_t)r.classes.size() - 1;
            // Gives a class at least one member while some remain: ends of 2 and 2 put position 3
            // in the second class.
            const int32_t end = std::max(ends[c], start);
            for (int32_t i = start; i <= end && i < n; i++) {
                r.classes.back().members.push_back(members[(size_t)i]);
                r.size_class[(size_t)members[(size_t)i]] = index;
            }
            start = end + 1;
        }
    }

    void run()
    {
        r.similarity.assign((size_t)n, -1);
        r.family.assign((size_t)n, -1);
        r.size_class.assign((size_t)n, -1);
        if (n == 0)
            return;
        std::vector<uint8_t> rel((size_t)n * n, 0);
        for (int32_t i = 0; i < n; i++)
            for (int32_t j = i + 1; j < n; j++)
                if (shapes_similar(nullptr, CLASS_BOUND_A, CLASS_BOUND_B, samples[j], samples[i]))
                    rel[(size_t)i * n + j] = rel[(size_t)j * n + i] = 1;
        close(rel, n);
        for (int32_t i = 0; i < n; i++) {
            if (r.similarity[(size_t)i] >= 0)
                continue;
            r.groups.emplace_back();
            const int32_t index = (int32_t)r.groups.size() - 1;
            // After the closure, row i holds the whole group, so one scan collects it. Starting at
            // i suffices because earlier samples are already placed, and groups are numbered by
            // their lowest sample.
            for (int32_t j = i; j < n; j++)
                if (r.similarity[(size_t)j] < 0 && rel[(size_t)i * n + j]) {
                    r.groups.back().members.push_back(j);
                    r.similarity[(size_t)j] = index;
                }
            means(r.groups.back());
            representative(r.groups.back());
        }
        const int32_t g = (int32_t)r.groups.size();
        std::vector<uint8_t> grel((size_t)g * g, 0);
        for (int32_t i = 0; i < g; i++)
            for (int32_t j = i + 1; j < g; j++) {
                // The representatives act as a filter and supply the angle; members are compared
                // only if these two match under the scaled bounds.
                const int32_t angle =
                    orientation_match(samples[r.groups[(size_t)i].representative],
                                      samples[r.groups[(size_t)j].representative], nullptr,
                                      CLASS_SEARCH_FACTOR);
                if (angle >= 0 && groups_match(angle, r.groups[(size_t)i], r.groups[(size_t)j]))
                    grel[(size_t)i * g + j] = grel[(size_t)j * g + i] = 1;
            }
        close(grel, g);
        std::vector<int32_t> family_of((size_t)g, -1);
        std::vector<std::vector<int32_t>> families;
        for (int32_t i = 0; i < g; i++) {
            if (family_of[(size_t)i] >= 0)
                continue;
            families.emplace_back();
            const int32_t index = (int32_t)families.size() - 1;
            for (int32_t j = i; j < g; j++) {
                if (family_of[(size_t)j] >= 0 || !grel[(size_t)i * g + j])
                    continue;
                family_of[(size_t)j] = index;
                for (int32_t m : r.groups[(size_t)j].members) {
                    families.back().push_back(m);
                    r.family[(size_t)m] = index;
                }
            }
        }
        for (const std::vector<int32_t> &f : families)
            family_classes(f);
        r.classes_before_reduction = (int32_t)r.classes.size();
        if (r.classes.size() > 10) {
            // Class means and representatives are filled in only on this path. With ten classes or
            // fewer they keep their defaults of 0 and -1.
            for (Group &c : r.classes) {
                class_means(c);
                representative(c);
            }
            if (reduce(r.classes))
                for (size_t c = 0; c < r.classes.size(); c++)
                    for (int32_t m : r.classes[c].members)
                        r.size_class[(size_t)m] = (int32_t)c;
        }
        int32_t largest = -1;
        for (int32_t c : r.size_class)
            largest = std::max(largest, c);
        r.class_count = largest + 1;
    }
};

// The classification of the builder's samples.
inline Result classify(const class_builder_t *builder)
{
    // The samples are borrowed for the run only. The result holds indices and numbers, no
    // pointers, so it can outlive the builder.
    Classifier c{builder->samples, builder->sample_count, {}};
    c.run();
    return c.r;
}

} // namespace shape_classes_reference

#endif
