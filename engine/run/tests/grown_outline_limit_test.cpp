// A piece whose outline passes the 16-bit vertex index width only once it is grown and offset:
// a star of thin spikes, each tip split by the grow into three corners and each corner bevelled
// by the offset, so that a contour of 7,000 points makes a shape variant of more than 32,767.
// With the edge classifier on (the import's second option) the preparation reads no index past
// that outline (the sanitizer build checks every read), and the import, which cannot decompose
// the outline (its spikes leave nothing to thin), refuses with a text that names the piece and
// what would bring it under, for the caller to show its user.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "contour_hull.h"
#include "engine_context.h"
#include "engine_import_fixture.h"
#include "engine_params.h"
#include "model.h"
#include "operations.h"
#include "shape_variants.h"

namespace
{

// A clockwise star about the origin: `spikes` tips on radius outer, the valleys between them on
// radius inner. The tips lie some 6 mm apart, far enough for the grown tips to stay apart.
std::vector<int32_t> spiked_star(int32_t spikes, double outer, double inner)
{
    std::vector<int32_t> xy;
    for (int32_t i = 0; i < spikes; i++) {
        const double tip = -2.0 * M_PI * i / spikes, valley = -2.0 * M_PI * (i + 0.5) / spikes;
        xy.push_back((int32_t)std::lround(outer * std::cos(tip)));
        xy.push_back((int32_t)std::lround(outer * std::sin(tip)));
        xy.push_back((int32_t)std::lround(inner * std::cos(valley)));
        xy.push_back((int32_t)std::lround(inner * std::sin(valley)));
    }
    return xy;
}

// The import goes through the operation table, as the caller's calls do.
class GrownOutlineLimit : public EngineImportTest
{
  protected:
    // One stencil of one instance shape built from the points with a grow of `grow` on both
    // axes and an offset of `offset`, under quarter turns and both flips.
    static void add_stencil(const std::vector<int32_t> &xy, int32_t grow, int32_t offset)
    {
        int32_t shape = -1, quarter = -1, first = -1, second = -1;
        ASSERT_EQ(api().add_geometric_shape_int_points(xy.data(), (int32_t)xy.size() / 2, 0,
                                                       &shape),
                  QRV_OK);
        ASSERT_EQ(api().begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(api().begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(api().begin_instance_shape_import(1, no_flags, no_flags, 0.0, 0, 0), QRV_OK);
        ASSERT_EQ(api().add_instance_shape_geometric_construction(
                      shape, 0, 0, 0.0, 0, 0, grow, grow, offset, 1.0, 1.0, 0.0, 0.0, -1),
                  QRV_OK);
        ASSERT_EQ(api().add_rotation_group(0, 2, &quarter), QRV_OK);
        ASSERT_EQ(api().add_first_flip_group(0, 1, &first), QRV_OK);
        ASSERT_EQ(api().add_second_flip_group(0, 1, &second), QRV_OK);
        const int32_t groups[3] = {quarter, first, second};
        ASSERT_EQ(api().set_instance_groups(groups, 3), QRV_OK);
    }
    // The shape variant with the largest outline, or null.
    static const shape_variant_t *largest_variant()
    {
        const model_t *model = engine_context.model;
        const shape_variant_t *largest = nullptr;
        for (int32_t v = 0; model != nullptr && v < model->variant_count; v++)
            if (largest == nullptr || model->variants[v].outline.count > largest->outline.count)
                largest = &model->variants[v];
        return largest;
    }
};

TEST_F(GrownOutlineLimit, VariantBeyondTheIndexWidthIsRefusedByName)
{
    ASSERT_NO_FATAL_FAILURE(add_stencil({0, 0, 0, 200000, 300000, 200000, 300000, 0}, 0, 1000));
    // Grown by 1 mm each way and offset by 1 mm: some 33,500 points.
    ASSERT_NO_FATAL_FAILURE(add_stencil(spiked_star(3500, 3500000, 3300000), 2000, 1000));
    ASSERT_EQ(api().set_main_fabric(8000000), QRV_OK);
    ASSERT_EQ(api().set_import_options(1, 1, 2), QRV_OK);
    ASSERT_EQ(api().set_geometry_check_level(0), QRV_OK);
    api().set_overlap(0);
    const int32_t code = api().end_import();

    ASSERT_NE(engine_context.model, nullptr);
    ASSERT_NE(engine_context.model->options, nullptr);
    EXPECT_EQ(engine_context.model->options->option_b, 1);
    const shape_variant_t *largest = largest_variant();
    ASSERT_NE(largest, nullptr);
    ASSERT_GT(largest->outline.count, INDEX_LIST_MAX_POINTS) << "the star no longer grows enough";
    EXPECT_EQ(largest->edge_classes, nullptr);

    EXPECT_EQ(code, QRV_WRONG_STATE);
    char text[512] = {};
    int32_t size = (int32_t)sizeof(text);
    ASSERT_EQ(api().get_error_text(text, &size), QRV_OK);
    EXPECT_NE(std::string(text).find("stencil 1 (geometric shape 1) has "), std::string::npos)
        << text;
    EXPECT_NE(std::string(text).find("fewer points on the outline would bring it under"),
              std::string::npos)
        << text;
}

} // namespace
