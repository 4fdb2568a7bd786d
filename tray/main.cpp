// The tray program. Its start-up (single instance, autostart, settings file) comes with the
// tray's own units; until then it starts and ends at once.
#include "brand.h"

int main()
{
    return BrandSpace() >= 1 && BrandSpace() <= 16 ? 0 : 1;
}
