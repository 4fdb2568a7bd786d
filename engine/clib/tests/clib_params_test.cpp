/*
 * Checks how clib's parameter sets carry C variables to and from an INI file. A set holds
 * sections, a section holds entries, and an entry ties a key to the address and type of a caller's
 * variable, so a read stores straight into that variable. Callers initialise a set, add sections
 * and entries, sort it, write or read it, and free it at the end. The early tests cover the
 * conversion of single values, the later ones whole files, comments, the readable layout and the
 * sort order. Throughout, a value that is refused must leave its variable as it was.
 */
#include "clib_params.h"

#include "ini_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ClibParams = TempIniFile;

std::string real_text(double v)
{
    char buffer[CLIB_PARAM_TEXT_SIZE];
    clib_format_real(v, buffer);
    return buffer;
}

TEST(ClibFormatReal, CutsTrailingZerosKeepingOne)
{
    // Nine decimals are kept and trailing zeros are then cut down to one: 0.25 goes from
    // 0.250000000 to 0.25, and 2 from 2.000000000 to 2.0. Digits past the ninth decimal are lost,
    // so 1e-10 becomes 0.0 and 1.0000000004 becomes 1.0.
    struct {
        double value;
        const char *text;
    } cases[] = {
        {2, "2.0"},          {0.25, "0.25"},     {100, "100.0"},  {0, "0.0"},
        {-1, "-1.0"},        {0.015, "0.015"},   {1e-10, "0.0"},  {123456.789, "123456.789"},
        {0.123456789, "0.123456789"}, {-0.5, "-0.5"}, {1.0000000004, "1.0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(real_text(c.value), c.text) << c.value;

    // A value whose nine-decimal text would not fit the 256-byte line is written in exponent
    // form and still reads back exactly.
    double huge = -1.2345e300;
    std::string text = real_text(huge);
    // With nine decimals this number would take 312 characters: the sign, 301 digits, the point
    // and nine more digits.
    EXPECT_LT(text.size(), 40u);
    double back = 0;
    // Parsing needs just the variable's address and type, so the two remaining members stay empty.
    clib_param_entry_t entry = {&back, CLIB_PARAM_DOUBLE, {}, {}};
    ASSERT_EQ(clib_parse_real(text.c_str(), &entry), 1) << text;
    EXPECT_EQ(back, huge);
}

TEST(ClibParseValue, AcceptsOnlyValuesOfTheType)
{
    // INT8 and INT16 take their limits, such as 127 and -32768. INT32 and INT64 refuse the
    // outermost values themselves, so 2147483646 is the largest INT32 accepted. Numbers must fill
    // the whole text, which rules out "12abc", "0x10" and "1.5" for integers. Reals must be finite
    // decimal numbers that fit their type, so 1e39 is too large for a float. Type 9 stands for a
    // type the parser does not know.
    struct {
        uint32_t type;
        const char *text;
        int ok;
        double value; // the variable's value afterwards (starts at 11)
    } cases[] = {
        {CLIB_PARAM_INT8, "127", 1, 127},
        {CLIB_PARAM_INT8, "-128", 1, -128},
        {CLIB_PARAM_INT8, "200", 0, 11},
        {CLIB_PARAM_INT16, "-32768", 1, -32768},
        {CLIB_PARAM_INT16, "32768", 0, 11},
        {CLIB_PARAM_INT32, "+42", 1, 42},
        {CLIB_PARAM_INT32, "2147483646", 1, 2147483646},
        {CLIB_PARAM_INT32, "2147483647", 0, 11},
        {CLIB_PARAM_INT32, "-2147483648", 0, 11},
        {CLIB_PARAM_INT32, "4294967306", 0, 11}, // would wrap to 10 in 32 bits
        {CLIB_PARAM_INT32, "", 0, 11},
        {CLIB_PARAM_INT32, "-", 0, 11},
        {CLIB_PARAM_INT32, "12abc", 0, 11},
        {CLIB_PARAM_INT32, "0x10", 0, 11},
        {CLIB_PARAM_INT32, "1.5", 0, 11},
        {CLIB_PARAM_INT64, "9223372036854775807", 0, 11},
        {CLIB_PARAM_INT64, "99999999999999999999", 0, 11},
        {CLIB_PARAM_INT64, "-9000000000", 1, -9000000000.0},
        {CLIB_PARAM_DOUBLE, "0.5", 1, 0.5},
        {CLIB_PARAM_DOUBLE, "-2e-3", 1, -0.002},
        {CLIB_PARAM_DOUBLE, "1e400", 0, 11},
        {CLIB_PARAM_DOUBLE, "inf", 0, 11},
        {CLIB_PARAM_DOUBLE, "nan", 0, 11},
        {CLIB_PARAM_DOUBLE, "0x1p3", 0, 11},
        {CLIB_PARAM_DOUBLE, "0,5", 0, 11},
        {CLIB_PARAM_DOUBLE, "", 0, 11},
        {CLIB_PARAM_FLOAT, "0.25", 1, 0.25},
        {CLIB_PARAM_FLOAT, "1e39", 0, 11},
        {9, "1", 0, 11},
    };
    for (const auto &c : cases) {
        // One storage for every type, so a single entry address serves the whole table.
        union {
            int8_t i8;
            int16_t i16;
            int32_t i32;
            int64_t i64;
            float f;
            double d;
        } v;
        // The starting 11 has to be written through the member of the tested type, or a refused
        // value could not be recognised by an unchanged 11. The unknown type 9 shares the double
        // branch, here and in the reading below.
        switch (c.type) {
        case CLIB_PARAM_INT8: v.i8 = 11; break;
        case CLIB_PARAM_INT16: v.i16 = 11; break;
        case CLIB_PARAM_INT32: v.i32 = 11; break;
        case CLIB_PARAM_INT64: v.i64 = 11; break;
        case CLIB_PARAM_FLOAT: v.f = 11; break;
        default: v.d = 11; break;
        }
        clib_param_entry_t entry = {&v, c.type, {}, {}};
        EXPECT_EQ(clib_param_parse_value(c.text, &entry), c.ok) << c.type << " " << c.text;
        double after = c.type == CLIB_PARAM_INT8    ? v.i8
                       : c.type == CLIB_PARAM_INT16 ? v.i16
                       : c.type == CLIB_PARAM_INT32 ? v.i32
                       : c.type == CLIB_PARAM_INT64 ? (double)v.i64
                       : c.type == CLIB_PARAM_FLOAT ? v.f
                                                    : v.d;
        // All results are compared as double, which is exact here: the largest integer stored,
        // -9000000000, is far within 2^53.
        EXPECT_EQ(after, c.value) << c.type << " " << c.text;
    }
}

/* All seven types bound in two sections, in the order a caller sets them up. */
struct typed_values {
    // A text entry is bound by address alone, without a size, so the buffer needs the full
    // CLIB_PARAM_TEXT_SIZE.
    char text[CLIB_PARAM_TEXT_SIZE];
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    float f;
    double d;
};

// The sections are added as zeta, then alpha, so alpha coming first in the written file proves
// that the sort ran. Entries keep the addresses of v's fields, so v must outlive the use of the
// set.
void bind_typed(clib_param_set_t *set, typed_values *v)
{
    clib_param_section_t *s = clib_param_add_section(set, "zeta_t");
    clib_param_add_entry(s, "z->text", CLIB_PARAM_TEXT, v->text);
    clib_param_add_entry(s, "z->i8", CLIB_PARAM_INT8, &v->i8);
    clib_param_add_entry(s, "z->i16", CLIB_PARAM_INT16, &v->i16);
    s = clib_param_add_section(set, "alpha_t");
    clib_param_add_entry(s, "a->i32", CLIB_PARAM_INT32, &v->i32);
    clib_param_add_entry(s, "a->i64", CLIB_PARAM_INT64, &v->i64);
    clib_param_add_entry(s, "a->f", CLIB_PARAM_FLOAT, &v->f);
    clib_param_add_entry(s, "a->d", CLIB_PARAM_DOUBLE, &v->d);
    clib_param_sort_sections(&set->sections);
}

TEST_F(ClibParams, WrittenSetReadsBackAndChecksItsVersion)
{
    // 2^53 + 1 has no exact double, so it survives the trip only if 64-bit integers are never
    // routed through a double. 1/3 does not fit nine decimals and shows the loss a real may
    // suffer.
    typed_values out = {"a text", -7, 3000, -123456, (int64_t(1) << 53) + 1, 0.25f, 1.0 / 3};
    clib_param_set_t set;
    clib_param_set_init("p", &set);
    bind_typed(&set, &out);
    ASSERT_EQ(clib_param_write_all(&set, path.c_str()), 1);
    clib_param_set_free(&set);
    // rfind with position 0 returns 0 exactly when the content starts with this text. The version
    // section comes first without being added by the test, and section names are in upper case.
    EXPECT_EQ(content().rfind("[APP_PARAMS_VER]\napp_params->ver=3\n[ALPHA_T]\na->i32=-123456\n"
                              "a->i64=9007199254740993\na->f=0.25\na->d=0.333333333\n[ZETA_T]\n",
                              0),
              0u)
        << content();

    // A second set is bound to zeroed variables, so the values checked below must come from the
    // file.
    typed_values in = {};
    clib_param_set_init("p", &set);
    bind_typed(&set, &in);
    EXPECT_EQ(clib_param_read_all(path.c_str(), &set), 1);
    EXPECT_EQ(set.read_version, 3);
    EXPECT_STREQ(in.text, "a text");
    EXPECT_EQ(in.i8, -7);
    EXPECT_EQ(in.i16, 3000);
    EXPECT_EQ(in.i32, -123456);
    EXPECT_EQ(in.i64, (int64_t(1) << 53) + 1);
    EXPECT_EQ(in.f, 0.25f);
    // The file holds 0.333333333, which is about 3.3e-10 away from 1/3 and so within the
    // tolerance.
    EXPECT_NEAR(in.d, 1.0 / 3, 1e-9);

    // Another version fails the read, but every value is taken all the same.
    put("[app_params_ver]\napp_params->ver=2\n[alpha_t]\na->i32=5\n");
    EXPECT_EQ(clib_param_read_all(path.c_str(), &set), 0);
    EXPECT_EQ(set.read_version, 2);
    EXPECT_EQ(in.i32, 5);
    EXPECT_EQ(in.i8, -7); // missing keys keep their values

    // No file, or a folder, reads nothing.
    in.i32 = 99;
    // 44 is a marker: a read that finds no file must not even reset the version from an earlier
    // read.
    set.read_version = 44;
    EXPECT_EQ(clib_param_read_all((folder + "/none.ini").c_str(), &set), 0);
    EXPECT_EQ(clib_param_read_all(folder.c_str(), &set), 0);
    EXPECT_EQ(in.i32, 99);
    EXPECT_EQ(set.read_version, 44);
    clib_param_set_free(&set);
}

TEST_F(ClibParams, ReadsOneEntryWithItsComment)
{
    // The keys cover a value with a note, a value too large for INT8, a value that is nothing but
    // a note, and two texts on either side of the length limit: 253 digits are accepted, 254 are
    // not.
    put("[S]\n"
        "d=0.5 ; a note\n"
        "small=200\n"
        "blank= ; only a note\n"
        "long=" + std::string(254, '7') + "\n"
        "fits=" + std::string(253, '7') + "\n");
    double d = 0;
    int8_t small = 4;
    char text[CLIB_PARAM_TEXT_SIZE] = "old";
    clib_param_section_t section = {};
    clib_param_add_entry(&section, "d", CLIB_PARAM_DOUBLE, &d);
    clib_param_add_entry(&section, "small", CLIB_PARAM_INT8, &small);
    clib_param_add_entry(&section, "blank", CLIB_PARAM_TEXT, text);
    clib_param_read_context_t context = {path.c_str(), nullptr, 0};
    EXPECT_EQ(clib_param_read_section(&context, &section), 0); // small fails, the others read
    EXPECT_STREQ(context.section, "");                         // an unnamed section
    // Reading a section put its name into the context. It is now set by hand, because single
    // entries are looked up in the section the context names.
    context.section = "S";
    EXPECT_EQ(clib_param_read_entry(&context, &section.entries.items[0]), 1);
    EXPECT_EQ(d, 0.5);
    // Without keep_comments the note is split off the value but not stored. Once the flag is set
    // below, it is stored with its semicolon.
    EXPECT_EQ(clib_string_length(&section.entries.items[0].comment), 0u);
    EXPECT_EQ(clib_param_read_entry(&context, &section.entries.items[1]), 0);
    EXPECT_EQ(small, 4);
    EXPECT_EQ(clib_param_read_entry(&context, &section.entries.items[2]), 1);
    // A key followed only by a note counts as a successful read of an empty value, so "old" is
    // replaced.
    EXPECT_STREQ(text, "");

    context.keep_comments = 1;
    EXPECT_EQ(clib_param_read_entry(&context, &section.entries.items[0]), 1);
    EXPECT_STREQ(section.entries.items[0].comment.text, "; a note");

    // A value that may have been cut by the 256-byte buffer is refused.
    char digits[CLIB_PARAM_TEXT_SIZE] = "";
    // The entry is filled in by hand so that it can be pointed at "long" first and then at "fits".
    clib_param_entry_t *e = clib_param_new_entry(&section.entries);
    clib_string_assign(&e->key, "long");
    e->type = CLIB_PARAM_TEXT;
    e->value = digits;
    EXPECT_EQ(clib_param_read_entry(&context, e), 0);
    clib_string_assign(&e->key, "fits");
    EXPECT_EQ(clib_param_read_entry(&context, e), 1);
    EXPECT_EQ(strlen(digits), 253u);
    clib_param_free_entries(&section.entries);
}

TEST_F(ClibParams, CommentsAreWrittenBehindTheValue)
{
    int32_t a = 1, b = 2;
    clib_param_section_t section = {};
    clib_string_assign(&section.name, "S");
    clib_param_add_entry(&section, "a", CLIB_PARAM_INT32, &a);
    clib_param_add_entry(&section, "b", CLIB_PARAM_INT32, &b);
    // A comment without a semicolon gets "; " in front, giving "a=1; note". One that brings its
    // own is appended unchanged, giving "b=2;other".
    clib_string_assign(&section.entries.items[0].comment, "note");
    clib_string_assign(&section.entries.items[1].comment, ";other");
    EXPECT_EQ(clib_param_write_section(path.c_str(), &section), 1);
    EXPECT_EQ(content(), "[S]\na=1; note\nb=2;other\n");
    // This section belongs to no set, so its name and its entries have to be freed one by one.
    clib_string_free(&section.name);
    clib_param_free_entries(&section.entries);
}

TEST_F(ClibParams, ReformatGivesTheReadableLayout)
{
    // The input mixes the layouts to be tidied: CRLF line ends, an existing blank line, notes
    // behind values, a comment line of its own, uneven spaces around the equals sign and a line
    // without one.
    put("[APP_PARAMS_VER]\r\n"
        "app_params->ver=3\r\n"
        "\r\n"
        "[S]\r\n"
        "key=1; note\r\n"
        "; own line\r\n"
        "x =2;; a;b;\r\n"
        "y= 3\r\n"
        "z  =  4\r\n"
        "bare\r\n");
    ASSERT_EQ(clib_param_reformat_file(path.c_str()), 1);
    // Headers and values are each followed by one blank line, and a note moves above its key. "x
    // =2;; a;b;" splits at the semicolons into "; a" and ";b", and the empty pieces vanish. A
    // space is added beside the equals sign only where none stands, so "z  =  4" keeps its wide
    // gaps.
    EXPECT_EQ(content(), "[APP_PARAMS_VER]\n\n"
                         "app_params->ver = 3\n\n"
                         "[S]\n\n"
                         "; note\n"
                         "key = 1\n\n"
                         "; own line\n"
                         "; a\n"
                         ";b\n"
                         "x = 2\n\n"
                         "y = 3\n\n"
                         "z  =  4\n\n"
                         "bare\n\n");
    EXPECT_EQ(clib_param_reformat_file((folder + "/none.ini").c_str()), 0);
}

TEST(ClibParamSort, OrdersSectionsByteWise)
{
    // The fixed seed gives the same names on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int n = 0; n <= 20; n++) {
        clib_param_set_t set;
        clib_param_set_init("x", &set);
        std::vector<std::string> names;
        for (int i = 0; i < n; i++) {
            std::string name;
            // Counts from 0..3 down to 0, which makes names of one to four characters. With five
            // letters to draw from, duplicates and names that begin like others are likely.
            for (int k = rng() % 4; k >= 0; k--)
                name += "ab_Z~"[rng() % 5];
            names.push_back(name);
            ASSERT_NE(clib_param_add_section(&set, name.c_str()), nullptr);
        }
        // Room grows in steps of four: 0 sections need 0, 1 to 4 need 4, and 5 need 8.
        EXPECT_EQ(set.sections.capacity, (n + 3) / 4 * 4);
        clib_param_sort_sections(&set.sections);
        // The set stores its names in upper case, so the expected ones must be converted before
        // sorting. The order depends on it: "_" (95) sorts before "a" (97) but after "A" (65).
        for (auto &name : names)
            std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        std::sort(names.begin(), names.end());
        for (int i = 0; i < n; i++)
            EXPECT_STREQ(set.sections.items[i].name.text, names[i].c_str()) << n;
        clib_param_set_free(&set);
    }
}

} // namespace
