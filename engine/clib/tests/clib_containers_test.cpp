/*
 * Pins down the exact capacities, block reuse and edge cases of the string, buffer, list and array
 * containers, and checks the line reader, the splitter, the trimmer and the integer sorts.
 * Container records start zero-filled, which is their valid empty state, and are then driven
 * through calls whose results are compared with fixed tables. Because capacities are compared
 * exactly, changing a growth formula fails these tests even when the contents stay right. The
 * records have no destructors, so the tests free them by hand, and a failing ASSERT leaves a test
 * before that point.
 */
#include "clib_containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// String capacity counts the terminator and grows to just what the text needs, so each appended
// character beyond the block costs one more byte. A block is never shrunk by a shorter text.
TEST(ClibString, GrowthIsExact)
{
    clib_string_t s = {};
    clib_string_append(&s, nullptr);
    clib_string_append(&s, "");
    EXPECT_EQ(s.text, nullptr) << "null and empty appends must not allocate";
    EXPECT_EQ(s.capacity, 0u);

    clib_string_append(&s, "abc");
    EXPECT_STREQ(s.text, "abc");
    EXPECT_EQ(s.capacity, 4u);
    clib_string_append_char(&s, 'd');
    EXPECT_STREQ(s.text, "abcd");
    EXPECT_EQ(s.capacity, 5u);
    clib_string_append_char(&s, 'e');
    EXPECT_EQ(s.capacity, 6u);

    /* A shorter assign reuses the block. */
    clib_string_assign(&s, "xy");
    EXPECT_STREQ(s.text, "xy");
    EXPECT_EQ(s.capacity, 6u);
    clib_string_append(&s, "1234");
    EXPECT_EQ(s.capacity, 7u);
    EXPECT_STREQ(s.text, "xy1234");

    // Five characters and the terminator need 6 bytes, so the block of 7 stays; the ten digits
    // below need 11 and force growth.
    clib_string_printf(&s, "%d-%s", 42, "ab");
    EXPECT_STREQ(s.text, "42-ab");
    EXPECT_EQ(s.capacity, 7u);
    clib_string_printf(&s, "%s", "0123456789");
    EXPECT_STREQ(s.text, "0123456789");
    EXPECT_EQ(s.capacity, 11u);

    clib_string_free(&s);
    // Unlike an empty append, an empty printf result allocates: one byte for the terminator, so
    // that the text is not null.
    clib_string_printf(&s, "%s", "");
    EXPECT_STREQ(s.text, "");
    EXPECT_EQ(s.capacity, 1u);
    clib_string_free(&s);
}

TEST(ClibString, AppendOfItsOwnTextAndUpper)
{
    clib_string_t s = {};
    clib_string_append(&s, "ab(1o2)");
    clib_string_append(&s, s.text); // reallocates while reading from its own block
    EXPECT_STREQ(s.text, "ab(1o2)ab(1o2)");
    // The source lies inside the destination's own block, so the copy must cope with overlap and
    // must not release the block first.
    clib_string_assign(&s, s.text + 2);
    EXPECT_STREQ(s.text, "(1o2)ab(1o2)");
    clib_string_upper(&s);
    EXPECT_STREQ(s.text, "(1O2)AB(1O2)");
    clib_string_free(&s);

    clib_string_upper(&s); // null text: nothing to do
    clib_string_assign(&s, nullptr);
    EXPECT_EQ(s.text, nullptr);
}

// The table pairs the last length of one step with the first of the next: the step is 256 below
// 1024 and doubles at each power of two until it reaches 8192 at length 16384.
TEST(ClibBuffer, StepTable)
{
    struct {
        int32_t len;
        int32_t step;
    } cases[] = {{0, 256},     {1023, 256},   {1024, 512},   {2047, 512},   {2048, 1024},
                 {4095, 1024}, {4096, 2048},  {8191, 2048},  {8192, 4096},  {16383, 4096},
                 {16384, 8192}, {1 << 22, 8192}};
    for (const auto &c : cases) {
        clib_buffer_t b = {};
        b.len = c.len;
        EXPECT_EQ(clib_buffer_step(&b), c.step) << "len " << c.len;
    }
}

