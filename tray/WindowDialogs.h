// The windows that answer the platform's message-box and save-dialog seams in the program:
// they come up although the main form is never shown. A box is modal to the window that is
// active when it is asked for, or to the whole program when none is.
#ifndef TRAY_WINDOWDIALOGS_H
#define TRAY_WINDOWDIALOGS_H

#include "message_box.h"

#include <QMessageBox>

#include <memory>
#include <string>

// The box for text, caption and the seam's button and icon flags; answers map back through
// MessageBoxAnswer.
std::unique_ptr<QMessageBox> MakeMessageBox(const std::string &text, const std::string &caption,
                                            unsigned flags);
// The seam's answer for the button that closed box (IDCANCEL or IDNO when none was pressed).
int MessageBoxAnswer(const QMessageBox &box);

// Installs the boxes and QFileDialog as the seams' handlers.
void InstallWindowDialogs();

#endif
