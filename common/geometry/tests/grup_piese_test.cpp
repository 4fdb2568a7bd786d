/*
 * Checks that a group record keeps its own copy of the distances it is given, and that the default
 * records hold their expected values.
 */
#include "SInfoGrupPiese.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

TEST(GrupPiese, HoldsItsOwnCopyOfTheDistances)
{
    auto sursa = std::make_unique<SInfoDistantaPiese>(1, 2, 3, 4);
    sursa->mod = 2;
    sursa->distanteMuchii = {10, 20, 30};
    sursa->inchidere = false;
    SInfoGrupPiese g(5, *sursa, true);
    // Changing an element, growing the list and destroying the source would each show through if
    // the record shared its storage.
    sursa->distanteMuchii[0] = 99;
    sursa->distanteMuchii.push_back(40);
    sursa.reset();
    EXPECT_EQ(g.grup, 5);
    EXPECT_TRUE(g.indicator);
    EXPECT_EQ(g.distante.mod, 2);
    EXPECT_EQ(g.distante.distantaOrizontala1, 1);
    EXPECT_EQ(g.distante.distantaOrizontala2, 2);
    EXPECT_EQ(g.distante.distantaVerticala1, 3);
    EXPECT_EQ(g.distante.distantaVerticala2, 4);
    EXPECT_EQ(g.distante.distanteMuchii, (INTVECTOR{10, 20, 30}));
    EXPECT_FALSE(g.distante.inchidere);
}

TEST(GrupPiese, DefaultRecordIsGroupMinusOneWithZeroDistances)
{
    const SInfoGrupPiese &g = InfoGrupImplicit();
    // Repeated calls return the same object, so references to it compare equal by address.
    EXPECT_EQ(&g, &InfoGrupImplicit());
    EXPECT_EQ(g.grup, -1);
    EXPECT_FALSE(g.indicator);
    // The group's default distances and the standalone default must agree: mod is 1 while the
    // distances are zero.
    for (const SInfoDistantaPiese *d : {&g.distante, &InfoDistantaImplicita()}) {
        EXPECT_EQ(d->mod, 1);
        EXPECT_EQ(d->distantaOrizontala1, 0);
        EXPECT_EQ(d->distantaOrizontala2, 0);
        EXPECT_EQ(d->distantaVerticala1, 0);
        EXPECT_EQ(d->distantaVerticala2, 0);
        EXPECT_TRUE(d->distanteMuchii.empty());
    }
}

} // namespace
