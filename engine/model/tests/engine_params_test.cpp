/*
 * Checks how the engine's parameters get their values: fixed defaults first, then values from the
 * import, then "qrv.ini" laid over both, and finally the dump that writes them out again. Most
 * cases work on a parameter set whose blocks live in a test struct, fill fields with values that
 * differ from the defaults and look at what a call replaced and what it kept. The ini cases share
 * one file beside the test program, so they take a lock before touching it and remove the file
 * before letting go. A dump needs its switch in the debug block, and its text is compared down to
 * the blank lines.
 */
#include "engine_params.h"

#include "clib_files.h"
#include "clib_params.h"
#include "debug_folder.h"
#include "ini_test_support.h"
#include "os_layer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {


/* The blocks that the model, the manager and the piece classes will hold, linked into a set. */
struct linked_blocks {
    // The one block here that is allocated separately; the others are members that it points to.
    engine_params_t *params;
    marker_params_t marker;
    model_tuning_t model_tuning;
    tilt_params_t tilt;
    option_flags_t options;
    class_params_t classes;
    import_state_t import;

    // The marker block has an init call of its own because it holds further blocks, such as the
    // search and time blocks, which the matching release gives back. The plain blocks are just
    // cleared.
    linked_blocks()
    {
        params = engine_params_create();
        EXPECT_NE(params, nullptr);
        EXPECT_EQ(marker_params_init(&marker), 1);
        memset(&model_tuning, 0, sizeof(model_tuning));
        memset(&tilt, 0, sizeof(tilt));
        memset(&options, 0, sizeof(options));
        memset(&classes, 0, sizeof(classes));
        memset(&import, 0, sizeof(import));
        // What begin_import leaves.
        import.base_distance = 30;
        // The import keeps the limits as three pairs, with the convex value at the even index and
        // the concave one after it.
        for (int i = 0; i < 3; i++) {
            import.overlap_values[2 * i] = 85;
            import.overlap_values[2 * i + 1] = 1000;
        }
        // From here on params holds addresses inside this object. It must not be copied, because
        // the copy's params would still point into the first one.
        params->marker = &marker;
        params->model_tuning = &model_tuning;
        params->tilt = &tilt;
        params->options = &options;
        params->classes = &classes;
        params->import_state = &import;
    }
    // The linked blocks belong to this struct, so freeing the parameter set must leave them alone;
    // what the marker owns is released here.
    ~linked_blocks()
    {
        marker_params_release(&marker);
        engine_params_free(params);
    }
};

TEST(EngineParams, CreateGivesTheOverlapDefaultsAndLeavesOtherLinksNull)
{
    engine_params_t *params = engine_params_create();
    ASSERT_NE(params, nullptr);
    const overlap_parameters_t *op = params->overlap;
    // All of these derive from a base of 30: its square is 900, its double 60, and 21 and 11 fit
    // 30 / sqrt(2) = 21.2 and half of that, 10.6, rounded to the nearest whole number. The last
    // six are the simplification limits, three convex and three concave.
    const int32_t expected[] = {30, 31, -30, -31, 900, 60, 21, 11, 85, 85, 85, 1000, 1000, 1000};
    // minus_base_plus_1 is the negative of base plus 1, so -31 and not -29.
    const int32_t actual[] = {op->base_distance,       op->base_plus_1,       op->minus_base,
                              op->minus_base_plus_1,   op->base_squared,      op->twice_base,
                              op->diag_half,           op->diag_eighth,       op->simplif_convex[0],
                              op->simplif_convex[1],   op->simplif_convex[2], op->simplif_concave[0],
                              op->simplif_concave[1],  op->simplif_concave[2]};
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); i++)
        EXPECT_EQ(actual[i], expected[i]) << i;
    EXPECT_EQ(params->debug->dump_ini_file, 0);
    EXPECT_EQ(params->debug->dump_dat_file, 0);
    // Links to blocks owned elsewhere start as null, which is how later calls tell that a block is
    // missing.
    EXPECT_EQ(params->marker, nullptr);
    EXPECT_EQ(params->import_state, nullptr);

    // Bases that would divide by zero or overflow the square fall back to 30.
    struct {
        int32_t base, squared, half, eighth;
    } bases[] = {{100, 10000, 71, 35}, {0, 900, 21, 11}, {-5, 900, 21, 11}, {46341, 900, 21, 11}};
    // For a base of 100 the rounded values are 71 (70.7) and 35 (35.4). 46341 is the first whole
    // number whose square, 2147488281, no longer fits in 32 bits, so the derived values are those
    // of 30 again.
    for (const auto &b : bases) {
        params->overlap->base_distance = b.base;
        overlap_params_derive(params->overlap);
        EXPECT_EQ(params->overlap->base_squared, b.squared) << b.base;
        EXPECT_EQ(params->overlap->diag_half, b.half) << b.base;
        EXPECT_EQ(params->overlap->diag_eighth, b.eighth) << b.base;
    }
    engine_params_free(params);
    // Freeing null has to be accepted.
    engine_params_free(nullptr);
}

