/*
 * Gathers settings and machine facts in a work folder and packs them into one ZIP archive, and
 * lists the entries of such an archive. Backup drives the steps in order: CreateTempFolder, then
 * ExportRegistry, CollectApplicationFiles and WriteSystemInfo, which add the files they managed to
 * write to one shared list, then the archive, then DeleteFolder. A source that cannot be read is
 * left out; only a missing work folder or a failed archive makes Backup fail. The language tables
 * serve the system information: a locale name becomes a pair of numbers, and the pair a printable
 * name.
 */
#include "SysBackupAndRestore.h"

#include "brand.h"
#include "platform_paths.h"
#include "registry.h"
#include "settings_locations.h"
#include "zip_archive.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace
{

struct LanguageRow {
    int primary;
    int sub; // -1: every sub-language
    const char *name;
};

// Pairs without a row have no name, {7, 0} for one. The primary numbers end at 140, the limit
// LanguageNameOf checks, so a higher row needs that limit raised too.
const LanguageRow language_rows[] = {
    {0, -1, "Language neutral"},
    {1, 1, "Arabic (Saudi Arabia)"},
    {1, 2, "Arabic (Iraq)"},
    {1, 3, "Arabic (Egypt)"},
    {1, 4, "Arabic (Libya)"},
    {1, 5, "Arabic (Algeria)"},
    {1, 6, "Arabic (Morocco)"},
    {1, 7, "Arabic (Tunisia)"},
    {1, 8, "Arabic (Oman)"},
    {1, 9, "Arabic (Yemen)"},
    {1, 10, "Arabic (Syria)"},
    {1, 11, "Arabic (Jordan)"},
    {1, 12, "Arabic (Lebanon)"},
    {1, 13, "Arabic (Kuwait)"},
    {1, 14, "Arabic (U.A.E)"},
    {1, 15, "Arabic (Bahrain)"},
    {1, 16, "Arabic (Qatar)"},
    {2, 1, "Bulgarian (Bulgaria)"},
    {3, 1, "Catalan (Catalan)"},
    {4, 1, "Chinese (Taiwan)"},
    {4, 2, "Chinese (PR China)"},
    {4, 3, "Chinese (Hong Kong S.A.R., P.R.C.)"},
    {4, 4, "Chinese (Singapore)"},
    {4, 5, "Chinese (Macau S.A.R.)"},
    {5, 1, "Czech (Czech Republic)"},
    {6, 1, "Danish (Denmark)"},
    {7, 1, "German"},
    {7, 2, "German (Swiss)"},
    {7, 3, "German (Austrian)"},
    {7, 4, "German (Luxembourg)"},
    {7, 5, "German (Liechtenstein)"},
    {8, 1, "Greek (Greece)"},
    {9, 1, "English (USA)"},
    {9, 2, "English (UK)"},
    {9, 3, "English (Australian)"},
    {9, 4, "English (Canadian)"},
    {9, 5, "English (New Zealand)"},
    {9, 6, "English (Irish)"},
    {9, 7, "English (South Africa)"},
    {9, 8, "English (Jamaica)"},
    {9, 9, "English (Caribbean)"},
    {9, 10, "English (Belize)"},
    {9, 11, "English (Trinidad)"},
    {9, 12, "English (Zimbabwe)"},
    {9, 13, "English (Philippines)"},
    {9, 16, "English (India)"},
    {9, 17, "English (Malaysia)"},
    {9, 18, "English (Singapore)"},
    {10, 1, "Spanish (Castilian)"},
    {10, 2, "Spanish (Mexican)"},
    {10, 3, "Spanish (Modern)"},
    {10, 4, "Spanish (Guatemala)"},
    {10, 5, "Spanish (Costa Rica)"},
    {10, 6, "Spanish (Panama)"},
    {10, 7, "Spanish (Dominican Republic)"},
    {10, 8, "Spanish (Venezuela)"},
    {10, 9, "Spanish (Colombia)"},
    {10, 10, "Spanish (Peru)"},
    {10, 11, "Spanish (Argentina)"},
    {10, 12, "Spanish (Ecuador)"},
    {10, 13, "Spanish (Chile)"},
    {10, 14, "Spanish (Uruguay)"},
    {10, 15, "Spanish (Paraguay)"},
    {10, 16, "Spanish (Bolivia)"},
    {10, 17, "Spanish (El Salvador)"},
    {10, 18, "Spanish (Honduras)"},
    {10, 19, "Spanish (Nicaragua)"},
    {10, 20, "Spanish (Puerto Rico)"},
    {10, 21, "Spanish (United States)"},
    {11, 1, "Finnish (Finland)"},
    {12, 1, "French"},
    {12, 2, "French (Belgian)"},
    {12, 3, "French (Canadian)"},
    {12, 4, "French (Swiss)"},
    {12, 5, "French (Luxembourg)"},
    {12, 6, "French (Monaco)"},
    {13, 1, "Hebrew (Israel)"},
    {14, 1, "Hungarian (Hungary)"},
    {15, 1, "Icelandic (Iceland)"},
    {16, 1, "Italian"},
    {16, 2, "Italian (Swiss)"},
    {17, 1, "Japanese (Japan)"},
    {18, 1, "Korean (Extended Wansung)"},
    {19, 1, "Dutch"},
    {19, 2, "Dutch (Belgian)"},
    {20, 1, "Norwegian (Bokmal)"},
    {20, 2, "Norwegian (Nynorsk)"},
    {22, 1, "Portuguese (Brazilian)"},
    {22, 2, "Portuguese"},
    {23, 1, "Romansh (Switzerland)"},
    {24, 1, "Romanian (Romania)"},
    {25, 1, "Russian (Russia)"},
    {26, 1, "Croatian (Croatia)"},
    {26, 2, "Serbian (Latin)"},
    {26, 3, "Serbian (Cyrillic)"},
    {26, 4, "Croatian (Bosnia and Herzegovina - Latin)"},
    {26, 5, "Bosnian (Bosnia and Herzegovina - Latin)"},
    {26, 6, "Serbian (Bosnia and Herzegovina - Latin)"},
    {26, 7, "Serbian (Bosnia and Herzegovina - Cyrillic)"},
    {26, 8, "Bosnian (Bosnia and Herzegovina - Cyrillic)"},
    {27, 1, "Slovak (Slovakia)"},
    {28, 1, "Albanian (Albania)"},
    {29, 1, "Swedish"},
    {29, 2, "Swedish (Finland)"},
    {30, 1, "Thai (Thailand)"},
    {31, 1, "Turkish (Turkey)"},
    {32, 1, "Urdu (Pakistan)"},
    {32, 2, "Urdu (India)"},
    {33, 1, "Indonesian (Indonesia)"},
    {34, 1, "Ukrainian (Ukraine)"},
    {35, 1, "Belarusian (Belarus)"},
    {36, 1, "Slovenian (Slovenia)"},
    {37, 1, "Estonian (Estonia)"},
    {38, 1, "Latvian (Latvia)"},
    {39, 1, "Lithuanian"},
    {40, 1, "Tajik (Tajikistan)"},
    {41, 1, "Persian (Iran)"},
    {42, 1, "Vietnamese (Vietnam)"},
    {43, 1, "Armenian (Armenia)"},
    {44, 1, "Azeri (Latin)"},
    {44, 2, "Azeri (Cyrillic)"},
    {45, 1, "Basque (Basque)"},
    {46, 1, "Upper Sorbian (Germany)"},
    {46, 2, "Lower Sorbian (Germany)"},
    {47, 1, "Macedonian (Macedonia (FYROM))"},
    {50, 1, "Setswana / Tswana (South Africa)"},
    {52, 1, "isiXhosa / Xhosa (South Africa)"},
    {53, 1, "isiZulu / Zulu (South Africa)"},
    {54, 1, "Afrikaans (South Africa)"},
    {55, 1, "Georgian (Georgia)"},
    {56, 1, "Faroese (Faroe Islands)"},
    {57, 1, "Hindi (India)"},
    {58, 1, "Maltese (Malta)"},
    {59, 1, "Northern Sami (Norway)"},
    {59, 2, "Northern Sami (Sweden)"},
    {59, 3, "Northern Sami (Finland)"},
    {59, 4, "Lule Sami (Norway)"},
    {59, 5, "Lule Sami (Sweden)"},
    {59, 6, "Southern Sami (Norway)"},
    {59, 7, "Southern Sami (Sweden)"},
    {59, 8, "Skolt Sami (Finland)"},
    {59, 9, "Inari Sami (Finland)"},
    {60, 2, "Irish (Ireland)"},
    {62, 1, "Malay (Malaysia)"},
    {62, 2, "Malay (Brunei Darussalam)"},
    {63, 1, "Kazakh (Kazakhstan)"},
    {64, 1, "Kyrgyz (Kyrgyzstan)"},
    {65, 1, "Swahili (Kenya)"},
    {66, 1, "Turkmen (Turkmenistan)"},
    {67, 1, "Uzbek (Latin)"},
    {67, 2, "Uzbek (Cyrillic)"},
    {68, 1, "Tatar (Russia)"},
    {69, 1, "Bengali (India)"},
    {69, 2, "Bengali (Bangladesh)"},
    {70, 1, "Punjabi (India (Gurmukhi Script))"},
    {71, 1, "Gujarati (India (Gujarati Script))"},
    {72, 1, "Oriya (India (Oriya Script))"},
    {73, 1, "Tamil (India)"},
    {74, 1, "Telugu (India (Telugu Script))"},
    {75, 1, "Kannada (India (Kannada Script))"},
    {76, 1, "Malayalam (India (Malayalam Script))"},
    {77, 1, "Assamese (India)"},
    {78, 1, "Marathi (India)"},
    {79, 1, "Sanskrit (India)"},
    {80, 1, "Mongolian (Cyrillic, Mongolia)"},
    {80, 2, "Mongolian (PRC)"},
    {81, 1, "Tibetan (PRC)"},
    {82, 1, "Welsh (United Kingdom)"},
    {83, 1, "Khmer (Cambodia)"},
    {84, 1, "Lao (Lao PDR)"},
    {86, 1, "Galician (Galician)"},
    {87, 1, "Konkani (India)"},
    {88, -1, "Manipuri"},
    {89, 1, "Sindhi (India)"},
    {89, 2, "Sindhi (Pakistan)"},
    {90, 1, "Syriac (Syria)"},
    {91, 1, "Sinhalese (Sri Lanka)"},
    {93, 1, "Inuktitut (Syllabics) (Canada)"},
    {93, 2, "Inuktitut (Canada - Latin)"},
    {94, 1, "Amharic (Ethiopia)"},
    {95, 2, "Tamazight (Latin, Algeria)"},
    {96, 2, "Kashmiri (South Asia)"},
    {97, 1, "Nepali (Nepal)"},
    {97, 2, "Nepali (India)"},
    {98, 1, "Frisian (Netherlands)"},
    {99, 1, "Pashto (Afghanistan)"},
    {100, 1, "Filipino (Philippines)"},
    {101, 1, "Divehi (Maldives)"},
    {104, 1, "Hausa (Latin, Nigeria)"},
    {106, 1, "Yoruba (Nigeria)"},
    {107, 1, "Quechua (Bolivia)"},
    {107, 2, "Quechua (Ecuador)"},
    {107, 3, "Quechua (Peru)"},
    {108, 1, "Northern Sotho (South Africa)"},
    {109, 1, "Bashkir (Russia)"},
    {110, 1, "Luxembourgish (Luxembourg)"},
    {111, 1, "Greenlandic (Greenland)"},
    {112, 1, "Igbo (Nigeria)"},
    {115, 2, "Tigrigna (Eritrea)"},
    {120, 1, "Yi (PRC))"},
    {122, 1, "Mapudungun (Chile)"},
    {124, 1, "Mohawk (Mohawk)"},
    {126, 1, "Breton (France)"},
    {127, -1, "Language invariant"},
    {128, 1, "Uighur (PRC)"},
    {129, 1, "Maori (New Zealand)"},
    {130, 1, "Occitan (France)"},
    {131, 1, "Corsican (France)"},
    {132, 1, "Alsatian (France)"},
    {133, 1, "Yakut (Russia)"},
    {134, 1, "K'iche (Guatemala)"},
    {135, 1, "Kinyarwanda (Rwanda)"},
    {136, 1, "Wolof (Senegal)"},
    {140, 1, "Dari (Afghanistan)"},
};

// POSIX language codes and the primary identifiers they stand for.
struct LocaleLanguage {
    const char *code;
    int primary;
    int sub; // 0: the region decides (table below), else this sub-language for every region
};

// Codes are compared whole, and the first match ends the search. A last number of 0 sends the
// lookup on to locale_regions: "de" is decided by its region, while "ja" is {17, 1} everywhere.
// Several codes may share one pair, as "nb" and "no" do.
const LocaleLanguage locale_languages[] = {
    {"ar", 1, 0},   {"bg", 2, 1},    {"ca", 3, 1},    {"zh", 4, 0},   {"cs", 5, 1},
    {"da", 6, 1},   {"de", 7, 0},    {"el", 8, 1},    {"en", 9, 0},   {"es", 10, 0},
    {"fi", 11, 1},  {"fr", 12, 0},   {"he", 13, 1},   {"hu", 14, 1},  {"is", 15, 1},
    {"it", 16, 0},  {"ja", 17, 1},   {"ko", 18, 1},   {"nl", 19, 0},  {"nb", 20, 1},
    {"no", 20, 1},  {"nn", 20, 2},   {"pl", 21, 1},   {"pt", 22, 0},  {"rm", 23, 1},
    {"ro", 24, 1},  {"ru", 25, 1},   {"hr", 26, 1},   {"sr", 26, 3},  {"bs", 26, 5},
    {"sk", 27, 1},  {"sq", 28, 1},   {"sv", 29, 0},   {"th", 30, 1},  {"tr", 31, 1},
    {"ur", 32, 0},  {"id", 33, 1},   {"uk", 34, 1},   {"be", 35, 1},  {"sl", 36, 1},
    {"et", 37, 1},  {"lv", 38, 1},   {"lt", 39, 1},   {"tg", 40, 1},  {"fa", 41, 1},
    {"vi", 42, 1},  {"hy", 43, 1},   {"az", 44, 1},   {"eu", 45, 1},  {"hsb", 46, 1},
    {"dsb", 46, 2}, {"mk", 47, 1},   {"tn", 50, 1},   {"xh", 52, 1},  {"zu", 53, 1},
    {"af", 54, 1},  {"ka", 55, 1},   {"fo", 56, 1},   {"hi", 57, 1},  {"mt", 58, 1},
    {"se", 59, 0},  {"ga", 60, 2},   {"ms", 62, 0},   {"kk", 63, 1},  {"ky", 64, 1},
    {"sw", 65, 1},  {"tk", 66, 1},   {"uz", 67, 1},   {"tt", 68, 1},  {"bn", 69, 0},
    {"pa", 70, 1},  {"gu", 71, 1},   {"or", 72, 1},   {"ta", 73, 1},  {"te", 74, 1},
    {"kn", 75, 1},  {"ml", 76, 1},   {"as", 77, 1},   {"mr", 78, 1},  {"sa", 79, 1},
    {"mn", 80, 1},  {"bo", 81, 1},   {"cy", 82, 1},   {"km", 83, 1},  {"lo", 84, 1},
    {"gl", 86, 1},  {"kok", 87, 1},  {"mni", 88, 1},  {"sd", 89, 0},  {"syr", 90, 1},
    {"si", 91, 1},  {"iu", 93, 1},   {"am", 94, 1},   {"ks", 96, 2},  {"ne", 97, 0},
    {"fy", 98, 1},  {"ps", 99, 1},   {"fil", 100, 1}, {"dv", 101, 1}, {"ha", 104, 1},
    {"yo", 106, 1}, {"quz", 107, 0}, {"nso", 108, 1}, {"ba", 109, 1}, {"lb", 110, 1},
    {"kl", 111, 1}, {"ig", 112, 1},  {"ti", 115, 2},  {"ii", 120, 1}, {"br", 126, 1},
    {"ug", 128, 1}, {"mi", 129, 1},  {"oc", 130, 1},  {"co", 131, 1}, {"sah", 133, 1},
    {"rw", 135, 1}, {"wo", 136, 1},
};

// Sub-languages of the languages whose region decides.
struct LocaleRegion {
    const char *name; // language_REGION
    int sub;
};

// Matched after encoding and modifier have been cut off: "de_CH" gives 2, which language_rows
// calls German (Swiss).
const LocaleRegion locale_regions[] = {
    {"ar_SA", 1},  {"ar_IQ", 2},  {"ar_EG", 3},  {"ar_LY", 4},  {"ar_DZ", 5},  {"ar_MA", 6},
    {"ar_TN", 7},  {"ar_OM", 8},  {"ar_YE", 9},  {"ar_SY", 10}, {"ar_JO", 11}, {"ar_LB", 12},
    {"ar_KW", 13}, {"ar_AE", 14}, {"ar_BH", 15}, {"ar_QA", 16}, {"zh_TW", 1},  {"zh_CN", 2},
    {"zh_HK", 3},  {"zh_SG", 4},  {"zh_MO", 5},  {"de_DE", 1},  {"de_CH", 2},  {"de_AT", 3},
    {"de_LU", 4},  {"de_LI", 5},  {"en_US", 1},  {"en_GB", 2},  {"en_AU", 3},  {"en_CA", 4},
    {"en_NZ", 5},  {"en_IE", 6},  {"en_ZA", 7},  {"en_JM", 8},  {"en_BZ", 10}, {"en_TT", 11},
    {"en_ZW", 12}, {"en_PH", 13}, {"en_IN", 16}, {"en_MY", 17}, {"en_SG", 18}, {"es_ES", 1},
    {"es_MX", 2},  {"es_GT", 4},  {"es_CR", 5},  {"es_PA", 6},  {"es_DO", 7},  {"es_VE", 8},
    {"es_CO", 9},  {"es_PE", 10}, {"es_AR", 11}, {"es_EC", 12}, {"es_CL", 13}, {"es_UY", 14},
    {"es_PY", 15}, {"es_BO", 16}, {"es_SV", 17}, {"es_HN", 18}, {"es_NI", 19}, {"es_PR", 20},
    {"es_US", 21}, {"fr_FR", 1},  {"fr_BE", 2},  {"fr_CA", 3},  {"fr_CH", 4},  {"fr_LU", 5},
    {"fr_MC", 6},  {"it_IT", 1},  {"it_CH", 2},  {"nl_NL", 1},  {"nl_BE", 2},  {"pt_BR", 1},
    {"pt_PT", 2},  {"sv_SE", 1},  {"sv_FI", 2},  {"ur_PK", 1},  {"ur_IN", 2},  {"se_NO", 1},
    {"se_SE", 2},  {"se_FI", 3},  {"ms_MY", 1},  {"ms_BN", 2},  {"bn_IN", 1},  {"bn_BD", 2},
    {"sd_IN", 1},  {"sd_PK", 2},  {"ne_NP", 1},  {"ne_IN", 2},  {"quz_BO", 1}, {"quz_EC", 2},
    {"quz_PE", 3},
};

// A primary identifier that no table row names.
const int unknown_primary = 0x3FF;

QString trText(const char *text)
{
    return QCoreApplication::translate("TSysBackupAndRestore", text);
}

// lstat also sees a link whose target is gone, so such a name counts as taken.
bool exists_any(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A link to a folder gives false, since lstat looks at the link itself.
bool is_real_folder(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string strip_slash(const std::string &folder)
{
    std::string path = folder;
    // "/a//" becomes "/a", while a lone "/" stays. The callers go on to lstat or to an open with
    // O_NOFOLLOW, and a trailing slash would make the system follow a link in the last place after
    // all.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Copies a regular file; neither end is opened through a link.
bool copy_file(const std::string &from, const std::string &to)
{
    const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    struct stat st;
    // Tested on the open descriptor, so the answer is about the very file that is read, whatever
    // happens to its name meanwhile.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    // 0600 keeps a newly made copy readable for its owner only, whatever mode the source had.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char chunk[16384];
    ssize_t got;
    // A read of 0 is the end of the file. A read broken off by a signal leaves ok true and is
    // tried again; another error ends the loop with ok false.
    while (ok && (got = read(in, chunk, sizeof(chunk))) != 0) {
        if (got < 0) {
            ok = errno == EINTR;
            continue;
        }
        // write may take less than it was given, so the rest is offered again: when 10000 of 16384
        // bytes are taken, the next call starts at 10000 and offers 6384.
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = write(out, chunk + done, (size_t)(got - done));
            ok = put > 0;
            done += put > 0 ? put : 0;
        }
    }
    close(in);
    // close stands first so that it runs after a failed copy too; it can itself report a write
    // error that came late.
    ok = close(out) == 0 && ok;
    if (!ok) {
        unlink(to.c_str());
    }
    return ok;
}

// Writes text with each line feed as carriage return and line feed.
bool write_text_file(const std::string &path, const std::string &text)
{
    std::string data;
    data.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            data += '\r';
        }
        data += c;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    for (size_t done = 0; ok && done < data.size();) {
        const ssize_t put = write(fd, data.data() + done, data.size() - done);
        ok = put > 0;
        done += put > 0 ? (size_t)put : 0;
    }
    ok = close(fd) == 0 && ok;
    return ok;
}

std::string format_gb(unsigned long long kilobytes)
{
    char text[64];
    // kB times 1024 gives bytes, and 1073741824 bytes are one GB here: 16777216 kB print as 16.00.
    snprintf(text, sizeof(text), "%.2f", (double)kilobytes * 1024.0 / 1073741824.0);
    return text;
}

// A field of /proc/meminfo in kB, or 0.
unsigned long long meminfo_kb(const char *field)
{
    std::ifstream in("/proc/meminfo");
    std::string line;
    // The colon keeps a longer field name with the same beginning from matching. strtoull then
    // skips the spaces before the number and stops at the unit after it.
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return strtoull(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return 0;
}

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Takes the first of three sources that gives a name: the registry's machine hive, a "model name"
// line of /proc/cpuinfo that holds text, and the vendor word from the processor. The result may
// still be empty, since GetCpuVendor can come back with nothing.
std::string cpu_name()
{
    platform::TRegistry reg;
    reg.RootKey = platform::HKEY_LOCAL_MACHINE;
    std::string name;
    if (reg.OpenKeyReadOnly("\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0")) {
        name = reg.ReadString("ProcessorNameString");
    }
    if (!name.empty()) {
        return name;
    }
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 10, "model name") == 0) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                name = trimmed(line.substr(colon + 1));
                if (!name.empty()) {
                    return name;
                }
            }
        }
    }
    return TSysBackupAndRestore::GetCpuVendor();
}

