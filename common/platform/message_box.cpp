/*
 * Routes message boxes and save dialogs to replaceable handlers and draws nothing itself. The
 * setters swap a handler in and return the former one, which lets the recorders install themselves
 * for their lifetime and then put the previous one back. handler_lock guards both handlers.
 */
#include "message_box.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {

std::mutex handler_lock;
MessageBoxHandler current_handler;
SaveDialogHandler current_save_handler;

} // namespace

int MessageBox(const std::string &text, const std::string &caption, unsigned flags)
{
    // Copied under the lock but called outside it: the mutex is not recursive, so a handler that
    // shows another box or sets a handler would otherwise deadlock.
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
    // The lambda holds a pointer to this recorder, so nested recorders must end in reverse order;
    // otherwise a destructor could put back the handler of one already gone.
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

bool ExecuteSaveDialog(const SaveDialogRequest &request, std::string &path)
{
    SaveDialogHandler handler;
    {
        std::lock_guard<std::mutex> guard(handler_lock);
        handler = current_save_handler;
    }
    // Without a handler the answer is false, as for a cancelled dialog, and path is left
    // untouched.
    return handler ? handler(request, path) : false;
}

SaveDialogHandler SetSaveDialogHandler(SaveDialogHandler handler)
{
    std::lock_guard<std::mutex> guard(handler_lock);
    SaveDialogHandler before = current_save_handler;
    current_save_handler = std::move(handler);
    return before;
}

TSaveDialogRecorder::TSaveDialogRecorder(std::string path) : path(std::move(path))
{
    previous = SetSaveDialogHandler([this](const SaveDialogRequest &request, std::string &chosen) {
        requests.push_back(request);
        // An empty path plays a user who cancels; the request is recorded all the same.
        if (this->path.empty()) {
            return false;
        }
        chosen = this->path;
        return true;
    });
}

TSaveDialogRecorder::~TSaveDialogRecorder()
{
    SetSaveDialogHandler(previous);
}

} // namespace platform