TEST(EngineParams, TuningBlockHoldsItsDefaultsAtTheirWords)
{
    int32_t words[TUNING_BLOCK_WORDS];
    // The words are filled with a pattern first, so an expected 0 proves that the word was written
    // and did not just happen to be clear.
    memset(words, 0x5a, sizeof(words));
    tuning_block_set_defaults(words);
    // The kind says how to read a word: 'i' is a whole word, 'h' a 16-bit value and 'd' a double
    // that takes two words. The double at 10 therefore fills 10 and 11, and the next one starts at
    // 12.
    struct {
        int32_t index;
        char kind;
        double value;
    } cases[] = {
        {0, 'i', 0},      {1, 'i', -1},     {8, 'i', 10},     {9, 'i', 3},      {10, 'd', 0.15},
        {12, 'd', 5.0},   {14, 'd', 15.0},  {16, 'i', 1000},  {19, 'i', 5},     {20, 'd', 0.5},
        {46, 'd', 0.15},  {48, 'i', 120},   {49, 'i', 90},    {54, 'd', 0.2},   {56, 'd', 80.0},
        {86, 'd', 0.45},  {120, 'd', 2.0},  {122, 'i', 5},    {123, 'i', 10},   {128, 'd', 1.0},
        {130, 'i', 5},    {131, 'd', 0.1},  {133, 'd', 1.0},  {137, 'd', 0.79}, {139, 'd', 0.3},  {141, 'i', 0},
        {142, 'i', 0},    {143, 'd', 0.2},  {175, 'd', 0.5},  {177, 'h', 3},    {178, 'd', 0.0},
        {180, 'd', 0.05}, {182, 'h', 3},    {183, 'd', 1.0},  {185, 'i', 5},    {197, 'i', 70},
        {217, 'i', 0},    {218, 'i', 25},   {219, 'i', 2},    {220, 'i', 10},
    };
    for (const auto &c : cases) {
        // Doubles may start at an odd word, such as 131, where the address need not suit a double;
        // they are read through the accessor and not through a cast pointer.
        double v = c.kind == 'd'   ? tuning_block_double(words, c.index)
                   : c.kind == 'h' ? tuning_block_int16(words, c.index)
                                   : words[c.index];
        EXPECT_EQ(v, c.value) << "word " << c.index;
    }
    // The 16-bit values leave the other half of their word clear.
    EXPECT_EQ(words[177], 3);
    EXPECT_EQ(words[182], 3);
}

