// Drives a test through the program's real event loop: each step runs at its time, and the loop
// ends once every step is done.
#pragma once

#include <QApplication>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

// Runs the event loop, doing each step at its time (ms from the start), and ends it once every
// step is done (a step may run an event loop of its own, in which later steps run). A loop that
// hangs ends after 20 s: false.
inline bool RunSteps(const std::vector<std::pair<int, std::function<void()>>> &steps)
{
    size_t done = 0;
    bool finished = false;
    for (const auto &[at, step] : steps) {
        QTimer::singleShot(at, qApp, [&, run = step] {
            run();
            if (++done == steps.size()) {
                finished = true;
                QApplication::quit();
            }
        });
    }
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QApplication::quit(); });
    limit.start(20000);
    QApplication::exec();
    return finished;
}
