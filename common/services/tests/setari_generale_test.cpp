/*
 * Tests the one shared settings record: SetariVarnel creates it on first use and returns the same
 * pointer afterwards, while DeleteSetariVarnel drops it so that the next call starts from
 * defaults. On that record the tests check the start values, the read and write format versions
 * with the checksum polynomial that follows from their sign, the refusal of version 0, and the
 * choice between two shelf folders. Because the record outlives a single test, the fixture deletes
 * it on both sides of each one.
 */
#include "evarnel.h"
#include "platform_paths.h"
#include "setari_generale.h"
#include "text_table.h"

#include <gtest/gtest.h>

namespace
{

// The record is shared state, so it is dropped before a test, in case earlier code left one, and
// after it, so that changed values do not reach the next test.
class GeneralSettings : public testing::Test
{
  protected:
    void SetUp() override
    {
        DeleteSetariVarnel();
    }
    void TearDown() override
    {
        DeleteSetariVarnel();
        platform::SetProgramPathForTests("");
    }
};

TEST_F(GeneralSettings, OneRecordWithItsDefaultsUntilDeleted)
{
    EXPECT_EQ(SetariVarnelExistente(), nullptr);
    DeleteSetariVarnel(); // with no record: nothing
    CSetariGenerale *s = SetariVarnel();
    EXPECT_EQ(SetariVarnel(), s);
    EXPECT_EQ(SetariVarnelExistente(), s);

    EXPECT_EQ(s->NivelLog, 2);
    EXPECT_EQ(s->IndexLimba, 1);
    EXPECT_EQ(s->IndexModul, ModulNiciunul);
    EXPECT_EQ(s->NumeExportFaraPrefix, 0);
    EXPECT_EQ(s->FontCoreeana, "Malgun");
    EXPECT_TRUE(s->PrimaAlternativaPk);
    EXPECT_TRUE(s->LastShelfPrincipal);
    EXPECT_FALSE(s->CRCLaCitire || s->CRCLaSalvare || s->RearuncaDupaLog || s->ModStream);
    // Expected unit index for each of the eight slots; the precision beside each is 2 in every
    // slot. The loop streams i so that a failure names the slot.
    const uint8_t units[8] = {2, 2, 8, 2, 8, 0, 1, 0};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(s->UnitatiMasura[i], units[i]) << i;
        EXPECT_EQ(s->PreciziiUM[i], 2) << i;
    }
    // A new record already answers as ABC although both of its format versions are still 0, so 0
    // here means "not set yet" and goes with a polynomial of 0.
    EXPECT_TRUE(s->EsABC());
    EXPECT_FALSE(s->EsKKK() || s->EsKKK2() || s->EsKKK3());
    EXPECT_EQ(s->GetVerFisierCitire(), 0);
    EXPECT_EQ(s->GetVerFisierScriere(), 0);
    EXPECT_EQ(s->GetCRCCitire(), 0u);
    EXPECT_EQ(s->GetCRCSalvare(), 0u);
    ASSERT_NE(s->ProfilCulori, nullptr);
    EXPECT_EQ(s->ProfilCulori->Nume, "Profile");

    s->NivelLog = 0;
    s->IndexLimba = 7;
    s->SetVsKKK2(true);
    s->ProfilCulori->CuloareGrid = 1;
    // The values above were changed so that the checks below can tell a new record from the old
    // one. The old pointer must not be used after this call, which is why s is fetched again.
    DeleteSetariVarnel();
    EXPECT_EQ(SetariVarnelExistente(), nullptr);
    s = SetariVarnel();
    EXPECT_EQ(s->NivelLog, 2);
    EXPECT_EQ(s->IndexLimba, 1);
    EXPECT_FALSE(s->EsKKK2());
    EXPECT_EQ(s->ProfilCulori->CuloareGrid, TProfilCulori().CuloareGrid);
}

