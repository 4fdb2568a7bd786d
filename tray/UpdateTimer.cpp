/*
 * Runs the silent update check and turns its result into a tray balloon. Tick stops the timer,
 * calls the check and then either shows one balloon, leaving the timer stopped, or arms it again.
 */
#include "UpdateTimer.h"

#include "AboutForm.h"
#include "TesmorSettings.h"

#include <QCoreApplication>

#include <memory>

void TTrayNotifier::ShowBalloon(const QString &title, const QString &text,
                                QSystemTrayIcon::MessageIcon kind)
{
    icon->showMessage(title, text, kind);
}

// The documents flag is set but never cleared here, so the caller must start it at false.
bool CheckUpdatesSilently(TTesmorSettings *settings, bool &documents, TAboutForm **running)
{
    bool result = false;
    try {
        // Built even when the brand has no updates: the window is what knows that.
        auto form = std::make_unique<TAboutForm>();
        if (!TAboutForm::UpdatesEnabled()) {
            return false;
        }
        form->AttachSettings(settings);
        // Declared after form, so it is destroyed first: *running is null again before the window
        // is freed, on an exception too.
        struct Running {
            TAboutForm **slot;
            ~Running()
            {
                if (slot != nullptr) {
                    *slot = nullptr;
                }
            }
        } shown{running};
        if (running != nullptr) {
            *running = form.get();
        }
        // Stored before the documents are asked for, so a failure there does not lose it.
        if (form->CheckForUpdates(true) > 0) {
            result = true;
        }
        if (form->HasNewDocuments()) {
            documents = true;
        }
    } catch (...) {
        // What was found before the failure still counts.
    }
    return result;
}

TUpdateTimer::TUpdateTimer(Check check, TBalloonNotifier &notifier, Arm arm, QString displayName)
    : check(std::move(check)), notifier(notifier), arm(std::move(arm)),
      displayName(std::move(displayName))
{
}

void TUpdateTimer::setArmed(bool on)
{
    armed = on;
    if (arm) {
        arm(on);
    }
}

void TUpdateTimer::Tick(bool mainWindowOpen, const TTesmorSettings &settings)
{
    // The checking flag stops a tick that arrives while the check is still running.
    if (mainWindowOpen || checking) {
        return;
    }
    if (!settings.notify_updates && !settings.notify_documents) {
        return;
    }
    setArmed(false);
    bool documents = false;
    bool updates = false;
    checking = true;
    try {
        updates = check ? check(documents) : false;
    } catch (...) {
        // Both states are restored before the exception leaves; otherwise no later tick would
        // check again.
        checking = false;
        setArmed(true);
        throw;
    }
    checking = false;
    const QString title = QCoreApplication::translate("TMainForm", "Info");
    if (updates && settings.notify_updates) {
        const QString text =
            documents && settings.notify_documents
                ? QCoreApplication::translate("TMainForm",
                                              "New %1 updates and documentations are available!")
                : QCoreApplication::translate("TMainForm", "New %1 updates are available!");
        notifier.ShowBalloon(title, text.arg(displayName), QSystemTrayIcon::Information);
    } else if (documents && settings.notify_documents) {
        notifier.ShowBalloon(
            title,
            QCoreApplication::translate("TMainForm", "New %1 documentations are available!")
                .arg(displayName),
            QSystemTrayIcon::Information);
    } else {
        // Also reached when something was found whose switch is off.
        setArmed(true);
    }
}
