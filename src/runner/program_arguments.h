// The program's argument list as both of its entry points see it: UTF-8
// texts, the program path left out (plain C++, shared with the Win32 host).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cartolan {

// The switch that makes the program the PDF worker.
inline constexpr std::string_view kPdfWorkerSwitch = "--pdf-worker";

// True when one argument equals "--pdf-worker" byte for byte: another letter
// case, a value after "=" or a longer argument does not count.
bool selectsWorkerMode(const std::vector<std::string>& arguments);

}  // namespace cartolan
