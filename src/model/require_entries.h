// The length check made before indexing a per-layer sequence: a sequence shorter than the
// network it belongs to is an error instead of a read past its end.
#pragma once

#include <cstddef>

namespace tessarok {

// Throws std::invalid_argument("<context>: '<field>' has <available> entries but <needer> needs
// <needed>") when available < needed. The message is joined only on failure, so the check costs
// no allocation where it runs on every batch.
void require_entries(std::size_t available, std::size_t needed, const char* context,
                     const char* field, const char* needer);

}  // namespace tessarok
