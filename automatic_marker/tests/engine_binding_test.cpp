// Binding the engine library from the program's folder: which files are candidates, the
// version and initialisation gate, falling through to the next candidate, the callback words
// and the release. Copies of the recording stand-in engine play the engine.
#include <QFileInfo>

#include "StandinFixture.h"

using namespace QRV;

namespace {

// Engine callbacks are plain functions with no context argument here, so what they see can only be
// recorded in globals; SetUp clears them before each EngineBinding test.
int g_started = 0;
int g_stopped = 0;
void *g_lastResult = nullptr;

void onStarted()
{
    g_started++;
}

void onResult(void *best)
{
    // Only the address is kept. The test compares it with the pointer it passed in and never reads
    // through it.
    g_lastResult = best;
}

// Registered for two words, run_ended and thread_ending, so a run that reports both raises
// g_stopped by two.
void onStopped()
{
    g_stopped++;
}

nesting_callbacks_t programCallbacks()
{
    // Value initialisation leaves every word not set below null, and the engine must see those as
    // empty rather than as stray addresses.
    nesting_callbacks_t words = {};
    words.run_started = reinterpret_cast<qrv_callback_word_t>(&onStarted);
    words.best_update = reinterpret_cast<qrv_callback_word_t>(&onResult);
    words.run_ended = reinterpret_cast<qrv_callback_word_t>(&onStopped);
    words.thread_ending = reinterpret_cast<qrv_callback_word_t>(&onStopped);
    return words;
}

const char *const kCallbackLine = "set_callbacks(fn, 0, 0, 0, 0, 0, fn, fn, fn)";

class EngineBinding : public StandinEngineTest
{
protected:
    void SetUp() override
    {
        StandinEngineTest::SetUp();
        g_started = g_stopped = 0;
        g_lastResult = nullptr;
    }
};

struct VersionCase {
    int version;
    bool accepted;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(const VersionCase &k, std::ostream *out)
{
    *out << "version " << k.version;
}

class EngineVersionGate : public EngineBinding, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(EngineVersionGate, AcceptsOnlyTheVersionItWasBuiltFor)
{
    const VersionCase &k = GetParam();
    install(QStringLiteral("LumTivora.so"));
    answers(QStringLiteral("get_interface_version.version %1\n").arg(k.version));

    EXPECT_EQ(holder()->bind(programCallbacks()), k.accepted);
    EXPECT_EQ(holder()->isBound(), k.accepted);
    EXPECT_EQ(holder()->engine() != nullptr, k.accepted);
    EXPECT_EQ(loaded(QStringLiteral("LumTivora.so")), k.accepted);

    // Both outcomes begin with these two calls. A refused version must end the log here: the list
    // is compared whole, so an init_engine() or deinit_engine() on a refused engine fails the
    // test.
    QStringList expected = {QStringLiteral("qrv_get_interface() @LumTivora.so"),
                            QStringLiteral("get_interface_version() -> %1").arg(k.version)};
    if (k.accepted)
        expected << QStringLiteral("init_engine()") << QLatin1String(kCallbackLine);
    EXPECT_EQ(calls(), expected);
}

// The neighbours on both sides of 74 show that the gate is an equality: a newer interface is
// refused just as an older one is.
INSTANTIATE_TEST_SUITE_P(Versions, EngineVersionGate,
                         ::testing::Values(VersionCase{73, false}, VersionCase{74, true},
                                           VersionCase{75, false}));

TEST_F(EngineBinding, RefusesAnEngineThatFailsToInitialise)
{
    install(QStringLiteral("LumTivora.so"));
    answers(QStringLiteral("init_engine 3\n"));
    EXPECT_FALSE(holder()->bind(programCallbacks()));
    EXPECT_FALSE(holder()->isBound());
    EXPECT_FALSE(loaded(QStringLiteral("LumTivora.so")));
    // The log ends at the failed call: no callbacks are registered, and an engine that never
    // initialised is not deinitialised.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("qrv_get_interface() @LumTivora.so"),
                                    QStringLiteral("get_interface_version() -> 74"),
                                    QStringLiteral("init_engine() = 3")}));
}

struct CandidatePair {
    const char *refused;
    const char *accepted;
};

void PrintTo(const CandidatePair &k, std::ostream *out)
{
    *out << k.refused << " refused, " << k.accepted << " accepted";
}

class EngineFallThrough : public EngineBinding, public ::testing::WithParamInterface<CandidatePair>
{
};

// The two cases use the same two file names with the roles swapped, so whatever order the
// file system lists them in, one case meets the refused copy first.
TEST_P(EngineFallThrough, BindsTheNextCandidateAfterARefusal)
{
    const QString refused = QLatin1String(GetParam().refused);
    const QString accepted = QLatin1String(GetParam().accepted);
    install(refused);
    install(accepted);
    // The @ prefix limits the answer to the copy with that file name; the other copy still reports
    // 74.
    answers(QStringLiteral("@%1 get_interface_version.version 73\n").arg(refused));

    ASSERT_TRUE(holder()->bind(programCallbacks()));
    EXPECT_EQ(QFileInfo(holder()->libraryPath()).fileName(), accepted);
    EXPECT_FALSE(loaded(refused)) << "a refused candidate is unloaded";
    EXPECT_TRUE(loaded(accepted));

    const QStringList log = calls();
    // One initialisation in total means the refused copy was turned away on its version alone.
    EXPECT_EQ(log.count(QStringLiteral("init_engine()")), 1);
    ASSERT_GE(log.size(), 4);
    // Only the tail is compared. If the refused copy is listed first, its two calls come before
    // these four and the log has six lines; otherwise it has just the four.
    EXPECT_EQ(log.mid(log.size() - 4),
              (QStringList{QStringLiteral("qrv_get_interface() @") + accepted,
                           QStringLiteral("get_interface_version() -> 74"),
                           QStringLiteral("init_engine()"), QLatin1String(kCallbackLine)}));
}