// The expected capacities follow ((len + added) / step + 1) * step, with the step taken from the
// length before the append. For 1000 + 100 the step is 256, and 1100 / 256 + 1 = 5 steps give
// 1280. An exact multiple still gains a step: 0 + 256 gives 512.
TEST(ClibBuffer, GrowthTable)
{
    struct {
        int32_t len;
        int32_t added;
        int32_t capacity;
    } cases[] = {
        {0, 0, 0},           // nothing added, nothing allocated
        {0, 1, 256},         {0, 256, 512},     {1000, 100, 1280}, {1024, 100, 1536},
        {2000, 100, 2560},   {4000, 100, 5120}, {8000, 500, 10240}, {10000, 10000, 20480},
        {20000, 1, 24576},
    };
    for (const auto &c : cases) {
        clib_buffer_t b = {};
        std::string head(c.len, 'a');
        std::string tail(c.added, 'b');
        clib_buffer_append(&b, head.data(), c.len);
        // Start from a block exactly as large as the content so the added bytes force growth.
        if (c.len > 0) {
            b.data = static_cast<char *>(realloc(b.data, c.len));
            b.capacity = c.len;
        }
        clib_buffer_put(&b, tail.c_str());
        EXPECT_EQ(b.capacity, c.capacity) << c.len << " + " << c.added;
        // This must stop the test on a mismatch, because the next line reads b.len bytes from the
        // block.
        ASSERT_EQ(b.len, c.len + c.added);
        EXPECT_EQ(std::string(b.data, b.len), head + tail);
        clib_buffer_free(&b);
    }
}

TEST(ClibStringList, StepTableAndSlotReuse)
{
    /* Capacity after appending count strings, one at a time. */
    clib_string_list_t list = {};
    std::vector<int32_t> capacities;
    for (int i = 0; i < 20000; i++) {
        ASSERT_NE(clib_string_list_append(&list, "x"), nullptr);
        // Entry i holds the capacity after i + 1 appends, so index 1024 shows the growth caused by
        // a list full at 1024.
        capacities.push_back(list.capacity);
    }
    EXPECT_EQ(capacities[0], 4);
    EXPECT_EQ(capacities[4], 8);
    EXPECT_EQ(capacities[1023], 1024);
    EXPECT_EQ(capacities[1024], 1032); // count 1024 full: step 8
    EXPECT_EQ(capacities[2048], 2064); // count 2048 full: step 16
    // The steps go on doubling: 32 at 4096, 64 at 8192 and 128 at 16384, which is still the step
    // at 16512.
    EXPECT_EQ(capacities[4096], 4128);
    EXPECT_EQ(capacities[8192], 8256);
    EXPECT_EQ(capacities[16384], 16512);
    EXPECT_EQ(capacities[16512], 16640);
    // Unused slots must hold null, because an append takes a slot's text as a block it can reuse.
    for (int32_t i = list.count; i < list.capacity; i++) {
        EXPECT_EQ(list.items[i].text, nullptr);
    }

    /* A refilled list keeps the old text blocks. */
    char *old = list.items[0].text;
    // Only the count is reset, so slot 0 still owns the block that held "x", which is large enough
    // for the empty string.
    list.count = 0;
    clib_string_list_append(&list, "");
    EXPECT_EQ(list.items[0].text, old);
    EXPECT_STREQ(list.items[0].text, "");
    clib_string_list_free(&list);
    EXPECT_EQ(list.items, nullptr);
}

// Empty pieces are dropped while blanks are kept: "ab;;c;" gives two tokens, and " a ; b" keeps
// its spaces. The list is shared by the cases, so a split must also discard the previous tokens.
TEST(ClibSplit, Semicolons)
{
    struct {
        const char *text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", {}},
        {";;;", {}},
        {"a", {"a"}},
        {"ab;;c;", {"ab", "c"}},
        {";x;y;;z", {"x", "y", "z"}},
        {" a ; b", {" a ", " b"}},
    };
    clib_string_list_t list = {};
    for (const auto &c : cases) {
        clib_string_t s = {};
        clib_string_assign(&s, c.text);
        clib_split_semicolons(&s, &list);
        std::vector<std::string> got;
        for (int32_t i = 0; i < list.count; i++) {
            got.push_back(list.items[i].text);
        }
        EXPECT_EQ(got, c.tokens) << c.text;
        if (s.text) {
            // The split works on s itself: no semicolon may remain before the first terminator.
            EXPECT_EQ(strchr(s.text, ';'), nullptr);
        }
        clib_string_free(&s);
    }
    clib_string_t none = {};
    // The list still counts two tokens from the last case, so this shows that a null text empties
    // it.
    clib_split_semicolons(&none, &list);
    EXPECT_EQ(list.count, 0);
    clib_string_list_free(&list);
}

