#pragma once
#include <string>
#include <vector>

namespace tarnholm::platform {

// One argument quoted by the rules that Windows programs use to split their command line
// (CommandLineToArgvW / the C runtime): quotes around an element with a blank or tab, or an
// empty one; embedded quotes and the backslashes before them escaped.
std::string quoteWindowsArgument(const std::string& arg);

// The program and its arguments as one Windows command line.
std::string buildWindowsCommandLine(const std::string& program,
                                    const std::vector<std::string>& args);

}  // namespace tarnholm::platform
