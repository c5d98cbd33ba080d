#pragma once

// What chunk-test must write, written out once for the tests that run it. `eol` is what a line
// ends with where the test reads it: "\n" from a pipe or file, "\r\n" from a terminal.

#include <string>

namespace dialogue {

inline std::string menu(const std::string& eol = "\n") {
  return "[OSTREVAN CHUNK TEST 2]" + eol + "1) Quit" + eol + "2) Run test" + eol;
}

inline std::string quit(const std::string& eol = "\n") {
  return menu(eol) + "Quitting." + eol;
}

// The menu and the start of a run.
inline std::string run_start(const std::string& eol = "\n") {
  return menu(eol) + "[TEST RUNNING]" + eol;
}

inline std::string progress(const std::string& eol = "\n") {
  return "[CONSOLE] generating chunk" + eol;
}

// Closes every completed run: 91 characters, the last a blank.
inline const std::string report_line =
    "[CONSOLE] [ERROR] Chunk building failed. Please report the following: \"C FAILURE AT "
    "44:33\" ";

inline std::string run(const std::string& eol = "\n") {
  std::string text = run_start(eol);
  for (int i = 0; i < 100; ++i) {
    text += progress(eol);
  }
  return text + report_line + eol;
}

}  // namespace dialogue