// A variable that is set but empty is passed over. With none left, "C" stands in, which
// LanguageIdOfLocale turns into {127, 0}. The pointer may come from getenv, so it holds only until
// the environment is changed.
const char *first_set(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const char *value = getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "C";
}

// One application of the backup: its user settings folder, the word that names that folder
// (empty: the brand has no such folder), its archive folder and its installation files.
struct Application {
    std::string userFolder;
    std::string folderWord;
    const char *archive;
    int registryIndex; // -1: no installation files
    std::vector<const char *> installFolders;
    std::vector<const char *> installFiles;
    // Progress points for listing and for copying. Both are taken for the user files and, when
    // there is a registryIndex, again for the installation files, so 1 and 2 add up to 6.
    int listStep;
    int copyStep;
};

// The steps of these rows come to 30: 6 for each of the first three, 4 for each of the next two
// and 2 for each of the last two. With the 70 of the other phases Backup reaches the bar's 100, so
// a new row calls for a new division.
std::vector<Application> applications()
{
    return {
        {GetCaleSetariWNE(), GetNumeProdusWNE(), "NE/", 2, {"Backup/"}, {"config.cfg"}, 1, 2},
        {GetCaleSetariWPE(), GetNumeProdusWPE(), "E/", 0, {"Backup/"}, {"config.cfg"}, 1, 2},
        {GetCaleSetariWCP(), GetNumeProdusWCP(), "CP/", 1, {"Backup/"}, {"config.cfg"}, 1, 2},
        {GetCaleSetariWPD(), GetNumeProdusWPD(), "PD/", 3, {"Profiles/"}, {}, 1, 1},
        {GetCaleSetariLN(),
         GetNumeProdusLN(),
         "LN/",
         4,
         {},
         {"Qrv-ln.cfg", "Server.cfg", "Qrv-ln.ini", "Config.cfg", "Qz.ini"},
         1,
         1},
        {GetCaleSetariMTMServer(), GetNumeDirectorMTMServer(), "MTM/", -1, {}, {}, 1, 1},
        {GetCaleSetariWCC(), GetNumeProdusWCC(), "CC/", -1, {}, {}, 1, 1},
    };
}

} // namespace

