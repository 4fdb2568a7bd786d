/*
 * Checks how point, line, rectangle and polygon defects are outlined, compared, copied,
 * transferred and stored, both as a file record whose layout depends on the settings and as a
 * stream record with a fixed byte layout. The fixture holds one temporary file and relies on
 * shared settings for the format and the check values, so a test sets these before it writes or
 * reads. A round trip writes a defect, rewinds, picks an empty object by the type code, lets that
 * object read the rest and compares the two. Tables give exact outlines, bytes and roundings,
 * while seeded random defects cover a wider range of shapes and damaged input.
 */
#include "SDefect.h"
#include "figuri_test_util.h"
#include "platform_paths.h"
#include "setari_generale.h"
#include "sysutils.h"
#include "valori.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

typedef std::vector<uint8_t> Octeti;

// Records in a temporary file, the event log in a temporary program folder that sees the shipped
// text tables; doubles in format 1 and no check values unless a test says otherwise.
class Defecte : public testing::Test
{
  protected:
    // The order matters: the program path points at the temporary folder before the settings left
    // by an earlier test are dropped, and format(1) is the first call to use them again
    // afterwards. The file is opened last and stays open for the whole test unless replace() swaps
    // it.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        std::string folder = root.path().toStdString() + "/";
        std::filesystem::create_directory_symlink(SUITE_TRANSLATIONS_DIR, folder + "Translations");
        platform::SetProgramPathForTests(folder + "Tesmor");
        DeleteSetariVarnel();
        format(1);
        file = tmpfile();
        ASSERT_NE(file, nullptr);
    }
    // Dropping the settings also discards the formats, check switches and ModStream value a test
    // has set, so none of them reaches the next test.
    void TearDown() override
    {
        fclose(file);
        DeleteSetariVarnel();
        platform::SetProgramPathForTests("");
    }
    // Sets both directions at once, so that a record is read in the format it was written in. A
    // test that needs only the writer to refuse sets the write version alone.
    void format(short f)
    {
        SetariVarnel()->SetVerFisierScriere(f);
        SetariVarnel()->SetVerFisierCitire(f);
    }
    // The two switches move together: the reader expects check values exactly when the writer adds
    // them.
    void checks(bool on)
    {
        SetariVarnel()->CRCLaSalvare = on;
        SetariVarnel()->CRCLaCitire = on;
    }
    // Takes the length from the current position, so it must be called right after writing, with
    // the position at the end of the data. With nothing written the length is 0 and the result is
    // empty. The file is left at its start.
    Octeti written()
    {
        fflush(file);
        Octeti bytes(static_cast<size_t>(ftell(file)));
        rewind(file);
        EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), file), bytes.size());
        rewind(file);
        return bytes;
    }
    // Opens a fresh file instead of overwriting, because a shorter record written over a longer
    // one would leave old bytes behind it and hide a truncated read. The position ends at 0, ready
    // for reading; replace({}) gives an empty file ready for writing.
    void replace(const Octeti &bytes)
    {
        fclose(file);
        file = tmpfile();
        if (!bytes.empty()) {
            fwrite(bytes.data(), 1, bytes.size(), file);
        }
        rewind(file);
    }
    // The type code, then the defect of that class read after it, as a caller reads a file.
    std::unique_ptr<SDefect> read_legacy(bool intregi)
    {
        // Scrie of a defect writes the type code itself, but Citeste starts at the name, so the
        // code has to be consumed here first. A short read, an unknown code and a refused record
        // all come back as null.
        int tip;
        if (!Citeste(FisierValori(file), tip)) {
            return nullptr;
        }
        std::unique_ptr<SDefect> d(gol(tip));
        if (d == nullptr || !d->Citeste(file, intregi)) {
            return nullptr;
        }
        return d;
    }

    // The zeros and empty names only satisfy the constructors; reading the record fills in the
    // real values. The caller owns the object.
    static SDefect *gol(int tip)
    {
        switch (tip) {
        case 0:
            return new SDefectPunct("", 0, 0, 0);
        case 1:
            return new SDefectLinie("", 0, 0, 0, 0, 0);
        case 2:
            return new SDefectDreptunghi("", 0, 0, 0, 0, 0, 0, 0);
        case 3:
            return new SDefectPoligon();
        case 4:
            return new SDefectPoligonEx();
        default:
            return nullptr;
        }
    }

    QTemporaryDir root;
    FILE *file = nullptr;
};

