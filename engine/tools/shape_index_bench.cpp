// shape_index_bench: how well the shape index narrows the search for an equal contour.
//
// Builds the problem model from 10,000 seeded stencil contours, a fifth of them near-copies of
// the others (every vertex moved by up to 7 um, then moved as a whole), and searches the index
// for every imported contour and for 2,000 new ones. Prints the build time and the mean number of
// records tested exactly per search. Exits with 1 when the mean reaches 1 % of the records or when
// a search disagrees with its own walk.
//
//   shape_index_bench [seed]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "garment_pieces.h"
#include "model.h"
#include "polygon.h"
#include "qrv_interface.h"

namespace
{

const int contour_total = 10000;
const int near_copy_share = 5; // one in five

typedef std::vector<point_t> Outline;

// A clockwise star-shaped outline with its own x and y radius, as pieces differ in aspect.
Outline random_piece(std::mt19937 &rng)
{
    std::uniform_real_distribution<double> log_radius(std::log(10000.0), std::log(400000.0));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> corners(5, 14);
    std::uniform_int_distribution<int32_t> place(-5000000, 5000000);
    const double rx = std::exp(log_radius(rng)), ry = std::exp(log_radius(rng));
    const int32_t cx = place(rng), cy = place(rng);
    const int n = corners(rng);
    Outline points;
    for (int i = 0; i < n; i++) {
        const double a = -2 * M_PI * (i + 0.2 + 0.6 * unit(rng)) / n;
        const double k = 0.6 + 0.4 * unit(rng);
        points.push_back({cx + (int32_t)std::lround(k * rx * std::cos(a)),
                          cy + (int32_t)std::lround(k * ry * std::sin(a))});
    }
    return points;
}

Outline near_copy(std::mt19937 &rng, Outline points)
{
    std::uniform_int_distribution<int32_t> jitter(-7, 7), place(-100000, 100000);
    const int32_t dx = place(rng), dy = place(rng);
    for (point_t &p : points) {
        p.x += dx + jitter(rng);
        p.y += dy + jitter(rng);
    }
    return points;
}

// A record as the model makes one, for a search that does not add it.
void make_query(model_contour_t *query, const geometric_shape_t *shape)
{
    memset(query, 0, sizeof(*query));
    polygon_set_points(&query->outline, shape->count, shape->points);
    if (polygon_is_clockwise(&query->outline) == 0)
        polygon_reverse(&query->outline);
    polygon_measure(&query->measures, &query->outline);
    query->kind = SHAPE_KIND_CLOSED;
    query->role = 0;
}

// The search's own walk, counting the records it tests exactly.
int32_t counted_search(model_t *model, model_contour_t *query, long long *tested)
{
    int32_t d, closed_tolerance, open_tolerance;
    model_equality_tolerances(model->overlap, &d, &closed_tolerance, &open_tolerance);
    if (!shape_index_iter_begin(&model->index, &query->measures))
        return -1;
    do {
        const int32_t j = shape_index_iter_id(&model->index);
        ++*tested;
        if (model_contours_equal(&model->contours[j], query, d, closed_tolerance, open_tolerance) ==
            1)
            return j;
    } while (shape_index_iter_next(&model->index));
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    const unsigned seed = argc > 1 ? (unsigned)strtoul(argv[1], nullptr, 10) : 1u;
    std::mt19937 rng(seed);
    import_state_t *state = import_state_create(0);
    model_t *model = model_create();
    if (state == nullptr || model == nullptr) {
        fprintf(stderr, "shape_index_bench: out of memory\n");
        return 1;
    }
    model->import_state = state;
    std::vector<Outline> originals;
    std::uniform_int_distribution<size_t> pick(0, SIZE_MAX);
    for (int i = 0; i < contour_total; i++) {
        if (i % near_copy_share == near_copy_share - 1) {
            add_shape(state, near_copy(rng, originals[pick(rng) % originals.size()]));
        } else {
            originals.push_back(random_piece(rng));
            add_shape(state, originals.back());
        }
    }
    use_all_in_one_stencil(state);

    const auto start = std::chrono::steady_clock::now();
    const int32_t rc = model_build(model);
    const double build_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (rc != QRV_OK) {
        fprintf(stderr, "shape_index_bench: the build failed with %d\n", rc);
        return 1;
    }

    // Every imported contour, then as many new pieces as near-copies, which mostly have no
    // equal and walk their whole windows.
    for (int i = 0; i < contour_total / near_copy_share; i++)
        add_shape(state, random_piece(rng));
    long long tested = 0;
    int searches = 0, found = 0, disagreements = 0;
    model_contour_t query;
    for (int32_t i = 0; i < state->shape_count; i++) {
        make_query(&query, &state->shapes[i]);
        const int32_t own = counted_search(model, &query, &tested);
        const int32_t index_answer = shape_index_find_equal(&model->index, &query);
        disagreements += own != index_answer;
        found += own >= 0;
        searches++;
        polygon_free(&query.outline);
        free(query.edges);
    }
    const double mean = (double)tested / searches;
    const double share = 100.0 * mean / model->contour_count;
    printf("contours: %d (%d near-copies), records: %d\n", contour_total,
           contour_total / near_copy_share, model->contour_count);
    printf("build: %.1f ms (records, merges and index)\n", build_ms);
    printf("searches: %d, equal found: %d, mean records tested: %.2f (%.3f %% of the records)\n",
           searches, found, mean, share);
    if (disagreements > 0)
        printf("searches that disagree with their walk: %d\n", disagreements);

    model_free(model);
    import_state_free(state);
    return share < 1.0 && disagreements == 0 ? 0 : 1;
}