QString LanguageNameOf(int primary, int sub)
{
    // 140 is the highest primary number in language_rows; the bound turns away unknown_primary,
    // 1023, without a search.
    if (primary < 0 || primary > 140) {
        return QString();
    }
    for (const LanguageRow &row : language_rows) {
        // A row with sub -1 fits any sub-language: {127, 0} finds "Language invariant" although no
        // row holds a 0 there.
        if (row.primary == primary && (row.sub < 0 || row.sub == sub)) {
            return QString::fromLatin1(row.name);
        }
    }
    return QString();
}

std::pair<int, int> LanguageIdOfLocale(const std::string &locale)
{
    // Cuts off encoding and modifier: "de_CH.UTF-8" and "de_CH@euro" both become "de_CH". Without
    // either sign the whole name stays.
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") {
        return {127, 0};
    }
    const std::string language = name.substr(0, name.find('_'));
    for (const LocaleLanguage &entry : locale_languages) {
        if (language != entry.code) {
            continue;
        }
        if (entry.sub != 0) {
            // A fixed sub-language ignores the region: "ja_JP" gives {17, 1} just as "ja" does.
            return {entry.primary, entry.sub};
        }
        if (name == language) {
            // A language without a region takes its first sub-language: "en" gives {9, 1}, English
            // (USA).
            return {entry.primary, 1};
        }
        for (const LocaleRegion &region : locale_regions) {
            if (name == region.name) {
                return {entry.primary, region.sub};
            }
        }
        // The region is not in the table: "en_DK" gives {9, 0}, for which LanguageNameOf finds no
        // row and returns an empty name.
        return {entry.primary, 0};
    }
    return {unknown_primary, 0};
}

