// Validation at the end of an import: the checks and the texts a caller reads, the formula ids
// and texts, the angle option, and what a successful end_import leaves behind.
#include <stdio.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_import_fixture.h"

#include "debug_test_support.h"
#include "call_log.h"
#include "engine_context.h"
#include "formula.h"
#include "import_validate.h"
#include "operations.h"
#include "timing_log.h"

namespace
{

// Takes a flat list x0, y0, x1, y1 and so on, imports it as a closed shape and returns its id. The
// checks are EXPECT_ because ASSERT_ can be used only in functions that return void; after a
// refusal the caller still gets an id to go on with.
int32_t add_closed(std::vector<int32_t> xy)
{
    int32_t id = -1;
    EXPECT_EQ(add_geometric_shape_int_points(xy.data(), (int32_t)xy.size() / 2, 0, &id), QRV_OK);
    return id;
}

// Gives the corners counter-clockwise; the import itself turns closed shapes clockwise, so callers
// need not care. A side of 1000 is one millimetre.
int32_t add_square(int32_t side)
{
    return add_closed({0, 0, side, 0, side, side, 0, side});
}

// Places the shape unmoved, unturned and at scale 1. Neither the shape id nor the quality is
// judged here, which lets the tests plant a wrong value that end_import has to find.
int32_t add_construction(int32_t shape_id, int32_t quality = -1)
{
    return add_instance_shape_geometric_construction(shape_id, 0, 0, 0.0, 0, 0, 0, 0, 0, 1.0, 1.0,
                                                     0.0, 0.0, quality);
}

// One stencil with one instance (in `groups`) and one instance shape declared for `declared`
// constructions, of which one per entry of `shape_ids` is added with `quality`.
void add_piece_with(int32_t declared, const std::vector<int32_t> &shape_ids, int32_t quality = -1,
                    const std::vector<int32_t> &groups = {})
{
    // Room for one instance, and below for one shape in it, so another piece needs another call of
    // this helper and becomes the next stencil.
    ASSERT_EQ(begin_stencil_import(1), QRV_OK);
    ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
    // Left out for an empty list, so the instance stays without any groups of its own.
    if (!groups.empty()) {
        ASSERT_EQ(set_instance_groups(groups.data(), (int32_t)groups.size()), QRV_OK);
    }
    ASSERT_EQ(begin_instance_shape_import(declared, no_flags, no_flags, 0.0, 0, 0), QRV_OK);
    // May add fewer constructions than declared, or none at all: the import accepts that, and
    // end_import refuses an instance shape that stayed empty.
    for (int32_t shape_id : shape_ids)
        ASSERT_EQ(add_construction(shape_id, quality), QRV_OK);
}

// One piece of `constructions` constructions of shape 0.
void add_piece(int32_t constructions = 1)
{
    // Fills every declared place with shape id 0, so a shape must have been imported before
    // end_import runs.
    add_piece_with(constructions, std::vector<int32_t>((size_t)constructions, 0));
}

// Reads the text as a caller of the library does, in two calls: the first, without a buffer,
// reports the length, and the second fills a buffer of that size.
std::string error_text()
{
    int32_t size = 0;
    EXPECT_EQ(get_error_text(nullptr, &size), QRV_OK);
    // One character more than the reported length, which does not include the terminating zero;
    // the second call is told about that extra room.
    std::string text((size_t)size + 1, '\0');
    int32_t room = size + 1;
    EXPECT_EQ(get_error_text(&text[0], &room), QRV_OK);
    // Drops the terminator again. With it the string would be one character too long and compare
    // unequal to the expected text.
    text.resize((size_t)size);
    return text;
}

// Base of the tests that carry an import through to end_import. A typical test builds a good
// import with valid_base, adds one fault or feature, calls end_import, and then looks at the code,
// the error index, the error text and the latch.
class EndImport : public EngineImportTest
{
  protected:
    static const char *text_of(int32_t index)
    {
        // Looks the wording up in the library's own table, so rewording a text does not break the
        // tests; the index is what they pin down.
        return engine_library.error_texts[index];
    }
};

// Each case imports something with one fault (or none) and names the error index it must give.
struct RefusedImport {
    const char *name;
    // Set before the import is filled, since it decides which checks end_import makes: 0 leaves
    // out the structure, 1 checks it, and 2 adds the geometry of the shapes.
    uint32_t check_level;
    // Its calls must all succeed, because the fault is one that end_import alone can see.
    std::function<void()> import;
    // Tells apart refusals that share the code QRV_INVALID_ARGUMENT.
    int32_t index;
};

// GoogleTest shows the case by its name, not as a dump of its bytes.
void PrintTo(const RefusedImport &c, std::ostream *out)
{
    *out << c.name;
}

class RefusedImports : public EndImport, public ::testing::WithParamInterface<RefusedImport>
{
};

// Checks each refusal in full: code, index, text, latch, and the way out through begin_import.
TEST_P(RefusedImports, GiveTheirTextAndLatch)
{
    const RefusedImport &c = GetParam();
    ASSERT_EQ(set_geometry_check_level((int32_t)c.check_level), QRV_OK);
    c.import();
    // If a call had latched the import, end_import would answer QRV_WRONG_STATE and the fault of
    // this row would not be tested.
    ASSERT_FALSE(state()->latched) << "the import itself must be accepted";
    EXPECT_EQ(end_import(), QRV_INVALID_ARGUMENT);
    // Read before the second end_import, while the state still describes the first refusal.
    EXPECT_EQ(state()->error_index, c.index);
    EXPECT_EQ(error_text(), text_of(c.index));
    EXPECT_EQ(end_import(), QRV_WRONG_STATE) << "the refusal is latched";
    EXPECT_EQ(check_import_state(), QRV_WRONG_STATE);
    ASSERT_EQ(begin_import(), QRV_OK);
    EXPECT_EQ(error_text(), "No error.") << "begin_import clears the index";
}

// The smallest import that end_import accepts: one shape, one piece using it, and a fabric width.
// It takes shape id 0 and stencil 0, so whatever a test adds afterwards starts at shape 1 and
// stencil 1. Fabrics are not part of it and still start at 0.
void valid_base()
{
    add_square(10000);
    add_piece();
    ASSERT_EQ(set_main_fabric(100000), QRV_OK);
}

// Rows stand roughly in the order of the checks: width and shapes, fabrics, stencils from the
// outside in, then geometry. Where an import has more than one fault, the row fixes which one is
// reported.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedImports,
    ::testing::Values(
        // Nothing imported: the shape check comes before the guard on the missing width.
        RefusedImport{"nothing", 1, [] {}, 5},
        RefusedImport{"width_never_set", 1,
                      [] {
                          add_square(10000);
                          add_piece();
                      },
                      3},
        RefusedImport{"width_never_set_at_level_0", 0,
                      [] {
                          // Same import and same index as at level 1: the missing width is refused
                          // whatever the level, unlike the structure checks.
                          add_square(10000);
                          add_piece();
                      },
                      3},
        RefusedImport{"fabric_without_construction", 1,
                      [] {
                          // The fabric declares one construction and gets none; the declaration
                          // alone does not count.
                          valid_base();
                          int32_t id;
                          ASSERT_EQ(begin_fabric_import(1, 1, &id), QRV_OK);
                      },
                      6},
        RefusedImport{"fabric_unequal_repeats", 1,
                      [] {
                          // All constructions of a fabric must repeat by the same distance; a
                          // difference of one unit, 500 against 501, is enough.
                          valid_base();
                          int32_t id;
                          ASSERT_EQ(begin_fabric_import(1, 2, &id), QRV_OK);
                          ASSERT_EQ(add_fabric_geometric_construction_simple(0, 0, 0, 500, 0),
                                    QRV_OK);
                          ASSERT_EQ(add_fabric_geometric_construction_simple(0, 0, 0, 501, 0),
                                    QRV_OK);
                      },
                      7},
        // A fabric fault is reported before a later stencil fault.
        RefusedImport{"fabric_shape_equal_to_count_before_quality", 1,
                      [] {
                          // One shape is imported, so 0 is the only valid id and the fabric's 1 is
                          // the first one past the end.
                          add_square(10000);
                          ASSERT_EQ(set_main_fabric(100000), QRV_OK);
                          int32_t id;
                          ASSERT_EQ(begin_fabric_import(0, 1, &id), QRV_OK);
                          ASSERT_EQ(add_fabric_geometric_construction_simple(1, 0, 0, 0, 0),
                                    QRV_OK);
                          // Quality 0 would give index 15 by itself, as the row quality_0 shows;
                          // here the fabric's index 8 wins.
                          add_piece_with(1, {0}, 0);
                      },
                      8},
        RefusedImport{"stencil_without_instance", 1,
                      [] {
                          // A second stencil that declares an instance but never begins it. The
                          // first stencil is good, so the check has to go through all stencils.
                          valid_base();
                          ASSERT_EQ(begin_stencil_import(1), QRV_OK);
                      },
                      11},
        RefusedImport{"instance_without_shape", 1,
                      [] {
                          valid_base();
                          ASSERT_EQ(begin_stencil_import(1), QRV_OK);
                          ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
                      },
                      12},
        RefusedImport{"instance_shape_without_construction", 1,
                      [] {
                          // Two constructions are declared and none is added, which the import
                          // calls accept.
                          valid_base();
                          add_piece_with(2, {});
                      },
                      13},
        RefusedImport{"instance_shape_shape_equal_to_count", 1,
                      [] {
                          // Shape 0 from valid_base is the only one, so id 1 equals the count and
                          // is just out of range.
                          valid_base();
                          add_piece_with(1, {1});
                      },
                      14},
        RefusedImport{"quality_0", 1,
                      [] {
                          // A quality of -1 is accepted in the other pieces; 0 is not.
                          valid_base();
                          add_piece_with(1, {0}, 0);
                      },
                      15},
        RefusedImport{"group_9_without_such_group", 1,
                      [] {
                          // Nine groups are built in, with ids 0 to 8. So 8 is the last valid id
                          // and 9 the first that does not exist, which also shows that the whole
                          // list is checked and not just its first entry.
                          valid_base();
                          add_piece_with(1, {0}, -1, {8, 9});
                      },
                      16},
        RefusedImport{"square_999_at_level_2", 2,
                      [] {
                          // 999 x 999 is 998001, just under the 1000000 square units that make one
                          // square millimetre. No piece uses this shape, so level 2 looks at all
                          // imported shapes and not just the placed ones.
                          valid_base();
                          add_square(999);
                      },
                      19},
        RefusedImport{"bow_tie_at_level_2", 2,
                      [] {
                          // The first and third edges cross at (1000,1000). The two halves cancel
                          // out to a signed area of zero, yet the crossing, 18, is reported and
                          // not the small area, 19.
                          valid_base();
                          add_closed({0, 0, 2000, 2000, 2000, 0, 0, 2000});
                      },
                      18},
        RefusedImport{"open_polyline_crossing_itself_at_level_2", 2,
                      [] {
                          valid_base();
                          // The same four points as the bow tie without the closing edge: the
                          // crossing lies between the first and third edges, so it is there in an
                          // open polyline too.
                          const int32_t xy[] = {0, 0, 2000, 2000, 2000, 0, 0, 2000};
                          int32_t id;
                          ASSERT_EQ(add_geometric_shape_int_points(xy, 4, 1, &id), QRV_OK);
                      },
                      18}),
    [](const ::testing::TestParamInfo<RefusedImport> &info) {
        return std::string(info.param.name);
    });