TEST_F(GeneralSettings, FormatVersionPicksThePolynomialBySign)
{
    CSetariGenerale *s = SetariVarnel();
    // SetVsABC also moves the write version: true gives -1, false gives 1, and the polynomial for
    // saving changes with the sign.
    s->SetVsABC(true);
    EXPECT_TRUE(s->EsABC());
    EXPECT_EQ(s->GetVerFisierScriere(), -1);
    EXPECT_EQ(s->GetCRCSalvare(), 0x1EDC6F41u);
    s->SetVsABC(false);
    EXPECT_FALSE(s->EsABC());
    EXPECT_EQ(s->GetVerFisierScriere(), 1);
    EXPECT_EQ(s->GetCRCSalvare(), 0x04C11DB7u);

    // The sign decides, not the size: -32768 picks the same polynomial as -1 would, and 2 the same
    // as 1.
    s->SetVerFisierCitire(-32768);
    EXPECT_EQ(s->GetCRCCitire(), PolinomCRCVersiuneNegativa);
    s->SetVerFisierCitire(2);
    EXPECT_EQ(s->GetVerFisierCitire(), 2);
    EXPECT_EQ(s->GetCRCCitire(), PolinomCRCVersiunePozitiva);
    EXPECT_EQ(s->GetCRCSalvare(), 0x04C11DB7u); // reading and writing are separate
}

// Version 0 is refused with text 295 of the shipped components table, and a refused version
// changes nothing: a caller that goes on after the error keeps the format it had.
TEST_F(GeneralSettings, VersionZeroIsRefusedWithTheShippedTextAndChangesNothing)
{
    platform::SetProgramPathForTests(std::string(SUITE_TRANSLATIONS_DIR) + "../Tesmor");
    auto table =
        platform::TextTable::Open(std::string(SUITE_TRANSLATIONS_DIR) + "TextComponents.db");
    ASSERT_NE(table, nullptr);
    std::string expected;
    // The expected text is read from the table itself, so the test follows the shipped wording and
    // holds no copy of it.
    ASSERT_EQ(table->Read(295, GET_TRANSLATE_PREFIX() + "English", expected),
              platform::TextTable::Lookup::Found);
    // Without this check an empty table entry would match an empty error message and the
    // comparison below would prove nothing.
    ASSERT_FALSE(expected.empty());

    CSetariGenerale *s = SetariVarnel();
    // Caught by hand, since EXPECT_THROW would check the type but not the message, the kind and
    // the details.
    try {
        s->SetVerFisierCitire(0);
        ADD_FAILURE() << "version 0 accepted";
    } catch (const EVarnel &e) {
        EXPECT_EQ(e.Message, expected);
        EXPECT_EQ(e.GetTip(), 1.0);
        EXPECT_EQ(e.GetDetalii(), expected);
    }
    EXPECT_EQ(s->GetVerFisierCitire(), 0);
    EXPECT_EQ(s->GetCRCCitire(), 0u);

    // The two sides start with opposite signs, so a refused 0 that reset a version or touched the
    // wrong side would show in the checks below.
    s->SetVerFisierScriere(-1);
    s->SetVerFisierCitire(1);
    EXPECT_THROW(s->SetVerFisierScriere(0), EVarnel);
    EXPECT_THROW(s->SetVerFisierCitire(0), EVarnel);
    EXPECT_EQ(s->GetVerFisierScriere(), -1);
    EXPECT_EQ(s->GetCRCSalvare(), PolinomCRCVersiuneNegativa);
    EXPECT_EQ(s->GetVerFisierCitire(), 1);
    EXPECT_EQ(s->GetCRCCitire(), PolinomCRCVersiunePozitiva);
}

TEST_F(GeneralSettings, LastShelfFolder)
{
    struct Case {
        bool principal;
        const char *main;
        const char *local;
        const char *result;
    } cases[] = {
        {false, " /shelf/main/ ", "   ", "/shelf/main/"},
        {false, "/shelf/main/", " /shelf/local/ ", "/shelf/local/"},
        {true, " /shelf/main/", "/shelf/local/", "/shelf/main/"},
        {false, "", "", ""},
    };
    // The local folder wins when it holds more than blanks and LastShelfPrincipal is false;
    // otherwise the main one is used. The chosen path comes back trimmed: " /shelf/main/ " with a
    // local folder of three spaces gives "/shelf/main/".
    CSetariGenerale *s = SetariVarnel();
    for (const Case &c : cases) {
        s->LastShelfPrincipal = c.principal;
        s->CaleDirectorLastShelf = c.main;
        s->CaleDirectorLastShelfLocala = c.local;
        EXPECT_EQ(s->GetCaleDirectorLastShelf(), c.result) << c.main << "|" << c.local;
    }
}

} // namespace