TSysBackupAndRestore::TSysBackupAndRestore() = default;

TSysBackupAndRestore::~TSysBackupAndRestore()
{
    progressLabel = nullptr;
    progressBar = nullptr;
}

void TSysBackupAndRestore::SetProgressControls(QLabel *label, QProgressBar *bar)
{
    // The controls are referred to, not owned, so they must live as long as progress is shown. A
    // null one switches its part of the display off.
    progressLabel = label;
    progressBar = bar;
}

void TSysBackupAndRestore::ShowProgress(bool on)
{
    if (on && progressBar != nullptr) {
        // Range and value are set before the bar becomes visible, so a second backup does not
        // start with the end state of the first.
        progressBar->setRange(0, 100);
        progressBar->setValue(0);
    }
    if (progressBar != nullptr) {
        progressBar->setVisible(on);
    }
    if (progressLabel != nullptr) {
        progressLabel->setVisible(on);
    }
}

void TSysBackupAndRestore::StepProgress(int n)
{
    if (progressBar != nullptr) {
        // QProgressBar ignores a value above its maximum, so steps adding up to more than 100
        // would leave the bar short of its end.
        progressBar->setValue(progressBar->value() + n);
    }
}

bool TSysBackupAndRestore::Backup(const QString &fileName)
{
    ShowProgress(true);
    std::string target = fileName.toStdString();
    const size_t slash = target.rfind('/');
    const size_t dot = target.rfind('.');
    // Only a dot after the last slash starts a suffix: "/a/backup.old" becomes "/a/backup.zip",
    // while "/a.b/backup" keeps its folder and becomes "/a.b/backup.zip".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        target.erase(dot);
    }
    target += ".zip";

    const std::string folder = CreateTempFolder();
    // With an empty folder the paths built below would be relative to the current folder, so the
    // work stops here.
    if (folder.empty() || !IsTempFolder(folder)) {
        lastError = trText("No work folder could be made for the backup.");
        ShowProgress(false);
        return false;
    }
    // The steps add up to 100: 10 here, 18 in ExportRegistry, 30 in CollectApplicationFiles, 20 in
    // WriteSystemInfo, then 12 and 10.
    StepProgress(10);
    std::vector<std::string> list;
    ExportRegistry(folder, list);
    CollectApplicationFiles(folder, list);
    WriteSystemInfo(folder, list);

    std::string error;
    const bool written = platform::WriteZipArchive(target, list, &error);
    lastError = written ? QString() : QString::fromStdString(error);
    StepProgress(12);
    // Tested again right before the recursive delete, which is to run only on a path with a
    // SysInfoDir folder in it. The archive must be finished by then, since the list points into
    // this folder.
    if (IsTempFolder(folder)) {
        DeleteFolder(folder);
    }
    StepProgress(10);
    ShowProgress(false);
    return written;
}

