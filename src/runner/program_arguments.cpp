/*
 * Finds the worker switch at any position in the argument list; an empty list gives false.
 */
#include "runner/program_arguments.h"

#include <algorithm>

namespace cartolan {

bool selectsWorkerMode(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [](const std::string& argument) { return argument == kPdfWorkerSwitch; });
}

}  // namespace cartolan