// The copy stays valid when the stream is cleared and refilled, which the damage test relies on to
// cut and alter the same record many times.
Octeti memorie(const platform::TMemoryStream &s)
{
    return Octeti(s.Memory().begin(), s.Memory().end());
}

// Writing moves the position to the end, so it is put back to 0 for the reader. Empty input leaves
// an empty stream.
void incarca(platform::TMemoryStream &s, const Octeti &bytes)
{
    s.Clear();
    if (!bytes.empty()) {
        s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    s.SetPosition(0);
}

// The stream record's first field tells the class only through the type code behind the version.
std::unique_ptr<SDefect> read_stream(platform::TMemoryStream &s)
{
    // The version takes bytes 0 and 1 and the type code byte 2, so anything shorter than 3 bytes
    // has no code to look at.
    if (s.Size() < 3) {
        return nullptr;
    }
    // Looks into the memory without moving the position, because CitesteDinStream must still start
    // at the version.
    const int tip = s.Memory()[2];
    std::unique_ptr<SDefect> d;
    switch (tip) {
    case 0:
        d.reset(new SDefectPunct("", 0, 0, 0));
        break;
    case 1:
        d.reset(new SDefectLinie("", 0, 0, 0, 0, 0));
        break;
    case 2:
        d.reset(new SDefectDreptunghi("", 0, 0, 0, 0, 0, 0, 0));
        break;
    case 3:
        d.reset(new SDefectPoligon());
        break;
    // Unlike gol(), a code outside 0 to 3 still gets an object, so a record with a damaged type
    // byte reaches a reader instead of being turned away here.
    default:
        d.reset(new SDefectPoligonEx());
        break;
    }
    if (!d->CitesteDinStream(&s)) {
        return nullptr;
    }
    return d;
}

// Returns a new polygon that the caller owns, with one vertex per pair in the given order. No
// pairs give a polygon without vertices.
SDefectPoligon *poligon(const Puncte &p, const std::string &nume = "", int valoare = 0)
{
    auto *d = new SDefectPoligon(nume, valoare);
    for (const auto &v : p) {
        d->puncte->Add(new SPunctDefect{v.first, v.second});
    }
    return d;
}

// Contur() hands over a figure the caller must free. A null figure and a figure without points
// both become an empty list, so the tests do not tell them apart.
Puncte contur(SDefect &d)
{
    std::unique_ptr<SFigura> f(d.Contur());
    return f ? Coordonate(*f) : Puncte{};
}

// Seeded defects of every class with coordinates up to +-10^9 and names up to 40 bytes.
std::unique_ptr<SDefect> aleator(std::mt19937_64 &rng)
{
    // The bound of 10^9 fits in 32 bits, so a round trip through units and back to thousandths is
    // not disturbed by the saturation that larger products meet.
    std::uniform_int_distribution<int> c(-1000000000, 1000000000);
    std::string nume(rng() % 41, 'a');
    for (char &ch : nume) {
        ch = static_cast<char>('a' + rng() % 26);
    }
    const int v = c(rng);
    switch (rng() % 5) {
    case 0:
        return std::make_unique<SDefectPunct>(nume, v, c(rng), c(rng));
    case 1:
        return std::make_unique<SDefectLinie>(nume, v, c(rng), c(rng), c(rng), c(rng));
    case 2:
        return std::make_unique<SDefectDreptunghi>(nume, v, c(rng), c(rng), c(rng), c(rng), c(rng),
                                                   c(rng));
    default: {
        // Two of the five draws land here, and each then chooses between the plain and the
        // extended polygon. The vertex count runs from 0 to 7, so polygons that are empty or have
        // one or two vertices occur as well.
        std::unique_ptr<SDefectPoligon> p(rng() % 2 ? new SDefectPoligon(nume, v)
                                                    : new SDefectPoligonEx(nume, v, c(rng)));
        for (int i = static_cast<int>(rng() % 8); i > 0; i--) {
            p->puncte->Add(new SPunctDefect{c(rng), c(rng)});
        }
        return p;
    }
    }
}

// Egal ignores the name, so it is compared here too, along with valoareEx for extended polygons.
// The class check accepts two extended polygons or none, and only then are the pointers followed.
bool la_fel(SDefect &a, SDefect &b)
{
    if (!a.Egal(&b) || a.nume != b.nume) {
        return false;
    }
    auto *ea = dynamic_cast<SDefectPoligonEx *>(&a);
    auto *eb = dynamic_cast<SDefectPoligonEx *>(&b);
    return (ea == nullptr) == (eb == nullptr) && (ea == nullptr || ea->valoareEx == eb->valoareEx);
}

// The expected squares and bands reach 3000 beyond the defect. The line from 0 to 10000 is
// lengthened at both ends, to -3000 and 13000, and is 3000 wide on each side. Polygons with one or
// two vertices follow the point and line rules: vertex (5, 6) gives a square from (-2995, -2994)
// to (3005, 3006).
TEST_F(Defecte, OutlinesOfEachClass)
{
    SDefectPunct punct("p", 0, 0, 0);
    SDefectLinie linie("l", 0, 0, 0, 10000, 0);
    // Three corners are given and the fourth is derived as first + third - second: (0 + 700 - 0, 0
    // + 500 - 500) = (700, 0). The rectangle is its own outline, with no margin added.
    SDefectDreptunghi dreptunghi("r", 0, 0, 0, 0, 500, 700, 500);
    std::unique_ptr<SDefectPoligon> unul(poligon({{5, 6}}));
    std::unique_ptr<SDefectPoligon> doi(poligon({{0, 0}, {10000, 0}}));
    std::unique_ptr<SDefectPoligon> niciunul(poligon({}));
    // A line whose ends coincide has no direction: it is covered as a point.
    SDefectLinie scurta("s", 0, 100, 200, 101, 200);
    // The line above has ends one unit apart, which already counts as coinciding, and its square
    // is centred on the first end: 100 - 3000 = -2900 and 200 - 3000 = -2800. The plain base class
    // has no shape, so its outline is empty.
    SDefect baza(0, "b", 0);
    const struct {
        SDefect *defect;
        Puncte contur;
    } cazuri[] = {
        {&punct, {{-3000, -3000}, {3000, -3000}, {3000, 3000}, {-3000, 3000}}},
        {&linie, {{-3000, -3000}, {13000, -3000}, {13000, 3000}, {-3000, 3000}}},
        {&dreptunghi, {{0, 0}, {0, 500}, {700, 500}, {700, 0}}},
        {unul.get(), {{-2995, -2994}, {3005, -2994}, {3005, 3006}, {-2995, 3006}}},
        {doi.get(), {{-3000, -3000}, {13000, -3000}, {13000, 3000}, {-3000, 3000}}},
        {niciunul.get(), {}},
        {&scurta, {{-2900, -2800}, {3100, -2800}, {3100, 3200}, {-2900, 3200}}},
        {&baza, {}},
    };
    for (const auto &c : cazuri) {
        EXPECT_EQ(contur(*c.defect), c.contur) << c.defect->nume;
    }
}

TEST_F(Defecte, PointAndLineOutlinesKeepTheDefectInsideAndPolygonOutlinesAreSimple)
{
    // A fixed seed repeats the same shapes on each run, so the index printed with a failure leads
    // back to the same case.
    std::mt19937_64 rng(104);
    std::uniform_int_distribution<int> c(-100000000, 100000000);
    std::uniform_int_distribution<int> aproape(-20000, 20000);
    for (int i = 0; i < 400; i++) {
        const int x = c(rng), y = c(rng);
        const int x2 = i % 4 == 0 ? x + aproape(rng) % 3 : x + aproape(rng);
        const int y2 = i % 4 == 0 ? y + aproape(rng) % 3 : (i % 3 == 0 ? y : y + aproape(rng));
        std::unique_ptr<SDefect> d;
        if (i % 2 == 0) {
            d.reset(new SDefectPunct("", 0, x, y));
        } else if (i % 3 == 0) {
            d.reset(poligon({{x, y}, {x2, y2}}));
        } else {
            d.reset(new SDefectLinie("", 0, x, y, x2, y2));
        }
        const Puncte p = contur(*d);
        ASSERT_EQ(p.size(), 4u);
        const reference::Inel inel = Inel(p);
        // For a point both ends are the same, so the nine samples below fall together; for a line
        // they run from one end to the other in eighths.
        const int ex = i % 2 == 0 ? x : x2, ey = i % 2 == 0 ? y : y2;
        for (int k = 0; k <= 8; k++) {
            const double px = x + (ex - x) * k / 8.0, py = y + (ey - y) * k / 8.0;
            ASSERT_TRUE(reference::Inauntru(inel, px, py)) << i;
            // The pushed ends and then the band's corners are each truncated toward zero: each
            // moves a side by less than sqrt 2.
            ASSERT_GE(reference::DistantaLaContur(inel, px, py), 3000 - 2 * std::sqrt(2.0)) << i;
        }
    }
    // Outlines of larger polygons are held to one property only: no side may cross another, even
    // when the vertices were put in an order that does.
    for (int i = 0; i < 200; i++) {
        std::unique_ptr<SDefectPoligon> d(poligon(ContureAleator(rng)));
        // Scramble a few vertices so that some outlines cross themselves.
        for (int k = static_cast<int>(rng() % 3); k > 0; k--) {
            // Swaps the contents of two vertices, not the list entries. Both draws may pick the
            // same vertex, which leaves the outline as it was, so a scramble does not guarantee a
            // crossing.
            std::swap(*d->puncte->Get(static_cast<int>(rng() % d->puncte->size())),
                      *d->puncte->Get(static_cast<int>(rng() % d->puncte->size())));
        }
        const Puncte p = contur(*d);
        EXPECT_TRUE(Simplu(p)) << i;
    }
}

TEST_F(Defecte, EqualityAndCopies)
{
    std::unique_ptr<SDefectPoligon> a(poligon({{1, 2}, {3, 4}, {5, 0}}, "a", 7));
    std::unique_ptr<SDefectPoligon> b(poligon({{1, 2}, {3, 4}, {5, 0}}, "b", 7));
    // These vertices, the different name and purtat1 must not affect equality: the first row below
    // expects a and b to be equal.
    b->puncte2->Add(new SPunctDefect{9, 9});
    b->purtat1 = 3;
    std::unique_ptr<SDefectPoligon> scurt(poligon({{1, 2}, {3, 4}}, "a", 7));
    std::unique_ptr<SDefectPoligon> altul(poligon({{1, 2}, {3, 5}, {5, 0}}, "a", 7));
    // Has the same vertices and value as a but is of the extended class, which is enough to make
    // the two unequal.
    SDefectPoligonEx ex("a", 7, 11);
    ex.puncte->Add(new SPunctDefect{1, 2});
    ex.puncte->Add(new SPunctDefect{3, 4});
    ex.puncte->Add(new SPunctDefect{5, 0});
    SDefectPunct p("x", 1, 2, 3), p2("y", 1, 2, 3), p3("x", 2, 2, 3);
    SDefectLinie l("x", 1, 2, 3, 4, 5), l2("x", 1, 2, 3, 4, 6);
    SDefectDreptunghi r("x", 1, 2, 3, 4, 5, 6, 7), r2("x", 1, 2, 3, 4, 5, 6, 8);
    const struct {
        SDefect *a;
        SDefect *b;
        bool egal;
    } cazuri[] = {
        {a.get(), b.get(), true},
        {a.get(), scurt.get(), false},
        {a.get(), altul.get(), false},
        {a.get(), &ex, false},
        {&p, &p2, true},
        {&p, &p3, false},
        {&p, &l, false},
        {&l, &l2, false},
        {&r, &r2, false},
        {&r, r.Copie(), true},
    };
    for (const auto &c : cazuri) {
        EXPECT_EQ(c.a->Egal(c.b), c.egal) << c.a->nume << " " << c.b->nume;
    }
    // Row 9 holds the copy made inside the table, which nothing else owns. The index must follow
    // that row if rows are added or moved.
    delete cazuri[9].b;

    // Copies are deep and keep what no operation reads.
    SDefectLinie cu_indicator("l", 1, 2, 3, 4, 5, 9);
    std::unique_ptr<SDefect> cl(cu_indicator.Copie());
    EXPECT_EQ(dynamic_cast<SDefectLinie &>(*cl).indicator, 9);
    b->tip = 9;
    std::unique_ptr<SDefect> copie(b->Copie());
    auto &cp = dynamic_cast<SDefectPoligon &>(*copie);
    // The source is changed after copying: a copy sharing its vertices would show 100 here instead
    // of 1 and 9.
    b->puncte->Get(0)->x = 100;
    b->puncte2->Get(0)->x = 100;
    EXPECT_EQ(cp.tip, 9);
    EXPECT_EQ(cp.puncte->Get(0)->x, 1);
    EXPECT_EQ(cp.puncte2->Get(0)->x, 9);
    EXPECT_EQ(cp.purtat1, 3);
    EXPECT_EQ(cp.nume, "b");
    std::unique_ptr<SDefect> cex(ex.Copie());
    EXPECT_EQ(cex->tip, 4);
    EXPECT_EQ(dynamic_cast<SDefectPoligonEx &>(*cex).valoareEx, 11);
}

// The return value counts the seven source entries, not the five copied. The destination keeps the
// entry it already had and gains copies behind it, so it ends with 6.
TEST_F(Defecte, TransferSkipsUnknownCodesAndCountsTheSource)
{
    TLista<SDefect> sursa, destinatie;
    sursa.Add(new SDefectPunct("p", 1, 2, 3));
    sursa.Add(new SDefectLinie("l", 1, 2, 3, 4, 5, 6));
    sursa.Add(new SDefectDreptunghi("r", 1, 2, 3, 4, 5, 6, 7));
    // The cast works because a rectangle is also a line, so it carries an indicator as well. The
    // transfer keeps the line's 6 but gives the rectangle's copy 0, which the checks on entries 2
    // and 3 pin down.
    dynamic_cast<SDefectLinie *>(sursa.Get(2))->indicator = 8;
    sursa.Add(new SDefect(7, "seven", 1));
    sursa.Add(poligon({{1, 1}, {5, 1}, {3, 4}}, "g", 2));
    auto *ex = new SDefectPoligonEx("e", 3, 44);
    ex->puncte->Add(new SPunctDefect{7, 8});
    sursa.Add(ex);
    // A code its class cannot give (a polygon record read into a point) is skipped too.
    sursa.Add(new SDefectPunct("mislabelled", 1, 2, 3));
    sursa.Get(6)->tip = 3;
    destinatie.Add(new SDefectPunct("already", 0, 0, 0));

    EXPECT_EQ(TransferaDefecte(&sursa, &destinatie), 7);
    ASSERT_EQ(destinatie.Count(), 6);
    // Source positions expected to survive: 3 has the unknown code 7, and 6 is a point labelled as
    // a polygon. Results start at index 1, after the existing entry.
    const int din[] = {0, 1, 2, 4, 5};
    for (int i = 0; i < 5; i++) {
        SDefect *s = sursa.Get(din[i]), *d = destinatie.Get(i + 1);
        EXPECT_NE(s, d);
        EXPECT_TRUE(la_fel(*s, *d)) << s->nume;
        EXPECT_EQ(typeid(*s), typeid(*d)) << s->nume;
    }
    EXPECT_EQ(dynamic_cast<SDefectLinie *>(destinatie.Get(2))->indicator, 6);
    EXPECT_EQ(dynamic_cast<SDefectLinie *>(destinatie.Get(3))->indicator, 0);
    // The lists hold plain pointers, so the objects of both are freed here. That works only
    // because the transfer copies objects rather than sharing them.
    for (SDefect *d : sursa) {
        delete d;
    }
    for (SDefect *d : destinatie) {
        delete d;
    }
}

TEST_F(Defecte, StreamRecordLayout)
{
    platform::TMemoryStream s;
    SDefectLinie l("ab", -2, 1, 0x01020304, -1, 5);
    l.ScrieInStream(&s);
    // Numbers are stored low byte first: a two-byte version, one byte of type code, a two-byte
    // name length, the name without a terminator, then the value and coordinates in four bytes
    // each. So -2 becomes FE FF FF FF and 0x01020304 becomes 4, 3, 2, 1.
    const Octeti linie = {1, 0, 1, 2, 0, 'a',  'b',  0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0,
                          0, 4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 5,    0,    0, 0};
    EXPECT_EQ(memorie(s), linie);

    SDefectPoligonEx ex("", 1, 9);
    ex.puncte->Add(new SPunctDefect{2, 3});
    s.Clear();
    ex.ScrieInStream(&s);
    // A polygon puts a two-byte vertex count after the value, then x and y of each vertex; the
    // extended value, 9 here, comes last.
    const Octeti poligonEx = {1, 0, 4, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0};
    EXPECT_EQ(memorie(s), poligonEx);

    // Refused records: a newer version (nothing past it is read), a negative name length or
    // vertex count.
    const struct {
        Octeti record;
        int64_t pozitie;
    } refuzate[] = {
        {{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
        {{1, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}, 5},
        {{1, 0, 3, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 0, 0, 0, 1, 0, 0, 0}, 11},
    };
    for (const auto &r : refuzate) {
        incarca(s, r.record);
        SDefectPoligon d("keep", 5);
        d.tip = 9;
        EXPECT_FALSE(d.CitesteDinStream(&s));
        EXPECT_EQ(s.Position(), r.pozitie);
        EXPECT_TRUE(d.puncte->empty());
    }
    incarca(s, refuzate[0].record);
    SDefectPunct p("keep", 5, 6, 7);
    EXPECT_FALSE(p.CitesteDinStream(&s));
    EXPECT_EQ(p.tip, 0);

    // The longest name the record holds reads back; a longer one is cut to it.
    for (size_t n : {size_t(32767), size_t(40000)}) {
        SDefectPunct lung(std::string(n, 'n'), 1, 2, 3);
        s.Clear();
        lung.ScrieInStream(&s);
        s.SetPosition(0);
        std::unique_ptr<SDefect> d = read_stream(s);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->nume, std::string(32767, 'n'));
        EXPECT_TRUE(d->Egal(&lung));
    }
}

TEST_F(Defecte, LegacyRecordsReadWithIntegers)
{
    // A point record of a file of integers: name, value, x and y as ints in whole units.
    Scrie(FisierValori(file), 0);
    Scrie(FisierValori(file), std::string("p"));
    Scrie(FisierValori(file), 4);
    Scrie(FisierValori(file), 2);
    Scrie(FisierValori(file), 3);
    rewind(file);
    // With integers the value and coordinates are multiplied by 1000 on reading, so 4, 2 and 3
    // become 4000, 2000 and 3000.
    std::unique_ptr<SDefect> d = read_legacy(true);
    ASSERT_NE(d, nullptr);
    auto &p = dynamic_cast<SDefectPunct &>(*d);
    EXPECT_EQ(p.nume, "p");
    EXPECT_EQ(p.valoare, 4000);
    EXPECT_EQ(p.x, 2000);
    EXPECT_EQ(p.y, 3000);

    // Polygon vertices are ints in thousandths whatever the file holds.
    for (bool intregi : {false, true}) {
        replace({});
        Scrie(FisierValori(file), 3);
        Scrie(FisierValori(file), std::string("g"));
        // Only the value changes its stored type with the flag, and both 1 and 1.0 give 1000. The
        // vertex count and the vertices are written as plain ints in either case, and 7 and -8
        // come back unscaled.
        if (intregi) {
            Scrie(FisierValori(file), 1);
        } else {
            Scrie(FisierValori(file), 1.0);
        }
        Scrie(FisierValori(file), 1);
        Scrie(FisierValori(file), 7);
        Scrie(FisierValori(file), -8);
        rewind(file);
        d = read_legacy(intregi);
        ASSERT_NE(d, nullptr);
        auto &g = dynamic_cast<SDefectPoligon &>(*d);
        EXPECT_EQ(g.valoare, 1000);
        ASSERT_EQ(g.puncte->Count(), 1);
        EXPECT_EQ(g.puncte->Get(0)->x, 7);
        EXPECT_EQ(g.puncte->Get(0)->y, -8);
    }

    // Doubles: a product within 10^-6 of an integer is that integer, others are truncated, and
    // products beyond 32 bits saturate; a negative vertex count is refused.
    const struct {
        double d;
        int32_t miimi;
    } valori[] = {{1.001, 1001}, {-1.001, -1001},    {0.0015, 1},
                  {-0.0015, -1}, {1e10, 2147483647}, {-1e10, -2147483647 - 1}};
    for (const auto &v : valori) {
        replace({});
        Scrie(FisierValori(file), 0);
        Scrie(FisierValori(file), std::string(""));
        Scrie(FisierValori(file), v.d);
        Scrie(FisierValori(file), v.d);
        Scrie(FisierValori(file), 0.0);
        rewind(file);
        d = read_legacy(false);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->valoare, v.miimi) << v.d;
        EXPECT_EQ(dynamic_cast<SDefectPunct &>(*d).x, v.miimi) << v.d;
    }
    replace({});
    Scrie(FisierValori(file), 3);
    Scrie(FisierValori(file), std::string(""));
    Scrie(FisierValori(file), 0.0);
    Scrie(FisierValori(file), -1);
    rewind(file);
    EXPECT_EQ(read_legacy(false), nullptr);
}

TEST_F(Defecte, LegacyRecordIsWrittenWholeOrNotAtAll)
{
    SDefectDreptunghi r("r", 1, 2, 3, 4, 5, 6, 7);
    // A write version the writer does not support must be noticed before the first byte goes out,
    // as a partial record would spoil whatever follows it in the file. The same holds for
    // ModStream below, tested once the version is valid again.
    SetariVarnel()->SetVerFisierScriere(5);
    EXPECT_FALSE(r.Scrie(file));
    EXPECT_TRUE(written().empty());
    format(1);
    SetariVarnel()->ModStream = true;
    EXPECT_FALSE(r.Scrie(file));
    EXPECT_TRUE(written().empty());
}

TEST_F(Defecte, RandomDefectsRoundTripThroughBothRecords)
{
    std::mt19937_64 rng(7104);
    // Both formats are tried with and without check values, 60 defects for each of the four
    // combinations.
    for (short f : {1, -1}) {
        for (bool on : {false, true}) {
            format(f);
            checks(on);
            for (int i = 0; i < 60; i++) {
                std::unique_ptr<SDefect> d = aleator(rng);
                replace({});
                ASSERT_TRUE(d->Scrie(file));
                rewind(file);
                std::unique_ptr<SDefect> back = read_legacy(false);
                ASSERT_NE(back, nullptr) << f << on << i;
                EXPECT_TRUE(la_fel(*d, *back)) << f << on << i;
            }
        }
    }
    platform::TMemoryStream s;
    for (int i = 0; i < 300; i++) {
        std::unique_ptr<SDefect> d = aleator(rng);
        s.Clear();
        d->ScrieInStream(&s);
        s.SetPosition(0);
        std::unique_ptr<SDefect> back = read_stream(s);
        ASSERT_NE(back, nullptr) << i;
        EXPECT_TRUE(la_fel(*d, *back)) << i;
        // Equal content is not enough: the reader must also stop exactly at the end, or the next
        // record in a shared stream would be read from the wrong place.
        EXPECT_EQ(s.Position(), s.Size());
    }
}

TEST_F(Defecte, DamagedRecordsAreRefusedOrReadNeverACrash)
{
    std::mt19937_64 rng(1042);
    checks(true);
    platform::TMemoryStream s;
    for (int i = 0; i < 40; i++) {
        std::unique_ptr<SDefect> d = aleator(rng);
        replace({});
        ASSERT_TRUE(d->Scrie(file));
        const Octeti legacy = written();
        s.Clear();
        d->ScrieInStream(&s);
        const Octeti stream = memorie(s);
        // Each proper prefix, from no bytes to one byte short, must be refused, so no part of the
        // record may be optional.
        for (size_t n = 0; n < legacy.size(); n++) {
            replace(Octeti(legacy.begin(), legacy.begin() + static_cast<long>(n)));
            EXPECT_EQ(read_legacy(false), nullptr) << i << " " << n;
        }
        for (size_t n = 0; n < stream.size(); n++) {
            incarca(s, Octeti(stream.begin(), stream.begin() + static_cast<long>(n)));
            EXPECT_EQ(read_stream(s), nullptr) << i << " " << n;
        }
        // One byte is overwritten in each copy, possibly with the value it already had, so neither
        // outcome can be asserted. Whatever is accepted must still survive building an outline,
        // since that step runs on the damaged coordinates and counts.
        for (int k = 0; k < 30; k++) {
            Octeti a = legacy, b = stream;
            a[rng() % a.size()] = static_cast<uint8_t>(rng());
            b[rng() % b.size()] = static_cast<uint8_t>(rng());
            replace(a);
            for (bool intregi : {false, true}) {
                // The first read has moved the position, so the second reading of the same bytes,
                // as integers, has to start over.
                rewind(file);
                std::unique_ptr<SDefect> r = read_legacy(intregi);
                if (r) {
                    delete r->Contur();
                }
            }
            incarca(s, b);
            std::unique_ptr<SDefect> r = read_stream(s);
            if (r) {
                delete r->Contur();
            }
        }
    }
}

} // namespace
