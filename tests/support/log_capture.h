// Sends the log lines written while it lives to a scratch file and reads
// them back. The calling thread's lines are written in `encoding` meanwhile
// (sends without the option log_encoding follow it): GB2312, the library's
// own texts as they are, unless a test is about the UTF-8 log.
#pragma once

#include <string>
#include <vector>

#include "platform/log_line.h"
#include "tests/support/test_environment.h"

namespace testsupport {

class LogCapture {
  public:
    explicit LogCapture(const std::string& tag = "log",
                        platform::LogEncoding encoding = platform::LogEncoding::Gb2312);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The message texts, without the time, priority, category and file:line
    // that the logging library puts before them. A message holding a line
    // feed continues on the next line of the file; it is joined back here.
    std::vector<std::string> Messages() const;
    // The "file:line" field of every line, in order.
    std::vector<std::string> Sources() const;
    std::string Whole() const { return file_.Read(); }
    bool Holds(const std::string& text) const { return Whole().find(text) != std::string::npos; }

  private:
    ScratchFile file_;
    platform::ScopedLogContext context_;
};

}  // namespace testsupport
