// A better layout replaces the one before it in the result file: a piece the new layout does
// not hold must not keep the place an earlier layout (or the job) gave it.

#include "RunFixture.h"

namespace {

class LayoutReplacement : public RunTest
{
protected:
    void startRun(const QByteArray &xml)
    {
        makeDriver(xml);
        driver->start();
        ASSERT_EQ(finishedCount, 0);
        callWord = callWordOfBoundEngine();
        ASSERT_NE(callWord, nullptr);
    }

    // Reports a layout through word 6, as the engine's nesting thread would.
    void report(const QString &script)
    {
        answers(QStringLiteral("get_result_summary.length 1000\n"
                               "get_result_summary.efficiency 50\n"
                               "get_result_placement.placed 1\n"
                               "get_result_placement.fixed 1\n"
                               "get_result_placement.x 150000\n") +
                script);
        static int best = 0;
        ASSERT_EQ(callWord(6, &best), 1);
    }

    QString placed(int index) const
    {
        return resultInstance(index).value(QStringLiteral("PLACED"));
    }

    CallWord callWord = nullptr;
};

TEST_F(LayoutReplacement, APieceMissingFromTheLayoutIsNotPlaced)
{
    // The engine answers a row without a chosen instance (-2) for a piece its layout lacks.
    startRun(job("", twoPieces({}, "<PLACED>TRUE</PLACED>")));
    report(QStringLiteral("get_result_stencil.instance.1 -2\n"));
    EXPECT_EQ(placed(0), QStringLiteral("TRUE"));
    EXPECT_EQ(placed(1), QStringLiteral("FALSE")) << "placed by the job, absent from the layout";

    report(QString());
    EXPECT_EQ(placed(1), QStringLiteral("TRUE"));
    report(QStringLiteral("get_result_stencil.instance.1 -1\n"));
    EXPECT_EQ(placed(0), QStringLiteral("TRUE"));
    EXPECT_EQ(placed(1), QStringLiteral("FALSE")) << "placed by the previous layout only";
}

} // namespace
