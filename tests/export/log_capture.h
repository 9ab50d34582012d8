// Sends the log lines of one test to a scratch file and reads them back.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_environment.h"

class LogCapture {
  public:
    LogCapture() : file_("export-log") {
        testsupport::SetEnvironment("LOG4C_FILE", file_.PathText().c_str());
    }
    ~LogCapture() { testsupport::UnsetEnvironment("LOG4C_FILE"); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The message texts, without the time, priority, category and file:line
    // that the logging library puts before them. A message holding a line
    // feed continues on the next line of the file; it is joined back here.
    std::vector<std::string> Messages() const;
    // The "file:line" field of every line, in order.
    std::vector<std::string> Sources() const;
    std::string Whole() const { return file_.Read(); }

  private:
    testsupport::ScratchFile file_;
};