INSTANTIATE_TEST_SUITE_P(Candidates, EngineFallThrough,
                         ::testing::Values(CandidatePair{"lumtivora.so", "LumTivora.so.1"},
                                           CandidatePair{"LumTivora.so.1", "lumtivora.so"}));

TEST_F(EngineBinding, OnlyLibrariesNamedLikeTheProgramAreCandidates)
{
    // Not candidates: no library suffix, a suffix that is not a library's, another base name.
    install(QStringLiteral("LumTivora"));
    install(QStringLiteral("LumTivora.so.bak"));
    install(QStringLiteral("LumTivoraX.so"));
    install(QStringLiteral("Other.so"));
    // Candidates that fail: not a library at all, and a library without the engine's export.
    installText(QStringLiteral("LumTivora.so"), "not a library\n");
    install(QStringLiteral("LumTivora.so.1"), QRV_NO_ENTRY_PATH);

    EXPECT_FALSE(holder()->bind(programCallbacks()));
    EXPECT_TRUE(calls().isEmpty()) << "no stand-in copy was ever loaded";
    // This copy can be loaded and fails only when its export is looked up, so it must be unloaded
    // again.
    EXPECT_FALSE(loaded(QStringLiteral("LumTivora.so.1")));

    // The base name ends at the first dot and is compared without regard to case.
    install(QStringLiteral("LUMTIVORA.x.so"));
    // The rejected files are still in the folder, so this bind also has to get past the failing
    // candidates.
    ASSERT_TRUE(holder()->bind(programCallbacks()));
    EXPECT_EQ(QFileInfo(holder()->libraryPath()).fileName(), QStringLiteral("LUMTIVORA.x.so"));
    EXPECT_EQ(calls().first(), QStringLiteral("qrv_get_interface() @LUMTIVORA.x.so"));
    EXPECT_FALSE(loaded(QStringLiteral("LumTivora.so.1")));
}

TEST_F(EngineBinding, EmptyOrMissingFolderBindsNothing)
{
    EXPECT_FALSE(holder()->bind(programCallbacks()));
    // The first bind searched a folder with nothing installed in it; this one is pointed at a
    // folder that does not exist.
    holder()->setSearchLocation(work.filePath(QStringLiteral("absent")), QStringLiteral("LumTivora"));
    EXPECT_FALSE(holder()->bind(programCallbacks()));
    EXPECT_FALSE(holder()->isBound());
}

TEST_F(EngineBinding, ReleaseDeinitialisesAndUnloadsOnce)
{
    install(QStringLiteral("LumTivora.so"));
    ASSERT_TRUE(holder()->bind(programCallbacks()));
    ASSERT_TRUE(holder()->bind(programCallbacks())) << "binding again keeps the bound engine";
    EXPECT_EQ(calls().count(QStringLiteral("init_engine()")), 1);

    holder()->release();
    // The second release finds nothing bound and must do nothing, hence the single deinit_engine()
    // counted below.
    holder()->release();
    EXPECT_FALSE(holder()->isBound());
    EXPECT_EQ(holder()->engine(), nullptr);
    EXPECT_TRUE(holder()->libraryPath().isEmpty());
    EXPECT_FALSE(loaded(QStringLiteral("LumTivora.so")));
    EXPECT_EQ(calls().count(QStringLiteral("deinit_engine()")), 1);
    EXPECT_EQ(calls().last(), QStringLiteral("deinit_engine()"));

    // A released engine can be bound again; the library is loaded afresh.
    ASSERT_TRUE(holder()->bind(programCallbacks()));
    // The log spans the whole test: one entry from the first bind and one from the bind after the
    // release. The repeated bind in between added none.
    EXPECT_EQ(calls().count(QStringLiteral("qrv_get_interface() @LumTivora.so")), 2);
}

TEST_F(EngineBinding, EngineThreadsReachTheRegisteredCallbacks)
{
    install(QStringLiteral("LumTivora.so"));
    ASSERT_TRUE(holder()->bind(programCallbacks()));

    // Calls a registered word by its index as the engine would, returning 1 when the word is set
    // and 0 when it is empty.
    const CallWord callWord = callWordOfBoundEngine();
    ASSERT_NE(callWord, nullptr);

    int best = 0;
    EXPECT_EQ(callWord(0, nullptr), 1);
    EXPECT_EQ(callWord(1, nullptr), 0) << "word 1 is registered empty";
    EXPECT_EQ(callWord(6, &best), 1);
    EXPECT_EQ(callWord(7, nullptr), 1);
    EXPECT_EQ(callWord(8, nullptr), 1);

    EXPECT_EQ(g_started, 1);
    EXPECT_EQ(g_lastResult, &best);
    // One from word 7 and one from word 8, which share onStopped.
    EXPECT_EQ(g_stopped, 2);
}

TEST(EngineHolderLocation, DefaultsToTheProgramItself)
{
    EngineHolder *holder = EngineHolder::instance();
    holder->setSearchLocation(QString(), QString());
    // On Linux /proc/self/exe links to the running executable, so the expected values come from
    // the system and not from the holder. baseName() stops at the first dot, the same rule the
    // candidates' names follow.
    const QFileInfo self(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    EXPECT_EQ(holder->searchFolder(), self.absolutePath());
    EXPECT_EQ(holder->searchBaseName(), self.baseName());
}

} // namespace
