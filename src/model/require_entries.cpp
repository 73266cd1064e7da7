/*
 * Turns a sequence that is too short into an exception naming it, both counts and what needs them;
 * equal or longer lengths pass silently.
 */
#include "model/require_entries.h"

#include <stdexcept>
#include <string>

namespace tessarok {

void require_entries(std::size_t available, std::size_t needed, const char* context,
                     const char* field, const char* needer) {
  if (available >= needed) return;
  throw std::invalid_argument(std::string(context) + ": '" + field + "' has " +
                              std::to_string(available) + " entries but " + needer + " needs " +
                              std::to_string(needed));
}

}  // namespace tessarok
