// The one reader of BRAND_ID: each brand's programs link this file compiled for that brand.
#include "brand.h"

#ifndef BRAND_ID
#error "BRAND_ID must be given by the build"
#endif

unsigned BrandSpace()
{
    return BRAND_ID;
}
