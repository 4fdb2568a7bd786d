// The library's plain-text logs: the error and trace logs of the running application's settings
// folder (gated by the log level, restarted when too large), the event and import logs beside the
// program, and the error report file of the pattern-design settings folder. Every line is written
// with one write on a file opened for appending, so that processes sharing a log never interleave
// inside a line; lines end with LF. No log operation raises: a file that cannot be opened loses
// the line.
#ifndef COMMON_SERVICES_LOGS_H
#define COMMON_SERVICES_LOGS_H

#include <cstdint>
#include <string>

// The size past which the error and trace logs start again.
const int64_t MarimeMaximaLog = 10240000;

// Module folder + "error.log" when the log level is 1 or more.
void WRITE_ERROR_LOG(const std::string &msg);
// Module folder + "trace.log" when the log level is 2 or more.
void WRITE_TRACE_LOG(const std::string &msg);

// The settings folder of the running application (IndexModul of the general settings); the
// company folder for any index without an application of its own.
std::string GetDirectorLog();

// Appends the date-time, "..." and msg as one line to path; when the file is already larger than
// maxBytes it is emptied first.
void ScrieLinieLog(const std::string &path, const std::string &msg, int64_t maxBytes);

// Appends an entry (an empty line, then "** ", the date-time, a blank and msg) to the brand's
// event log in the program folder. False when the log could not be opened or written, as for a
// brand whose event log has no name.
bool WriteLog(const std::string &msg);
bool WriteLogRelease(const std::string &msg);
// The same entry in the program folder's "ImportLog.txt".
bool WriteImportLog(const std::string &msg);

// Appends a dated block with text and the name of the file on which the error appeared (none
// when fileName is empty) to "LogErrors/Log.txt" of the pattern-design settings folder, making
// the folder when missing.
void SaveLogText(const std::string &text, const std::string &fileName);

#endif
