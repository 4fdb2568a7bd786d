// The support report: the suite's settings files in one ZIP archive at a place the user chooses,
// for the user to send to support.
#ifndef TRAY_SUPPORTREPORT_H
#define TRAY_SUPPORTREPORT_H

#include "message_box.h"

#include <string>
#include <vector>

class TSupportReport
{
  public:
    // Writes files (absolute paths) into a new archive at path: each stored as it is under its
    // path without the leading '/', no folder entries. What was at path is replaced only by a
    // complete archive, and only when it may be written to; a file that cannot be read (a
    // folder among them) fails the whole report. False with the reason in *error.
    static bool Write(const std::string &path, const std::vector<std::string> &files,
                      std::string *error = nullptr);

    // What the save dialog is asked for.
    static platform::SaveDialogRequest DialogRequest();

    // The menu action: asks for the place, writes the settings files that exist there and says
    // how it went. A cancel writes and shows nothing.
    static void Send();
};

#endif