TEST(EngineParams, SetDefaultsKeepsWhatCameFromTheImport)
{
    linked_blocks b;
    marker_params_t &mp = b.marker;
    // Each field gets a value unlike its default, so the checks below can tell a reset field from
    // a kept one.
    mp.marker_width = 1500;
    mp.free_rotation_angle = 25;
    mp.eff_area_factor = 9;
    mp.free_rotation_angle_easy = 4;
    mp.nfp.build_nfp_holes = 0;
    mp.search_block->second_angle = 2.5;
    mp.search_block->max_candidates = 99;
    mp.time_block->pool_switch = 0;
    strcpy(mp.note_text, "note");
    // The members are att, step and max. Only the first comes from the import, so it stays 2 while
    // the zeros become 10 and 5.
    b.tilt = {2, 0, 0};
    b.classes.diam_factor = 0.7;
    for (int32_t &w : b.model_tuning.words)
        w = 77;
    b.params->debug->dump_ini_file = 1;
    b.params->debug->dump_dat_file = 1;

    params_set_defaults(b.params);
    EXPECT_EQ(mp.marker_width, 1500);
    EXPECT_EQ(mp.free_rotation_angle, 25);
    EXPECT_EQ(mp.eff_area_factor, 1.0);
    EXPECT_EQ(mp.eff_area_factor_max, -1.0);
    EXPECT_EQ(mp.free_rotation_angle_easy, -1);
    EXPECT_EQ(mp.free_rotation_strategy, -1);
    EXPECT_EQ(mp.nfp.build_nfp_holes, 1);
    EXPECT_EQ(mp.nfp.nfp_option_3, 1);
    EXPECT_EQ(mp.nesting_words[1], 1);
    EXPECT_EQ(mp.nesting_ratio, 0.9);
    EXPECT_EQ(mp.search_block->max_candidates, 10);
    EXPECT_EQ(mp.search_block->weight_exponent, 5.0);
    // The angle survives although max_candidates in the same block is reset, so the block cannot
    // simply be cleared and filled again.
    EXPECT_EQ(mp.search_block->second_angle, 2.5);
    EXPECT_EQ(mp.time_block->pool_switch, 1);
    EXPECT_EQ(mp.time_block->time_value_a, 60.0);
    EXPECT_STREQ(mp.note_text, "");
    EXPECT_EQ(tuning_block_double(mp.tuning_block, 183), 1.0);
    EXPECT_EQ(b.tilt.att, 2);
    EXPECT_EQ(b.tilt.step, 10);
    EXPECT_EQ(b.tilt.max, 5);
    EXPECT_EQ(b.classes.diam_factor, 0.7); // only a preparation resets the class block
    // The two 77s, at indexes 19 and 21, are the filler from above: this call leaves those words
    // alone. params_prepare_run is what sets them to -1.
    const int32_t tuning[MODEL_TUNING_WORDS] = {0,  40000, 1, 0, 1, 0, 1,  9000, 5000, 10000, 500, 100,
                                                -1, -1,    0, 0, 1, 1, 0,  77,   10000, 77,  12};
    for (int i = 0; i < MODEL_TUNING_WORDS; i++)
        EXPECT_EQ(b.model_tuning.words[i], tuning[i]) << i;
    // The two switches are treated differently: the one for the ini dump is cleared here, while
    // the one for the dat dump is kept.
    EXPECT_EQ(b.params->debug->dump_ini_file, 0);
    EXPECT_EQ(b.params->debug->dump_dat_file, 1);
}

/* Tests that read or write "qrv.ini" beside the test program hold a lock on the folder: CTest
 * runs the cases of this file as parallel processes. */
class QrvIni : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[OS_PATH_SIZE];
        ASSERT_EQ(os_host_program_folder(folder), 1);
        host = folder;
        // The lock sits on a file of its own, because qrv.ini is deleted and written anew during
        // the tests and a lock on it would stay with the deleted file.
        lock_fd = open((host + "qrv.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock_fd, 0);
        // Waits until another process lets go of the lock. The old ini file may be removed only
        // after this, or it could be one that a running test still needs.
        ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);
        ini = host + "qrv.ini";
        unlink(ini.c_str());
    }
    void TearDown() override
    {
        // The file goes before the descriptor is closed, since closing releases the lock and the
        // next test may then start. The lock file itself stays.
        unlink(ini.c_str());
        if (lock_fd >= 0)
            close(lock_fd);
    }
    void put(const std::string &content)
    {
        put_file_bytes(ini, content);
    }
    /* Writes the dump under a fresh stamp and returns its path ("" when none was written). */
    std::string dump(const engine_params_t *params)
    {
        char stamp[32];
        EXPECT_EQ(clib_format_timestamp(stamp), 1);
        EXPECT_EQ(strlen(stamp), 17u);
        char folder[OS_PATH_SIZE];
        EXPECT_EQ(clib_dump_folder(folder, DEBUG_FOLDER_NAME), 1);
        std::string path = std::string(folder) + "ini/" + stamp + "_qrv.ini";
        // A dump made earlier under the same stamp would look like a result of this call, so it is
        // removed first.
        unlink(path.c_str());
        int written = params_dump_ini(params, stamp);
        bool exists = access(path.c_str(), F_OK) == 0;
        // The return value and the file must agree: 1 with a file, 0 without one.
        EXPECT_EQ(written, exists ? 1 : 0);
        return exists ? path : "";
    }
    std::string host;
    std::string ini;
    int lock_fd = -1;
};

