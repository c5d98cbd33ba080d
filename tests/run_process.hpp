#pragma once

#include <string>
#include <vector>

// Runs a program as a child process, with its standard streams set up as a test needs, and
// collects what it wrote and how it ended.
namespace testing_process {

enum class out_mode { capture, pipe, dev_full, closed, broken_pipe };
enum class in_mode { bytes, directory, closed };
enum class sigpipe_mode { inherit_default, inherit_ignored };

struct options {
  std::string program{};
  std::vector<std::string> arguments{};  // after the program's name
  std::string input{};                   // standard input, for in_mode::bytes
  in_mode in = in_mode::bytes;
  out_mode out = out_mode::capture;
  sigpipe_mode sigpipe = sigpipe_mode::inherit_default;
  std::vector<std::string> environment{};  // NAME=VALUE added to the child's environment
};

struct outcome {
  std::string out{};  // standard output, when captured
  std::string err{};
  int exit_status = -1;  // -1 when the child did not exit
  int signal = 0;        // the signal that ended the child, if one did
};

outcome run(const options& how);

}  // namespace testing_process
