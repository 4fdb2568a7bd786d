// The update timer's decisions, driven with a scripted check and a recording notifier: which
// balloon each combination of switches and news gives, and whether the timer goes on.
#include "TesmorSettings.h"
#include "UpdateTimer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace
{

struct Balloon {
    QString title, text;
    QSystemTrayIcon::MessageIcon icon;
};

class RecordingNotifier : public TBalloonNotifier
{
  public:
    void ShowBalloon(const QString &title, const QString &text,
                     QSystemTrayIcon::MessageIcon icon) override
    {
        balloons.push_back({title, text, icon});
    }
    std::vector<Balloon> balloons;
};

// The timer's callbacks write into this fixture, so a timer from makeTimer must not outlive the
// test. Tests script the check through newModules, newDocuments and fail, and read the outcome
// from notifier, armedLog and checks.
class UpdateTimerTest : public ::testing::Test
{
  protected:
    TUpdateTimer makeTimer()
    {
        return TUpdateTimer(
            [this](bool &documents) {
                ++checks;
                // The timer has to be disarmed before the check starts, so the last entry must
                // exist and be false. Otherwise a slow check could be overtaken by the next tick.
                EXPECT_FALSE(armedLog.empty() || armedLog.back()) << "the timer runs on";
                // Set before the throw, so a failing check has already reported its documents.
                documents = newDocuments;
                if (fail) {
                    throw std::runtime_error("lost");
                }
                return newModules;
            },
            notifier, [this](bool armed) { armedLog.push_back(armed); }, QStringLiteral("Brand X"));
    }

    RecordingNotifier notifier;
    std::vector<bool> armedLog;
    int checks = 0;
    bool newModules = false, newDocuments = false, fail = false;
};

TEST_F(UpdateTimerTest, SwitchesAndNewsDecideBalloonAndTimer)
{
    // Three switch settings times four kinds of news make the twelve rows; both switches off is
    // left to the next test. News counts only if its own switch is on: with only documents
    // switched on, news of both kinds gives the documents text.
    const QString both = QStringLiteral("New Brand X updates and documentations are available!");
    const QString updates = QStringLiteral("New Brand X updates are available!");
    const QString documents = QStringLiteral("New Brand X documentations are available!");
    struct Case {
        bool notifyUpdates, notifyDocuments, modules, docs;
        QString balloon; // empty: none, the timer armed again
    } cases[] = {
        {true, true, true, true, both},        {true, true, true, false, updates},
        {true, true, false, true, documents},  {true, true, false, false, QString()},
        {true, false, true, true, updates},    {true, false, true, false, updates},
        {true, false, false, true, QString()}, {true, false, false, false, QString()},
        {false, true, true, true, documents},  {false, true, true, false, QString()},
        {false, true, false, true, documents}, {false, true, false, false, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.notifyUpdates << c.notifyDocuments << c.modules << c.docs);
        TTesmorSettings settings;
        settings.notify_updates = c.notifyUpdates;
        settings.notify_documents = c.notifyDocuments;
        newModules = c.modules;
        newDocuments = c.docs;
        notifier.balloons.clear();
        armedLog.clear();
        checks = 0;
        TUpdateTimer timer = makeTimer();
        timer.Tick(false, settings);
        EXPECT_EQ(checks, 1);
        if (c.balloon.isEmpty()) {
            EXPECT_TRUE(notifier.balloons.empty());
            // False before the check and true after it: with no balloon to show, the timer goes
            // on.
            EXPECT_EQ(armedLog, (std::vector<bool>{false, true}));
            EXPECT_TRUE(timer.Armed());
        } else {
            ASSERT_EQ(notifier.balloons.size(), 1u);
            EXPECT_EQ(notifier.balloons[0].title, QStringLiteral("Info"));
            EXPECT_EQ(notifier.balloons[0].text, c.balloon);
            EXPECT_EQ(notifier.balloons[0].icon, QSystemTrayIcon::Information);
            // Once a balloon is shown the timer stays disarmed, so the log ends after the first
            // entry.
            EXPECT_EQ(armedLog, (std::vector<bool>{false}));
            EXPECT_FALSE(timer.Armed());
        }
    }
}

TEST_F(UpdateTimerTest, NoCheckWhileTheWindowIsOpenOrBothSwitchesAreOff)
{
    // There is news of both kinds, so a check that ran by mistake would count and could show a
    // balloon. The empty log shows that a skipped tick does not even disarm the timer for a
    // moment.
    newModules = newDocuments = true;
    TTesmorSettings settings;
    TUpdateTimer timer = makeTimer();
    timer.Tick(true, settings);
    settings.notify_updates = settings.notify_documents = false;
    timer.Tick(false, settings);
    EXPECT_EQ(checks, 0);
    EXPECT_TRUE(armedLog.empty());
    EXPECT_TRUE(timer.Armed());
    EXPECT_TRUE(notifier.balloons.empty());
}

// A switch turned off while the check ran is what counts.
TEST_F(UpdateTimerTest, SwitchesAreReadAfterTheCheck)
{
    TTesmorSettings settings;
    newModules = true;
    // Built by hand instead of with makeTimer, because the check has to change the very settings
    // object that Tick was given. It reports new modules, but by then notify_updates is off, so no
    // balloon may follow.
    TUpdateTimer timer(
        [&](bool &) {
            settings.notify_updates = false;
            return true;
        },
        notifier, [this](bool armed) { armedLog.push_back(armed); }, QStringLiteral("B"));
    timer.Tick(false, settings);
    EXPECT_TRUE(notifier.balloons.empty());
    EXPECT_TRUE(timer.Armed());
}

TEST_F(UpdateTimerTest, AFailedCheckLeavesTheTimerArmed)
{
    fail = true;
    TTesmorSettings settings;
    TUpdateTimer timer = makeTimer();
    // The exception reaches the caller, yet the timer must be armed again and no longer checking
    // on the way out, or one lost connection would end all later checks.
    EXPECT_THROW(timer.Tick(false, settings), std::runtime_error);
    EXPECT_TRUE(timer.Armed());
    EXPECT_FALSE(timer.Checking());
}

} // namespace