TEST_F(QrvIni, PreparationFillsTheBlocksFromTheImport)
{
    linked_blocks b;
    import_state_t &is = b.import;
    is.marker_width = 150000;
    is.marker_length = 2000;
    is.fabric_limit_1 = 7;
    is.fabric_limit_2 = 8;
    is.overlap_values[0] = 3;      // convex limited to 5..10000
    is.overlap_values[1] = 20;     // concave limited to 50..10000
    // Index 4 is the convex value of the third pair and index 5 its concave value; both lie above
    // the upper limit and come out as 10000. The second pair keeps 85 and 1000, which are within
    // their limits.
    is.overlap_values[4] = 20000;
    is.overlap_values[5] = 20000;
    is.option_a = 5;
    is.tilt_attribute = 3;
    is.second_angle = 1.5;
    is.dump_flag = 1;
    // Of these three only the mode survives the preparation; the draft flag goes back to 0 and the
    // seconds to 120.
    b.marker.run_mode = 2;
    b.marker.run_draft = 1;
    b.marker.run_seconds = 5;

    params_prepare_run(b.params);
    const overlap_parameters_t *op = b.params->overlap;
    EXPECT_EQ(op->simplif_convex[0], 5);
    EXPECT_EQ(op->simplif_concave[0], 50);
    EXPECT_EQ(op->simplif_convex[1], 85);
    EXPECT_EQ(op->simplif_concave[1], 1000);
    EXPECT_EQ(op->simplif_convex[2], 10000);
    EXPECT_EQ(op->simplif_concave[2], 10000);
    EXPECT_EQ(op->base_plus_1, 31);
    const marker_params_t &mp = b.marker;
    EXPECT_EQ(mp.marker_width, 150000);
    // The width plus the base distance of 30. The factor below is the width divided by 100, and
    // the area is that factor times the length: 1500 * 2000 = 3000000.
    EXPECT_EQ(mp.width_plus_base, 150030);
    EXPECT_EQ(mp.width_factor, 1500.0);
    EXPECT_EQ(mp.marker_length, 2000);
    EXPECT_EQ(mp.length_fixed, 2000);
    EXPECT_EQ(mp.length_area, 3000000.0);
    EXPECT_EQ(mp.fabric_limit_1, 7);
    EXPECT_EQ(mp.fabric_limit_2, 8);
    EXPECT_EQ(mp.free_rotation_angle, 450);
    EXPECT_EQ(mp.search_block->second_angle, 1.5);
    EXPECT_EQ(mp.run_mode, 2); // kept
    EXPECT_EQ(mp.run_draft, 0);
    EXPECT_EQ(mp.run_seconds, 120.0);
    EXPECT_EQ(mp.multi_context, 1);
    // Together with word 21 this is what params_set_defaults leaves untouched, so a preparation
    // has to set it.
    EXPECT_EQ(b.model_tuning.words[19], -1);
    EXPECT_EQ(b.model_tuning.words[21], -1);
    EXPECT_EQ(b.model_tuning.words[22], 12);
    EXPECT_EQ(b.tilt.att, 3);
    EXPECT_EQ(b.tilt.step, 10);
    // An option counts as on for a value other than 0 or 1 too: the import's 5 becomes 1.
    EXPECT_EQ(b.options.option_a, 1);
    EXPECT_EQ(b.options.option_b, 0);
    EXPECT_EQ(b.classes.hard_percent, 0.85);
    // Comes from the import's dump_flag.
    EXPECT_EQ(b.params->debug->dump_dat_file, 1);

    // The angle in tenths for levels 0 to 11. Level 11 is past the last step and gives 450, the
    // same as level 0.
    const int32_t tenths[] = {450, 300, 150, 100, 60, 50, 40, 30, 25, 20, 10, 450};
    for (int32_t level = 0; level <= 11; level++) {
        is.free_rotation_level = level;
        // The same blocks are prepared again for each level, so the angle of the level before must
        // be replaced.
        params_prepare_run(b.params);
        EXPECT_EQ(mp.free_rotation_angle, tenths[level]) << level;
    }
}

