/*
 * Pins how the exception forms its type number from two parts, takes its message as the details
 * until others are set, and keeps its fields through a copy and a catch by the base class.
 */
#include "evarnel.h"

#include <gtest/gtest.h>

namespace {

TEST(EVarnel, TypesDetailsAndCopies)
{
    EVarnel fresh("x");
    EXPECT_EQ(fresh.GetTipPrincipal(), 1);
    EXPECT_EQ(fresh.GetTipSecundar(), 0u);
    EXPECT_EQ(fresh.GetTip(), 1.0);
    EXPECT_EQ(fresh.GetDetalii(), "x");

    EVarnel e("Unsupported version");
    e.SetTipSecundar(7);
    EXPECT_EQ(e.GetTipPrincipal(), 1);
    EXPECT_EQ(e.GetTipSecundar(), 7u);
    EXPECT_NEAR(e.GetTip(), 1.7, 1e-12);
    e.SetTipSecundar(23);
    EXPECT_NEAR(e.GetTip(), 1.23, 1e-12);
    // The secondary number supplies the digits after the decimal point: 7 gives 1.7 and 23 gives
    // 1.23. So 100 gives 1.100, the same double as 1.1 from secondary number 1.
    e.SetTipSecundar(100);
    double hundred = e.GetTip();
    e.SetTipSecundar(1);
    EXPECT_EQ(hundred, e.GetTip());

    e.TipPrincipal = 3;
    e.Detalii = "file version 9";
    e.HelpContext = 42;
    EVarnel copy = e;
    EXPECT_EQ(copy.Message, "Unsupported version");
    EXPECT_EQ(copy.HelpContext, 42);
    EXPECT_EQ(copy.GetTipPrincipal(), 3);
    EXPECT_EQ(copy.GetTipSecundar(), 1u);
    EXPECT_EQ(copy.GetDetalii(), "file version 9");

    try {
        throw copy;
    } catch (const platform::Exception &caught) {
        EXPECT_EQ(caught.Message, "Unsupported version");
        EXPECT_STREQ(caught.what(), "Unsupported version");
        const EVarnel *as_library = dynamic_cast<const EVarnel *>(&caught);
        ASSERT_NE(as_library, nullptr);
        EXPECT_EQ(as_library->GetDetalii(), "file version 9");
    }
}

} // namespace