// Both bounds are inclusive indices. Text that is empty or wholly blank gives first = length and
// last = first - 1, so last - first + 1 is 0: three spaces yield 3 and 2.
TEST(ClibTrim, Bounds)
{
    struct {
        const char *text;
        int32_t first;
        int32_t last;
    } cases[] = {
        {"", 0, -1},        {"   ", 3, 2},   {"\t\r\n ", 4, 3}, {"a", 0, 0},
        {"  a b \r\n", 2, 4}, {"\tx", 1, 1}, {"x\n", 0, 0},
    };
    for (const auto &c : cases) {
        // No valid bound is -7, so an output left unwritten shows up.
        int32_t first = -7, last = -7;
        clib_trim_bounds(c.text, &first, &last);
        EXPECT_EQ(first, c.first) << '"' << c.text << '"';
        EXPECT_EQ(last, c.last) << '"' << c.text << '"';
    }
}

// A line ends at a newline, with a carriage return directly before it removed; one elsewhere, as
// in "b\rc", stays in the text. A last line without a newline still counts, and the long lines
// must come back whole.
TEST(ClibReadLines, LinesOfAFile)
{
    struct {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"one\ntwo\n", {"one", "two"}},
        {"one\r\ntwo\r\nlast", {"one", "two", "last"}},
        {"\n\n\n", {"", "", ""}},
        {"a\r\n\r\nb\rc\n", {"a", "", "b\rc"}},
        {std::string(5000, 'x') + "\r" + "\n" + std::string(4095, 'y') + "\r\n",
         {std::string(5000, 'x'), std::string(4095, 'y')}},
    };
    // The process id keeps test processes running at the same time from overwriting each other's
    // file.
    std::string path = testing::TempDir() + "clib_read_lines_" + std::to_string(getpid());
    clib_string_list_t list = {};
    for (const auto &c : cases) {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(c.content.data(), 1, c.content.size(), f);
        fclose(f);
        int read = clib_read_lines(path.c_str(), &list);
        std::vector<std::string> got;
        for (int32_t i = 0; i < list.count; i++) {
            // An empty line may be stored with null text, which std::string cannot be built from.
            got.push_back(list.items[i].text ? list.items[i].text : "");
        }
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(read, c.lines.empty() ? 0 : 1);
    }
    remove(path.c_str());
    // A missing file gives the same 0 as an empty one, and the two lines left from the last case
    // must be gone.
    EXPECT_EQ(clib_read_lines(path.c_str(), &list), 0);
    EXPECT_EQ(list.count, 0);
    clib_string_list_free(&list);
}

TEST(ClibIntArray, GrowthRules)
{
    clib_int_array_t a = {};
    clib_int_array_grow64(&a);
    EXPECT_EQ(a.capacity, 64);
    clib_int_array_grow64(&a);
    EXPECT_EQ(a.capacity, 128);

    // The capacity moves to the next multiple of the step: 128 becomes 200, not 228, and further
    // down an empty array with step 10 becomes 10.
    clib_int_array_reserve_step(100, &a);
    EXPECT_EQ(a.capacity, 200);
    clib_int_array_reserve(150, 50, &a); // large enough: untouched
    EXPECT_EQ(a.capacity, 200);
    clib_int_array_reserve(200, 50, &a);
    EXPECT_EQ(a.capacity, 200);
    // 201 entries need five steps of 50, hence 250.
    clib_int_array_reserve(201, 50, &a);
    EXPECT_EQ(a.capacity, 250);
    clib_int_array_free(&a);

    clib_int_array_reserve_step(10, &a);
    EXPECT_EQ(a.capacity, 10);
    clib_int_array_free(&a);

    std::vector<int32_t> capacities;
    for (int i = 0; i < 9; i++) {
        int_array_push(&a, i);
        capacities.push_back(a.capacity);
    }
    // Pushing starts at 2 entries and doubles when full, so the ninth push goes from 8 to 16.
    EXPECT_EQ(capacities, (std::vector<int32_t>{2, 2, 4, 4, 8, 8, 8, 8, 16}));
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(a.items[i], i);
    }
    clib_int_array_free(&a);
}

