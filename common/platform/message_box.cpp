#include "message_box.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {

std::mutex handler_lock;
MessageBoxHandler current_handler;

} // namespace

int MessageBox(const std::string &text, const std::string &caption, unsigned flags)
{
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> guard(handler_lock);
        handler = current_handler;
    }
    if (handler) {
        return handler(text, caption, flags);
    }
    fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return IDOK;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard<std::mutex> guard(handler_lock);
    MessageBoxHandler before = current_handler;
    current_handler = std::move(handler);
    return before;
}

TMessageBoxRecorder::TMessageBoxRecorder(int answer) : answer(answer)
{
    previous = SetMessageBoxHandler(
        [this](const std::string &text, const std::string &caption, unsigned flags) {
            boxes.push_back(Box{text, caption, flags});
            return this->answer;
        });
}

TMessageBoxRecorder::~TMessageBoxRecorder()
{
    SetMessageBoxHandler(previous);
}

} // namespace platform