TEST_F(QrvIni, IsReadOverTheDefaultsAndDumped)
{
    linked_blocks b;
    // The section names are written in different cases, one value has blanks around the equals
    // sign and a remark after it, and there is no version section; the values are still taken.
    put("[overlap_parameters_t]\r\n"
        "op->simplif_convex[0]=3\r\n"
        "[Tilt_Params_T]\r\n"
        "tp->max = -2 ; no maximum\r\n"
        "[QRV_DEBUG_PARAMS_T]\r\n"
        "dbg_params->dump_ini_file=1\r\n");
    // The preparation reads the file last, after the defaults and the import's values.
    params_prepare_run(b.params);
    EXPECT_EQ(b.params->overlap->simplif_convex[0], 3); // the import's limit does not apply
    EXPECT_EQ(b.tilt.max, -2);
    ASSERT_EQ(b.params->debug->dump_ini_file, 1);

    std::string path = dump(b.params);
    ASSERT_NE(path, "");
    // Behind the version the sections come in alphabetical order with their names in capitals, and
    // whole doubles keep a decimal, as in 1.0. The file above supplied the 3, the switch and the
    // -2; the rest shows the prepared values.
    EXPECT_EQ(file_bytes(path), "[APP_PARAMS_VER]\n\n"
                               "app_params->ver = 3\n\n"
                               "[CLASS_PARAMS_T]\n\n"
                               "cp->diam_factor = 0.2\n\n"
                               "cp->hard_percent = 0.85\n\n"
                               "cp->medium_percent = 0.6\n\n"
                               "[MARKER_PARAMS_T]\n\n"
                               "mp->eff_area_factor = 1.0\n\n"
                               "mp->eff_area_factor_max = -1.0\n\n"
                               "mp->free_rotation_angle = 450\n\n"
                               "mp->free_rotation_angle_hard = -1\n\n"
                               "mp->free_rotation_angle_medium = -1\n\n"
                               "mp->free_rotation_angle_easy = -1\n\n"
                               "mp->free_rotation_strategy = -1\n\n"
                               "[NFP_PARAMS_T]\n\n"
                               "nfpp->build_nfp_holes = 1\n\n"
                               "[OVERLAP_PARAMETERS_T]\n\n"
                               "op->simplif_convex[0] = 3\n\n"
                               "op->simplif_concave[0] = 1000\n\n"
                               "op->simplif_convex[1] = 85\n\n"
                               "op->simplif_concave[1] = 1000\n\n"
                               "op->simplif_convex[2] = 85\n\n"
                               "op->simplif_concave[2] = 1000\n\n"
                               "[QRV_DEBUG_PARAMS_T]\n\n"
                               "dbg_params->dump_ini_file = 1\n\n"
                               "dbg_params->dump_dat_file = 0\n\n"
                               "[TILT_PARAMS_T]\n\n"
                               "tp->att = 0\n\n"
                               "tp->step = 10\n\n"
                               "tp->max = -2\n\n");

    // A complete file of the right version reads with success; another version reads every
    // value all the same but fails.
    std::string full = file_bytes(path);
    unlink(path.c_str());
    // The replaced length must match the text searched for, 21 characters here. If the dump's
    // wording changes, find returns npos and replace throws.
    full.replace(full.find("cp->diam_factor = 0.2"), 21, "cp->diam_factor = 0.3");
    put(full);
    EXPECT_EQ(params_read_ini(b.params), 1);
    EXPECT_EQ(b.classes.diam_factor, 0.3);
    full.replace(full.find("app_params->ver = 3"), 19, "app_params->ver=2");
    full.replace(full.find("tp->step = 10"), 13, "tp->step = 20");
    put(full);
    EXPECT_EQ(params_read_ini(b.params), 0);
    EXPECT_EQ(b.tilt.step, 20);

    // Without the switch nothing is written; the nesting start resets it before reading.
    put("[qrv_debug_params_t]\ndbg_params->dump_ini_file=0\n");
    // Clears the switch that the last full file had set to 1, so the 0 in the new file is not the
    // only thing that keeps the dump from being written.
    params_set_defaults(b.params);
    params_read_ini(b.params);
    EXPECT_EQ(dump(b.params), "");
}