TEST(ClibIntArray, InsertAndCopy)
{
    clib_int_array_t a = {};
    clib_int_array_insert(&a, 5, 0);  // empty: appends
    clib_int_array_insert(&a, 7, 1);  // at count: appends
    // A position beyond the count is clamped to the end and leaves no gap. The three appends give
    // 5, 7, 9; inserting 1 at 0 and 6 at 2 then shifts the later entries right.
    clib_int_array_insert(&a, 9, 40); // past count: appends
    clib_int_array_insert(&a, 1, 0);
    clib_int_array_insert(&a, 6, 2);
    ASSERT_EQ(a.count, 5);
    EXPECT_EQ(std::vector<int32_t>(a.items, a.items + a.count),
              (std::vector<int32_t>{1, 5, 6, 7, 9}));
    EXPECT_EQ(a.capacity, 8);

    clib_int_array_t b = {};
    clib_int_array_copy(&b, &a);
    EXPECT_EQ(b.capacity, 5) << "a too small destination gets exactly the source count";
    EXPECT_EQ(std::vector<int32_t>(b.items, b.items + b.count),
              std::vector<int32_t>(a.items, a.items + a.count));
    // Lowering only the source count shows that a copy into a large enough destination keeps its
    // block.
    a.count = 2;
    clib_int_array_copy(&b, &a);
    EXPECT_EQ(b.count, 2);
    EXPECT_EQ(b.capacity, 5);
    a.count = 0;
    clib_int_array_copy(&b, &a);
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(b.capacity, 5);
    clib_int_array_free(&a);
    clib_int_array_free(&b);
}

TEST(ClibIntArray, RecordArraysAndPair)
{
    clib_int_array_pair_t pair = {};
    int_array_pair_reserve(7, &pair);
    EXPECT_EQ(pair.first.capacity, 8);
    EXPECT_EQ(pair.second.capacity, 8);
    int_array_pair_reserve(8, &pair); // both large enough
    EXPECT_EQ(pair.first.capacity, 8);
    // 10 is rounded up to a multiple of 4, so both arrays get 12.
    int_array_pair_reserve(10, &pair);
    EXPECT_EQ(pair.first.capacity, 12);
    EXPECT_EQ(pair.second.capacity, 12);
    int_array_pair_free(&pair);

    clib_rec12_array_t r = {};
    clib_rec12_array_reserve(5, 4, &r);
    ASSERT_EQ(r.capacity, 8);
    // This marker must survive the next growth, while the loop below expects zeros in the other
    // records, including those gained by growing.
    r.items[0].words[2] = 9;
    clib_rec12_array_reserve(9, 4, &r);
    ASSERT_EQ(r.capacity, 12);
    EXPECT_EQ(r.items[0].words[2], 9);
    for (int i = 1; i < r.capacity; i++) {
        EXPECT_EQ(r.items[i].words[0] | r.items[i].words[1] | r.items[i].words[2], 0);
    }
    clib_rec12_array_free(&r);

    clib_double_array_t d = {};
    clib_double_array_reserve(0, &d);
    EXPECT_EQ(d.capacity, 16);
    // The rule is (n / 16 + 1) * 16, so an exact multiple gets a further step: 16 gives 32, and 40
    // gives 48.
    clib_double_array_reserve(16, &d);
    EXPECT_EQ(d.capacity, 32);
    clib_double_array_reserve(40, &d);
    EXPECT_EQ(d.capacity, 48);
    clib_double_array_free(&d);
}

