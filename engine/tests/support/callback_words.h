// What the callback words of a run were seen: the words in order and the thread that sent each,
// for tests that wait on a run from the calling thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

struct CallbackWords {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> words;
    std::vector<std::thread::id> threads;

    void note(int word)
    {
        std::lock_guard<std::mutex> hold(lock);
        words.push_back(word);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    // Waits (generously: the machine is shared) until `word` has been seen `times` times.
    bool wait_for(int word, int times = 1)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(120), [&] {
            return std::count(words.begin(), words.end(), word) >= times;
        });
    }
    std::vector<int> seen()
    {
        std::lock_guard<std::mutex> hold(lock);
        return words;
    }
    std::vector<std::thread::id> senders()
    {
        std::lock_guard<std::mutex> hold(lock);
        return threads;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(lock);
        words.clear();
        threads.clear();
    }
};