bool TSysBackupAndRestore::Restore(const QString &fileName)
{
    // Cleared before reading, so an archive that cannot be listed leaves no entries of the one
    // before.
    restoreEntries.clear();
    std::vector<std::string> names;
    std::string error;
    if (!platform::ListZipEntries(fileName.toStdString(), names, &error)) {
        lastError = trText("The backup cannot be read: %1").arg(QString::fromStdString(error));
        return false;
    }
    for (const std::string &name : names) {
        restoreEntries << QString::fromStdString(name);
    }
    lastError.clear();
    return true;
}

std::string TSysBackupAndRestore::CreateTempFolder()
{
    const std::string base = GetDirectorTemporar();
    if (base.empty()) {
        return std::string();
    }
    std::string folder = base + "SysInfoDir";
    // Tries "SysInfoDir", then "SysInfoDir0" to "SysInfoDir9999": the name made at the end of a
    // round is tried in the next one, and the last round's is not tried.
    for (int n = 0; n <= 10000; ++n) {
        if (!exists_any(folder)) {
            // mkdir decides, not the test before it: when the name was taken in between it fails
            // with EEXIST and the next name is tried. Another error, such as a parent folder that
            // may not be written, ends the search, as a new number would not cure it. 0700 keeps
            // other users out.
            if (mkdir(folder.c_str(), 0700) == 0) {
                // The slash is part of the answer: callers append file names directly, and
                // IsTempFolder looks only at names in front of a slash.
                return folder + "/";
            }
            if (errno != EEXIST) {
                return std::string();
            }
        }
        folder = base + "SysInfoDir" + std::to_string(n);
    }
    return std::string();
}