// The length is bits times fields, rounded up to whole units: 3 x 5 = 15 bits take 2 units of 8,
// and 5 x 7 = 35 bits take 2 units of 32. The mask is the top bit of one field, 1 << (bits - 1),
// so 3 bits give 4. Storage goes up in eights, and zero fields allocate nothing.
TEST(ClibIntArray, BitfieldResize)
{
    struct {
        uint32_t bits, fields, unit;
        int32_t byte_length, mask, capacity;
    } cases[] = {
        {1, 0, 8, 0, 1, 0},         {1, 1, 8, 1, 1, 8},      {3, 5, 8, 2, 4, 8},
        {4, 16, 8, 8, 8, 16},       {32, 3, 8, 12, 1 << 31, 16}, {5, 7, 32, 2, 16, 8},
    };
    for (const auto &c : cases) {
        clib_bitfield_array_t a = {};
        a.bits_per_field = c.bits;
        a.field_count = c.fields;
        a.unit_bits = c.unit;
        clib_bitfield_array_resize(&a);
        EXPECT_EQ(a.byte_length, c.byte_length) << c.bits << "x" << c.fields;
        EXPECT_EQ(a.top_bit_mask, c.mask) << c.bits << "x" << c.fields;
        EXPECT_EQ(a.capacity, c.capacity) << c.bits << "x" << c.fields;
        for (int32_t i = 0; i < a.capacity; i++) {
            EXPECT_EQ(a.data[i], 0);
        }
        clib_bitfield_array_free(&a);
    }
}

TEST(ClibSort, MatchesStdSortOnSeededArrays)
{
    std::mt19937 rng(20240607);
    for (int32_t n = 0; n <= 200; n++) {
        // Range 3 allows only seven distinct values and so forces duplicates; the widest range has
        // differences beyond int32, which a comparison by subtraction would get wrong.
        for (int range : {3, 1000, 2000000000}) {
            std::vector<int32_t> v(n);
            std::uniform_int_distribution<int32_t> pick(-range, range);
            for (auto &x : v) {
                x = pick(rng);
            }
            std::vector<int32_t> expect = v;
            std::sort(expect.begin(), expect.end());
            clib_int_quicksort(v.data(), n);
            ASSERT_EQ(v, expect) << "n " << n << " range " << range;
        }
    }
}

TEST(ClibSort, OrderedAndAdversarialInputs)
{
    // At 100000 entries, a pivot choice that split off one entry at a time would need about 5 x
    // 10^9 comparisons.
    for (int32_t n : {9, 10, 17, 100, 1000, 100000}) {
        std::vector<std::vector<int32_t>> inputs;
        std::vector<int32_t> up(n), down(n), equal(n, 7), organ(n);
        for (int32_t i = 0; i < n; i++) {
            up[i] = i;
            down[i] = n - i;
            // Rises to the middle and falls again: for n = 10 it is 0 1 2 3 4 5 4 3 2 1.
            organ[i] = i < n / 2 ? i : n - i;
        }
        inputs = {up, down, equal, organ};
        for (auto v : inputs) {
            std::vector<int32_t> expect = v;
            std::sort(expect.begin(), expect.end());
            clib_int_quicksort(v.data(), n);
            ASSERT_EQ(v, expect) << "n " << n;
        }
    }
    int32_t extremes[] = {INT32_MAX, INT32_MIN, 0, -1, INT32_MAX, 1, INT32_MIN, 5, 3, 2};
    clib_int_quicksort(extremes, 10);
    EXPECT_TRUE(std::is_sorted(std::begin(extremes), std::end(extremes)));
}

TEST(ClibSort, SelectionSortSortsOnlyItsRange)
{
    int32_t v[] = {100, 5, 3, 9, 1, 9, -4, -100};
    // The upper end comes first and both ends are included. The outer values 100 and -100 are out
    // of order on purpose: they would move if the sort stepped outside its range.
    clib_int_selection_sort(&v[6], &v[1]);
    EXPECT_EQ(std::vector<int32_t>(v, v + 8),
              (std::vector<int32_t>{100, -4, 1, 3, 5, 9, 9, -100}));
}

} // namespace
