/*
 * The config.cfg settings file.
 */
#include "config_cfg.h"

#include "ini_profile.h"
#include "os_layer.h"

#include <stdio.h>
#include <string.h>

/* The profile reader's buffer; a value that fills most of it is taken as damaged. */
#define CONFIG_CFG_VALUE_SIZE 32
#define CONFIG_CFG_VALUE_LIMIT 30

int host_program_file_path(const char *folder, const char *name, char *path)
{
    if (folder != NULL) {
        // Two bytes are kept free for the slash that may be added and for the terminator: a folder
        // of OS_PATH_SIZE - 2 characters still passes, one character more is refused.
        const size_t length = strlen(folder);
        if (length + 2 > OS_PATH_SIZE) {
            path[0] = 0;
            return 0;
        }
        memcpy(path, folder, length + 1);
        if (length > 0 && path[length - 1] != '/')
            memcpy(path + length, "/", 2);
    } else if (!os_host_program_folder(path)) {
        path[0] = 0;
        return 0;
    }
    // Only the folder is tested, before the name is joined, so a file missing from an existing
    // folder still gives its path and 1.
    if (!os_dir_exists(path)) {
        path[0] = 0;
        return 0;
    }
    const size_t used = strlen(path);
    // The size counts the terminator, so the copy below also ends the joined string.
    const size_t size = strlen(name) + 1;
    if (used + size > OS_PATH_SIZE) {
        path[0] = 0;
        return 0;
    }
    memcpy(path + used, name, size);
    return 1;
}

int config_cfg_path(char *path)
{
    return host_program_file_path(NULL, CONFIG_CFG_FILE_NAME, path);
}

/* atoi's reading of a decimal number, saturating instead of overflowing. */
static long long decimal_prefix(const char *text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    int negative = 0;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        // Once value reaches 10^12, further digits are passed over without being added, so a long
        // run of digits cannot overflow: twenty nines stop at thirteen of them, which is still far
        // above any limit tested by the caller.
        if (value < 1000000000000LL)
            value = value * 10 + (*text - '0');
    }
    return negative ? -value : value;
}

/* One percentage: the default when the key gives nothing usable, else its number limited to
 * 0..100. */
static int32_t read_percent(const char *path, const char *key, int32_t default_value)
{
    char text[CONFIG_CFG_VALUE_SIZE];
    const uint32_t length =
        ini_profile_read_string(CONFIG_CFG_SECTION, key, "", text, sizeof(text), path);
    if (length == 0 || length >= CONFIG_CFG_VALUE_LIMIT)
        return default_value;
    const long long value = decimal_prefix(text);
    // A value of -5 becomes 0 and 250 becomes 100, each with a message; 0 and 100 themselves pass
    // silently.
    if (value < 0 || value > 100) {
        const int32_t limited = value < 0 ? 0 : 100;
        fprintf(stderr, "qrv: config.cfg: %s = %s is not a percentage; %d used\n", key, text,
                (int)limited);
        return limited;
    }
    return (int32_t)value;
}

void config_cfg_read_file(const char *path, pocket_finder_t *finder)
{
    // The defaults go in first because the return below, taken when there is no path, must leave
    // both fields set.
    finder->min_area_percent = POCKET_MIN_AREA_PERCENT;
    finder->important_area_percent = POCKET_IMPORTANT_AREA_PERCENT;
    if (path == NULL || path[0] == 0)
        return;
    finder->min_area_percent = read_percent(path, CONFIG_CFG_MIN_AREA_KEY, POCKET_MIN_AREA_PERCENT);
    finder->important_area_percent =
        read_percent(path, CONFIG_CFG_IMPORTANT_AREA_KEY, POCKET_IMPORTANT_AREA_PERCENT);
}

void read_config_cfg(pocket_finder_t *finder)
{
    char path[OS_PATH_SIZE];
    // The result can be ignored: a failure leaves the path empty, and config_cfg_read_file then
    // stops at the defaults.
    config_cfg_path(path);
    config_cfg_read_file(path, finder);
}