bool TSysBackupAndRestore::IsTempFolder(const std::string &folder)
{
    // Walks back from the last slash and looks at each name between two slashes. For
    // "/tmp/SysInfoDir3/" the first name seen is "SysInfoDir3"; for "/tmp/SysInfoDir3" only "tmp"
    // is seen and the answer is false.
    size_t end = folder.rfind('/');
    while (end != std::string::npos && end > 0) {
        const size_t start = folder.rfind('/', end - 1);
        if (start == std::string::npos) {
            return false;
        }
        if (folder.substr(start + 1, end - start - 1).find("SysInfoDir") != std::string::npos) {
            return true;
        }
        end = start;
    }
    return false;
}

void TSysBackupAndRestore::ExportRegistry(const std::string &folder, std::vector<std::string> &list)
{
    // The hive save needs no privilege of ours.
    StepProgress(6);
    platform::TRegistry reg;
    const std::string hive = folder + "RegFile.reg";
    // The hive file and the text dump are independent: one may fail without stopping the other,
    // and only a file that was written goes into the list for the archive.
    if (reg.SaveKey(GetCaleRegistriSuita(), hive)) {
        list.push_back(hive);
    }
    StepProgress(6);
    std::string text = "Registry file contents \n";
    DumpRegistryKey(GetCaleRegistriSuita(), text);
    const std::string dump = folder + "RegistryFileContents.txt";
    if (write_text_file(dump, text)) {
        list.push_back(dump);
    }
    StepProgress(6);
}