TEST_F(QrvIni, UnusableValuesKeepTheirDefaults)
{
    linked_blocks b;
    // The field pointers lead into the linked blocks, so each case reads its result from the place
    // where the reader stored it.
    struct {
        const char *text;
        int32_t *field;
        int32_t expected;
        bool logged;
    } cases[] = {
        {"[tilt_params_t]\ntp->step=0\n", &b.tilt.step, 10, true},
        {"[tilt_params_t]\ntp->step=-4\n", &b.tilt.step, 10, true},
        {"[tilt_params_t]\ntp->step=1\n", &b.tilt.step, 1, false},
        {"[tilt_params_t]\ntp->max=0\n", &b.tilt.max, 0, false},
        {"[marker_params_t]\nmp->free_rotation_angle=0\n", &b.marker.free_rotation_angle, 450, true},
        {"[marker_params_t]\nmp->free_rotation_angle=7\n", &b.marker.free_rotation_angle, 450, true},
        {"[marker_params_t]\nmp->free_rotation_angle=7200\n", &b.marker.free_rotation_angle, 450,
         true},
        {"[marker_params_t]\nmp->free_rotation_angle=3600\n", &b.marker.free_rotation_angle, 3600,
         false},
        {"[marker_params_t]\nmp->free_rotation_angle=1\n", &b.marker.free_rotation_angle, 1, false},
        {"[marker_params_t]\nmp->free_rotation_angle_hard=0\n",
         &b.marker.free_rotation_angle_hard, -1, true},
        {"[marker_params_t]\nmp->free_rotation_angle_medium=-1\n",
         &b.marker.free_rotation_angle_medium, -1, false},
        {"[marker_params_t]\nmp->free_rotation_angle_easy=900\n",
         &b.marker.free_rotation_angle_easy, 900, false},
        {"[marker_params_t]\nmp->free_rotation_strategy=12\n", &b.marker.free_rotation_strategy, 12,
         false},
    };
    // The old file is removed before the preparation, which would otherwise read the previous
    // case's value. The preparation then restores the defaults, and the new file is written only
    // after it, so just the captured read sees it.
    for (const auto &c : cases) {
        unlink(ini.c_str());
        params_prepare_run(b.params);
        put(c.text);
        testing::internal::CaptureStderr();
        params_read_ini(b.params);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(*c.field, c.expected) << c.text;
        // The accepted angles 1, 900 and 3600 divide a full turn of 3600 tenths evenly, while 7
        // leaves a remainder of 2 and 7200 is more than a turn. A refused value is reported with
        // the file's name; -1 for the medium angle is accepted without a message.
        EXPECT_EQ(log.find("qrv.ini") != std::string::npos, c.logged) << c.text << log;
    }
}

