// The message-box and save-dialog seams: the libraries ask here, the tray program installs the
// windows that answer, and tests install recorders.
#ifndef COMMON_PLATFORM_MESSAGE_BOX_H
#define COMMON_PLATFORM_MESSAGE_BOX_H

#include <functional>
#include <string>
#include <vector>

namespace platform {

// Buttons and icon of a box (combined with |) and the answers, with the class library's values.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

typedef std::function<int(const std::string &text, const std::string &caption, unsigned flags)>
    MessageBoxHandler;

// Shows a box through the installed handler and returns its answer. Without a handler the text
// goes to standard error and the answer is IDOK (a headless run never waits on a box).
int MessageBox(const std::string &text, const std::string &caption, unsigned flags);

// Installs handler (an empty one restores the default) and returns the one it replaces.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// Records every box shown while it lives and answers each with `answer`; restores the handler
// before it on destruction.
class TMessageBoxRecorder {
public:
    struct Box {
        std::string text;
        std::string caption;
        unsigned flags;
    };
    explicit TMessageBoxRecorder(int answer = IDOK);
    ~TMessageBoxRecorder();
    TMessageBoxRecorder(const TMessageBoxRecorder &) = delete;
    TMessageBoxRecorder &operator=(const TMessageBoxRecorder &) = delete;

    std::vector<Box> boxes;
    int answer;

private:
    MessageBoxHandler previous;
};

// What a save dialog is asked for: the suffix added to a name without one and the filters, each
// "Description (*.pattern)", the first one selected. The same handler serves the open dialog:
// with open set, the path it gives names a file that exists.
struct SaveDialogRequest {
    std::string defaultSuffix;
    std::vector<std::string> filters;
    bool open = false;
};

// True with the chosen path, false when the user cancels.
typedef std::function<bool(const SaveDialogRequest &request, std::string &path)>
    SaveDialogHandler;

// Asks through the installed handler. Without a handler the answer is a cancel (a headless run
// never waits on a dialog, nor writes where nobody chose).
bool ExecuteSaveDialog(const SaveDialogRequest &request, std::string &path);

// Installs handler (an empty one restores the default) and returns the one it replaces.
SaveDialogHandler SetSaveDialogHandler(SaveDialogHandler handler);

// Records every save dialog asked while it lives and answers each with `path`, or with a cancel
// when `path` is empty; restores the handler before it on destruction.
class TSaveDialogRecorder {
public:
    explicit TSaveDialogRecorder(std::string path = std::string());
    ~TSaveDialogRecorder();
    TSaveDialogRecorder(const TSaveDialogRecorder &) = delete;
    TSaveDialogRecorder &operator=(const TSaveDialogRecorder &) = delete;

    std::vector<SaveDialogRequest> requests;
    std::string path;

private:
    SaveDialogHandler previous;
};

} // namespace platform

#endif