void TSysBackupAndRestore::DumpRegistryKey(const std::string &keyPath, std::string &text)
{
    // RootKey is not set, so the heading below is right only as long as a new TRegistry starts at
    // the current user's hive.
    platform::TRegistry reg;
    if (!reg.OpenKey(keyPath, false)) {
        return;
    }
    text += "\n[HKEY_CURRENT_USER" + keyPath + "]\n";
    for (const std::string &name : reg.GetValueNames()) {
        switch (reg.GetDataType(name)) {
        case platform::rdString:
            text += "\"" + name + "\"=\"" + reg.ReadString(name) + "\"\n";
            break;
        case platform::rdInteger: {
            int32_t value = 0;
            reg.ReadInteger(name, value);
            text += "\"" + name + "\"=" + std::to_string(value) + "\n";
            break;
        }
        // Values that are neither string nor integer are left out of the text.
        default:
            break;
        }
    }
    for (const std::string &name : reg.GetKeyNames()) {
        // The child's name is appended directly, so keyPath has to end in a backslash: "\A\" and
        // "B" give "\A\B\".
        DumpRegistryKey(keyPath + name + "\\", text);
    }
}

void TSysBackupAndRestore::CollectApplicationFiles(const std::string &folder,
                                                   std::vector<std::string> &list)
{
    // Rebuilds each file's place below base under the archive folder: base "/u/E/", file
    // "/u/E/a/b.cfg" and "E/UserFiles/" give E/UserFiles/a/b.cfg in the work folder.
    auto copy_all = [&](const std::string &base, const std::vector<std::string> &files,
                        const std::string &archiveFolder) {
        for (const std::string &file : files) {
            const std::string destination = folder + archiveFolder + RelativePath(base, file);
            const std::string destinationFolder = destination.substr(0, destination.rfind('/') + 1);
            // The result is not looked at: without the folder copy_file cannot create its target,
            // and the file is left out of the list.
            ForceFolder(destinationFolder);
            if (copy_file(file, destination)) {
                list.push_back(destination);
            }
        }
    };
    for (const Application &app : applications()) {
        std::vector<std::string> files;
        // An empty folder word leaves the company or application-data folder itself, which
        // holds the other programs' settings (and Tesmor's password): not this application's.
        if (!app.folderWord.empty()) {
            ListFiles(app.userFolder, files);
        }
        // Stepped even when nothing was listed, so the total does not depend on which programs
        // have settings.
        StepProgress(app.listStep);
        copy_all(app.userFolder, files, app.archive + std::string("UserFiles/"));
        StepProgress(app.copyStep);
        if (app.registryIndex < 0) {
            continue;
        }
        // Both halves share the list; without this the user files would be copied again under
        // AppFiles/.
        files.clear();
        const std::string key = GetApplicationRegistryKey(app.registryIndex);
        std::string install;
        if (!key.empty()) {
            install = ReadRegistryValue(key, "InstallFolder");
        }
        // A folder that is not absolute would be read from wherever the program was started.
        if (!install.empty() && install[0] == '/') {
            install = platform::WithTrailingSlash(install);
            for (const char *sub : app.installFolders) {
                ListFiles(install + sub, files);
            }
            for (const char *name : app.installFiles) {
                // These names lie directly in the installation folder; a missing one, a link or a
                // folder is passed over.
                struct stat st;
                if (lstat((install + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                    files.push_back(install + name);
                }
            }
        } else {
            install.clear();
        }
        StepProgress(app.listStep);
        copy_all(install, files, app.archive + std::string("AppFiles/"));
        StepProgress(app.copyStep);
    }
}

void TSysBackupAndRestore::ListFiles(const std::string &folder, std::vector<std::string> &list)
{
    const std::string path = folder.empty() ? std::string(".") : strip_slash(folder);
    // A link in the folder's place makes the open fail and gives no files. The entries are then
    // examined through this descriptor, so they belong to the same folder even if its name is
    // changed meanwhile.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // From here on the descriptor belongs to dir and closedir closes it; a separate close is right
    // only when fdopendir failed.
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    const std::string prefix = platform::WithTrailingSlash(folder);
    std::vector<std::string> subfolders;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        // Links, sockets and pipes are passed over, which also keeps the recursion out of link
        // cycles.
        if (S_ISREG(st.st_mode)) {
            list.push_back(prefix + name);
        } else if (S_ISDIR(st.st_mode)) {
            subfolders.push_back(prefix + name);
        }
    }
    closedir(dir);
    // Subfolders wait until this folder is closed, so a deep tree does not pile up open
    // descriptors.
    for (const std::string &sub : subfolders) {
        ListFiles(sub, list);
    }
}

std::string TSysBackupAndRestore::RelativePath(const std::string &base, const std::string &path)
{
    if (base.empty()) {
        return path;
    }
    // Removes the first place where base occurs: "/u/E/" and "/u/E/a/b" give "a/b". The paths from
    // ListFiles begin with their base, so that place is the start; a path without it comes back
    // unchanged.
    const size_t at = path.find(base);
    if (at == std::string::npos) {
        return path;
    }
    return path.substr(0, at) + path.substr(at + base.size());
}

bool TSysBackupAndRestore::ForceFolder(const std::string &folder)
{
    if (is_real_folder(strip_slash(folder))) {
        return true;
    }
    // Goes from the top down, since mkdir makes only the last part: "/t/x/y/" tries "/t", "/t/x"
    // and "/t/x/y". The search begins at 1 to pass over the leading slash.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!exists_any(part) && mkdir(part.c_str(), 0700) != 0) {
            return false;
        }
    }
    const std::string whole = strip_slash(folder);
    // With a trailing slash the loop has already made the last folder; without one it is made
    // here. A file or a link in that place makes the answer false, as mkdir fails on a name that
    // is taken.
    return is_real_folder(whole) || mkdir(whole.c_str(), 0700) == 0;
}