TEST_F(QrvIni, DebugParametersAloneAndUnlinkedBlocks)
{
    engine_params_t *params = engine_params_create();
    ASSERT_NE(params, nullptr);
    import_state_t import = {};
    import.dump_flag = 1;
    params->debug->dump_ini_file = 1;

    // Nothing linked but the owned blocks: every operation skips the missing ones.
    params_prepare_run(params);
    params_set_defaults(params);
    // Without an import state the result is 0.
    EXPECT_EQ(read_debug_params(params), 0);

    params->import_state = &import;
    // There is no file yet, so the import's dump_flag is all that can give the 1. The ini switch
    // set above is cleared on the way.
    EXPECT_EQ(read_debug_params(params), 1);
    EXPECT_EQ(params->debug->dump_ini_file, 0);
    put("[qrv_debug_params_t]\ndbg_params->dump_dat_file=0\ndbg_params->dump_ini_file=1\n"
        "[overlap_parameters_t]\nop->simplif_concave[2]=7\n");
    // The result drops to 0 with a file that sets dump_dat_file to 0, although the import's flag
    // is still 1.
    EXPECT_EQ(read_debug_params(params), 0);
    EXPECT_EQ(params->debug->dump_ini_file, 1);
    EXPECT_EQ(params->overlap->simplif_concave[2], 1000); // only the debug block was bound

    std::string path = dump(params);
    ASSERT_NE(path, "");
    std::string text = file_bytes(path);
    unlink(path.c_str());
    // Only the blocks that the set owns appear, so the overlap section follows the version
    // directly and no class or marker section stands between them.
    EXPECT_EQ(text.find("[APP_PARAMS_VER]\n\napp_params->ver = 3\n\n[OVERLAP_PARAMETERS_T]\n\n"), 0u)
        << text;
    EXPECT_NE(text.find("[QRV_DEBUG_PARAMS_T]"), std::string::npos);
    EXPECT_EQ(text.find("MARKER"), std::string::npos);
    engine_params_free(params);
}

TEST_F(QrvIni, RecreatedFileHoldsOnlyTheSet)
{
    put("[old]\nstale=1\n");
    int32_t step = 12;
    clib_param_set_t set;
    clib_param_set_init("qrv", &set);
    // The entry is bound to the variable by its address, so the variable must stay alive until the
    // file has been written.
    clib_param_add_entry(clib_param_add_section(&set, "tilt_params_t"), "tp->step", CLIB_PARAM_INT32,
                         &step);
    EXPECT_EQ(clib_param_recreate_file(&set), 1);
    clib_param_set_free(&set);
    // The old section is gone, since the file is replaced and not merged. This form has no blank
    // lines and no blanks around the equals sign, unlike the dump.
    EXPECT_EQ(file_bytes(ini), "[APP_PARAMS_VER]\napp_params->ver=3\n[TILT_PARAMS_T]\ntp->step=12\n");
}

// Stands in for the check of whether a folder can be written to; 0 means no, whatever the folder.
int refuse_every_folder(const char *)
{
    return 0;
}

TEST_F(QrvIni, DumpGoesWhereTheDebugFolderIsWhenTheHostFolderIsReadOnly)
{
    std::string tmp = (std::filesystem::temp_directory_path() / "params_dumpXXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so it needs the string's own
    // buffer.
    ASSERT_NE(mkdtemp(tmp.data()), nullptr);
    const char *old = getenv("TMPDIR");
    // The old value is copied because the pointer from getenv may no longer hold it after setenv.
    std::string old_tmpdir = old != nullptr ? old : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    // The hook and TMPDIR apply to the whole process, so both are put back below; otherwise later
    // tests would also find no writable folder.
    os_set_writability_hook(refuse_every_folder);

    linked_blocks b;
    b.params->debug->dump_ini_file = 1;
    std::string path = dump(b.params);
    // rfind with position 0 can match only at the start, so this checks that the path begins with
    // the temporary folder.
    EXPECT_EQ(path.rfind(tmp + "/", 0), 0u) << path;
    EXPECT_EQ(file_bytes(path).rfind("[APP_PARAMS_VER]\n\napp_params->ver = 3\n\n", 0), 0u);

    os_set_writability_hook(nullptr);
    if (old != nullptr)
        setenv("TMPDIR", old_tmpdir.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // With an error code passed in, a failed clean-up does not throw and so does not fail the
    // test.
    std::error_code ignored;
    std::filesystem::remove_all(tmp, ignored);
}

} // namespace