// Runs the same kind of import at each level and shows what the lower levels let through. Every
// successful end_import closes the import, hence the begin_import before each part.
TEST_F(EndImport, CheckLevelsDecideWhatIsChecked)
{
    // Refused levels leave the current one, 1, unchanged.
    EXPECT_EQ(set_geometry_check_level(3), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(set_geometry_check_level(-1), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(state()->check_level, 1u);

    // Level 2: a square of exactly one square millimetre passes; open shapes have no area.
    ASSERT_EQ(set_geometry_check_level(2), QRV_OK);
    ASSERT_EQ(begin_import(), QRV_OK);
    EXPECT_EQ(state()->check_level, 2u) << "begin_import keeps the level";
    valid_base();
    // 1000 x 1000 gives exactly the minimum area, so the limit itself is still accepted, in
    // contrast to the 999 square in the table above.
    add_square(1000);
    const int32_t open[] = {0, 0, 10, 0, 10, 10};
    int32_t id;
    // This polyline would fail the area check as a closed shape, with 50 square units; as an open
    // one it is not measured.
    ASSERT_EQ(add_geometric_shape_int_points(open, 3, 1, &id), QRV_OK);
    EXPECT_EQ(end_import(), QRV_OK);

    // Level 1 does not look at the geometry.
    ASSERT_EQ(set_geometry_check_level(1), QRV_OK);
    ASSERT_EQ(begin_import(), QRV_OK);
    valid_base();
    // The square that level 2 refuses with index 19, and not used by any piece.
    add_square(999);
    EXPECT_EQ(end_import(), QRV_OK);

    // Level 0 skips the structure: a stencil without instances gets past validation, and the
    // result rows then refuse it without an error text.
    ASSERT_EQ(set_geometry_check_level(0), QRV_OK);
    ASSERT_EQ(begin_import(), QRV_OK);
    valid_base();
    ASSERT_EQ(begin_stencil_import(1), QRV_OK);
    EXPECT_EQ(end_import(), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(error_text(), "No error.");
    // The import is latched even though no error text was set, so a caller has to go by the code
    // and not by the text.
    EXPECT_EQ(end_import(), QRV_WRONG_STATE);
}

// Outlines whose edges meet one another thousands of times take minutes to clean: at every check
// level they are refused at once, with a text that names the stencil or fabric and the shape. A
// pentagram, which crosses itself five times, is cleaned and accepted.
TEST_F(EndImport, TangledOutlinesAreRefusedNamingTheirPiece)
{
    // A fixed seed, and the remainder operator instead of a distribution: the C++ standard fixes
    // the output of mt19937 but not that of its distributions, so the points are the same with
    // every library.
    std::mt19937 rng(16337);
    std::vector<int32_t> random_points, walked_square;
    for (int i = 0; i < 16337; i++) {
        random_points.push_back((int32_t)(rng() % 630000));
        random_points.push_back((int32_t)(rng() % 400000));
    }
    const int32_t corners[4][2] = {{0, 0}, {1000000, 0}, {1000000, 1000000}, {0, 1000000}};
    // 32767 is the largest count a signed 16-bit number holds, and the import still takes it;
    // 32768 is refused when the shape is added. Consecutive rounds lie exactly on top of each
    // other, so each edge meets thousands of others.
    for (int i = 0; i < 32767; i++) {
        walked_square.push_back(corners[i % 4][0]);
        walked_square.push_back(corners[i % 4][1]);
    }
    const struct {
        const char *name;
        const std::vector<int32_t> *outline;
        bool fabric;
    } cases[] = {
        {"16337 random points", &random_points, false},
        {"a square walked round 8192 times", &walked_square, false},
        {"a fabric item of random points", &random_points, true},
    };
    for (const auto &c : cases) {
        // Includes level 0, which skips the structure checks: this refusal must not depend on the
        // level.
        for (uint32_t level = 0; level <= 2; level++) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            ASSERT_EQ(set_geometry_check_level((int32_t)level), QRV_OK);
            ASSERT_EQ(begin_import(), QRV_OK);
            // Takes shape 0 and stencil 0, so the tangled outline becomes shape 1 and its piece
            // stencil 1.
            valid_base();
            int32_t tangled = -1;
            // Adding the outline succeeds; the refusal comes from end_import.
            ASSERT_EQ(add_geometric_shape_int_points(c.outline->data(),
                                                     (int32_t)c.outline->size() / 2, 0, &tangled),
                      QRV_OK);
            if (c.fabric) {
                int32_t fabric = -1;
                ASSERT_EQ(begin_fabric_import(0, 1, &fabric), QRV_OK);
                ASSERT_EQ(add_fabric_geometric_construction_simple(tangled, 0, 0, 0, 0), QRV_OK);
            } else {
                add_piece_with(1, {tangled});
            }
            EXPECT_EQ(end_import(), QRV_INVALID_ARGUMENT);
            EXPECT_EQ(state()->error_index, IMPORT_ERROR_TANGLED);
            // Stencils and fabrics are numbered separately: the piece is stencil 1 behind the one
            // of valid_base, while the fabric is the first, number 0.
            const std::string named = std::string(c.fabric ? "fabric 0" : "stencil 1") +
                                      " (geometric shape " + std::to_string(tangled) + ")";
            // Searches for the name within the text, which leaves the rest of the wording free.
            EXPECT_NE(error_text().find(named), std::string::npos) << error_text();
        }
    }
    // The loop ended at level 2, which refuses outlines that cross themselves; the pentagram has
    // to be tried at level 1.
    ASSERT_EQ(set_geometry_check_level(1), QRV_OK);
    ASSERT_EQ(begin_import(), QRV_OK);
    valid_base();
    // Five points of a star, each joined to one two places further on, so that every edge crosses
    // two others.
    add_piece_with(1, {add_closed({0, 100000, 59000, -81000, -95000, 31000, 95000, 31000, -59000,
                                   -81000})});
    EXPECT_EQ(end_import(), QRV_OK);
    EXPECT_EQ(error_text(), "No error.");
}

// Follows end_import through an empty, a good and a closed import, and then without an engine.
TEST_F(EndImport, StateRules)
{
    EXPECT_EQ(end_import(), QRV_INVALID_ARGUMENT) << "nothing imported";
    // The refusal above latched the import, so a new one is needed before anything can be added.
    ASSERT_EQ(begin_import(), QRV_OK);
    valid_base();
    EXPECT_EQ(end_import(), QRV_OK);
    EXPECT_TRUE(state()->import_closed);
    EXPECT_EQ(end_import(), QRV_WRONG_STATE) << "a closed import";
    EXPECT_TRUE(state()->latched);
    // Calling in the wrong state latches the import but sets no error index, so the text does not
    // change.
    EXPECT_EQ(error_text(), "No error.");
    deinit_engine();
    EXPECT_EQ(set_geometry_check_level(1), QRV_WRONG_STATE);
    EXPECT_EQ(end_import(), QRV_WRONG_STATE);
    ASSERT_EQ(init_engine(), QRV_OK);
}

// Formula ids follow the inner-contour counts in import order; every text is the default
// formula of its pair and parses.
TEST_F(EndImport, FormulaIdsAndTexts)
{
    add_square(10000);
    ASSERT_EQ(set_main_fabric(100000), QRV_OK);
    int32_t fabric;
    ASSERT_EQ(begin_fabric_import(0, 1, &fabric), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(0, 0, 0, 0, 0), QRV_OK);
    // Constructions per instance shape in import order. The first is the outer contour, so the
    // inner contours number one less: 0, 2, 0, 1 and 4. The second 1 stands for the second
    // instance of the first stencil, which is written out below instead of being read from here.
    const int32_t constructions[] = {1, 3, 1, 2, 5};
    ASSERT_EQ(begin_stencil_import(2), QRV_OK);
    ASSERT_EQ(begin_instance_import(2, 0.0f, 0.0f), QRV_OK);
    for (int32_t k = 0; k < 2; k++) {
        ASSERT_EQ(begin_instance_shape_import(constructions[k], no_flags, no_flags, 0, 0, 0),
                  QRV_OK);
        for (int32_t c = 0; c < constructions[k]; c++)
            ASSERT_EQ(add_construction(0), QRV_OK);
    }
    ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
    ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
    ASSERT_EQ(add_construction(0), QRV_OK);
    // Starts at 3 because the first three entries are used up by the two instances of the first
    // stencil.
    for (int32_t k = 3; k < 5; k++) {
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(constructions[k], no_flags, no_flags, 0, 0, 0),
                  QRV_OK);
        for (int32_t c = 0; c < constructions[k]; c++)
            ASSERT_EQ(add_construction(0), QRV_OK);
    }
    ASSERT_EQ(end_import(), QRV_OK);

    const import_stencil_t *stencils = state()->stencils;
    EXPECT_EQ(stencils[0].instances[0].shapes[0].layer, 1);
    EXPECT_EQ(stencils[0].instances[0].shapes[1].layer, 2);
    // No new id: this shape has no inner contours, like the first one, and shares its id 1. Ids
    // are thus given per distinct count, in the order of first appearance: 0 inner contours is 1,
    // then 2 is 2, 1 is 3 and 4 is 4.
    EXPECT_EQ(stencils[0].instances[1].shapes[0].layer, 1);
    EXPECT_EQ(stencils[1].instances[0].shapes[0].layer, 3);
    EXPECT_EQ(stencils[2].instances[0].shapes[0].layer, 4);
    // Fabrics have id 0 to themselves, so they do not share id 1 although this one has no inner
    // contours either.
    EXPECT_EQ(state()->fabrics[0].layer, 0);

    // Four ids for the pieces and one for fabrics, which gives a matrix of 5 x 5.
    ASSERT_EQ(state()->formula_id_count, 5);
    ASSERT_EQ(state()->formula_row_count, 5);
    ASSERT_EQ(state()->formula_column_count, 5);
    char ***rows = state()->formula_rows;
    for (int32_t q = 0; q < 5; q++)
        EXPECT_EQ(rows[0][q], nullptr) << "row 0 (fabrics) stays empty";
    // p is the row and q the column. Each inner contour of q adds a term 0iN, each inner contour
    // of p a term Nc0. For p = 2 with two inner contours and q = 3 with one, that is 0i1, then 1c0
    // and 2c0. A group of several terms gets its own parentheses; without inner contours the bare
    // 0o0 remains.
    const struct {
        int32_t p, q;
        const char *text;
    } expected[] = {
        {1, 0, "0o0"},
        {1, 1, "0o0"},
        {2, 3, "(0o0)+(0i1)+((1c0)+(2c0))"},
        {3, 2, "(0o0)+((0i1)+(0i2))+(1c0)"},
        {3, 0, "(0o0)+(1c0)"},
        {1, 4, "(0o0)+((0i1)+(0i2)+(0i3)+(0i4))"},
        {4, 4, "(0o0)+((0i1)+(0i2)+(0i3)+(0i4))+((1c0)+(2c0)+(3c0)+(4c0))"},
    };
    for (const auto &e : expected) {
        // Stops at a missing text, so that the failure names the pair.
        ASSERT_NE(rows[e.p][e.q], nullptr) << e.p << "," << e.q;
        EXPECT_STREQ(rows[e.p][e.q], e.text) << e.p << "," << e.q;
    }
    // The formula table reads the matrix in place and parses every text of it.
    formula_table_t *table = engine_context.formulas;
    EXPECT_EQ(table->source.n, 5u);
    EXPECT_EQ(formula_table_build(table), 1);
    // Id 4 has inner contours and id 1 has none, which is what decides between the two answers.
    EXPECT_EQ(formula_part_receives(table, 4, 4), 1);
    EXPECT_EQ(formula_part_receives(table, 1, 1), 0);
}

// Both rounds import the same data apart from the fabric type, so the type alone makes the
// difference between mode 1 being kept and mode 0 being used.
TEST_F(EndImport, AngleOption)
{
    // Mode 1 needs a fabric patterned along y and unequal extra offsets: without the fabric
    // it falls back to mode 0, which drops the extra offsets.
    for (int32_t fabric_type : {1, 3}) {
        ASSERT_EQ(begin_import(), QRV_OK);
        valid_base();
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        // Tilts of its own, 2 and 3, that differ from the option's 12.5: afterwards the values
        // show which of the two was applied.
        ASSERT_EQ(begin_instance_import(1, 2.0f, 3.0f), QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        // The four values are two points, stored as offsets[1] and offsets[2]; (1,2) and (3,4)
        // differ, which the option requires.
        ASSERT_EQ(set_instance_shape_extra_offsets(1, 2, 3, 4), QRV_OK);
        ASSERT_EQ(add_construction(0), QRV_OK);
        int32_t id;
        ASSERT_EQ(begin_fabric_import(fabric_type, 1, &id), QRV_OK);
        ASSERT_EQ(add_fabric_geometric_construction_simple(0, 0, 0, 0, 500), QRV_OK);
        ASSERT_EQ(set_angle_option(1, 12.5, 0.0), QRV_OK);
        ASSERT_EQ(end_import(), QRV_OK);
        // Stencil 0 belongs to valid_base and has no extra offsets; it serves as the
        // counterexample further down.
        const import_instance_t &tilted = state()->stencils[1].instances[0];
        const point_t *offsets = tilted.shapes[0].offsets;
        if (fabric_type == 3) {
            EXPECT_EQ(state()->angle_option_mode, 1);
            // The option's angle replaces both tilts of the piece with unequal offsets. Exact
            // comparison works because 12.5 has an exact float representation.
            EXPECT_EQ(tilted.tilt_clockwise, 12.5f);
            EXPECT_EQ(tilted.tilt_counter_clockwise, 12.5f);
            EXPECT_EQ(state()->stencils[0].instances[0].tilt_clockwise, 0.0f) << "equal offsets";
            EXPECT_EQ(offsets[2].y, 4);
        } else {
            EXPECT_EQ(state()->angle_option_mode, 0);
            // The piece keeps its own tilt, since the option is off, and both extra offsets are
            // back at zero.
            EXPECT_EQ(tilted.tilt_clockwise, 2.0f);
            EXPECT_EQ(offsets[1].x, 0);
            EXPECT_EQ(offsets[2].y, 0);
        }
    }
}

// Works on the matrix functions directly, without an import. Growing must keep existing texts at
// their row and column and leave every new cell null, because null means that a pair has no
// formula.
TEST_F(EndImport, MatrixGrowsByOneMoreThanAsked)
{
    formula_matrix_alloc(state(), 2);
    ASSERT_TRUE(formula_matrix_complete(state()));
    state()->formula_rows[1][1] = strdup("0o0");
    // Asks for 3 rows and 4 columns and gets 4 and 5, one more of each.
    ASSERT_EQ(formula_matrix_grow(state(), 3, 4), 1);
    EXPECT_EQ(state()->formula_row_count, 4);
    EXPECT_EQ(state()->formula_column_count, 5);
    EXPECT_STREQ(state()->formula_rows[1][1], "0o0");
    for (int32_t p = 0; p < 4; p++) {
        for (int32_t q = 0; q < 5; q++) {
            if (p != 1 || q != 1) {
                EXPECT_EQ(state()->formula_rows[p][q], nullptr) << p << "," << q;
            }
        }
    }
    // A smaller request succeeds without shrinking or moving anything.
    ASSERT_EQ(formula_matrix_grow(state(), 2, 2), 1);
    EXPECT_EQ(state()->formula_row_count, 4) << "large enough already";
    formula_matrix_free(state());
    EXPECT_TRUE(formula_matrix_complete(state())) << "an empty matrix is complete";
}

// A refusal without an error text of its own says why in the call log and the timing log.
TEST_F(EndImport, BadClusterIsRefusedWithANote)
{
    set_call_log(1);
    set_timing_log(1);
    valid_base();
    add_piece();
    // Two pieces exist, stencils 0 and 1. The first member is good and the second names stencil 2,
    // one past the end.
    ASSERT_EQ(begin_cluster_import(2), QRV_OK);
    ASSERT_EQ(add_cluster_member(0, 0, 0, 0, 0, 0.0, 0.0, 0, 0), QRV_OK);
    ASSERT_EQ(add_cluster_member(2, 0, 0, 0, 0, 0.0, 0.0, 0, 0), QRV_OK); // no stencil 2
    EXPECT_EQ(end_import(), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(error_text(), "No error.");
    EXPECT_TRUE(state()->latched);
    set_timing_log(0);
    set_call_log(0);

    // The path is still available after the log has been switched off.
    std::string log = read_text_file(call_log_current()->path);
    EXPECT_NE(log.find("$4|n|a cluster member names no instance shape of an imported stencil"),
              std::string::npos)
        << log;
    std::remove(call_log_current()->path);
    char folder[OS_PATH_SIZE];
    ASSERT_EQ(os_host_program_folder(folder), 1);
    // Joined without a separator, so the folder is expected to end with one.
    std::string debug = std::string(folder) + "qrv_debug_info/";
    bool found = false;
    std::error_code ignored;
    // With an error_code a missing folder gives an empty loop instead of an exception; found then
    // stays false and the check after the loop reports it.
    for (const auto &entry : std::filesystem::directory_iterator(debug, ignored)) {
        std::string name = entry.path().filename().string();
        // rfind with position 0 tests the beginning of the name only, so other files in the folder
        // are neither read nor removed.
        if (name.rfind("qrv_import_", 0) != 0)
            continue;
        std::string text = read_text_file(entry.path().string());
        // Several timing logs may lie here, for instance from other tests. One match is enough,
        // and a later file without the text must not undo it.
        found = found ||
                text.find("@ end of import [a cluster member names no instance shape") !=
                    std::string::npos;
        std::remove(entry.path().string().c_str());
    }
    EXPECT_TRUE(found);
}

} // namespace

// A preparation that fails keeps the error index at 0, but its text says that the import could
// not be prepared and why, rather than "No error.".
TEST_F(EndImport, AFailedPreparationSaysWhy)
{
    // The import has to be valid, so that end_import gets past validation and into the
    // preparation.
    valid_base();
    add_piece();
    model_t *model = engine_context.model;
    engine_context.model = nullptr; // the preparation's first step then has nothing to build
    EXPECT_EQ(end_import(), QRV_WRONG_STATE);
    // Put back before the checks, so that begin_import below and the end of the test find the
    // engine complete even if one of them fails.
    engine_context.model = model;
    // The index alone would look like success; the code and the text are what tell the caller of
    // the failure.
    EXPECT_EQ(state()->error_index, IMPORT_ERROR_NONE);
    EXPECT_EQ(error_text(),
              "The import could not be prepared: no problem model: the engine could not make it.");
    ASSERT_EQ(begin_import(), QRV_OK);
    EXPECT_EQ(error_text(), "No error.") << "begin_import clears the text";
}