std::string TSysBackupAndRestore::ReadRegistryValue(const std::string &subKey,
                                                    const std::string &name)
{
    platform::TRegistry reg;
    std::string value;
    if (reg.OpenKey(GetCaleRegistriSuita() + subKey, false)) {
        value = reg.ReadString(name);
    }
    // The current user's value comes first; the machine's is asked for when that one is missing or
    // empty, so an empty user value does not hide it.
    if (value.empty()) {
        platform::TRegistry machine;
        machine.RootKey = platform::HKEY_LOCAL_MACHINE;
        if (machine.OpenKeyReadOnly(GetCaleRegistriSuita() + subKey)) {
            value = machine.ReadString(name);
        }
    }
    return value;
}

std::string TSysBackupAndRestore::GetApplicationRegistryKey(int index)
{
    // These numbers are the registryIndex values in applications(), so the two must change
    // together. An unknown one gives "", for which CollectApplicationFiles reads no installation
    // folder.
    switch (index) {
    case 0:
        return GetCheieRegistriWPE();
    case 1:
        return GetCheieRegistriWCP();
    case 2:
        return GetCheieRegistriWNE();
    case 3:
        return GetCheieRegistriWPD();
    case 4:
        return GetCheieRegistriLN();
    case 5:
        return GetCheieRegistriMTMServer();
    case 6:
        return GetCheieRegistriWCC();
    default:
        return std::string();
    }
}

void TSysBackupAndRestore::DeleteFolder(const std::string &folder)
{
    const std::string path = strip_slash(folder);
    // If a link stands in the folder's place the open fails, and nothing behind the link is
    // removed.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    std::vector<std::string> subfolders;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            subfolders.push_back(path + "/" + name);
        } else {
            // A link goes itself; what it points to stays.
            unlinkat(fd, name.c_str(), 0);
        }
    }
    closedir(dir);
    for (const std::string &sub : subfolders) {
        DeleteFolder(sub);
    }
    // rmdir removes only an empty folder, so it has to come after the entries and the subfolders.
    // If one of them could not be removed, this folder stays too, and nothing is reported.
    rmdir(path.c_str());
}

std::string TSysBackupAndRestore::SystemInfoText()
{
    std::string text = "CPU name = " + cpu_name() + "\n";
    // A field that cannot be found prints as 0.00, since meminfo_kb then returns 0.
    text += "Usable memory (RAM) = " + format_gb(meminfo_kb("MemTotal")) + " GB\n";
    text += "Available memory (RAM) = " + format_gb(meminfo_kb("MemAvailable")) + " GB\n";
    text += "Format = " + GetLanguageName(true).toStdString() +
            "\nLanguage for non-Unicode programs (system locale) = " +
            GetLanguageName(false).toStdString() + "\n";
    // getpwuid returns null for a user without an entry. Its result may be overwritten by a later
    // lookup, so the name is copied into the text at once.
    const passwd *user = getpwuid(geteuid());
    if (user != nullptr && user->pw_name != nullptr && *user->pw_name != '\0') {
        text += "Network user name = " + std::string(user->pw_name) + "\n";
    } else {
        text += "Unable to get network user name.\n";
    }
    // gethostname need not end a cut-off name with a zero byte. It may fill 300 bytes, and the
    // 301st, zeroed here, ends the string in any case.
    char host[301] = {0};
    if (gethostname(host, 300) == 0 && host[0] != '\0') {
        text += "Network computer name = " + std::string(host) + "\n";
    } else {
        text += "Unable to get network computer name.\n";
    }
    return text;
}

void TSysBackupAndRestore::WriteSystemInfo(const std::string &folder,
                                           std::vector<std::string> &list)
{
    const std::string text = SystemInfoText();
    // The steps of the computer's description, the edition's too: there is no edition here.
    StepProgress(3 + 3 + 3 + 4 + 3);
    const std::string path = folder + "SysInfo.txt";
    if (write_text_file(path, text)) {
        list.push_back(path);
    }
    StepProgress(4);
}

std::string TSysBackupAndRestore::GetCpuVendor()
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0) {
        return std::string();
    }
    char vendor[13];
    // Leaf 0 gives twelve letters in EBX, EDX and ECX, in that order, four bytes each and without
    // an end mark; the thirteenth byte supplies it.
    memcpy(vendor, &b, 4);
    memcpy(vendor + 4, &d, 4);
    memcpy(vendor + 8, &c, 4);
    vendor[12] = '\0';
    return vendor;
#else
    return std::string();
#endif
}

QString TSysBackupAndRestore::GetLanguageName(bool useThreadLocale)
{
    // LC_ALL goes before LC_TIME and that before LANG, the order in which POSIX picks the locale
    // for dates. With LC_ALL unset, LC_TIME=de_CH.UTF-8 and LANG=en_US.UTF-8, true gives "German
    // (Swiss)" and false "English (USA)".
    const char *locale =
        useThreadLocale ? first_set({"LC_ALL", "LC_TIME", "LANG"}) : first_set({"LANG"});
    const std::pair<int, int> id = LanguageIdOfLocale(locale);
    return LanguageNameOf(id.first, id.second);
}
